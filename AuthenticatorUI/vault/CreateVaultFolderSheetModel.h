#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/vault/VaultKind.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrow {

// The "New Vault Folder" sheet: a folder path for one kind of item. The kind is the list's
// category when it shows one (`fixedKind`), else the one picked in the sheet.
class CreateVaultFolderSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY folderPathChanged)
    // VaultKind.AllKinds when the kind is picked in the sheet.
    Q_PROPERTY(kestrow::VaultKind::Kind fixedKind READ fixedKind WRITE setFixedKind NOTIFY fixedKindChanged)
    Q_PROPERTY(kestrow::VaultKind::Kind selectedKind READ selectedKind WRITE setSelectedKind NOTIFY selectedKindChanged)
    Q_PROPERTY(bool showsKindPicker READ showsKindPicker NOTIFY showsKindPickerChanged)
    Q_PROPERTY(int sheetHeight READ sheetHeight NOTIFY sheetHeightChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY canSubmitChanged)
    Q_PROPERTY(QVariantList kindChoices READ kindChoices CONSTANT)

public:
    explicit CreateVaultFolderSheetModel(QObject* parent = nullptr);

    QString folderPath() const { return m_folderPath; }
    void setFolderPath(const QString& path);
    VaultKind::Kind fixedKind() const { return m_fixedKind; }
    void setFixedKind(VaultKind::Kind kind);
    VaultKind::Kind selectedKind() const { return m_selectedKind; }
    void setSelectedKind(VaultKind::Kind kind);
    bool showsKindPicker() const { return m_fixedKind == VaultKind::AllKinds; }
    int sheetHeight() const { return showsKindPicker() ? 300 : 220; }
    std::optional<QString> resolvedPath() const;
    bool canSubmit() const { return resolvedPath().has_value(); }
    // The kind the folder is made for.
    VaultKind::Kind kind() const { return m_fixedKind != VaultKind::AllKinds ? m_fixedKind : m_selectedKind; }
    // [{kind, title, symbol}]: "Passwords", "API Keys", ... in the order of the kinds.
    static QVariantList kindChoices();

    // Empties the path and presets the kinds, as the sheet opens.
    Q_INVOKABLE void reset(kestrow::VaultKind::Kind fixedKind);
    // Hands over the path and the kind, then asks to be dismissed; nothing while there is no path.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void folderPathChanged();
    void fixedKindChanged();
    void selectedKindChanged();
    void showsKindPickerChanged();
    void sheetHeightChanged();
    void canSubmitChanged();
    void created(const QString& path, kestrow::VaultKind::Kind kind);
    void dismissRequested();

private:
    QString m_folderPath;
    VaultKind::Kind m_fixedKind = VaultKind::AllKinds;
    VaultKind::Kind m_selectedKind = VaultKind::Password;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow

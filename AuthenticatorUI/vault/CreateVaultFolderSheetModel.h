#pragma once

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
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY changed)
    // A VaultItemType value; -1 when the kind is picked in the sheet.
    Q_PROPERTY(int fixedKind READ fixedKind WRITE setFixedKind NOTIFY changed)
    Q_PROPERTY(int selectedKind READ selectedKind WRITE setSelectedKind NOTIFY changed)
    Q_PROPERTY(bool showsKindPicker READ showsKindPicker NOTIFY changed)
    Q_PROPERTY(int sheetHeight READ sheetHeight NOTIFY changed)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY changed)
    Q_PROPERTY(QVariantList kindChoices READ kindChoices CONSTANT)

public:
    using QObject::QObject;

    QString folderPath() const { return m_folderPath; }
    void setFolderPath(const QString& path);
    int fixedKind() const { return m_fixedKind; }
    void setFixedKind(int kind);
    int selectedKind() const { return m_selectedKind; }
    void setSelectedKind(int kind);
    bool showsKindPicker() const { return m_fixedKind < 0; }
    int sheetHeight() const { return showsKindPicker() ? 300 : 220; }
    std::optional<QString> resolvedPath() const;
    bool canSubmit() const { return resolvedPath().has_value(); }
    // The kind the folder is made for.
    int kind() const { return m_fixedKind >= 0 ? m_fixedKind : m_selectedKind; }
    // [{kind, title, symbol}]: "Passwords", "API Keys", ... in the order of the kinds.
    static QVariantList kindChoices();

    // Empties the path and presets the kinds, as the sheet opens.
    Q_INVOKABLE void reset(int fixedKind);
    // Hands over the path and the kind, then asks to be dismissed; nothing while there is no path.
    Q_INVOKABLE void submit();

Q_SIGNALS:
    void changed();
    void created(const QString& path, int kind);
    void dismissRequested();

private:
    QString m_folderPath;
    int m_fixedKind = -1;
    int m_selectedKind = 0;
};

} // namespace kestrow

#pragma once

#include "AuthenticatorUI/vault/PasswordItemForm.h"
#include "AuthenticatorUI/vault/VaultKind.h"

#include "core/VaultItemType.h"

#include <QList>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace kestrow {

class SettingsStore;
class VaultRepository;

// The generator settings as the settings window stores them; the defaults where a key is unset.
PasswordGeneratorSettings passwordGeneratorSettings(const SettingsStore& defaults);

// The edit sheet of the item `id`, of whichever kind the repository lists it under; none when no
// item has that id. The sheet starts its load at once (queued).
VaultItemForm* makeVaultItemEditor(VaultRepository& repository, const QUuid& id, PasswordItemForm::Settings settings,
                                   QObject* parent = nullptr);

// The Add to Vault sheet: one add form per kind on its tab, all starting in the given folder.
// A save in any form closes the sheet; Cancel closes it and saves nothing.
class AddToVaultViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the vault list model")
    Q_PROPERTY(kestrow::VaultKind::Kind selectedKind READ selectedKind WRITE setSelectedKind NOTIFY changed)
    Q_PROPERTY(QVariantList tabs READ tabs CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)

public:
    AddToVaultViewModel(VaultRepository& repository, VaultItemType kind,
                        const std::optional<QString>& defaultFolderPath, PasswordItemForm::Settings settings,
                        QObject* parent = nullptr);
    ~AddToVaultViewModel() override;

    VaultKind::Kind selectedKind() const { return VaultKind::of(m_selectedKind); }
    void setSelectedKind(VaultKind::Kind kind);
    // [{kind, title, symbol}] in the order of the kinds.
    static QVariantList tabs();
    static QString title() { return QStringLiteral("Add to Vault"); }
    Q_INVOKABLE kestrow::VaultItemForm* form(kestrow::VaultKind::Kind kind) const;
    VaultItemForm* form(VaultItemType kind) const { return m_forms.at(static_cast<std::size_t>(kind)); }

    Q_INVOKABLE void cancel();
    Q_INVOKABLE void conceal();
    // Wipes what every form holds; the sheet is gone.
    Q_INVOKABLE void close();

Q_SIGNALS:
    void changed();
    void saved();
    // The new item's id, before `saved`: the screen selects it once the list holds it.
    void itemAdded(const QString& itemId);
    void dismissRequested();

private:
    VaultItemType m_selectedKind;
    std::array<VaultItemForm*, 5> m_forms{};
};

} // namespace kestrow

#pragma once

#include "AuthenticatorUI/vault/VaultItemForm.h"

#include "core/PasswordItem.h"

#include <functional>

namespace kestrow {

struct PasswordMetadata;

// The generator settings the settings window writes: length 20 and every character set when unset.
struct PasswordGeneratorSettings {
    qint64 length = 20;
    bool uppercase = true;
    bool lowercase = true;
    bool numbers = true;
    bool symbols = true;
};

// The password form: add ("Save Password") or edit one password by id.
class PasswordItemForm final : public VaultItemForm {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the vault list model")
    Q_PROPERTY(QString name MEMBER m_name NOTIFY changed)
    Q_PROPERTY(QString username MEMBER m_username NOTIFY changed)
    Q_PROPERTY(QString password MEMBER m_password NOTIFY changed)
    Q_PROPERTY(QString website MEMBER m_website NOTIFY changed)
    Q_PROPERTY(QString notes MEMBER m_notes NOTIFY changed)

public:
    using Settings = std::function<PasswordGeneratorSettings()>;

    // A new password; `settings` read at each Generate.
    PasswordItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath, Settings settings,
                     QObject* parent = nullptr);
    // An edit of the stored password `record`, whose fields show until the load ends.
    PasswordItemForm(VaultRepository& repository, const PasswordMetadata& record, Settings settings,
                     QObject* parent = nullptr);
    ~PasswordItemForm() override;

    // Fills the password from the generator and shows it.
    Q_INVOKABLE void generate();

    // The item the form's fields make over `stored` (none for a new item), dated `now`.
    PasswordItem makeItem(const PasswordMetadata* stored, const QDateTime& now) const;

private:
    bool requiredFieldsFilled() const override { return !m_name.isEmpty() && !m_password.isEmpty(); }
    QList<FieldRefusal> refusals() const override;
    void loadItem() override;
    QUuid addItem() override;
    void updateItem() override;
    void wipeSecrets() override { wipe(m_password); }
    void fill(const PasswordItem& item);

    Settings m_settings;
    QString m_name;
    QString m_username;
    QString m_password;
    QString m_website;
    QString m_notes;
};

} // namespace kestrow

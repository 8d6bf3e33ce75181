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
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString website READ website WRITE setWebsite NOTIFY websiteChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)

public:
    using Settings = std::function<PasswordGeneratorSettings()>;

    // A new password; `settings` read at each Generate.
    PasswordItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath, Settings settings,
                     QObject* parent = nullptr);
    // An edit of the stored password `record`, whose fields show until the load ends.
    PasswordItemForm(VaultRepository& repository, const PasswordMetadata& record, Settings settings,
                     QObject* parent = nullptr);
    ~PasswordItemForm() override;

    QString name() const { return m_name; }
    void setName(const QString& text) { edit(m_name, text); }
    QString username() const { return m_username; }
    void setUsername(const QString& text) { edit(m_username, text); }
    QString password() const { return m_password; }
    void setPassword(const QString& text) { editSecret(m_password, text, &PasswordItemForm::passwordChanged); }
    QString website() const { return m_website; }
    void setWebsite(const QString& text) { edit(m_website, text); }
    QString notes() const { return m_notes; }
    void setNotes(const QString& text) { edit(m_notes, text); }

    // Fills the password from the generator and shows it.
    Q_INVOKABLE void generate();

    // The item the form's fields make over `stored` (none for a new item), dated `now`.
    PasswordItem makeItem(const PasswordMetadata* stored, const QDateTime& now) const;

Q_SIGNALS:
    void nameChanged();
    void usernameChanged();
    void passwordChanged();
    void websiteChanged();
    void notesChanged();

private:
    bool requiredFieldsFilled() const override { return !m_name.isEmpty() && !m_password.isEmpty(); }
    QList<FieldRefusal> refusals() const override;
    void loadItem() override;
    QUuid addItem() override;
    void updateItem() override;
    void wipeSecrets() override;
    // Whether the password moved.
    bool fill(const PasswordItem& item);

    Settings m_settings;
    QString m_name;
    QString m_username;
    QString m_password;
    QString m_website;
    QString m_notes;
    // The typed secret is the form's to tell: never copied into the notifier.
    design::PropertyNotifier m_notifier{this, staticMetaObject, {"password"}};
};

} // namespace kestrow

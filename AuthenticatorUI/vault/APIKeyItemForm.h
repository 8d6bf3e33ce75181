#pragma once

#include "AuthenticatorUI/vault/VaultItemForm.h"

#include "core/APIKeyItem.h"

namespace kestrow {

struct APIKeyMetadata;

// The API key form: add ("Save API Key") or edit one API key by id.
class APIKeyItemForm final : public VaultItemForm {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the vault list model")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
    Q_PROPERTY(QString website READ website WRITE setWebsite NOTIFY websiteChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)

public:
    APIKeyItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                   QObject* parent = nullptr);
    APIKeyItemForm(VaultRepository& repository, const APIKeyMetadata& record, QObject* parent = nullptr);
    ~APIKeyItemForm() override;

    QString name() const { return m_name; }
    void setName(const QString& text) { edit(m_name, text); }
    QString key() const { return m_key; }
    void setKey(const QString& text) { editSecret(m_key, text, &APIKeyItemForm::keyChanged); }
    QString website() const { return m_website; }
    void setWebsite(const QString& text) { edit(m_website, text); }
    QString notes() const { return m_notes; }
    void setNotes(const QString& text) { edit(m_notes, text); }

    APIKeyItem makeItem(const APIKeyMetadata* stored, const QDateTime& now) const;

Q_SIGNALS:
    void nameChanged();
    void keyChanged();
    void websiteChanged();
    void notesChanged();

private:
    bool requiredFieldsFilled() const override { return !m_name.isEmpty() && !m_key.isEmpty(); }
    QList<FieldRefusal> refusals() const override;
    void loadItem() override;
    QUuid addItem() override;
    void updateItem() override;
    void wipeSecrets() override;
    // Whether the key moved.
    bool fill(const APIKeyItem& item);

    QString m_name;
    QString m_key;
    QString m_website;
    QString m_notes;
    // The typed secret is the form's to tell: never copied into the notifier.
    design::PropertyNotifier m_notifier{this, staticMetaObject, {"key"}};
};

} // namespace kestrow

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
    Q_PROPERTY(QString name MEMBER m_name NOTIFY changed)
    Q_PROPERTY(QString key MEMBER m_key NOTIFY changed)
    Q_PROPERTY(QString website MEMBER m_website NOTIFY changed)
    Q_PROPERTY(QString notes MEMBER m_notes NOTIFY changed)

public:
    APIKeyItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                   QObject* parent = nullptr);
    APIKeyItemForm(VaultRepository& repository, const APIKeyMetadata& record, QObject* parent = nullptr);
    ~APIKeyItemForm() override;

    APIKeyItem makeItem(const APIKeyMetadata* stored, const QDateTime& now) const;

private:
    bool requiredFieldsFilled() const override { return !m_name.isEmpty() && !m_key.isEmpty(); }
    QList<FieldRefusal> refusals() const override;
    void loadItem() override;
    QUuid addItem() override;
    void updateItem() override;
    void wipeSecrets() override { wipe(m_key); }
    void fill(const APIKeyItem& item);

    QString m_name;
    QString m_key;
    QString m_website;
    QString m_notes;
};

} // namespace kestrow

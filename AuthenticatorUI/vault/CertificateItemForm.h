#pragma once

#include "AuthenticatorUI/vault/VaultItemForm.h"

#include "core/CertificateItem.h"

namespace kestrow {

struct CertificateMetadata;

// The certificate form: the pasted text stored as typed (no private key field; one already stored
// stays); issuer, subject and expiry exactly as typed or picked.
class CertificateItemForm final : public VaultItemForm {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the vault list model")
    Q_PROPERTY(QString name MEMBER m_name NOTIFY changed)
    Q_PROPERTY(QString issuer MEMBER m_issuer NOTIFY changed)
    Q_PROPERTY(QString subject MEMBER m_subject NOTIFY changed)
    Q_PROPERTY(QString notes MEMBER m_notes NOTIFY changed)
    Q_PROPERTY(QString certificateText MEMBER m_certificateText NOTIFY changed)

public:
    CertificateItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                        QObject* parent = nullptr);
    CertificateItemForm(VaultRepository& repository, const CertificateMetadata& record, QObject* parent = nullptr);
    ~CertificateItemForm() override;

    CertificateItem makeItem(const CertificateMetadata* stored, const QDateTime& now) const;

private:
    qint64 defaultExpiryDays() const override { return 365; }
    bool requiredFieldsFilled() const override { return !m_name.isEmpty() && !m_certificateText.isEmpty(); }
    QList<FieldRefusal> refusals() const override;
    void loadItem() override;
    QUuid addItem() override;
    void updateItem() override;
    void wipeSecrets() override { wipe(m_certificateText); }
    void fillRecord(const CertificateMetadata& record);

    QString m_name;
    QString m_issuer;
    QString m_subject;
    QString m_notes;
    QString m_certificateText;
};

} // namespace kestrow

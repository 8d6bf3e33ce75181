/*
 * Gives QML a certificate form of five editable text properties on top of the shared vault form.
 * The plain fields are set through edit, whereas the certificate text goes through editSecret with
 * its own signal. The private overrides supply the certificate's part of validating, loading,
 * saving and wiping.
 */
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
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString issuer READ issuer WRITE setIssuer NOTIFY issuerChanged)
    Q_PROPERTY(QString subject READ subject WRITE setSubject NOTIFY subjectChanged)
    Q_PROPERTY(QString notes READ notes WRITE setNotes NOTIFY notesChanged)
    Q_PROPERTY(QString certificateText READ certificateText WRITE setCertificateText NOTIFY certificateTextChanged)

public:
    CertificateItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                        QObject* parent = nullptr);
    // Opens a stored certificate from its metadata alone; certificateText stays empty until
    // loadItem runs.
    CertificateItemForm(VaultRepository& repository, const CertificateMetadata& record, QObject* parent = nullptr);
    ~CertificateItemForm() override;

    QString name() const { return m_name; }
    void setName(const QString& text) { edit(m_name, text); }
    QString issuer() const { return m_issuer; }
    void setIssuer(const QString& text) { edit(m_issuer, text); }
    QString subject() const { return m_subject; }
    void setSubject(const QString& text) { edit(m_subject, text); }
    QString notes() const { return m_notes; }
    void setNotes(const QString& text) { edit(m_notes, text); }
    QString certificateText() const { return m_certificateText; }
    void setCertificateText(const QString& text)
    {
        // The signal is named here because m_notifier is told to leave certificateText out.
        editSecret(m_certificateText, text, &CertificateItemForm::certificateTextChanged);
    }

    // `stored` is null for a new certificate; an update passes the stored metadata, from which
    // keepUnshownFields works.
    CertificateItem makeItem(const CertificateMetadata* stored, const QDateTime& now) const;

Q_SIGNALS:
    void nameChanged();
    void issuerChanged();
    void subjectChanged();
    void notesChanged();
    void certificateTextChanged();

private:
    qint64 defaultExpiryDays() const override { return 365; }
    // Tests for empty text without trimming, so a name of one space counts as filled.
    bool requiredFieldsFilled() const override { return !m_name.isEmpty() && !m_certificateText.isEmpty(); }
    QList<FieldRefusal> refusals() const override;
    void loadItem() override;
    QUuid addItem() override;
    void updateItem() override;
    void wipeSecrets() override;
    // Shared by the record constructor and loadItem. Absent issuer, subject or notes become empty
    // text, and the certificate text is not touched.
    void fillRecord(const CertificateMetadata& record);

    QString m_name;
    QString m_issuer;
    QString m_subject;
    QString m_notes;
    QString m_certificateText;
    // The typed secret is the form's to tell: never copied into the notifier.
    design::PropertyNotifier m_notifier{this, staticMetaObject, {"certificateText"}};
};

} // namespace kestrow

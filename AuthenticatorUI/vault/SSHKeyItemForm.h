#pragma once

#include "AuthenticatorUI/vault/VaultItemForm.h"

#include "core/SSHKeyItem.h"

namespace kestrow {

struct SSHKeyMetadata;

// The SSH key form. The key type and the fingerprint are read from the public key, never typed;
// a private key that is readable and holds another public key is refused. The approval policy
// and the bound hosts are not the form's: a new key gets the defaults, an edit keeps what is
// stored at the moment it saves. A stored key text that is not UTF-8 is written back byte for
// byte while it is left alone.
class SSHKeyItemForm final : public VaultItemForm {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the vault list model")
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString comment READ comment WRITE setComment NOTIFY commentChanged)
    Q_PROPERTY(QString publicKey READ publicKey WRITE setPublicKey NOTIFY publicKeyChanged)
    Q_PROPERTY(QString privateKey READ privateKey WRITE setPrivateKey NOTIFY privateKeyChanged)
    // "SHA256:..." of the public key as typed; empty while it is no OpenSSH public key.
    Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY fingerprintChanged)
    Q_PROPERTY(QString keyTypeText READ keyTypeText NOTIFY keyTypeTextChanged)
    // The fingerprint and the key type as the form shows them: "SHA256:...  (Ed25519)".
    Q_PROPERTY(QString fingerprintText READ fingerprintText NOTIFY fingerprintTextChanged)

public:
    SSHKeyItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                   QObject* parent = nullptr);
    SSHKeyItemForm(VaultRepository& repository, const SSHKeyMetadata& record, QObject* parent = nullptr);
    ~SSHKeyItemForm() override;

    QString name() const { return m_name; }
    void setName(const QString& text) { edit(m_name, text); }
    QString comment() const { return m_comment; }
    void setComment(const QString& text) { edit(m_comment, text); }
    QString publicKey() const { return m_publicKey; }
    void setPublicKey(const QString& text) { edit(m_publicKey, text); }
    QString privateKey() const { return m_privateKey; }
    void setPrivateKey(const QString& text) { editSecret(m_privateKey, text, &SSHKeyItemForm::privateKeyChanged); }

    QString fingerprint() const;
    // "Ed25519", "RSA 2048", ... of the public key; empty while there is none.
    QString keyTypeText() const;
    QString fingerprintText() const;

    static QString publicKeyMessage() { return QStringLiteral("The public key is not an OpenSSH public key"); }
    static QString mismatchMessage() { return QStringLiteral("The private key does not belong to this public key"); }
    static QString requiredMessage() { return QStringLiteral("Comment and fingerprint are required"); }

    // The item over `stored` (none for a new key); nothing when a key text cannot be stored.
    std::optional<SSHKeyItem> makeItem(const SSHKeyMetadata* stored, const QDateTime& now) const;

Q_SIGNALS:
    void nameChanged();
    void commentChanged();
    void publicKeyChanged();
    void privateKeyChanged();
    void fingerprintChanged();
    void keyTypeTextChanged();
    void fingerprintTextChanged();

private:
    bool requiredFieldsFilled() const override;
    QList<FieldRefusal> refusals() const override;
    void loadItem() override;
    QUuid addItem() override;
    void updateItem() override;
    void wipeSecrets() override;
    // Wipes the private key texts and bytes; whether the shown one moved.
    bool wipeKeys();
    void fillRecord(const SSHKeyMetadata& record);
    // The bytes to store for a key text: the stored bytes while the text shows them unchanged.
    std::optional<QByteArray> bytesFor(const QString& text, const QString& loadedText, const QByteArray& stored) const;

    QString m_name;
    QString m_comment;
    QString m_publicKey;
    QString m_privateKey;
    // The key texts as the load showed them, and the bytes they came from.
    QString m_loadedPublicKey;
    QString m_loadedPrivateKey;
    QByteArray m_storedPublicKey;
    QByteArray m_storedPrivateKey;
    // The typed secret is the form's to tell: never copied into the notifier.
    design::PropertyNotifier m_notifier{this, staticMetaObject, {"privateKey"}};
};

} // namespace kestrow

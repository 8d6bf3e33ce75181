/*
 * Edits one SSH key and derives the fingerprint and key type from the public key text on each
 * read. For each key loadItem() keeps the stored bytes, the text decoded from them and the text
 * being edited; bytesFor() compares the three to decide what may be saved. refusals() reports
 * problems by field, and makeItem() asks bytesFor() again and gives nothing when either key fails.
 * Private key changes are signalled by hand because the notifier leaves that property out.
 */
#include "AuthenticatorUI/vault/SSHKeyItemForm.h"

#include "AuthenticatorUI/vault/VaultSSHKeyMaterial.h"

#include "AuthenticatorData/VaultRepository.h"

#include "core/SSHKeyTypeDetector.h"
#include "core/Text.h"

#include "platform/Crypto.h"
#include "platform/Error.h"

namespace kestrow {

namespace {

constexpr QChar kReplacementCharacter(0xFFFD);

} // namespace

SSHKeyItemForm::SSHKeyItemForm(VaultRepository& repository, const std::optional<QString>& defaultFolderPath,
                               QObject* parent)
    : VaultItemForm(repository, VaultItemType::sshKey, std::nullopt, defaultFolderPath, parent)
{
    fillShared(defaultFolderPath, false, {});
    startNotifying(m_notifier);
}

SSHKeyItemForm::SSHKeyItemForm(VaultRepository& repository, const SSHKeyMetadata& record, QObject* parent)
    : VaultItemForm(repository, VaultItemType::sshKey, record.id, std::nullopt, parent)
{
    fillRecord(record);
    startNotifying(m_notifier);
}

SSHKeyItemForm::~SSHKeyItemForm()
{
    // Calls wipeKeys() and not wipeSecrets(), so no signal leaves a form that is being destroyed.
    wipeKeys();
}

bool SSHKeyItemForm::wipeKeys()
{
    const bool moved = replaceSecret(m_privateKey, QString());
    wipe(m_loadedPrivateKey);
    // The bytes are overwritten before clear(), which on its own would release the buffer with the
    // key still in it.
    crypto::secureWipe(m_storedPrivateKey);
    m_storedPrivateKey.clear();
    return moved;
}

void SSHKeyItemForm::wipeSecrets()
{
    if (wipeKeys())
        Q_EMIT privateKeyChanged();
}

void SSHKeyItemForm::fillRecord(const SSHKeyMetadata& record)
{
    m_name = record.name;
    m_comment = record.comment;
    fillSharedFrom(record);
}

QString SSHKeyItemForm::fingerprint() const
{
    const auto blob = VaultSSHKeyMaterial::publicKeyBlob(m_publicKey);
    return blob ? VaultSSHKeyMaterial::fingerprint(*blob) : QString();
}

QString SSHKeyItemForm::fingerprintText() const
{
    const QString shown = fingerprint();
    return shown.isEmpty() ? QString() : shown + QStringLiteral("  (") + keyTypeText() + QLatin1Char(')');
}

QString SSHKeyItemForm::keyTypeText() const
{
    if (!VaultSSHKeyMaterial::publicKeyBlob(m_publicKey))
        return {};
    // The stored type has room for Ed25519 and three RSA sizes only (an ECDSA key is filed as
    // Ed25519, which older readers decode); the form names the algorithm the key really uses.
    const QString word = text::trimmed(m_publicKey).section(u' ', 0, 0);
    // The prefix is 16 characters long, so mid(16) keeps the curve size: `ecdsa-sha2-nistp256`
    // shows as `ECDSA P-256`.
    if (word.startsWith(QLatin1String("ecdsa-sha2-nistp")))
        return QStringLiteral("ECDSA P-") + word.mid(16);
    if (word != QLatin1String("ssh-ed25519") && word != QLatin1String("ssh-rsa"))
        return word;
    switch (SSHKeyTypeDetector::detect(QStringView(m_publicKey))) {
    case SSHKeyType::ed25519:
        return QStringLiteral("Ed25519");
    case SSHKeyType::rsa2048:
        return QStringLiteral("RSA 2048");
    case SSHKeyType::rsa3072:
        return QStringLiteral("RSA 3072");
    case SSHKeyType::rsa4096:
        return QStringLiteral("RSA 4096");
    }
    return {};
}

bool SSHKeyItemForm::requiredFieldsFilled() const
{
    return !m_name.isEmpty() && !m_comment.isEmpty() && !m_publicKey.isEmpty() && !m_privateKey.isEmpty();
}

// A null result means the text cannot be saved without loss. Suppose the stored bytes hold an
// ill-formed FF, shown as U+FFFD: changing another part while that character stays is refused,
// while removing it lets the rest be encoded. A genuine U+FFFD in well-formed bytes is no
// obstacle, because the loaded text encodes back to the same bytes.
std::optional<QByteArray> SSHKeyItemForm::bytesFor(const QString& text, const QString& loadedText,
                                                   const QByteArray& stored) const
{
    // Untouched text skips encoding altogether: a stored FF shown as U+FFFD would otherwise be
    // written as EF BF BD.
    if (isEditing() && text == loadedText)
        return stored;
    // Replacement characters stand for bytes the load could not show: writing them would lose those.
    if (!isLossless(text) || (isEditing() && loadedText.contains(kReplacementCharacter) &&
                              text.contains(kReplacementCharacter) && loadedText.toUtf8() != stored))
        return std::nullopt;
    return text.toUtf8();
}

QList<VaultItemForm::FieldRefusal> SSHKeyItemForm::refusals() const
{
    QList<FieldRefusal> found;
    const auto add = [&found](const char* field, const QString& message) {
        found.append({QString::fromLatin1(field), message});
    };
    const auto blob = VaultSSHKeyMaterial::publicKeyBlob(m_publicKey);
    // The fingerprint is the public key's: without a key there is none.
    if (m_comment.isEmpty())
        add("comment", requiredMessage());
    if (!blob && m_publicKey.isEmpty())
        add("publicKey", requiredMessage());
    if (!bytesFor(m_publicKey, m_loadedPublicKey, m_storedPublicKey))
        add("publicKey", invalidMessage(kind()));
    if (!bytesFor(m_privateKey, m_loadedPrivateKey, m_storedPrivateKey))
        add("privateKey", invalidMessage(kind()));
    // An empty public key gets the required message above and a filled but unreadable one gets
    // this message, so the two never appear together.
    if (!blob && !m_publicKey.isEmpty())
        add("publicKey", publicKeyMessage());
    // The comparison needs a parsed public key, so an unreadable one is reported without a
    // mismatch on the private key as well.
    if (blob &&
        VaultSSHKeyMaterial::matchPrivateKey(m_privateKey, *blob) == VaultSSHKeyMaterial::PrivateKeyMatch::differs)
        add("privateKey", mismatchMessage());
    return found + VaultItemForm::refusals();
}

std::optional<SSHKeyItem> SSHKeyItemForm::makeItem(const SSHKeyMetadata* stored, const QDateTime& now) const
{
    const auto publicBytes = bytesFor(m_publicKey, m_loadedPublicKey, m_storedPublicKey);
    auto privateBytes = bytesFor(m_privateKey, m_loadedPrivateKey, m_storedPrivateKey);
    if (!publicBytes || !privateBytes)
        return std::nullopt;
    SSHKeyItem item;
    keepUnshownFields(item, stored, now);
    item.name = m_name;
    item.publicKey = *publicBytes;
    item.privateKey = std::move(*privateBytes);
    item.comment = m_comment;
    item.fingerprint = fingerprint();
    item.keyType = SSHKeyTypeDetector::detect(QStringView(m_publicKey));
    item.approvalPolicy = stored ? stored->approvalPolicy : SSHKeyApprovalPolicy::sessionBased;
    item.boundHosts = stored ? stored->boundHosts : QStringList();
    storeSharedInto(item);
    return SSHKeyItem::make(item);
}

void SSHKeyItemForm::loadItem()
{
    const SSHKeyMetadata record = storedRecord(m_repository.sshKeys(), *itemId());
    SSHKeyItem item = m_repository.loadSSHKey(record);
    fillRecord(record);
    // Clears the old private key before the new one is assigned. The result is kept because going
    // from a filled key to an empty one must still be signalled.
    const bool wiped = wipeKeys();
    m_storedPublicKey = item.publicKey;
    m_storedPrivateKey = item.privateKey;
    crypto::secureWipe(item.privateKey);
    // Ill-formed bytes show as U+FFFD; the stored bytes stay for a save that leaves them alone.
    m_loadedPublicKey = QString::fromUtf8(m_storedPublicKey);
    m_loadedPrivateKey = QString::fromUtf8(m_storedPrivateKey);
    m_publicKey = m_loadedPublicKey;
    m_privateKey = m_loadedPrivateKey;
    // Nothing is emitted when the key was empty and stays empty. Reloading an identical key does
    // emit, since the text passed through empty on the way.
    if (wiped || !m_privateKey.isEmpty())
        Q_EMIT privateKeyChanged();
}

QUuid SSHKeyItemForm::addItem()
{
    std::optional<SSHKeyItem> item = makeItem(nullptr, now());
    // makeItem() checks the key texts again, so one that cannot be stored stops here, before the
    // repository is asked to add anything.
    if (!item)
        throw Error(invalidMessage(kind()));
    m_repository.addSSHKey(*item);
    crypto::secureWipe(item->privateKey);
    return item->id;
}

void SSHKeyItemForm::updateItem()
{
    m_repository.updateSSHKeyFrom(*itemId(), [this](const SSHKeyMetadata& stored) {
        std::optional<SSHKeyItem> item = makeItem(&stored, now());
        // Thrown from inside the callback, so the repository gets no item back.
        if (!item)
            throw Error(invalidMessage(kind()));
        return std::move(*item);
    });
}

} // namespace kestrow

/*
 * Keeps the identity and the active pairing as JSON in the keychain and reads them back on every
 * call. Reads go through copyItemData() and writes through saveItem(). A not-found status has its
 * own meaning for each operation: create an identity, report no pairing, count as deleted, or look
 * for a legacy item. migrateLegacyItems() has to run before loadOrCreateMacIdentity(): once a
 * fresh identity is in the data-protection namespace, migrate() returns early and the legacy one
 * stays behind.
 */
#include "remote/RemoteApprovalIdentityStore.h"

#include "core/JsonDecoding.h"
#include "platform/Crypto.h"
#include "remote/RemoteApprovalIdentityStoreError.h"

#include <QJsonObject>

#include <array>
#include <exception>

namespace kestrow {

namespace {

const QString kDeviceIDKey = QStringLiteral("deviceID");
const QString kPrivateKeyKey = QStringLiteral("privateKey");
constexpr KeychainReturn kReturnData{true, false};

// (p - 1) / 2 for the P-256 field prime p: a y at most this is the smaller of y and p - y.
constexpr std::array<unsigned char, 32> kHalfPrime{0x7f, 0xff, 0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00,
                                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7f, 0xff,
                                                   0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// Compares y with kHalfPrime as big-endian numbers, where the first differing byte decides.
// Expects the 65-byte X9.63 form: 0x04, 32 bytes of x, then y from offset 33. A y starting 0x7e
// passes at the first byte, one starting 0x80 fails there.
bool hasSmallerY(const QByteArray& publicKey)
{
    for (std::size_t i = 0; i < kHalfPrime.size(); ++i) {
        // The cast matters where char is signed: 0x80 would otherwise compare as -128 and pass as
        // smaller.
        const auto byte = static_cast<unsigned char>(publicKey[qsizetype(33 + i)]);
        if (byte != kHalfPrime[i])
            return byte < kHalfPrime[i];
    }
    // All bytes equal means y is exactly (p - 1) / 2, which still counts as the smaller.
    return true;
}

[[noreturn]] void throwStatus(OSStatus status)
{
    throw RemoteApprovalIdentityStoreError::keychain(status);
}

// Wipes a buffer that held a private key once the scope ends, whichever way it ends.
class WipeOnExit final {
public:
    // Holds a reference, so the guard must be declared after its buffer to be destroyed before it.
    explicit WipeOnExit(QByteArray& bytes) : m_bytes(bytes) {}
    ~WipeOnExit() { crypto::secureWipe(m_bytes); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    QByteArray& m_bytes;
};

} // namespace

RemoteApprovalIdentityStore::RemoteApprovalIdentityStore(std::shared_ptr<Keychain> keychain,
                                                         KeychainAccessGroupProvider accessGroup)
    : m_keychain(std::move(keychain)), m_accessGroup(std::move(accessGroup))
{}

KeychainQuery RemoteApprovalIdentityStore::makeItemQuery(const QString& account) const
{
    // The access group is asked for anew with each query instead of being fixed at construction.
    return KeychainQuery{QString::fromLatin1(kService), account, m_accessGroup(), false,
                         KeychainNamespace::dataProtection};
}

KeychainQuery RemoteApprovalIdentityStore::makeLegacyItemQuery(const QString& account) const
{
    return KeychainQuery{QString::fromLatin1(kService), account, std::nullopt, false, KeychainNamespace::file};
}

RemoteApprovalIdentityStore::ItemData RemoteApprovalIdentityStore::copyItemData(const KeychainQuery& query)
{
    KeychainCopyResult result = m_keychain->copyMatching(query, kReturnData, KeychainMatchLimit::one);
    ItemData item{result.status, std::nullopt};
    // A success without a match leaves data empty, so callers have to check data as well as the
    // status.
    if (result.status == errSecSuccess && !result.matches.empty())
        item.data = std::move(result.matches.front().data);
    return item;
}

void RemoteApprovalIdentityStore::saveItem(const QByteArray& data, const QString& account)
{
    const KeychainQuery query = makeItemQuery(account);
    const KeychainItem item{
        KeychainItemIdentity{*query.service, account, query.accessGroup.value_or(QString()), false, query.keychain},
        KeychainAccessibility::afterFirstUnlockThisDeviceOnly, data};
    // Adding first and updating on a duplicate needs no prior lookup, and the stored item is not
    // deleted on the way, so a failed update does not start by losing it.
    OSStatus status = m_keychain->add(item);
    if (status == errSecDuplicateItem)
        status = m_keychain->update(query, KeychainUpdate{data, std::nullopt});
    if (status != errSecSuccess)
        throwStatus(status);
}

RemoteApprovalMacIdentity RemoteApprovalIdentityStore::createMacIdentity()
{
    crypto::P256KeyPair pair = crypto::p256Generate();
    // Negating a key turns y into p - y, so about half of all keys qualify and two tries are the
    // average. Each rejected private key is wiped before the next pair replaces it.
    while (!hasSmallerY(pair.publicKey)) {
        crypto::secureWipe(pair.privateKey);
        pair = crypto::p256Generate();
    }
    RemoteApprovalMacIdentity identity(QUuid::createUuid(), pair.privateKey);
    crypto::secureWipe(pair.privateKey);
    QByteArray encodedKey = identity.signingKey().toBase64();
    QByteArray json = json::toCompactJson(QJsonObject{{kDeviceIDKey, json::uuidText(identity.deviceID())},
                                                      {kPrivateKeyKey, QString::fromLatin1(encodedKey)}});
    const WipeOnExit wipeKey(encodedKey);
    const WipeOnExit wipeJson(json);
    // Stored before it is returned: if this throws, no caller gets an identity that the keychain
    // lacks.
    saveItem(json, QString::fromLatin1(kMacIdentityAccount));
    return identity;
}

RemoteApprovalMacIdentity RemoteApprovalIdentityStore::loadOrCreateMacIdentity()
{
    std::optional<RemoteApprovalMacIdentity> identity;
    std::exception_ptr failure;
    // Read and create in one transaction: the bridge host and the window may both ask first.
    const OSStatus status = m_keychain->transaction([&] {
        try {
            ItemData item = copyItemData(makeItemQuery(QString::fromLatin1(kMacIdentityAccount)));
            // Only a definite not-found creates an identity. Any other failure is thrown, since
            // saveItem() would replace the data of an item that exists but could not be read.
            if (item.status == errSecItemNotFound) {
                identity = createMacIdentity();
                return;
            }
            if (item.status != errSecSuccess)
                throwStatus(item.status);
            if (!item.data)
                throwStatus(errSecSuccess);
            const WipeOnExit wipeJson(*item.data);
            const QJsonObject object = json::parseObject(*item.data);
            const QUuid deviceID = json::requireUuid(object, kDeviceIDKey);
            QByteArray key = json::requireBytes(object, kPrivateKeyKey);
            const WipeOnExit wipeKey(key);
            crypto::p256PublicKey(key); // a scalar that is no P-256 key fails here, as an import would
            identity.emplace(deviceID, key);
        } catch (...) {
            // Kept out of the transaction's own undo: a failed read wrote nothing to undo, and the
            // caller must see the error as thrown.
            failure = std::current_exception();
        }
    });
    // Checked before the status, because the callback swallows its exception and the transaction's
    // result need not show it.
    if (failure)
        std::rethrow_exception(failure);
    // Covers the transaction's own failure, so an identity created inside is not handed out unless
    // the transaction succeeded. The dereference below relies on both checks.
    if (status != errSecSuccess)
        throwStatus(status);
    return std::move(*identity);
}

std::optional<RemoteApprovalStoredPairing> RemoteApprovalIdentityStore::loadActivePairing()
{
    ItemData item = copyItemData(makeItemQuery(QString::fromLatin1(kActivePairingAccount)));
    if (item.status == errSecItemNotFound)
        return std::nullopt;
    if (item.status != errSecSuccess)
        throwStatus(item.status);
    // Kept apart from not-found: the item exists, so answering "no pairing" would be wrong.
    if (!item.data)
        throw RemoteApprovalIdentityStoreError::missingData();
    const WipeOnExit wipeJson(*item.data);
    return RemoteApprovalStoredPairing::fromJson(*item.data);
}

void RemoteApprovalIdentityStore::saveActivePairing(const RemoteApprovalStoredPairing& pairing)
{
    QByteArray json = pairing.toJson();
    const WipeOnExit wipeJson(json);
    saveItem(json, QString::fromLatin1(kActivePairingAccount));
}

void RemoteApprovalIdentityStore::deleteActivePairing()
{
    const OSStatus status = m_keychain->remove(makeItemQuery(QString::fromLatin1(kActivePairingAccount)));
    if (status != errSecSuccess && status != errSecItemNotFound)
        throwStatus(status);
}

// Copies first and deletes second, so a failure in between leaves the legacy item in place. A
// failed delete takes the new copy back, and a later run then finds no current item and tries the
// whole move again.
void RemoteApprovalIdentityStore::migrate(const QString& account)
{
    const ItemData current = copyItemData(makeItemQuery(account));
    // An item in place wins, and the legacy one is then neither read nor removed.
    if (current.status == errSecSuccess)
        return;
    // Going on after an unclear status could let saveItem() overwrite a current item.
    if (current.status != errSecItemNotFound)
        throwStatus(current.status);
    const KeychainQuery legacy = makeLegacyItemQuery(account);
    ItemData old = copyItemData(legacy);
    if (old.status == errSecItemNotFound)
        return;
    if (old.status != errSecSuccess)
        throwStatus(old.status);
    if (!old.data)
        throw RemoteApprovalIdentityStoreError::missingData();
    const WipeOnExit wipeData(*old.data);
    saveItem(*old.data, account);
    const OSStatus removed = m_keychain->remove(legacy);
    // Not-found is fine here, since the aim is only that no legacy item remains.
    if (removed == errSecSuccess || removed == errSecItemNotFound)
        return;
    // The legacy item stays the only copy.
    m_keychain->remove(makeItemQuery(account));
    throwStatus(removed);
}

void RemoteApprovalIdentityStore::migrateLegacyItems()
{
    // Each account moves on its own. If the pairing fails after the identity has moved, the next
    // run skips the identity and retries the pairing.
    migrate(QString::fromLatin1(kMacIdentityAccount));
    migrate(QString::fromLatin1(kActivePairingAccount));
}

} // namespace kestrow

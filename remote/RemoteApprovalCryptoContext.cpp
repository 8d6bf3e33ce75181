/*
 * Turns a pairing transcript or a stored pairing into a context of keys, then uses that context to
 * seal and open messages. derive serialises and checks the transcript, runs the key agreement, and
 * expands the shared secret once per label; restore checks stored values and copies them in. From
 * then on seal and open share one path: check direction, build the associated data, derive a
 * one-message key from the sender's root, and run the cipher. Refusals go through require and
 * fail, which throw before any key is made for the message.
 */
#include "remote/RemoteApprovalCryptoContext.h"

#include "platform/Crypto.h"
#include "remote/RemoteApprovalCryptoError.h"

#include <array>

namespace kestrow {

namespace {

using Code = RemoteApprovalCryptoErrorCode;

constexpr qsizetype kKeyBytes = 32;
constexpr qsizetype kDigestBytes = 32;
constexpr qsizetype kRoutingTagBytes = 16;
constexpr qsizetype kPublicKeyBytes = 65;
constexpr qsizetype kTranscriptNonceBytes = 32;
constexpr qsizetype kNonceBytes = 12;
constexpr qsizetype kTagBytes = 16;
// The largest multiple of 1,000,000 not above 2^32: values from it up are drawn again, so every
// code is equally likely.
constexpr std::uint32_t kCodeRejectionBound = 4'294'000'000u;

// Being noreturn, it lets open end in its catch block without returning a value.
[[noreturn]] void fail(Code code)
{
    throw RemoteApprovalCryptoError(code);
}

// The condition is evaluated before the call, so a check that relies on an earlier one must follow
// it in the same && chain or in a later require, as the curve check follows the size check.
void require(bool condition, Code code)
{
    if (!condition)
        fail(code);
}

// A label's text and its zero byte, which belongs to the label.
template <std::size_t N>
QByteArray labelOf(const char (&text)[N])
{
    // N counts the terminating zero, so "routing" gives 8 bytes. With the zero included, no label
    // can be the beginning of another in the HKDF info.
    return QByteArray(text, qsizetype(N));
}

// The key-schedule labels, in the order the keys are derived.
struct Labels {
    QByteArray macToIPhoneRoot = labelOf("mac-to-iphone-root");
    QByteArray iphoneToMacRoot = labelOf("iphone-to-mac-root");
    QByteArray routingKey = labelOf("routing");
    QByteArray confirmationKey = labelOf("pairing-confirmation");
    QByteArray pairingCodeKey = labelOf("pairing-code");
    QByteArray revocationKey = labelOf("revocation");
    QByteArray messageKey = labelOf("message");
};

const Labels& labels()
{
    // Built on the first call and shared afterwards; C++ makes that initialisation safe when
    // threads race for it.
    static const Labels instance;
    return instance;
}

// Writes the lowest `bytes` bytes of the value, highest first: value 1 with 4 bytes uses shifts
// 24, 16, 8 and 0 and appends 00 00 00 01.
void appendBigEndian(QByteArray& out, std::uint64_t value, int bytes)
{
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

bool isNull(const QUuid& id)
{
    return id.isNull();
}

// Secret, salt and transcript are the same for each key of a pairing; only the label separates one
// key from another, so two uses must not share a label.
QByteArray derivedKey(const QByteArray& sharedSecret, const QByteArray& salt, const QByteArray& label,
                      const QByteArray& transcript)
{
    const QByteArray info = RemoteApprovalCryptoContext::cryptoDomain() + label + transcript;
    return crypto::hkdfSha256(sharedSecret, salt, info, std::size_t(kKeyBytes));
}

void wipe(std::optional<QByteArray>& key)
{
    if (key)
        crypto::secureWipe(*key);
}

} // namespace

QByteArray RemoteApprovalCryptoContext::cryptoDomain()
{
    static const QByteArray tag = labelOf("app.kestrow.remote-jit.pairing.v001");
    return tag;
}

// The two roots are plain members, while the other four keys are absent in a restored context and
// so go through wipe, which skips an empty optional.
RemoteApprovalCryptoContext::~RemoteApprovalCryptoContext()
{
    crypto::secureWipe(m_macToIPhoneRoot);
    crypto::secureWipe(m_iphoneToMacRoot);
    wipe(m_routingKey);
    wipe(m_confirmationKey);
    wipe(m_pairingCodeKey);
    wipe(m_revocationKey);
}

// Both ends must produce identical bytes, because the result is hashed into the salt and also fed
// to HKDF and HMAC. The checks come first, so a refused transcript yields no bytes at all.
QByteArray RemoteApprovalCryptoContext::transcriptBytes(const RemoteApprovalPairingTranscript& transcript)
{
    require(transcript.nonce.size() == kTranscriptNonceBytes, Code::invalidTranscript);
    require(!isNull(transcript.generationID) && !isNull(transcript.challengeID) &&
                transcript.generationID != transcript.challengeID,
            Code::invalidTranscript);
    require(!isNull(transcript.macDeviceID) && !isNull(transcript.iphoneDeviceID) &&
                transcript.macDeviceID != transcript.iphoneDeviceID,
            Code::invalidTranscript);
    // This order is also the order in which the keys are written below, so changing it changes
    // each derived key.
    const std::array<const QByteArray*, 4> keys{
        &transcript.macSigningPublicKeyX963, &transcript.iphoneSigningPublicKeyX963,
        &transcript.macEphemeralPublicKeyX963, &transcript.iphoneEphemeralPublicKeyX963};
    // Compares the six pairs among the four keys, so an end can neither repeat the other's key nor
    // use its signing key as its ephemeral one.
    for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = i + 1; j < keys.size(); ++j)
            require(*keys[i] != *keys[j], Code::invalidTranscript);
    // One check serves signing and key agreement alike: both take any uncompressed point on the
    // curve.
    for (const QByteArray* key : keys)
        require(key->size() == kPublicKeyBytes && crypto::p256IsValidPublicKey(*key), Code::invalidTranscript);

    // The fields have fixed sizes and need no separators: 36 domain + 1 + 4 × 16 id + 4 × 65 key +
    // 32 nonce = 393 bytes, which is kTranscriptBytes.
    QByteArray bytes;
    bytes.reserve(kTranscriptBytes);
    bytes.append(cryptoDomain());
    bytes.append('\x01');
    bytes.append(transcript.generationID.toRfc4122());
    bytes.append(transcript.challengeID.toRfc4122());
    bytes.append(transcript.macDeviceID.toRfc4122());
    bytes.append(transcript.iphoneDeviceID.toRfc4122());
    for (const QByteArray* key : keys)
        bytes.append(*key);
    bytes.append(transcript.nonce);
    return bytes;
}

RemoteApprovalCryptoContext RemoteApprovalCryptoContext::derive(RemoteApprovalRole role,
                                                                QByteArrayView ephemeralPrivateKey,
                                                                const RemoteApprovalPairingTranscript& transcript)
{
    const QByteArray transcriptData = transcriptBytes(transcript);
    const bool mac = role == RemoteApprovalRole::mac;
    const QByteArray& ownPublic = mac ? transcript.macEphemeralPublicKeyX963 : transcript.iphoneEphemeralPublicKeyX963;
    const QByteArray& peerPublic = mac ? transcript.iphoneEphemeralPublicKeyX963 : transcript.macEphemeralPublicKeyX963;
    // The private key must belong to the public key this end has in the transcript; otherwise the
    // peer, which uses that public key, would arrive at a different shared secret.
    require(crypto::p256PublicKey(ephemeralPrivateKey) == ownPublic, Code::invalidTranscript);
    QByteArray sharedSecret = crypto::p256SharedSecret(ephemeralPrivateKey, peerPublic);

    RemoteApprovalCryptoContext context(role);
    // Must be set before the derivations below, since `salt` is a reference to this member.
    context.m_transcriptDigest = crypto::sha256(transcriptData);
    const Labels& label = labels();
    const QByteArray& salt = context.m_transcriptDigest;
    context.m_macToIPhoneRoot = derivedKey(sharedSecret, salt, label.macToIPhoneRoot, transcriptData);
    context.m_iphoneToMacRoot = derivedKey(sharedSecret, salt, label.iphoneToMacRoot, transcriptData);
    context.m_routingKey = derivedKey(sharedSecret, salt, label.routingKey, transcriptData);
    context.m_confirmationKey = derivedKey(sharedSecret, salt, label.confirmationKey, transcriptData);
    context.m_pairingCodeKey = derivedKey(sharedSecret, salt, label.pairingCodeKey, transcriptData);
    context.m_revocationKey = derivedKey(sharedSecret, salt, label.revocationKey, transcriptData);
    crypto::secureWipe(sharedSecret);
    // The tag is the first 16 of the 32 HMAC bytes. It depends on the routing key, so this has to
    // follow that derivation.
    QByteArray tag = crypto::hmac(crypto::HashAlgorithm::sha256, *context.m_routingKey, transcriptData);
    context.m_routingTag = tag.first(kRoutingTagBytes);
    context.m_confirmationCode = pairingCode(*context.m_pairingCodeKey, transcriptData);
    return context;
}

QString RemoteApprovalCryptoContext::pairingCode(const QByteArray& key, const QByteArray& transcriptData)
{
    // The counter makes each draw a new HMAC input. Both ends count from 0 and skip the same
    // values, so they stop at the same code.
    for (std::uint32_t counter = 0;; ++counter) {
        QByteArray input = transcriptData;
        appendBigEndian(input, counter, 4);
        QByteArray mac = crypto::hmac(crypto::HashAlgorithm::sha256, key, input);
        std::uint32_t value = 0;
        // Reads the first four bytes as a big-endian number; the unsigned cast keeps a byte of
        // 0x80 or more from being sign-extended over the higher bits.
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<unsigned char>(mac[i]);
        crypto::secureWipe(mac);
        if (value < kCodeRejectionBound) {
            // Leading zeros are kept: bytes 00 0F 42 6A make 1,000,042, whose remainder 42 becomes
            // "000042".
            return QString::number(value % 1'000'000u).rightJustified(6, u'0');
        }
    }
}

RemoteApprovalCryptoContext RemoteApprovalCryptoContext::restore(RemoteApprovalRole role,
                                                                 const RemoteApprovalStoredPairing& pairing)
{
    // Sizes are settled before the hash and curve checks further down. A failed check of any kind
    // here gives the same code, invalidTranscript.
    require(pairing.macToIPhoneRoot.size() == kKeyBytes && pairing.iphoneToMacRoot.size() == kKeyBytes &&
                pairing.transcriptDigest.size() == kDigestBytes && pairing.routingTag.size() == kRoutingTagBytes &&
                pairing.macSigningKeyFingerprint.size() == kDigestBytes &&
                pairing.iphoneSigningKeyFingerprint.size() == kDigestBytes &&
                pairing.macSigningPublicKeyX963.size() == kPublicKeyBytes &&
                pairing.iphoneSigningPublicKeyX963.size() == kPublicKeyBytes,
            Code::invalidTranscript);
    // Each stored fingerprint must be the SHA-256 of the 65-byte public key stored beside it, so a
    // key and a fingerprint from different pairings are refused.
    require(crypto::sha256(pairing.macSigningPublicKeyX963) == pairing.macSigningKeyFingerprint &&
                crypto::sha256(pairing.iphoneSigningPublicKeyX963) == pairing.iphoneSigningKeyFingerprint,
            Code::invalidTranscript);
    require(!isNull(pairing.generationID) && !isNull(pairing.macDeviceID) && !isNull(pairing.iphoneDeviceID) &&
                pairing.macDeviceID != pairing.iphoneDeviceID,
            Code::invalidTranscript);
    require(crypto::p256IsValidPublicKey(pairing.macSigningPublicKeyX963) &&
                crypto::p256IsValidPublicKey(pairing.iphoneSigningPublicKeyX963),
            Code::invalidTranscript);
    // Only these four values are filled in; the routing, confirmation, pairing-code and revocation
    // keys stay empty optionals, so callers must test them before use.
    RemoteApprovalCryptoContext context(role);
    context.m_macToIPhoneRoot = pairing.macToIPhoneRoot;
    context.m_iphoneToMacRoot = pairing.iphoneToMacRoot;
    context.m_routingTag = pairing.routingTag;
    context.m_transcriptDigest = pairing.transcriptDigest;
    return context;
}

QByteArray RemoteApprovalCryptoContext::associatedData(const RemoteApprovalTransportMetadata& metadata) const
{
    // A negative expiry is refused here because the cast to unsigned below would turn it into a
    // huge time.
    require(crypto::constantTimeEquals(metadata.routingTag, m_routingTag) && metadata.expiresAtMilliseconds >= 0 &&
                !isNull(metadata.recordID),
            Code::invalidMetadata);
    // Fixed-width fields again: 36 domain + 3 single bytes + 16 record id + 16 routing tag + 8
    // expiry = 79 bytes.
    QByteArray data;
    data.reserve(kAssociatedDataBytes);
    data.append(cryptoDomain());
    data.append(char(metadata.state));
    data.append(char(metadata.sender));
    data.append(char(metadata.recipient));
    data.append(metadata.recordID.toRfc4122());
    data.append(metadata.routingTag);
    appendBigEndian(data, std::uint64_t(metadata.expiresAtMilliseconds), 8);
    return data;
}

QByteArray RemoteApprovalCryptoContext::messageKey(const RemoteApprovalTransportMetadata& metadata,
                                                   const QByteArray& associatedData) const
{
    // The root follows the sender, not this end's role, so the sealing and the opening end choose
    // the same one for a given message.
    const QByteArray& root = metadata.sender == RemoteApprovalRole::mac ? m_macToIPhoneRoot : m_iphoneToMacRoot;
    const QByteArray salt = cryptoDomain() + m_transcriptDigest;
    // With the metadata in the info, a change to the state, record id or expiry changes the key as
    // well as the authenticated data.
    const QByteArray info = labels().messageKey + associatedData;
    return crypto::hkdfSha256(root, salt, info, std::size_t(kKeyBytes));
}

RemoteApprovalSealedPayload RemoteApprovalCryptoContext::seal(QByteArrayView plaintext,
                                                              const RemoteApprovalTransportMetadata& metadata) const
{
    // Accepts 1 to 1,048,576 bytes; an empty plaintext is refused with the same oversizedPlaintext
    // code.
    require(!plaintext.isEmpty() && plaintext.size() <= kMaximumPlaintextBytes, Code::oversizedPlaintext);
    require(metadata.sender == m_role && metadata.recipient == otherRole(m_role), Code::invalidDirection);
    const QByteArray data = associatedData(metadata);
    QByteArray key = messageKey(metadata, data);
    crypto::SealedBox box;
    try {
        box = crypto::chaChaPolySeal(key, plaintext, data);
    } catch (...) {
        // The message key is wiped on this path too, then the cipher's own error goes on to the
        // caller unchanged.
        crypto::secureWipe(key);
        throw;
    }
    crypto::secureWipe(key);
    // The tag goes directly after the ciphertext, which is the layout open splits.
    return {box.nonce, box.ciphertext + box.tag};
}

QByteArray RemoteApprovalCryptoContext::open(const RemoteApprovalSealedPayload& payload,
                                             const RemoteApprovalTransportMetadata& metadata) const
{
    require(metadata.recipient == m_role && metadata.sender == otherRole(m_role), Code::invalidDirection);
    // These bounds keep the subtraction below from going negative: 116 bytes split into 100 of
    // ciphertext and a 16-byte tag.
    require(payload.nonce.size() == kNonceBytes && payload.ciphertextAndTag.size() >= kTagBytes &&
                payload.ciphertextAndTag.size() <= kMaximumPlaintextBytes + kTagBytes,
            Code::invalidPayload);
    const QByteArray data = associatedData(metadata);
    const qsizetype ciphertextBytes = payload.ciphertextAndTag.size() - kTagBytes;
    const crypto::SealedBox box{payload.nonce, payload.ciphertextAndTag.first(ciphertextBytes),
                                payload.ciphertextAndTag.sliced(ciphertextBytes)};
    QByteArray key = messageKey(metadata, data);
    try {
        QByteArray plaintext = crypto::chaChaPolyOpen(key, box, data);
        crypto::secureWipe(key);
        return plaintext;
    } catch (const crypto::CryptoError&) {
        crypto::secureWipe(key);
        // A cipher failure reaches the caller as authenticationFailed, unlike in seal, where the
        // CryptoError passes through.
        fail(Code::authenticationFailed);
    }
}

} // namespace kestrow

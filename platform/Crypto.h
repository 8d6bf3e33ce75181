#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

// Kestrow's only door to OpenSSL. No OpenSSL type appears in this header, so no other module
// depends on OpenSSL's headers; every key and buffer that held a secret is wiped when released.
namespace kestrow::crypto {

enum class CryptoErrorCode {
    invalidKey,           // wrong length or not a valid key encoding
    invalidInput,         // wrong nonce/tag length, malformed DER, ...
    authenticationFailed, // AEAD tag or signature did not verify where verification must succeed
    internalFailure,      // OpenSSL refused an operation it should not refuse
};

class CryptoError final : public CodedError<CryptoErrorCode> {
public:
    explicit CryptoError(CryptoErrorCode code);
};

enum class HashAlgorithm { sha1, sha256, sha512 };

// Digest length in bytes: 20, 32 or 64.
std::size_t digestLength(HashAlgorithm algorithm) noexcept;

QByteArray sha1(QByteArrayView data);
QByteArray sha256(QByteArrayView data);
QByteArray sha512(QByteArrayView data);
QByteArray hash(HashAlgorithm algorithm, QByteArrayView data);

QByteArray hmac(HashAlgorithm algorithm, QByteArrayView key, QByteArrayView data);

// Allocation-free HMAC for hot loops (one-time codes for every account once a second).
// Writes digestLength(algorithm) bytes to out and returns that length; returns 0 (out zeroed)
// only if OpenSSL fails. Thread-safe: each thread reuses its own digest contexts.
std::size_t hmacInto(HashAlgorithm algorithm, QByteArrayView key, QByteArrayView data, unsigned char* out) noexcept;

// HMAC under one key used for many messages: the key's inner and outer pads are hashed once,
// and each message starts from copies of those two states, so it costs two block compressions
// fewer than hmac(). The MACs are hmac()'s byte for byte. The keyed states are wiped when the
// object goes. One object may be used from several threads at once.
class KeyedHmac final {
public:
    // Throws internalFailure only if OpenSSL refuses the digest.
    KeyedHmac(HashAlgorithm algorithm, QByteArrayView key);
    ~KeyedHmac();
    KeyedHmac(const KeyedHmac&) = delete;
    KeyedHmac& operator=(const KeyedHmac&) = delete;

    HashAlgorithm algorithm() const noexcept { return m_algorithm; }
    QByteArray mac(QByteArrayView data) const;
    // As hmacInto: digestLength(algorithm()) bytes to out, or 0 (out zeroed) if OpenSSL fails.
    std::size_t macInto(QByteArrayView data, unsigned char* out) const noexcept;

private:
    struct State;
    HashAlgorithm m_algorithm;
    std::unique_ptr<State> m_state;
};

// Compares in time independent of where the inputs differ; false when lengths differ.
bool constantTimeEquals(QByteArrayView a, QByteArrayView b) noexcept;

// Overwrites the buffer's bytes with zeros in a way the compiler cannot remove. A QByteArray
// whose storage is shared with another copy (or is raw data it does not own) is only released:
// the other holder still needs those bytes, and detaching would make one more copy.
void secureWipe(QByteArray& bytes) noexcept;
void secureWipe(void* data, std::size_t length) noexcept;

// Whether the bytes are exactly one DER-encoded X.509 certificate that OpenSSL's parser accepts,
// with nothing after it. Verifies nothing about the certificate (signature, chain, dates).
bool isX509CertificateDER(QByteArrayView der) noexcept;

// Bytes from OpenSSL's CSPRNG, seeded by the operating system. Throws CryptoError only if the
// generator fails.
QByteArray randomBytes(std::size_t count);
// A uniformly distributed integer in [0, upperBound), upperBound > 0 (else invalidInput), without
// modulo bias.
std::uint32_t randomUniform(std::uint32_t upperBound);

// HKDF-SHA256 (RFC 5869), extract and expand. An empty salt means the RFC's default (zeros);
// outputLength is at most 255 * 32 bytes (else invalidInput).
QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, std::size_t outputLength);

// PBKDF2-HMAC-SHA256; iterations must be at least 1 (else invalidInput).
QByteArray pbkdf2Sha256(QByteArrayView password, QByteArrayView salt, std::uint32_t iterations,
                        std::size_t outputLength);

// Authenticated encryption. Keys are 32 bytes, nonces 12 bytes, tags 16 bytes.
struct SealedBox {
    QByteArray nonce;
    QByteArray ciphertext;
    QByteArray tag;

    // nonce ‖ ciphertext ‖ tag, the combined form.
    QByteArray combined() const;
    // Splits a combined form; nullopt if it is shorter than nonce + tag.
    static std::optional<SealedBox> fromCombined(QByteArrayView combined);

    bool operator==(const SealedBox&) const = default;
};

inline constexpr std::size_t kSymmetricKeyLength = 32;
inline constexpr std::size_t kAeadNonceLength = 12;
inline constexpr std::size_t kAeadTagLength = 16;

// A fresh random nonce is drawn when nonce is empty. A key that is not 32 bytes throws
// invalidKey; a nonce that is not 12 bytes (or a tag that is not 16) throws invalidInput.
SealedBox aesGcmSeal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad = {}, QByteArrayView nonce = {});
// Throws CryptoError(authenticationFailed) when the tag does not verify.
QByteArray aesGcmOpen(QByteArrayView key, const SealedBox& box, QByteArrayView aad = {});
// Opens the combined form (nonce ‖ ciphertext ‖ tag) where it lies: afterwards `sealed` holds
// the plaintext, and no second buffer of its size is made, which matters for values of
// megabytes. A form shorter than nonce + tag throws invalidInput, a tag that does not verify
// authenticationFailed; either way `sealed` is wiped and left empty.
void aesGcmOpenInPlace(QByteArrayView key, QByteArray& sealed, QByteArrayView aad = {});

// Seals many values under one key, each as aesGcmSeal(key, plaintext, aad).combined() with a
// fresh random nonce: the key is expanded once, and each seal only sets its nonce, so a batch of
// thousands of small values does not pay the cipher's setup thousands of times. One thread at a
// time; the expanded key is wiped when the sealer goes.
class AesGcmSealer final {
public:
    // Where each fresh nonce comes from. A batch draws many at once (one call to the generator
    // costs more than a small value's whole seal). A sealer kept for a process's life draws each
    // one as it seals: nonces drawn ahead and held in memory would be handed out again by a
    // forked copy of the process, while the generator itself reseeds in a forked child.
    enum class Nonces { drawnAhead, drawnEachSeal };

    // A key that is not 32 bytes throws invalidKey.
    explicit AesGcmSealer(QByteArrayView key, Nonces nonces = Nonces::drawnAhead);
    ~AesGcmSealer();
    AesGcmSealer(const AesGcmSealer&) = delete;
    AesGcmSealer& operator=(const AesGcmSealer&) = delete;

    // nonce ‖ ciphertext ‖ tag in one buffer. As with aesGcmSeal, a fresh random nonce is drawn
    // when nonce is empty, and one that is not 12 bytes throws invalidInput.
    QByteArray sealCombined(QByteArrayView plaintext, QByteArrayView aad = {}, QByteArrayView nonce = {});

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Opens many values under one key, each as aesGcmOpenInPlace(key, sealed, aad): the key is
// expanded once and each open only sets its nonce, so a lookup of thousands of small values does
// not pay the cipher's setup thousands of times. One thread at a time; the expanded key is wiped
// when the opener goes.
class AesGcmOpener final {
public:
    // A key that is not 32 bytes throws invalidKey.
    explicit AesGcmOpener(QByteArrayView key);
    ~AesGcmOpener();
    AesGcmOpener(const AesGcmOpener&) = delete;
    AesGcmOpener& operator=(const AesGcmOpener&) = delete;

    // As aesGcmOpenInPlace, with the same errors and the same wiping.
    void openInPlace(QByteArray& sealed, QByteArrayView aad = {});

private:
    struct State;
    std::unique_ptr<State> m_state;
};

SealedBox chaChaPolySeal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad = {},
                         QByteArrayView nonce = {});
QByteArray chaChaPolyOpen(QByteArrayView key, const SealedBox& box, QByteArrayView aad = {});

// P-256. Private keys travel as 32-byte raw scalars, public keys as 65-byte uncompressed
// X9.63 points (0x04 ‖ x ‖ y).
struct P256KeyPair {
    QByteArray privateKey; // 32 bytes, secret
    QByteArray publicKey;  // 65 bytes
};
P256KeyPair p256Generate();
// Derives the public key from a raw private scalar; throws invalidKey for a bad scalar.
QByteArray p256PublicKey(QByteArrayView privateKey);
// Whether the bytes are a 65-byte uncompressed X9.63 point on the curve; never throws.
bool p256IsValidPublicKey(QByteArrayView publicKey) noexcept;
// ECDH shared secret (the x coordinate, 32 bytes).
QByteArray p256SharedSecret(QByteArrayView privateKey, QByteArrayView peerPublicKey);
// ECDSA over SHA-256 of message. Raw signatures are r ‖ s (64 bytes). Verification answers
// false for a signature that does not verify or is malformed; a key of the wrong form (length,
// encoding, a point off the curve, a scalar outside [1, n-1]) throws invalidKey.
QByteArray p256SignRaw(QByteArrayView privateKey, QByteArrayView message);
QByteArray p256SignDer(QByteArrayView privateKey, QByteArrayView message);
bool p256VerifyRaw(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);
bool p256VerifyDer(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);
// Conversions between the two signature forms; only canonical DER is accepted (invalidInput).
QByteArray p256RawToDer(QByteArrayView raw);
QByteArray p256DerToRaw(QByteArrayView der);

// Ed25519 (RFC 8032). Private keys are 32-byte seeds, public keys 32 bytes, signatures 64.
// Keys of another length throw invalidKey; verification answers false for a bad signature.
struct Ed25519KeyPair {
    QByteArray privateKey;
    QByteArray publicKey;
};
Ed25519KeyPair ed25519Generate();
QByteArray ed25519PublicKey(QByteArrayView privateKey);
QByteArray ed25519Sign(QByteArrayView privateKey, QByteArrayView message);
bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

} // namespace kestrow::crypto

#include "platform/Crypto.h"

#include "platform/internal/CryptoHandles.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <limits>

namespace kestrow::crypto {

using namespace internal;

namespace {

QString textFor(CryptoErrorCode code)
{
    switch (code) {
    case CryptoErrorCode::invalidKey: return QStringLiteral("The key is not valid");
    case CryptoErrorCode::invalidInput: return QStringLiteral("The cryptographic input is not valid");
    case CryptoErrorCode::authenticationFailed: return QStringLiteral("Authentication failed");
    case CryptoErrorCode::internalFailure:
        return QStringLiteral("The cryptographic library refused the operation");
    }
    return QStringLiteral("Cryptographic error");
}

// OpenSSL leaves its reasons on the thread's error queue; drop them so a later, unrelated call
// never reports a stale one.
[[noreturn]] void fail(CryptoErrorCode code)
{
    ERR_clear_error();
    throw CryptoError(code);
}

void require(bool condition, CryptoErrorCode code)
{
    if (!condition)
        fail(code);
}

const unsigned char* bytesOf(QByteArrayView view) noexcept
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

unsigned char* bytesOf(QByteArray& bytes)
{
    return reinterpret_cast<unsigned char*>(bytes.data());
}

constexpr std::size_t kMaxBlockLength = 128; // SHA-512's block; SHA-1 and SHA-256 use 64
constexpr std::size_t kMaxDigestLength = 64;

std::size_t blockLength(HashAlgorithm algorithm) noexcept
{
    return algorithm == HashAlgorithm::sha512 ? 128 : 64;
}

const char* digestName(HashAlgorithm algorithm) noexcept
{
    switch (algorithm) {
    case HashAlgorithm::sha1: return "SHA1";
    case HashAlgorithm::sha256: return "SHA256";
    case HashAlgorithm::sha512: return "SHA512";
    }
    return nullptr;
}

std::size_t indexOf(HashAlgorithm algorithm) noexcept
{
    switch (algorithm) {
    case HashAlgorithm::sha1: return 0;
    case HashAlgorithm::sha256: return 1;
    case HashAlgorithm::sha512: return 2;
    }
    return 0;
}

// Fetching an algorithm walks OpenSSL's provider store under a lock, which costs more than
// hashing a short message, so each digest is fetched once per process. Fetched objects are
// immutable and reference-counted: every thread may share them.
const EVP_MD* fetchedDigest(HashAlgorithm algorithm) noexcept
{
    static const std::array<EvpMd, 3> digests{
        EvpMd(EVP_MD_fetch(nullptr, digestName(HashAlgorithm::sha1), nullptr)),
        EvpMd(EVP_MD_fetch(nullptr, digestName(HashAlgorithm::sha256), nullptr)),
        EvpMd(EVP_MD_fetch(nullptr, digestName(HashAlgorithm::sha512), nullptr)),
    };
    return digests[indexOf(algorithm)].get();
}

// One inner and one outer digest context per thread, reused by every HMAC on that thread, so
// the hot path neither allocates nor locks.
struct HmacContexts {
    EvpMdCtx inner{EVP_MD_CTX_new()};
    EvpMdCtx outer{EVP_MD_CTX_new()};
};

bool digestInto(EVP_MD_CTX* context, const EVP_MD* md, const unsigned char* prefix,
                std::size_t prefixLength, const unsigned char* data, std::size_t dataLength,
                unsigned char* out) noexcept
{
    return EVP_DigestInit_ex2(context, md, nullptr) == 1 &&
           EVP_DigestUpdate(context, prefix, prefixLength) == 1 &&
           (dataLength == 0 || EVP_DigestUpdate(context, data, dataLength) == 1) &&
           EVP_DigestFinal_ex(context, out, nullptr) == 1;
}

} // namespace

CryptoError::CryptoError(CryptoErrorCode code) : CodedError(code, textFor(code)) {}

std::size_t digestLength(HashAlgorithm algorithm) noexcept
{
    switch (algorithm) {
    case HashAlgorithm::sha1: return 20;
    case HashAlgorithm::sha256: return 32;
    case HashAlgorithm::sha512: return 64;
    }
    return 0;
}

QByteArray hash(HashAlgorithm algorithm, QByteArrayView data)
{
    const EVP_MD* md = fetchedDigest(algorithm);
    require(md != nullptr, CryptoErrorCode::internalFailure);
    QByteArray digest(qsizetype(digestLength(algorithm)), Qt::Uninitialized);
    require(EVP_Digest(data.data(), std::size_t(data.size()), bytesOf(digest), nullptr, md,
                       nullptr) == 1,
            CryptoErrorCode::internalFailure);
    return digest;
}

QByteArray sha1(QByteArrayView data) { return hash(HashAlgorithm::sha1, data); }
QByteArray sha256(QByteArrayView data) { return hash(HashAlgorithm::sha256, data); }
QByteArray sha512(QByteArrayView data) { return hash(HashAlgorithm::sha512, data); }

QByteArray hmac(HashAlgorithm algorithm, QByteArrayView key, QByteArrayView data)
{
    QByteArray mac(qsizetype(digestLength(algorithm)), Qt::Uninitialized);
    require(hmacInto(algorithm, key, data, bytesOf(mac)) == std::size_t(mac.size()),
            CryptoErrorCode::internalFailure);
    return mac;
}

// HMAC (RFC 2104) over two reused digest contexts: H((K ^ opad) || H((K ^ ipad) || data)).
// OpenSSL's one-shot HMAC() fetches the MAC and the digest and builds three contexts on every
// call; here the digests are fetched once and the contexts live as long as the thread.
std::size_t hmacInto(HashAlgorithm algorithm, QByteArrayView key, QByteArrayView data,
                     unsigned char* out) noexcept
{
    thread_local HmacContexts contexts;
    const EVP_MD* md = fetchedDigest(algorithm);
    const std::size_t length = digestLength(algorithm);
    const std::size_t block = blockLength(algorithm);
    if (md == nullptr || contexts.inner == nullptr || contexts.outer == nullptr || out == nullptr)
        return 0;

    unsigned char pad[kMaxBlockLength] = {};
    unsigned char innerDigest[kMaxDigestLength];
    bool ok = true;
    if (std::size_t(key.size()) > block)
        ok = EVP_DigestInit_ex2(contexts.inner.get(), md, nullptr) == 1 &&
             EVP_DigestUpdate(contexts.inner.get(), key.data(), std::size_t(key.size())) == 1 &&
             EVP_DigestFinal_ex(contexts.inner.get(), pad, nullptr) == 1;
    else if (!key.isEmpty())
        std::memcpy(pad, key.data(), std::size_t(key.size()));

    for (std::size_t i = 0; i < block; ++i)
        pad[i] ^= 0x36;
    ok = ok && digestInto(contexts.inner.get(), md, pad, block, bytesOf(data),
                          std::size_t(data.size()), innerDigest);
    for (std::size_t i = 0; i < block; ++i)
        pad[i] ^= 0x36 ^ 0x5c;
    ok = ok && digestInto(contexts.outer.get(), md, pad, block, innerDigest, length, out);

    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(innerDigest, sizeof innerDigest);
    if (!ok) {
        ERR_clear_error();
        OPENSSL_cleanse(out, length);
        return 0;
    }
    return length;
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) noexcept
{
    if (a.size() != b.size())
        return false;
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), std::size_t(a.size())) == 0;
}

void secureWipe(QByteArray& bytes) noexcept
{
    // Writing through a shared buffer would corrupt the other holders' copy (and detaching would
    // only make one more copy of the secret), so a shared buffer is just released.
    if (bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    else
        bytes.clear();
}

void secureWipe(void* data, std::size_t length) noexcept
{
    if (data != nullptr && length > 0)
        OPENSSL_cleanse(data, length);
}

QByteArray randomBytes(std::size_t count)
{
    require(count <= std::size_t(std::numeric_limits<qsizetype>::max()),
            CryptoErrorCode::invalidInput);
    QByteArray bytes(qsizetype(count), Qt::Uninitialized);
    for (std::size_t done = 0; done < count;) {
        const int chunk = int(std::min<std::size_t>(count - done, INT_MAX));
        require(RAND_bytes(bytesOf(bytes) + done, chunk) == 1, CryptoErrorCode::internalFailure);
        done += std::size_t(chunk);
    }
    return bytes;
}

std::uint32_t randomUniform(std::uint32_t upperBound)
{
    require(upperBound > 0, CryptoErrorCode::invalidInput);
    // Values below 2^32 mod upperBound would make the low results more likely; draw again.
    const std::uint32_t threshold = (0u - upperBound) % upperBound;
    for (;;) {
        std::uint32_t value = 0;
        require(RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) == 1,
                CryptoErrorCode::internalFailure);
        if (value >= threshold)
            return value % upperBound;
    }
}

// ---- Not yet filled in: each throws until its implementation lands. ----

QByteArray hkdfSha256(QByteArrayView, QByteArrayView, QByteArrayView, std::size_t)
{
    fail(CryptoErrorCode::internalFailure);
}

QByteArray pbkdf2Sha256(QByteArrayView, QByteArrayView, std::uint32_t, std::size_t)
{
    fail(CryptoErrorCode::internalFailure);
}

QByteArray SealedBox::combined() const { return nonce + ciphertext + tag; }

std::optional<SealedBox> SealedBox::fromCombined(QByteArrayView combined)
{
    const auto overhead = qsizetype(kAeadNonceLength + kAeadTagLength);
    if (combined.size() < overhead)
        return std::nullopt;
    const auto body = combined.size() - overhead;
    return SealedBox{combined.first(qsizetype(kAeadNonceLength)).toByteArray(),
                     combined.sliced(qsizetype(kAeadNonceLength), body).toByteArray(),
                     combined.last(qsizetype(kAeadTagLength)).toByteArray()};
}

SealedBox aesGcmSeal(QByteArrayView, QByteArrayView, QByteArrayView, QByteArrayView)
{
    fail(CryptoErrorCode::internalFailure);
}
QByteArray aesGcmOpen(QByteArrayView, const SealedBox&, QByteArrayView)
{
    fail(CryptoErrorCode::internalFailure);
}
SealedBox chaChaPolySeal(QByteArrayView, QByteArrayView, QByteArrayView, QByteArrayView)
{
    fail(CryptoErrorCode::internalFailure);
}
QByteArray chaChaPolyOpen(QByteArrayView, const SealedBox&, QByteArrayView)
{
    fail(CryptoErrorCode::internalFailure);
}
P256KeyPair p256Generate() { fail(CryptoErrorCode::internalFailure); }
QByteArray p256PublicKey(QByteArrayView) { fail(CryptoErrorCode::internalFailure); }
QByteArray p256SharedSecret(QByteArrayView, QByteArrayView)
{
    fail(CryptoErrorCode::internalFailure);
}
QByteArray p256SignRaw(QByteArrayView, QByteArrayView) { fail(CryptoErrorCode::internalFailure); }
QByteArray p256SignDer(QByteArrayView, QByteArrayView) { fail(CryptoErrorCode::internalFailure); }
bool p256VerifyRaw(QByteArrayView, QByteArrayView, QByteArrayView)
{
    fail(CryptoErrorCode::internalFailure);
}
bool p256VerifyDer(QByteArrayView, QByteArrayView, QByteArrayView)
{
    fail(CryptoErrorCode::internalFailure);
}
QByteArray p256RawToDer(QByteArrayView) { fail(CryptoErrorCode::internalFailure); }
QByteArray p256DerToRaw(QByteArrayView) { fail(CryptoErrorCode::internalFailure); }
Ed25519KeyPair ed25519Generate() { fail(CryptoErrorCode::internalFailure); }
QByteArray ed25519PublicKey(QByteArrayView) { fail(CryptoErrorCode::internalFailure); }
QByteArray ed25519Sign(QByteArrayView, QByteArrayView) { fail(CryptoErrorCode::internalFailure); }
bool ed25519Verify(QByteArrayView, QByteArrayView, QByteArrayView)
{
    fail(CryptoErrorCode::internalFailure);
}

} // namespace kestrow::crypto

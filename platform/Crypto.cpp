/*
 * Offers hashing, HMAC, key derivation, authenticated encryption, random numbers and P-256 and
 * Ed25519 keys on top of OpenSSL. The throwing functions pass their checks through require, which
 * empties OpenSSL's error queue before it throws a CryptoError, while the noexcept ones report
 * failure in their return value. Digests and ciphers are fetched once per process, HMAC working
 * contexts belong to a thread, and the keyed classes hold contexts that already contain their key.
 * Encryption follows a strict order: key and nonce, associated data, text, then tag. Several
 * functions guard a secret output buffer so that an exception wipes it.
 */
#include "platform/Crypto.h"

#include "platform/internal/CryptoHandles.h"
#include "platform/internal/Pbkdf2Sha256.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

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
    // There is no default label, so a compiler can warn when a new code has no text; the return
    // after the switch covers values outside the enum.
    switch (code) {
    case CryptoErrorCode::invalidKey:
        return QStringLiteral("The key is not valid");
    case CryptoErrorCode::invalidInput:
        return QStringLiteral("The cryptographic input is not valid");
    case CryptoErrorCode::authenticationFailed:
        return QStringLiteral("Authentication failed");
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
    // Callers chain OpenSSL calls with && in one condition, so a null check placed first keeps the
    // later calls from running on a failed allocation.
    if (!condition)
        fail(code);
}

const unsigned char* bytesOf(QByteArrayView view) noexcept
{
    return reinterpret_cast<const unsigned char*>(view.data());
}

unsigned char* bytesOf(QByteArray& bytes)
{
    // The non-const data() detaches a shared QByteArray, so writes through this pointer do not
    // reach other copies. The pointer is good only until the array is resized or detached again.
    return reinterpret_cast<unsigned char*>(bytes.data());
}

// These two sizes set the stack buffers of the HMAC code. An algorithm with a longer block or
// digest would overrun them unless they are raised too.
constexpr std::size_t kMaxBlockLength = 128; // SHA-512's block; SHA-1 and SHA-256 use 64
constexpr std::size_t kMaxDigestLength = 64;

std::size_t blockLength(HashAlgorithm algorithm) noexcept
{
    // HMAC pads the key to the hash's input block, not to its digest length: SHA-1 has a 20-byte
    // digest but a 64-byte block.
    return algorithm == HashAlgorithm::sha512 ? 128 : 64;
}

const char* digestName(HashAlgorithm algorithm) noexcept
{
    switch (algorithm) {
    case HashAlgorithm::sha1:
        return "SHA1";
    case HashAlgorithm::sha256:
        return "SHA256";
    case HashAlgorithm::sha512:
        return "SHA512";
    }
    return nullptr;
}

std::size_t indexOf(HashAlgorithm algorithm) noexcept
{
    // The numbers must follow the order of the initialisers in fetchedDigest, or an algorithm
    // would silently hash with another one's digest.
    switch (algorithm) {
    case HashAlgorithm::sha1:
        return 0;
    case HashAlgorithm::sha256:
        return 1;
    case HashAlgorithm::sha512:
        return 2;
    }
    return 0;
}

// Fetching an algorithm walks OpenSSL's provider store under a lock, which costs more than
// hashing a short message, so each digest is fetched once per process. Fetched objects are
// immutable and reference-counted: every thread may share them.
const EVP_MD* fetchedDigest(HashAlgorithm algorithm) noexcept
{
    // C++ initialises a function-local static once even if several threads arrive together. A
    // fetch that fails leaves a null entry for the life of the process, so users must test the
    // result.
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
    // A failed allocation leaves a null context that stays for the rest of the thread, which is
    // why hmacInto and macInto test both contexts before using them.
    EvpMdCtx inner{EVP_MD_CTX_new()};
    EvpMdCtx outer{EVP_MD_CTX_new()};
};

bool digestInto(EVP_MD_CTX* context, const EVP_MD* md, const unsigned char* prefix, std::size_t prefixLength,
                const unsigned char* data, std::size_t dataLength, unsigned char* out) noexcept
{
    // Hashes prefix followed by data as one message. The init restarts a context that was used
    // before, and empty data is skipped because its pointer may be null.
    return EVP_DigestInit_ex2(context, md, nullptr) == 1 && EVP_DigestUpdate(context, prefix, prefixLength) == 1 &&
           (dataLength == 0 || EVP_DigestUpdate(context, data, dataLength) == 1) &&
           EVP_DigestFinal_ex(context, out, nullptr) == 1;
}

// K ^ ipad in `pad` (a key longer than a block is hashed first, with `scratch`).
bool innerPadOf(EVP_MD_CTX* scratch, const EVP_MD* md, QByteArrayView key, std::size_t block,
                unsigned char* pad) noexcept
{
    // Zeroing first gives the padding HMAC asks for. With SHA-256 a 64-byte key is copied as it
    // is, while a 65-byte key is hashed to 32 bytes and the other 32 stay zero.
    std::memset(pad, 0, block);
    bool ok = true;
    if (std::size_t(key.size()) > block)
        ok = EVP_DigestInit_ex2(scratch, md, nullptr) == 1 &&
             EVP_DigestUpdate(scratch, key.data(), std::size_t(key.size())) == 1 &&
             EVP_DigestFinal_ex(scratch, pad, nullptr) == 1;
    else if (!key.isEmpty())
        std::memcpy(pad, key.data(), std::size_t(key.size()));
    // The XOR runs even when hashing the key failed, so the caller must look at the result before
    // using the pad.
    for (std::size_t i = 0; i < block; ++i)
        pad[i] ^= 0x36;
    return ok;
}

// Wipes the inner digest; a MAC that failed leaves zeros in `out`, nothing on the error queue.
std::size_t finishedMac(bool ok, unsigned char* innerDigest, unsigned char* out, std::size_t length) noexcept
{
    // The inner digest depends on the key. OPENSSL_cleanse is used because a compiler may drop a
    // plain memset on a buffer that is about to go out of scope.
    OPENSSL_cleanse(innerDigest, length);
    if (!ok) {
        ERR_clear_error();
        // Zeroing the output keeps a caller that ignores the 0 result from using a partly written
        // MAC.
        OPENSSL_cleanse(out, length);
        return 0;
    }
    return length;
}

} // namespace

CryptoError::CryptoError(CryptoErrorCode code) : CodedError(code, textFor(code)) {}

std::size_t digestLength(HashAlgorithm algorithm) noexcept
{
    switch (algorithm) {
    case HashAlgorithm::sha1:
        return 20;
    case HashAlgorithm::sha256:
        return 32;
    case HashAlgorithm::sha512:
        return 64;
    }
    return 0;
}

QByteArray hash(HashAlgorithm algorithm, QByteArrayView data)
{
    const EVP_MD* md = fetchedDigest(algorithm);
    require(md != nullptr, CryptoErrorCode::internalFailure);
    // The bytes can start uninitialised because a successful EVP_Digest fills exactly the digest
    // length, and a failed one throws before the array is returned.
    QByteArray digest(qsizetype(digestLength(algorithm)), Qt::Uninitialized);
    require(EVP_Digest(data.data(), std::size_t(data.size()), bytesOf(digest), nullptr, md, nullptr) == 1,
            CryptoErrorCode::internalFailure);
    return digest;
}

QByteArray sha1(QByteArrayView data)
{
    return hash(HashAlgorithm::sha1, data);
}
QByteArray sha256(QByteArrayView data)
{
    return hash(HashAlgorithm::sha256, data);
}
QByteArray sha512(QByteArrayView data)
{
    return hash(HashAlgorithm::sha512, data);
}

QByteArray hmac(HashAlgorithm algorithm, QByteArrayView key, QByteArrayView data)
{
    QByteArray mac(qsizetype(digestLength(algorithm)), Qt::Uninitialized);
    // hmacInto returns 0 on failure, which cannot equal the size of a real digest, so this
    // comparison turns its failure into an exception.
    require(hmacInto(algorithm, key, data, bytesOf(mac)) == std::size_t(mac.size()), CryptoErrorCode::internalFailure);
    return mac;
}

// HMAC (RFC 2104) over two reused digest contexts: H((K ^ opad) || H((K ^ ipad) || data)).
// OpenSSL's one-shot HMAC() fetches the MAC and the digest and builds three contexts on every
// call; here the digests are fetched once and the contexts live as long as the thread.
std::size_t hmacInto(HashAlgorithm algorithm, QByteArrayView key, QByteArrayView data, unsigned char* out) noexcept
{
    // Reuse is possible because each digest restarts its context, so nothing of the previous
    // message enters the next.
    thread_local HmacContexts contexts;
    const EVP_MD* md = fetchedDigest(algorithm);
    const std::size_t length = digestLength(algorithm);
    const std::size_t block = blockLength(algorithm);
    if (md == nullptr || contexts.inner == nullptr || contexts.outer == nullptr || out == nullptr)
        return 0;

    unsigned char pad[kMaxBlockLength];
    unsigned char innerDigest[kMaxDigestLength];
    // The inner context serves twice: innerPadOf may hash a long key with it, and digestInto then
    // restarts it for the inner hash.
    bool ok = innerPadOf(contexts.inner.get(), md, key, block, pad);
    ok = ok && digestInto(contexts.inner.get(), md, pad, block, bytesOf(data), std::size_t(data.size()), innerDigest);
    // One XOR removes the inner pad and applies the outer one, so the key is not needed again. A
    // key byte 0x01 is 0x37 in the inner pad, and 0x37 ^ 0x6a gives 0x5d, which is 0x01 ^ 0x5c.
    for (std::size_t i = 0; i < block; ++i)
        pad[i] ^= 0x36 ^ 0x5c;
    ok = ok && digestInto(contexts.outer.get(), md, pad, block, innerDigest, length, out);
    // The key can be computed back from the pad, so the pad is wiped whether or not the digests
    // succeeded.
    OPENSSL_cleanse(pad, block);
    return finishedMac(ok, innerDigest, out, length);
}

// The provider wipes a digest context's state when the context is freed, so freeing the two
// keyed contexts wipes what the key left in them.
struct KeyedHmac::State {
    // Each context is left just after absorbing its pad block, so a MAC with this key skips
    // hashing the key and both pad blocks.
    EvpMdCtx inner{EVP_MD_CTX_new()};
    EvpMdCtx outer{EVP_MD_CTX_new()};
};

KeyedHmac::KeyedHmac(HashAlgorithm algorithm, QByteArrayView key)
    : m_algorithm(algorithm), m_state(std::make_unique<State>())
{
    const EVP_MD* md = fetchedDigest(algorithm);
    const std::size_t block = blockLength(algorithm);
    require(md != nullptr && m_state->inner != nullptr && m_state->outer != nullptr, CryptoErrorCode::internalFailure);

    unsigned char pad[kMaxBlockLength];
    bool ok = innerPadOf(m_state->inner.get(), md, key, block, pad);
    // The init is needed again here because innerPadOf may have used this same context to hash a
    // long key. There is no final call: the context must stay open for the message.
    ok = ok && EVP_DigestInit_ex2(m_state->inner.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(m_state->inner.get(), pad, block) == 1;
    for (std::size_t i = 0; i < block; ++i)
        pad[i] ^= 0x36 ^ 0x5c;
    ok = ok && EVP_DigestInit_ex2(m_state->outer.get(), md, nullptr) == 1 &&
         EVP_DigestUpdate(m_state->outer.get(), pad, block) == 1;
    // The wipe comes before the check because require throws, and a throw must not leave the key's
    // pad on the stack.
    OPENSSL_cleanse(pad, block);
    require(ok, CryptoErrorCode::internalFailure);
}

// The destructor is defined here because unique_ptr needs the complete State type to delete it.
KeyedHmac::~KeyedHmac() = default;

QByteArray KeyedHmac::mac(QByteArrayView data) const
{
    QByteArray mac(qsizetype(digestLength(m_algorithm)), Qt::Uninitialized);
    require(macInto(data, bytesOf(mac)) == std::size_t(mac.size()), CryptoErrorCode::internalFailure);
    return mac;
}

std::size_t KeyedHmac::macInto(QByteArrayView data, unsigned char* out) const noexcept
{
    // The working copies are the thread's, so the keyed states are only read.
    thread_local HmacContexts contexts;
    const std::size_t length = digestLength(m_algorithm);
    if (contexts.inner == nullptr || contexts.outer == nullptr || out == nullptr)
        return 0;
    unsigned char innerDigest[kMaxDigestLength];
    // Finishing a digest uses up its context, so the keyed contexts are copied into the working
    // ones and the copies are finished. The inner result is then hashed behind the outer pad, just
    // as in hmacInto.
    const bool ok =
        EVP_MD_CTX_copy_ex(contexts.inner.get(), m_state->inner.get()) == 1 &&
        (data.isEmpty() || EVP_DigestUpdate(contexts.inner.get(), data.data(), std::size_t(data.size())) == 1) &&
        EVP_DigestFinal_ex(contexts.inner.get(), innerDigest, nullptr) == 1 &&
        EVP_MD_CTX_copy_ex(contexts.outer.get(), m_state->outer.get()) == 1 &&
        EVP_DigestUpdate(contexts.outer.get(), innerDigest, length) == 1 &&
        EVP_DigestFinal_ex(contexts.outer.get(), out, nullptr) == 1;
    return finishedMac(ok, innerDigest, out, length);
}

bool constantTimeEquals(QByteArrayView a, QByteArrayView b) noexcept
{
    // Different lengths return at once, so the time taken can reveal a length mismatch but not
    // where equally long contents differ.
    if (a.size() != b.size())
        return false;
    // CRYPTO_memcmp takes a time that does not depend on the position of the first difference. Two
    // empty views are equal without their possibly null pointers being read.
    return a.isEmpty() || CRYPTO_memcmp(a.data(), b.data(), std::size_t(a.size())) == 0;
}

bool isX509CertificateDER(QByteArrayView der) noexcept
{
    // d2i_X509 takes the size as a long, which has 32 bits on some platforms, so larger input is
    // refused rather than cut short by the cast.
    if (der.isEmpty() || der.size() > std::numeric_limits<long>::max())
        return false;
    const auto* start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* cursor = start;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    // The parser moves `cursor` to the end of the certificate, so trailing bytes are refused: 800
    // bytes of certificate plus one more leave it at 800 of 801. Only the encoding is examined,
    // not the signature, the dates or the issuer.
    const bool accepted = certificate != nullptr && cursor - start == der.size();
    X509_free(certificate);
    // A failed parse is an ordinary answer here, so its reasons are dropped from the queue as
    // well.
    ERR_clear_error();
    return accepted;
}

QByteArray randomBytes(std::size_t count)
{
    require(count <= std::size_t(std::numeric_limits<qsizetype>::max()), CryptoErrorCode::invalidInput);
    QByteArray bytes(qsizetype(count), Qt::Uninitialized);
    // RAND_bytes takes an int length, so large requests are filled in pieces of at most INT_MAX
    // bytes. A count of 0 returns an empty array without calling the generator.
    for (std::size_t done = 0; done < count;) {
        const int chunk = int(std::min<std::size_t>(count - done, INT_MAX));
        require(RAND_bytes(bytesOf(bytes) + done, chunk) == 1, CryptoErrorCode::internalFailure);
        done += std::size_t(chunk);
    }
    return bytes;
}

std::uint32_t randomUniform(std::uint32_t upperBound)
{
    // A bound of 0 would also make the modulo below a division by zero.
    require(upperBound > 0, CryptoErrorCode::invalidInput);
    // Values below 2^32 mod upperBound would make the low results more likely; draw again.
    const std::uint32_t threshold = (0u - upperBound) % upperBound;
    // For a bound of 10, 2^32 mod 10 is 6, so draws 0 to 5 are thrown away. The 4294967290 values
    // left are a multiple of 10, so each remainder is equally likely. Less than half of the draws
    // are rejected for any bound, so the loop ends quickly.
    for (;;) {
        std::uint32_t value = 0;
        require(RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) == 1,
                CryptoErrorCode::internalFailure);
        if (value >= threshold)
            return value % upperBound;
    }
}

// ---- Key derivation ----

namespace {

// Wipes a buffer that holds a secret unless the operation hands it to the caller.
class WipeUnlessReleased final {
public:
    // The guard keeps a reference, so it must be declared after the buffer. Destructors run in
    // reverse order, and the wipe then happens while the buffer still exists.
    explicit WipeUnlessReleased(QByteArray& bytes) : m_bytes(bytes) {}
    WipeUnlessReleased(const WipeUnlessReleased&) = delete;
    WipeUnlessReleased& operator=(const WipeUnlessReleased&) = delete;
    ~WipeUnlessReleased()
    {
        if (m_armed)
            secureWipe(m_bytes);
    }
    // Call this last before returning, when no later step can throw; from then on the destructor
    // leaves the bytes alone.
    void release() noexcept { m_armed = false; }

private:
    QByteArray& m_bytes;
    bool m_armed = true;
};

OSSL_PARAM octetParam(const char* name, QByteArrayView bytes)
{
    // OpenSSL only reads these parameters; the cast satisfies its non-const signature.
    return OSSL_PARAM_construct_octet_string(name, const_cast<char*>(bytes.data()), std::size_t(bytes.size()));
}

} // namespace

QByteArray hkdfSha256(QByteArrayView inputKey, QByteArrayView salt, QByteArrayView info, std::size_t outputLength)
{
    // RFC 5869 caps the output at 255 blocks of the hash.
    require(outputLength <= 255 * digestLength(HashAlgorithm::sha256), CryptoErrorCode::invalidInput);
    // A length of zero is answered here, without asking OpenSSL to derive nothing.
    if (outputLength == 0)
        return {};
    const EvpKdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    require(kdf != nullptr, CryptoErrorCode::internalFailure);
    const EvpKdfCtx context(EVP_KDF_CTX_new(kdf.get()));
    require(context != nullptr, CryptoErrorCode::internalFailure);

    // Six slots are enough: either path fills at most four (digest, mode, key and info, or digest,
    // key, salt and info), and the end marker takes a fifth.
    std::array<OSSL_PARAM, 6> params{};
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                                       const_cast<char*>(digestName(HashAlgorithm::sha256)), 0);
    // OpenSSL refuses an empty input key, which RFC 5869 allows; for it the extract step
    // (PRK = HMAC(salt, "")) is done here and OpenSSL only expands.
    QByteArray pseudorandomKey;
    // This guard is never released, because the extracted key stays inside the function. When the
    // input key is not empty it simply wipes an empty array.
    WipeUnlessReleased wipePseudorandomKey(pseudorandomKey);
    if (inputKey.isEmpty()) {
        // An empty salt needs no special case here: hmac pads an empty key with zeros to a full
        // block, which gives the same MAC as the zero salt the RFC prescribes.
        pseudorandomKey = hmac(HashAlgorithm::sha256, salt, {});
        params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char*>("EXPAND_ONLY"), 0);
        // The parameter holds only a pointer, so pseudorandomKey must stay alive and unchanged
        // until EVP_KDF_derive has run.
        params[count++] = octetParam(OSSL_KDF_PARAM_KEY, pseudorandomKey);
    } else {
        params[count++] = octetParam(OSSL_KDF_PARAM_KEY, inputKey);
        // An absent salt is a string of zeros (RFC 5869 2.2); OpenSSL supplies it when unset.
        if (!salt.isEmpty())
            params[count++] = octetParam(OSSL_KDF_PARAM_SALT, salt);
    }
    if (!info.isEmpty())
        params[count++] = octetParam(OSSL_KDF_PARAM_INFO, info);
    // OpenSSL reads the array up to this marker rather than by a count, so it has to follow the
    // last parameter in use.
    params[count] = OSSL_PARAM_construct_end();

    QByteArray output(qsizetype(outputLength), Qt::Uninitialized);
    WipeUnlessReleased wipeOutput(output);
    require(EVP_KDF_derive(context.get(), bytesOf(output), outputLength, params.data()) == 1,
            CryptoErrorCode::internalFailure);
    // Release comes only after the derive succeeded, so on failure the partly written key is wiped
    // as the exception leaves.
    wipeOutput.release();
    return output;
}

QByteArray pbkdf2Sha256(QByteArrayView password, QByteArrayView salt, std::uint32_t iterations,
                        std::size_t outputLength)
{
    // Zero iterations are refused as invalid input, as are counts beyond the int range.
    require(iterations >= 1 && iterations <= std::uint32_t(INT_MAX), CryptoErrorCode::invalidInput);
    require(password.size() <= INT_MAX && salt.size() <= INT_MAX && outputLength <= INT_MAX,
            CryptoErrorCode::invalidInput);
    if (outputLength == 0)
        return {};
    QByteArray output(qsizetype(outputLength), Qt::Uninitialized);
    WipeUnlessReleased wipeOutput(output);
    // A false result becomes an exception, and since the guard is still armed the output is wiped
    // on that path.
    require(pbkdf2Sha256Into(bytesOf(password), std::size_t(password.size()), bytesOf(salt), std::size_t(salt.size()),
                             iterations, bytesOf(output), outputLength),
            CryptoErrorCode::internalFailure);
    wipeOutput.release();
    return output;
}

// ---- Authenticated encryption ----

QByteArray SealedBox::combined() const
{
    // No lengths are stored: fromCombined finds the parts again because the nonce in front and the
    // tag at the end have fixed sizes.
    return nonce + ciphertext + tag;
}

std::optional<SealedBox> SealedBox::fromCombined(QByteArrayView combined)
{
    const auto nonceLength = qsizetype(kAeadNonceLength);
    const auto tagLength = qsizetype(kAeadTagLength);
    // The shortest acceptable input is a nonce and a tag around an empty ciphertext. The check
    // also keeps the middle length below from becoming negative.
    if (combined.size() < nonceLength + tagLength)
        return std::nullopt;
    // The parts are copied out of the view, so the box stays valid after the caller's buffer is
    // gone.
    return SealedBox{combined.first(nonceLength).toByteArray(),
                     combined.sliced(nonceLength, combined.size() - nonceLength - tagLength).toByteArray(),
                     combined.last(tagLength).toByteArray()};
}

namespace {

enum class Aead { aesGcm, chaChaPoly };

const EVP_CIPHER* fetchedCipher(Aead aead) noexcept
{
    // The array order must match the index chosen in the return. As with the digests, a failed
    // fetch stays null, and callers test for it.
    static const std::array<EvpCipher, 2> ciphers{
        EvpCipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)),
        EvpCipher(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr)),
    };
    return ciphers[aead == Aead::aesGcm ? 0 : 1].get();
}

// EVP's update calls take int lengths, so long inputs go through in slices.
constexpr std::size_t kMaxUpdateLength = std::size_t(1) << 30;

void cipherUpdate(EVP_CIPHER_CTX* context, QByteArrayView input, unsigned char* output)
{
    const auto* in = bytesOf(input);
    // A null output marks associated data, which the cipher authenticates without producing text.
    // Empty input makes no call, so its possibly null pointer is not passed on. With 2^30-byte
    // slices, 3 GiB goes through in three calls.
    for (std::size_t done = 0, total = std::size_t(input.size()); done < total;) {
        const int chunk = int(std::min(total - done, kMaxUpdateLength));
        int written = 0;
        // These ciphers give one byte out for each byte in, so `written` must equal the chunk;
        // otherwise output + done would no longer match the input position.
        require(EVP_CipherUpdate(context, output == nullptr ? nullptr : output + done, &written, in + done, chunk) ==
                        1 &&
                    written == chunk,
                CryptoErrorCode::internalFailure);
        done += std::size_t(chunk);
    }
}

EvpCipherCtx startAead(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView aad, bool encrypt)
{
    // OpenSSL gets bare pointers here and reads as many bytes as the cipher needs, so a key or
    // nonce that is too short must be caught before the init.
    require(std::size_t(key.size()) == kSymmetricKeyLength, CryptoErrorCode::invalidKey);
    require(std::size_t(nonce.size()) == kAeadNonceLength, CryptoErrorCode::invalidInput);
    const EVP_CIPHER* cipher = fetchedCipher(aead);
    require(cipher != nullptr, CryptoErrorCode::internalFailure);
    EvpCipherCtx context(EVP_CIPHER_CTX_new());
    require(context != nullptr &&
                EVP_CipherInit_ex2(context.get(), cipher, bytesOf(key), bytesOf(nonce), encrypt ? 1 : 0, nullptr) == 1,
            CryptoErrorCode::internalFailure);
    // Associated data must go in before the text, because both ciphers authenticate it first. The
    // returned context is ready for the text itself.
    cipherUpdate(context.get(), aad, nullptr);
    return context;
}

SealedBox aeadSeal(Aead aead, QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad, QByteArrayView nonce)
{
    SealedBox box;
    // An empty nonce means a fresh random one. A caller that passes its own must not repeat it
    // under the same key, since that exposes relations between plaintexts and weakens the tag. A
    // wrong length is refused by startAead.
    box.nonce = nonce.isEmpty() ? randomBytes(kAeadNonceLength) : nonce.toByteArray();
    const EvpCipherCtx context = startAead(aead, key, box.nonce, aad, true);
    box.ciphertext = QByteArray(plaintext.size(), Qt::Uninitialized);
    cipherUpdate(context.get(), plaintext, bytesOf(box.ciphertext));
    unsigned char tail[EVP_MAX_BLOCK_LENGTH];
    int tailLength = 0;
    box.tag = QByteArray(qsizetype(kAeadTagLength), Qt::Uninitialized);
    // These ciphers hold no text back, so the final call must add zero bytes; `tail` only gives it
    // somewhere to write. The tag can be read only after the final call.
    require(EVP_EncryptFinal_ex(context.get(), tail, &tailLength) == 1 && tailLength == 0 &&
                EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, int(kAeadTagLength), box.tag.data()) == 1,
            CryptoErrorCode::internalFailure);
    return box;
}

// Decrypts `ciphertext` into `out` (the same bytes, or as many of its own); throws
// authenticationFailed when the tag does not verify, after which `out` holds unverified bytes.
void aeadOpenInto(Aead aead, QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext, QByteArrayView tag,
                  QByteArrayView aad, unsigned char* out)
{
    require(std::size_t(tag.size()) == kAeadTagLength, CryptoErrorCode::invalidInput);
    const EvpCipherCtx context = startAead(aead, key, nonce, aad, false);
    cipherUpdate(context.get(), ciphertext, out);
    // OpenSSL only reads the expected tag; its ctrl signature is not const.
    require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, int(kAeadTagLength),
                                const_cast<char*>(tag.data())) == 1,
            CryptoErrorCode::internalFailure);
    unsigned char tail[EVP_MAX_BLOCK_LENGTH];
    int tailLength = 0;
    // The final call compares the tag, so the expected one has to be set before it. A wrong key,
    // nonce or associated data and an altered text all end in the same authenticationFailed.
    require(EVP_DecryptFinal_ex(context.get(), tail, &tailLength) == 1 && tailLength == 0,
            CryptoErrorCode::authenticationFailed);
}

QByteArray aeadOpen(Aead aead, QByteArrayView key, const SealedBox& box, QByteArrayView aad)
{
    require(std::size_t(box.tag.size()) == kAeadTagLength, CryptoErrorCode::invalidInput);
    QByteArray plaintext(box.ciphertext.size(), Qt::Uninitialized);
    // Decryption fills the buffer before the tag is verified. Until release, this guard makes sure
    // that unverified plaintext is wiped if aeadOpenInto throws.
    WipeUnlessReleased guard(plaintext);
    aeadOpenInto(aead, key, box.nonce, box.ciphertext, box.tag, aad, bytesOf(plaintext));
    guard.release();
    return plaintext;
}

} // namespace

SealedBox aesGcmSeal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad, QByteArrayView nonce)
{
    return aeadSeal(Aead::aesGcm, key, plaintext, aad, nonce);
}

QByteArray aesGcmOpen(QByteArrayView key, const SealedBox& box, QByteArrayView aad)
{
    return aeadOpen(Aead::aesGcm, key, box, aad);
}

namespace {

// Opens nonce ‖ ciphertext ‖ tag where it lies through `openInto(nonce, ciphertext, tag, out)`.
template <typename OpenInto>
void openCombinedInPlace(QByteArray& sealed, const OpenInto& openInto)
{
    const auto nonceLength = qsizetype(kAeadNonceLength);
    const auto tagLength = qsizetype(kAeadTagLength);
    // Input too short to hold a nonce and a tag is wiped and emptied, so the caller finds the same
    // empty array as after a failed decryption.
    if (sealed.size() < nonceLength + tagLength) {
        secureWipe(sealed);
        sealed.clear();
        throw CryptoError(CryptoErrorCode::invalidInput);
    }
    const qsizetype length = sealed.size() - nonceLength - tagLength;
    // GCM decrypts in place when input and output are the same bytes, so the plaintext is
    // written over the ciphertext and then moved down over the nonce.
    unsigned char* bytes = bytesOf(sealed); // detaches a shared buffer once, before anything is written
    // The nonce and tag are copied out, so the views given to openInto do not point into the
    // buffer it writes.
    const std::array<unsigned char, kAeadNonceLength + kAeadTagLength> nonceAndTag = [&] {
        std::array<unsigned char, kAeadNonceLength + kAeadTagLength> parts{};
        std::memcpy(parts.data(), bytes, kAeadNonceLength);
        std::memcpy(parts.data() + kAeadNonceLength, bytes + nonceLength + length, kAeadTagLength);
        return parts;
    }();
    const auto* parts = reinterpret_cast<const char*>(nonceAndTag.data());
    try {
        // The output address is exactly the ciphertext's. OpenSSL refuses input and output that
        // overlap only partly, so decrypting straight to the start of the buffer would fail.
        openInto(QByteArrayView(parts, nonceLength), QByteArrayView(bytes + nonceLength, length),
                 QByteArrayView(parts + nonceLength, tagLength), bytes + nonceLength);
    } catch (...) {
        // The bytes may hold plaintext that did not verify.
        secureWipe(sealed);
        sealed.clear();
        throw;
    }
    // Source and target overlap when the text is longer than the nonce, so this has to be memmove
    // and not memcpy.
    std::memmove(bytes, bytes + nonceLength, std::size_t(length));
    // With a 12-byte nonce, a 16-byte tag and 5 bytes of text, the text moves from offset 12 to 0
    // and bytes 5 to 32 are wiped, the old plaintext position included. The wipe precedes
    // truncate, which only shortens the array.
    secureWipe(bytes + length, std::size_t(nonceLength + tagLength));
    sealed.truncate(length);
}

// Sets up `context` with `key` expanded for AES-256-GCM, to seal (`encrypt`) or open message after
// message, each under the nonce it then gives.
void expandKey(EVP_CIPHER_CTX* context, QByteArrayView key, bool encrypt)
{
    require(std::size_t(key.size()) == kSymmetricKeyLength, CryptoErrorCode::invalidKey);
    const EVP_CIPHER* cipher = fetchedCipher(Aead::aesGcm);
    // The nonce is left null, so OpenSSL expands the key now and waits for a nonce with each
    // message. The null test on the context covers the allocations made in both State structs.
    require(cipher != nullptr && context != nullptr &&
                EVP_CipherInit_ex2(context, cipher, bytesOf(key), nullptr, encrypt ? 1 : 0, nullptr) == 1,
            CryptoErrorCode::internalFailure);
}

} // namespace

void aesGcmOpenInPlace(QByteArrayView key, QByteArray& sealed, QByteArrayView aad)
{
    // Each call sets up a context and expands the key anew; AesGcmOpener avoids that cost when
    // many messages share a key.
    openCombinedInPlace(sealed,
                        [&](QByteArrayView nonce, QByteArrayView ciphertext, QByteArrayView tag, unsigned char* out) {
                            aeadOpenInto(Aead::aesGcm, key, nonce, ciphertext, tag, aad, out);
                        });
}

struct AesGcmOpener::State {
    // Every open changes this context, so one opener must not be used by two threads at the same
    // time.
    EvpCipherCtx context{EVP_CIPHER_CTX_new()};
};

AesGcmOpener::AesGcmOpener(QByteArrayView key) : m_state(std::make_unique<State>())
{
    // The context keeps its own expanded key, so the caller's key bytes are not needed after the
    // constructor.
    expandKey(m_state->context.get(), key, false);
}

AesGcmOpener::~AesGcmOpener() = default;

void AesGcmOpener::openInPlace(QByteArray& sealed, QByteArrayView aad)
{
    // Each open begins by starting a new message in this context, so a message that failed to
    // verify does not affect the next one.
    EVP_CIPHER_CTX* context = m_state->context.get();
    openCombinedInPlace(sealed,
                        [&](QByteArrayView nonce, QByteArrayView ciphertext, QByteArrayView tag, unsigned char* out) {
                            // With no cipher and no key the context keeps its expanded key and starts a new message
                            // under the nonce given.
                            require(EVP_CipherInit_ex2(context, nullptr, nullptr, bytesOf(nonce), 0, nullptr) == 1,
                                    CryptoErrorCode::internalFailure);
                            // The order is that of startAead and aeadOpenInto: associated data,
                            // ciphertext, expected tag, final call.
                            cipherUpdate(context, aad, nullptr);
                            cipherUpdate(context, ciphertext, out);
                            require(EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_SET_TAG, int(kAeadTagLength),
                                                        const_cast<char*>(tag.data())) == 1,
                                    CryptoErrorCode::internalFailure);
                            unsigned char tail[EVP_MAX_BLOCK_LENGTH];
                            int tailLength = 0;
                            // A throw from here passes through openCombinedInPlace, which wipes
                            // the unverified plaintext and empties the array.
                            require(EVP_DecryptFinal_ex(context, tail, &tailLength) == 1 && tailLength == 0,
                                    CryptoErrorCode::authenticationFailed);
                        });
}

struct AesGcmSealer::State {
    // Nonces are drawn this many at a time: one call to the generator costs more than a small
    // value's whole seal. Each is handed out once and never again.
    static constexpr std::size_t kPooledNonces = 64;

    EvpCipherCtx context{EVP_CIPHER_CTX_new()};
    bool drawsEachSeal = false;
    std::array<unsigned char, kPooledNonces * kAeadNonceLength> nonces{};
    // Starting at the end of the pool marks it as empty, so the first seal fills it. After 64
    // nonces the index is back at 64 and the next seal draws again.
    std::size_t nextNonce = kPooledNonces;

    void takeNonce(unsigned char* out)
    {
        // In this mode no unused nonces wait in memory, so a duplicate of the process, such as one
        // made by fork, has none to hand out a second time.
        if (drawsEachSeal) {
            require(RAND_bytes(out, int(kAeadNonceLength)) == 1, CryptoErrorCode::internalFailure);
            return;
        }
        if (nextNonce == kPooledNonces) {
            // A failed draw throws before nextNonce is reset, so the pool still counts as used up
            // and its contents are not handed out.
            require(RAND_bytes(nonces.data(), int(nonces.size())) == 1, CryptoErrorCode::internalFailure);
            nextNonce = 0;
        }
        // nextNonce counts nonces, not bytes, so it is multiplied by the nonce length: with
        // 12-byte nonces, index 2 starts at byte 24.
        std::memcpy(out, nonces.data() + nextNonce * kAeadNonceLength, kAeadNonceLength);
        ++nextNonce;
    }
};

AesGcmSealer::AesGcmSealer(QByteArrayView key, Nonces nonces) : m_state(std::make_unique<State>())
{
    m_state->drawsEachSeal = nonces == Nonces::drawnEachSeal;
    expandKey(m_state->context.get(), key, true);
}

AesGcmSealer::~AesGcmSealer() = default;

QByteArray AesGcmSealer::sealCombined(QByteArrayView plaintext, QByteArrayView aad, QByteArrayView nonce)
{
    EVP_CIPHER_CTX* context = m_state->context.get();
    const auto nonceLength = qsizetype(kAeadNonceLength);
    // The copy below reads a full nonce from the caller's view, so any other length must be
    // refused first.
    require(nonce.isEmpty() || nonce.size() == nonceLength, CryptoErrorCode::invalidInput);
    // One allocation holds nonce, ciphertext and tag in the order that SealedBox::fromCombined and
    // the in-place openers expect. Each part is written directly into its place.
    QByteArray sealed(nonceLength + plaintext.size() + qsizetype(kAeadTagLength), Qt::Uninitialized);
    unsigned char* bytes = bytesOf(sealed);
    if (nonce.isEmpty())
        m_state->takeNonce(bytes);
    else
        std::memcpy(bytes, nonce.data(), kAeadNonceLength);
    // With no cipher and no key the context keeps its expanded key and starts a new message
    // under the nonce given.
    require(EVP_CipherInit_ex2(context, nullptr, nullptr, bytes, 1, nullptr) == 1, CryptoErrorCode::internalFailure);
    cipherUpdate(context, aad, nullptr);
    // The ciphertext starts right after the nonce. The associated data above has to go in first
    // and is not stored in the result, so whoever opens it must supply the same bytes.
    cipherUpdate(context, plaintext, bytes + nonceLength);
    unsigned char tail[EVP_MAX_BLOCK_LENGTH];
    int tailLength = 0;
    // If this fails, the array is dropped and a nonce taken from the pool stays used up, so a
    // retry gets another one.
    require(EVP_EncryptFinal_ex(context, tail, &tailLength) == 1 && tailLength == 0 &&
                EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_AEAD_GET_TAG, int(kAeadTagLength),
                                    bytes + nonceLength + plaintext.size()) == 1,
            CryptoErrorCode::internalFailure);
    return sealed;
}

SealedBox chaChaPolySeal(QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad, QByteArrayView nonce)
{
    return aeadSeal(Aead::chaChaPoly, key, plaintext, aad, nonce);
}

QByteArray chaChaPolyOpen(QByteArrayView key, const SealedBox& box, QByteArrayView aad)
{
    return aeadOpen(Aead::chaChaPoly, key, box, aad);
}

// ---- P-256 ----

namespace {

constexpr qsizetype kP256ScalarLength = 32;
// An uncompressed point is the prefix byte followed by two 32-byte coordinates, 1 + 32 + 32 = 65.
// A raw signature is r and s at 32 bytes each.
constexpr qsizetype kP256PointLength = 65;
constexpr qsizetype kP256RawSignatureLength = 64;
constexpr unsigned char kUncompressedPointPrefix = 0x04;
constexpr const char* kP256GroupName = "P-256";

// A scalar in [1, n-1], held in OpenSSL's secure heap (cleared when freed).
Bignum p256Scalar(const EC_GROUP* group, QByteArrayView privateKey)
{
    require(privateKey.size() == kP256ScalarLength, CryptoErrorCode::invalidKey);
    Bignum scalar(BN_secure_new());
    require(scalar != nullptr && BN_bin2bn(bytesOf(privateKey), int(privateKey.size()), scalar.get()) != nullptr,
            CryptoErrorCode::internalFailure);
    // Zero would give the point at infinity, and a value of n or more would act as a second name
    // for a smaller scalar, so both are refused as invalid keys.
    require(!BN_is_zero(scalar.get()) && BN_cmp(scalar.get(), EC_GROUP_get0_order(group)) < 0,
            CryptoErrorCode::invalidKey);
    return scalar;
}

EcGroup p256Group()
{
    EcGroup group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    require(group != nullptr, CryptoErrorCode::internalFailure);
    return group;
}

QByteArray p256PublicPoint(const EC_GROUP* group, const BIGNUM* scalar)
{
    // The secure variant is used because the intermediate numbers depend on the private scalar.
    const BnCtx bnContext(BN_CTX_secure_new());
    const EcPoint point(EC_POINT_new(group));
    QByteArray encoded(kP256PointLength, Qt::Uninitialized);
    // EC_POINT_mul takes the generator's factor as its third argument, and the two nulls say that
    // no other point is added. The result is scalar times generator, written in uncompressed form.
    require(bnContext != nullptr && point != nullptr &&
                EC_POINT_mul(group, point.get(), scalar, nullptr, nullptr, bnContext.get()) == 1 &&
                EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, bytesOf(encoded),
                                   std::size_t(encoded.size()), bnContext.get()) == std::size_t(kP256PointLength),
            CryptoErrorCode::internalFailure);
    return encoded;
}

EvpPkey pkeyFromParams(const char* type, const OSSL_PARAM_BLD* builder, int selection, CryptoErrorCode rejected)
{
    const Params params(OSSL_PARAM_BLD_to_param(const_cast<OSSL_PARAM_BLD*>(builder)));
    const EvpPkeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    require(params != nullptr && context != nullptr && EVP_PKEY_fromdata_init(context.get()) == 1,
            CryptoErrorCode::internalFailure);
    EVP_PKEY* key = nullptr;
    // Failures before this line are the library's, but here OpenSSL judges the key data itself, so
    // the caller chooses the code for a refusal.
    require(EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) == 1 && key != nullptr, rejected);
    return EvpPkey(key);
}

ParamBuilder p256Builder(QByteArrayView publicKey)
{
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    // The builder only points to the public key bytes until OSSL_PARAM_BLD_to_param copies them,
    // so they must outlive that call. The same holds for the private number pushed later.
    require(builder != nullptr &&
                OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kP256GroupName, 0) == 1 &&
                OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(),
                                                 std::size_t(publicKey.size())) == 1,
            CryptoErrorCode::internalFailure);
    return builder;
}

EvpPkey p256PrivatePkey(QByteArrayView privateKey)
{
    const EcGroup group = p256Group();
    const Bignum scalar = p256Scalar(group.get(), privateKey);
    // The public point is computed from the scalar instead of being taken from the caller, so the
    // two halves of the key pair cannot disagree.
    const QByteArray publicKey = p256PublicPoint(group.get(), scalar.get());
    const ParamBuilder builder = p256Builder(publicKey);
    require(OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) == 1,
            CryptoErrorCode::internalFailure);
    return pkeyFromParams("EC", builder.get(), EVP_PKEY_KEYPAIR, CryptoErrorCode::invalidKey);
}

// Only uncompressed points on the curve are accepted. P-256 has cofactor 1, so OpenSSL's quick
// check (on the curve, not the point at infinity) is the whole check.
EvpPkey p256PublicPkey(QByteArrayView publicKey)
{
    // The length test comes first, so reading byte 0 of an empty view is impossible. The prefix
    // also excludes the hybrid forms, which are 65 bytes long too but start with 0x06 or 0x07.
    require(publicKey.size() == kP256PointLength && bytesOf(publicKey)[0] == kUncompressedPointPrefix,
            CryptoErrorCode::invalidKey);
    EvpPkey key = pkeyFromParams("EC", p256Builder(publicKey).get(), EVP_PKEY_PUBLIC_KEY, CryptoErrorCode::invalidKey);
    const EvpPkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    require(check != nullptr, CryptoErrorCode::internalFailure);
    require(EVP_PKEY_public_check_quick(check.get()) == 1, CryptoErrorCode::invalidKey);
    return key;
}

QByteArray derOf(const ECDSA_SIG* signature)
{
    // The first call only measures the encoding and the second writes it. i2d advances the pointer
    // it is given, hence the separate `cursor`.
    const int length = i2d_ECDSA_SIG(signature, nullptr);
    require(length > 0, CryptoErrorCode::internalFailure);
    QByteArray der(length, Qt::Uninitialized);
    unsigned char* cursor = bytesOf(der);
    require(i2d_ECDSA_SIG(signature, &cursor) == length, CryptoErrorCode::internalFailure);
    return der;
}

// `digest` is null for algorithms that hash internally (Ed25519).
QByteArray signMessage(EVP_PKEY* key, const char* digest, QByteArrayView message)
{
    const EvpMdCtx context(EVP_MD_CTX_new());
    require(context != nullptr &&
                EVP_DigestSignInit_ex(context.get(), nullptr, digest, nullptr, nullptr, key, nullptr) == 1,
            CryptoErrorCode::internalFailure);
    std::size_t length = 0;
    // With a null output this call only reports the largest possible length, which sizes the
    // buffer for the real signature.
    require(EVP_DigestSign(context.get(), nullptr, &length, bytesOf(message), std::size_t(message.size())) == 1,
            CryptoErrorCode::internalFailure);
    QByteArray signature(qsizetype(length), Qt::Uninitialized);
    require(EVP_DigestSign(context.get(), bytesOf(signature), &length, bytesOf(message), std::size_t(message.size())) ==
                1,
            CryptoErrorCode::internalFailure);
    // An ECDSA signature in DER varies in length, up to 72 bytes for P-256, so the unused end of
    // the buffer is cut off.
    signature.truncate(qsizetype(length));
    return signature;
}

bool verifyMessage(EVP_PKEY* key, const char* digest, QByteArrayView message, QByteArrayView signature)
{
    const EvpMdCtx context(EVP_MD_CTX_new());
    require(context != nullptr &&
                EVP_DigestVerifyInit_ex(context.get(), nullptr, digest, nullptr, nullptr, key, nullptr) == 1,
            CryptoErrorCode::internalFailure);
    const int result = EVP_DigestVerify(context.get(), bytesOf(signature), std::size_t(signature.size()),
                                        bytesOf(message), std::size_t(message.size()));
    // A malformed signature is reported like a wrong one; its parse errors are not kept.
    ERR_clear_error();
    // OpenSSL answers 1 for a match, 0 for a mismatch and possibly a negative number for an error,
    // so testing for non-zero would accept errors.
    return result == 1;
}

} // namespace

P256KeyPair p256Generate()
{
    const EvpPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kP256GroupName));
    require(key != nullptr, CryptoErrorCode::internalFailure);
    BIGNUM* rawScalar = nullptr;
    // Because rawScalar starts as null, OpenSSL allocates the number, and the Bignum below takes
    // over freeing it.
    require(EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &rawScalar) == 1,
            CryptoErrorCode::internalFailure);
    const Bignum scalar(rawScalar);
    P256KeyPair pair;
    pair.privateKey = QByteArray(kP256ScalarLength, Qt::Uninitialized);
    WipeUnlessReleased guard(pair.privateKey);
    // The padded form matters: a scalar whose top byte is zero would otherwise take 31 bytes or
    // fewer, and p256Scalar would refuse its length.
    require(BN_bn2binpad(scalar.get(), bytesOf(pair.privateKey), int(kP256ScalarLength)) == int(kP256ScalarLength),
            CryptoErrorCode::internalFailure);
    const EcGroup group = p256Group();
    pair.publicKey = p256PublicPoint(group.get(), scalar.get());
    // Computing the public point can still throw, so the private key stays guarded until that has
    // succeeded.
    guard.release();
    return pair;
}

QByteArray p256PublicKey(QByteArrayView privateKey)
{
    const EcGroup group = p256Group();
    return p256PublicPoint(group.get(), p256Scalar(group.get(), privateKey).get());
}

bool p256IsValidPublicKey(QByteArrayView publicKey) noexcept
{
    try {
        // Every exception becomes false, so the answer also covers failures within the library and
        // not only bad keys. The catch keeps them from crossing the noexcept boundary.
        p256PublicPkey(publicKey);
        return true;
    } catch (...) {
        ERR_clear_error();
        return false;
    }
}

QByteArray p256SharedSecret(QByteArrayView privateKey, QByteArrayView peerPublicKey)
{
    const EvpPkey own = p256PrivatePkey(privateKey);
    // The peer's point is checked to lie on the curve before the private key is used with it.
    const EvpPkey peer = p256PublicPkey(peerPublicKey);
    const EvpPkeyCtx context(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    require(context != nullptr && EVP_PKEY_derive_init(context.get()) == 1 &&
                EVP_PKEY_derive_set_peer_ex(context.get(), peer.get(), 1) == 1,
            CryptoErrorCode::internalFailure);
    QByteArray secret(kP256ScalarLength, Qt::Uninitialized);
    WipeUnlessReleased guard(secret);
    std::size_t length = std::size_t(secret.size());
    // `length` carries the buffer size in and the written size out. The result is the shared
    // point's bare x coordinate, which is not evenly distributed, so it should go through a key
    // derivation such as hkdfSha256 before use as a key.
    require(EVP_PKEY_derive(context.get(), bytesOf(secret), &length) == 1 && length == std::size_t(kP256ScalarLength),
            CryptoErrorCode::internalFailure);
    guard.release();
    return secret;
}

QByteArray p256SignDer(QByteArrayView privateKey, QByteArrayView message)
{
    const EvpPkey key = p256PrivatePkey(privateKey);
    // The message is hashed with SHA-256 inside the signing call, so callers pass the message and
    // not its digest.
    return signMessage(key.get(), digestName(HashAlgorithm::sha256), message);
}

QByteArray p256SignRaw(QByteArrayView privateKey, QByteArrayView message)
{
    return p256DerToRaw(p256SignDer(privateKey, message));
}

bool p256VerifyDer(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    const EvpPkey key = p256PublicPkey(publicKey);
    return verifyMessage(key.get(), digestName(HashAlgorithm::sha256), message, signature);
}

bool p256VerifyRaw(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    // The key is read before the signature's length is checked, so a bad key throws in every case
    // while a signature of the wrong size merely gives false.
    const EvpPkey key = p256PublicPkey(publicKey);
    if (signature.size() != kP256RawSignatureLength)
        return false;
    return verifyMessage(key.get(), digestName(HashAlgorithm::sha256), message, p256RawToDer(signature));
}

QByteArray p256RawToDer(QByteArrayView raw)
{
    require(raw.size() == kP256RawSignatureLength, CryptoErrorCode::invalidInput);
    Bignum r(BN_bin2bn(bytesOf(raw), int(kP256ScalarLength), nullptr));
    Bignum s(BN_bin2bn(bytesOf(raw) + kP256ScalarLength, int(kP256ScalarLength), nullptr));
    const EcdsaSig signature(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes the numbers over only when it succeeds. Until then r and s remain with
    // their own handles, which free them if the check throws.
    require(r != nullptr && s != nullptr && signature != nullptr &&
                ECDSA_SIG_set0(signature.get(), r.get(), s.get()) == 1,
            CryptoErrorCode::internalFailure);
    // The signature owns r and s now.
    (void)r.release();
    (void)s.release();
    return derOf(signature.get());
}

QByteArray p256DerToRaw(QByteArrayView der)
{
    const unsigned char* cursor = bytesOf(der);
    const EcdsaSig signature(d2i_ECDSA_SIG(nullptr, &cursor, long(der.size())));
    // Only the one canonical DER form is accepted: no trailing bytes, no alternative encoding.
    require(signature != nullptr && cursor == bytesOf(der) + der.size() && derOf(signature.get()) == der,
            CryptoErrorCode::invalidInput);
    const BIGNUM* r = ECDSA_SIG_get0_r(signature.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(signature.get());
    // DER can carry negative or over-long integers. BN_bn2binpad writes only the magnitude, so -5
    // would come out as 5 without this check.
    require(!BN_is_negative(r) && !BN_is_negative(s) && BN_num_bytes(r) <= kP256ScalarLength &&
                BN_num_bytes(s) <= kP256ScalarLength,
            CryptoErrorCode::invalidInput);
    QByteArray raw(kP256RawSignatureLength, Qt::Uninitialized);
    // Each half is padded on the left to 32 bytes, so s starts at offset 32 whatever the size of
    // r: r = 1 becomes 31 zero bytes and 0x01.
    require(BN_bn2binpad(r, bytesOf(raw), int(kP256ScalarLength)) == int(kP256ScalarLength) &&
                BN_bn2binpad(s, bytesOf(raw) + kP256ScalarLength, int(kP256ScalarLength)) == int(kP256ScalarLength),
            CryptoErrorCode::internalFailure);
    return raw;
}

// ---- Ed25519 ----

namespace {

// The same length serves both halves: the private key is the 32-byte seed, from which OpenSSL
// derives the public key, and not the 64-byte form that appends the public key.
constexpr qsizetype kEd25519KeyLength = 32;
constexpr qsizetype kEd25519SignatureLength = 64;

EvpPkey ed25519PrivatePkey(QByteArrayView privateKey)
{
    require(privateKey.size() == kEd25519KeyLength, CryptoErrorCode::invalidKey);
    EvpPkey key(EVP_PKEY_new_raw_private_key_ex(nullptr, "ED25519", nullptr, bytesOf(privateKey),
                                                std::size_t(privateKey.size())));
    require(key != nullptr, CryptoErrorCode::invalidKey);
    return key;
}

EvpPkey ed25519PublicPkey(QByteArrayView publicKey)
{
    require(publicKey.size() == kEd25519KeyLength, CryptoErrorCode::invalidKey);
    EvpPkey key(
        EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, bytesOf(publicKey), std::size_t(publicKey.size())));
    require(key != nullptr, CryptoErrorCode::invalidKey);
    return key;
}

QByteArray rawPublicKey(EVP_PKEY* key)
{
    QByteArray publicKey(kEd25519KeyLength, Qt::Uninitialized);
    // `length` tells OpenSSL how much room there is and comes back as the size written, which is
    // then compared with the fixed key length.
    std::size_t length = std::size_t(publicKey.size());
    require(EVP_PKEY_get_raw_public_key(key, bytesOf(publicKey), &length) == 1 &&
                length == std::size_t(kEd25519KeyLength),
            CryptoErrorCode::internalFailure);
    return publicKey;
}

} // namespace

Ed25519KeyPair ed25519Generate()
{
    const EvpPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    require(key != nullptr, CryptoErrorCode::internalFailure);
    Ed25519KeyPair pair;
    pair.privateKey = QByteArray(kEd25519KeyLength, Qt::Uninitialized);
    WipeUnlessReleased guard(pair.privateKey);
    std::size_t length = std::size_t(pair.privateKey.size());
    require(EVP_PKEY_get_raw_private_key(key.get(), bytesOf(pair.privateKey), &length) == 1 &&
                length == std::size_t(kEd25519KeyLength),
            CryptoErrorCode::internalFailure);
    // Reading the public key can throw, so the guard on the private key is released only
    // afterwards.
    pair.publicKey = rawPublicKey(key.get());
    guard.release();
    return pair;
}

QByteArray ed25519PublicKey(QByteArrayView privateKey)
{
    const EvpPkey key = ed25519PrivatePkey(privateKey);
    return rawPublicKey(key.get());
}

QByteArray ed25519Sign(QByteArrayView privateKey, QByteArrayView message)
{
    const EvpPkey key = ed25519PrivatePkey(privateKey);
    // The null digest is required, since Ed25519 hashes the whole message itself and OpenSSL
    // refuses a separate digest for it.
    return signMessage(key.get(), nullptr, message);
}

bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    const EvpPkey key = ed25519PublicPkey(publicKey);
    // As in p256VerifyRaw, a signature of the wrong length is a plain false, while an unusable key
    // has already thrown above.
    if (signature.size() != kEd25519SignatureLength)
        return false;
    return verifyMessage(key.get(), nullptr, message, signature);
}

} // namespace kestrow::crypto

// OpenSSL's PBKDF2 copies a whole HMAC context (through its provider layer) and finishes two
// digests through it on every iteration, which costs about as much again as the SHA-256 blocks
// themselves; an export's 600,000 iterations are most of the time a user waits for an export or
// an import. Here the keyed inner and outer states are computed once and each iteration copies
// two plain SHA-256 states and hashes one block into each. That takes SHA-256's low-level
// functions, which OpenSSL 3 marks deprecated in favour of EVP; they are kept for exactly this,
// and used nowhere else.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "platform/internal/Pbkdf2Sha256.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace kestrow::crypto::internal {

namespace {

// The states that hold the key; wiped however the derivation ends.
struct KeyedStates {
    SHA256_CTX inner{};
    SHA256_CTX outer{};
    SHA256_CTX working{};
    unsigned char block[SHA256_CBLOCK] = {};
    unsigned char u[SHA256_DIGEST_LENGTH] = {};
    unsigned char t[SHA256_DIGEST_LENGTH] = {};

    KeyedStates() = default;
    KeyedStates(const KeyedStates&) = delete;
    KeyedStates& operator=(const KeyedStates&) = delete;
    ~KeyedStates() { OPENSSL_cleanse(this, sizeof *this); }
};

// HMAC's second half for the inner digest in `u`: u = H((K ^ opad) || u).
bool finishHmac(KeyedStates& s)
{
    s.working = s.outer;
    return SHA256_Update(&s.working, s.u, sizeof s.u) == 1 && SHA256_Final(s.u, &s.working) == 1;
}

} // namespace

bool pbkdf2Sha256Into(const unsigned char* password, std::size_t passwordLength, const unsigned char* salt,
                      std::size_t saltLength, std::uint32_t iterations, unsigned char* out,
                      std::size_t outputLength) noexcept
{
    KeyedStates s;
    // The HMAC key: the password, or its digest when longer than a block (RFC 2104 section 2).
    if (passwordLength > SHA256_CBLOCK) {
        if (SHA256(password, passwordLength, s.block) == nullptr)
            return false;
    } else if (passwordLength > 0) {
        std::memcpy(s.block, password, passwordLength);
    }
    for (unsigned char& byte : s.block)
        byte ^= 0x36;
    bool ok = SHA256_Init(&s.inner) == 1 && SHA256_Update(&s.inner, s.block, sizeof s.block) == 1;
    for (unsigned char& byte : s.block)
        byte ^= 0x36 ^ 0x5c;
    ok = ok && SHA256_Init(&s.outer) == 1 && SHA256_Update(&s.outer, s.block, sizeof s.block) == 1;

    unsigned char* cursor = out;
    std::size_t left = outputLength;
    for (std::uint32_t index = 1; ok && left > 0; ++index) {
        // U1 = PRF(P, S || INT(i)); T = U1 ^ U2 ^ ... ^ Uc, each Uj = PRF(P, Uj-1).
        const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24),
                                          static_cast<unsigned char>(index >> 16),
                                          static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
        s.working = s.inner;
        ok = SHA256_Update(&s.working, salt, saltLength) == 1 &&
             SHA256_Update(&s.working, counter, sizeof counter) == 1 && SHA256_Final(s.u, &s.working) == 1 &&
             finishHmac(s);
        std::memcpy(s.t, s.u, sizeof s.t);
        for (std::uint32_t round = 1; ok && round < iterations; ++round) {
            s.working = s.inner;
            ok = SHA256_Update(&s.working, s.u, sizeof s.u) == 1 && SHA256_Final(s.u, &s.working) == 1 && finishHmac(s);
            for (std::size_t i = 0; i < sizeof s.t; ++i)
                s.t[i] ^= s.u[i];
        }
        const std::size_t taken = std::min(left, sizeof s.t);
        std::memcpy(cursor, s.t, taken);
        cursor += taken;
        left -= taken;
    }
    if (!ok)
        OPENSSL_cleanse(out, outputLength);
    return ok;
}

} // namespace kestrow::crypto::internal

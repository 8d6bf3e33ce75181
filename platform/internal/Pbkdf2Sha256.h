#pragma once

// PBKDF2-HMAC-SHA256 over OpenSSL's SHA-256 block functions. Private to the platform module.

#include <cstddef>
#include <cstdint>

namespace kestrow::crypto::internal {

// Derives `outputLength` bytes into `out` (RFC 8018 section 5.2, HMAC-SHA256 as the PRF); false
// when the digest fails, with `out` wiped. Every intermediate value is wiped before it returns.
bool pbkdf2Sha256Into(const unsigned char* password, std::size_t passwordLength, const unsigned char* salt,
                      std::size_t saltLength, std::uint32_t iterations, unsigned char* out,
                      std::size_t outputLength) noexcept;

} // namespace kestrow::crypto::internal

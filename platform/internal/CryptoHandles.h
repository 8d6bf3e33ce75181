#pragma once

// Owning handles for the OpenSSL objects Crypto.cpp uses. Private to the platform module: no
// other module sees an OpenSSL type.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>

#include <memory>

namespace kestrow::crypto::internal {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* object) const noexcept { Free(object); }
};

template <typename T, void (*Free)(T*)>
using OpenSslHandle = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

using EvpMd = OpenSslHandle<EVP_MD, EVP_MD_free>;
using EvpMdCtx = OpenSslHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpCipher = OpenSslHandle<EVP_CIPHER, EVP_CIPHER_free>;
using EvpCipherCtx = OpenSslHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EvpKdf = OpenSslHandle<EVP_KDF, EVP_KDF_free>;
using EvpKdfCtx = OpenSslHandle<EVP_KDF_CTX, EVP_KDF_CTX_free>;
using EvpPkey = OpenSslHandle<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtx = OpenSslHandle<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
// Big numbers may hold private scalars, so they are cleared before they are freed.
using Bignum = OpenSslHandle<BIGNUM, BN_clear_free>;
using BnCtx = OpenSslHandle<BN_CTX, BN_CTX_free>;
using EcGroup = OpenSslHandle<EC_GROUP, EC_GROUP_free>;
using EcPoint = OpenSslHandle<EC_POINT, EC_POINT_clear_free>;
using EcdsaSig = OpenSslHandle<ECDSA_SIG, ECDSA_SIG_free>;
using ParamBuilder = OpenSslHandle<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
// A parameter array built from a secure big number keeps that number in a block OpenSSL clears
// when the array is freed, so private scalars go in through BN_secure_new().
using Params = OpenSslHandle<OSSL_PARAM, OSSL_PARAM_free>;

} // namespace kestrow::crypto::internal

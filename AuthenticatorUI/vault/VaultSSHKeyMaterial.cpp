#include "AuthenticatorUI/vault/VaultSSHKeyMaterial.h"

#include "core/SSHAgentWireReader.h"
#include "core/Text.h"

#include "platform/Crypto.h"

#include <QStringList>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace kestrow::VaultSSHKeyMaterial {

namespace {

constexpr QByteArrayView kOpenSSHMagic("openssh-key-v1\0", 15);
constexpr QStringView kOpenSSHBegin = u"-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr QStringView kOpenSSHEnd = u"-----END OPENSSH PRIVATE KEY-----";

std::optional<QByteArray> strictBase64(QByteArrayView text)
{
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok || decoded.decoded.isEmpty())
        return std::nullopt;
    return std::move(decoded.decoded);
}

// The public key blobs an OpenSSH private key file lists before its (maybe encrypted) secrets.
std::optional<QByteArray> openSSHPublicBlob(QStringView textView)
{
    const QString text = textView.toString();
    const qsizetype begin = text.indexOf(kOpenSSHBegin);
    if (begin < 0)
        return std::nullopt;
    const qsizetype bodyStart = begin + kOpenSSHBegin.size();
    const qsizetype end = text.indexOf(kOpenSSHEnd, bodyStart);
    if (end < 0)
        return std::nullopt;
    QByteArray base64;
    for (const QChar c : QStringView(text).sliced(bodyStart, end - bodyStart))
        if (!text::isWhitespaceOrNewline(c.unicode()))
            base64.append(char(c.unicode() < 0x80 ? c.unicode() : '!'));
    const auto body = strictBase64(base64);
    if (!body || !body->startsWith(kOpenSSHMagic))
        return std::nullopt;
    SSHAgentWireReader reader(QByteArrayView(*body).sliced(kOpenSSHMagic.size()));
    if (!reader.readString() || !reader.readString() || !reader.readString()) // cipher, kdf, kdf options
        return std::nullopt;
    const auto count = reader.readUInt32();
    if (!count || *count < 1)
        return std::nullopt;
    return reader.readString();
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};

// Never asks for a passphrase: an encrypted PEM key stays unread.
int noPassphrase(char*, int, int, void*)
{
    return 0;
}

QByteArray mpint(const BIGNUM* value)
{
    QByteArray bytes(BN_num_bytes(value), '\0');
    BN_bn2bin(value, reinterpret_cast<unsigned char*>(bytes.data()));
    if (!bytes.isEmpty() && (static_cast<unsigned char>(bytes.at(0)) & 0x80))
        bytes.prepend('\0');
    return bytes;
}

std::optional<QByteArray> rsaBlob(EVP_PKEY* key)
{
    BIGNUM* e = nullptr;
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1)
        return std::nullopt;
    std::unique_ptr<BIGNUM, BnFree> eOwner(e);
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1)
        return std::nullopt;
    std::unique_ptr<BIGNUM, BnFree> nOwner(n);
    QByteArray blob;
    appendSSHString(blob, "ssh-rsa");
    appendSSHString(blob, mpint(e));
    appendSSHString(blob, mpint(n));
    return blob;
}

std::optional<QByteArray> ecBlob(EVP_PKEY* key)
{
    char group[64] = {};
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, nullptr) != 1)
        return std::nullopt;
    const QByteArray name(group);
    QByteArray curve;
    if (name == "prime256v1" || name == "P-256")
        curve = "nistp256";
    else if (name == "secp384r1" || name == "P-384")
        curve = "nistp384";
    else if (name == "secp521r1" || name == "P-521")
        curve = "nistp521";
    else
        return std::nullopt;
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &length) != 1)
        return std::nullopt;
    QByteArray point(qsizetype(length), '\0');
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, reinterpret_cast<unsigned char*>(point.data()),
                                        length, &length) != 1)
        return std::nullopt;
    point.truncate(qsizetype(length));
    QByteArray blob;
    appendSSHString(blob, "ecdsa-sha2-" + curve);
    appendSSHString(blob, curve);
    appendSSHString(blob, point);
    return blob;
}

std::optional<QByteArray> ed25519Blob(EVP_PKEY* key)
{
    size_t length = 0;
    if (EVP_PKEY_get_raw_public_key(key, nullptr, &length) != 1)
        return std::nullopt;
    QByteArray raw(qsizetype(length), '\0');
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
        return std::nullopt;
    QByteArray blob;
    appendSSHString(blob, "ssh-ed25519");
    appendSSHString(blob, raw);
    return blob;
}

std::optional<QByteArray> pemPublicBlob(QStringView text)
{
    QByteArray pem = text.toUtf8();
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr)
                                                : nullptr);
    crypto::secureWipe(pem);
    if (!key)
        return std::nullopt;
    if (EVP_PKEY_is_a(key.get(), "RSA"))
        return rsaBlob(key.get());
    if (EVP_PKEY_is_a(key.get(), "EC"))
        return ecBlob(key.get());
    if (EVP_PKEY_is_a(key.get(), "ED25519"))
        return ed25519Blob(key.get());
    return std::nullopt;
}

} // namespace

std::optional<QByteArray> publicKeyBlob(QStringView line)
{
    const QStringList words = text::trimmed(line).split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2)
        return std::nullopt;
    const QString& data = words.at(1);
    for (const QChar c : data)
        if (c.unicode() >= 0x80)
            return std::nullopt;
    auto blob = strictBase64(data.toLatin1());
    if (!blob)
        return std::nullopt;
    SSHAgentWireReader reader(*blob);
    const auto type = reader.readString();
    if (!type || QString::fromLatin1(*type) != words.at(0) || reader.atEnd())
        return std::nullopt;
    return blob;
}

QString fingerprint(QByteArrayView blob)
{
    const QByteArray digest = crypto::sha256(blob);
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(digest.toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
}

PrivateKeyMatch matchPrivateKey(QStringView privateKeyText, QByteArrayView blob)
{
    std::optional<QByteArray> found = openSSHPublicBlob(privateKeyText);
    if (!found)
        found = pemPublicBlob(privateKeyText);
    if (!found)
        return PrivateKeyMatch::unreadable;
    return *found == blob ? PrivateKeyMatch::matches : PrivateKeyMatch::differs;
}

} // namespace kestrow::VaultSSHKeyMaterial

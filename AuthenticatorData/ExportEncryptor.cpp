#include "AuthenticatorData/ExportEncryptor.h"

#include "platform/Crypto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace kestrow {

namespace {

// A JSON number that is a whole number a 64-bit integer holds; 1.5 or a string is not.
std::optional<std::int64_t> integerValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    constexpr double kBound = 9223372036854775808.0; // 2^63
    if (!std::isfinite(number) || number != std::trunc(number) || number < -kBound || number >= kBound)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// Wipes a key or a password's bytes however the scope is left.
struct Wiped {
    QByteArray& bytes;
    ~Wiped() { crypto::secureWipe(bytes); }
};

} // namespace

ExportEncryptionError::ExportEncryptionError(ExportEncryptionErrorCode code, QString message,
                                             std::optional<std::int64_t> version)
    : CodedError(code, std::move(message)), m_version(version)
{
}

ExportEncryptionError ExportEncryptionError::unsupportedVersion(std::int64_t version)
{
    return ExportEncryptionError(ExportEncryptionErrorCode::unsupportedVersion,
                                 QStringLiteral("Unsupported export version: %1.").arg(version), version);
}

ExportEncryptionError ExportEncryptionError::encryptionFailed()
{
    return ExportEncryptionError(ExportEncryptionErrorCode::encryptionFailed,
                                 QStringLiteral("Failed to encrypt export data."));
}

ExportEncryptionError ExportEncryptionError::decryptionFailed()
{
    return ExportEncryptionError(ExportEncryptionErrorCode::decryptionFailed,
                                 QStringLiteral("Failed to decrypt \u2014 wrong password or corrupted file."));
}

ExportEncryptionError ExportEncryptionError::invalidEnvelope()
{
    return ExportEncryptionError(ExportEncryptionErrorCode::invalidEnvelope,
                                 QStringLiteral("Invalid encrypted export format."));
}

ExportEncryptionError ExportEncryptionError::keyDerivationFailed()
{
    return ExportEncryptionError(ExportEncryptionErrorCode::keyDerivationFailed,
                                 QStringLiteral("Failed to derive encryption key from password."));
}

std::optional<EncryptedExportEnvelope> EncryptedExportEnvelope::decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    EncryptedExportEnvelope envelope;
    const auto version = integerValue(object.value(QStringLiteral("version")));
    const auto iterations = integerValue(object.value(QStringLiteral("kdfIterations")));
    if (!version || !iterations)
        return std::nullopt;
    envelope.version = *version;
    envelope.kdfIterations = *iterations;
    const std::pair<const char*, QString*> texts[] = {
        {"format", &envelope.format}, {"kdf", &envelope.kdf},           {"salt", &envelope.salt},
        {"iv", &envelope.iv},         {"ciphertext", &envelope.ciphertext}, {"tag", &envelope.tag},
    };
    for (const auto& [key, field] : texts) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        *field = value.toString();
    }
    return envelope;
}

QByteArray EncryptedExportEnvelope::encode() const
{
    // Written by hand for the two-space indentation; every text is JSON-escaped through Qt.
    const auto text = [](const QString& value) {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2); // the one element, quoted and escaped
    };
    const QByteArrayList members{
        "  \"ciphertext\" : " + text(ciphertext),
        "  \"format\" : " + text(format),
        "  \"iv\" : " + text(iv),
        "  \"kdf\" : " + text(kdf),
        "  \"kdfIterations\" : " + QByteArray::number(kdfIterations),
        "  \"salt\" : " + text(salt),
        "  \"tag\" : " + text(tag),
        "  \"version\" : " + QByteArray::number(version),
    };
    return "{\n" + members.join(",\n") + "\n}";
}

std::optional<QByteArray> ExportEncryptor::decodeStrictBase64(const QString& text)
{
    const QByteArray ascii = text.toLatin1();
    if (QString::fromLatin1(ascii) != text)
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    // Qt's reader lets missing padding and stray bits pass; a text that does not encode back to
    // itself is refused.
    if (!decoded || decoded.decoded.toBase64() != ascii)
        return std::nullopt;
    return std::move(decoded.decoded);
}

QByteArray ExportEncryptor::deriveKey(const QString& password, const QByteArray& salt)
{
    QByteArray passwordBytes = password.toUtf8();
    Wiped wipePassword{passwordBytes};
    try {
        return crypto::pbkdf2Sha256(passwordBytes, salt, kIterations, crypto::kSymmetricKeyLength);
    } catch (const Error&) {
        throw ExportEncryptionError::keyDerivationFailed();
    }
}

QByteArray ExportEncryptor::encrypt(const QByteArray& plaintext, const QString& password)
{
    QByteArray salt;
    try {
        salt = crypto::randomBytes(kSaltLength);
    } catch (const Error&) {
        throw ExportEncryptionError::encryptionFailed();
    }
    QByteArray key = deriveKey(password, salt);
    Wiped wipeKey{key};
    crypto::SealedBox box;
    try {
        box = crypto::aesGcmSeal(key, plaintext);
    } catch (const Error&) {
        throw ExportEncryptionError::encryptionFailed();
    }
    EncryptedExportEnvelope envelope;
    envelope.version = kVersion;
    envelope.format = kFormat;
    envelope.kdf = kKdf;
    envelope.kdfIterations = kIterations;
    envelope.salt = QString::fromLatin1(salt.toBase64());
    envelope.iv = QString::fromLatin1(box.nonce.toBase64());
    envelope.ciphertext = QString::fromLatin1(box.ciphertext.toBase64());
    envelope.tag = QString::fromLatin1(box.tag.toBase64());
    return envelope.encode();
}

QByteArray ExportEncryptor::decrypt(const QByteArray& bytes, const QString& password)
{
    const std::optional<EncryptedExportEnvelope> envelope = EncryptedExportEnvelope::decode(bytes);
    if (!envelope)
        throw ExportEncryptionError::invalidEnvelope();
    if (envelope->version != kVersion)
        throw ExportEncryptionError::unsupportedVersion(envelope->version);
    QByteArray fields[4];
    const QString* texts[] = {&envelope->salt, &envelope->iv, &envelope->ciphertext, &envelope->tag};
    for (int i = 0; i < 4; ++i) {
        auto decoded = decodeStrictBase64(*texts[i]);
        if (!decoded)
            throw ExportEncryptionError::invalidEnvelope();
        fields[i] = std::move(*decoded);
    }
    QByteArray key = deriveKey(password, fields[0]);
    Wiped wipeKey{key};
    // Joined and split again at 12 and 16 bytes: an iv or tag of another length is not refused
    // by itself, it simply fails authentication.
    QByteArray combined = fields[1] + fields[2] + fields[3];
    if (combined.size() < qsizetype(crypto::kAeadNonceLength + crypto::kAeadTagLength))
        throw ExportEncryptionError::decryptionFailed();
    try {
        crypto::aesGcmOpenInPlace(key, combined);
    } catch (const Error&) {
        throw ExportEncryptionError::decryptionFailed();
    }
    return combined;
}

bool ExportEncryptor::isEncryptedExport(const QByteArray& bytes)
{
    const std::optional<EncryptedExportEnvelope> envelope = EncryptedExportEnvelope::decode(bytes);
    return envelope && envelope->format == kFormat && envelope->version == kVersion;
}

} // namespace kestrow

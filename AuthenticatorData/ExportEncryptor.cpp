#include "AuthenticatorData/ExportEncryptor.h"

#include "AuthenticatorData/internal/StrictBase64.h"

#include "platform/Crypto.h"
#include "platform/RpcJsonReader.h"
#include "platform/RpcTransportError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <array>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <utility>

namespace kestrow {

namespace {

void wipePassword(QString& password)
{
    crypto::secureWipe(password.data(), std::size_t(password.size()) * sizeof(QChar));
    password.clear();
}

// Wipes a key or a password's bytes however the scope is left.
struct Wiped {
    QByteArray& bytes;
    ~Wiped() { crypto::secureWipe(bytes); }
};

// Standard Base64 with "=" padding, appended to `out`. Written here rather than by Qt, whose
// encoder takes several times as long over the megabytes of a sealed vault.
void appendBase64(QByteArray& out, QByteArrayView bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    const qsizetype start = out.size();
    out.resize(start + (size + 2) / 3 * 4);
    char* to = out.data() + start;
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned triple = (unsigned(from[i]) << 16) | (unsigned(from[i + 1]) << 8) | unsigned(from[i + 2]);
        *to++ = kAlphabet[(triple >> 18) & 0x3f];
        *to++ = kAlphabet[(triple >> 12) & 0x3f];
        *to++ = kAlphabet[(triple >> 6) & 0x3f];
        *to++ = kAlphabet[triple & 0x3f];
    }
    if (i < size) {
        const bool two = i + 1 < size;
        const unsigned triple = (unsigned(from[i]) << 16) | (two ? unsigned(from[i + 1]) << 8 : 0u);
        *to++ = kAlphabet[(triple >> 18) & 0x3f];
        *to++ = kAlphabet[(triple >> 12) & 0x3f];
        *to++ = two ? kAlphabet[(triple >> 6) & 0x3f] : '=';
        *to++ = '=';
    }
}

QByteArray base64(QByteArrayView bytes)
{
    QByteArray out;
    appendBase64(out, bytes);
    return out;
}

// Bytes that go into a JSON string as they are: printable ASCII but the quote and the backslash.
// All of Base64 is, so a sealed file's megabytes are copied, never escaped.
bool isPlainJsonText(QByteArrayView bytes)
{
    for (const char c : bytes)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            return false;
    return true;
}

// `text` inside a JSON string, escaped where it must be (through Qt), without the quotes.
QByteArray jsonStringBody(const QString& text)
{
    QByteArray latin1 = text.toLatin1();
    if (QString::fromLatin1(latin1) == text && isPlainJsonText(latin1))
        return latin1;
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(2, array.size() - 4); // the one element, escaped, between its quotes
}

// The envelope's members as JSON texts: the strings escaped, without their quotes. A sealed
// ciphertext is given as its bytes instead and encoded straight into the file.
struct EnvelopeText {
    QByteArray ciphertext;
    QByteArrayView ciphertextBytes;
    QByteArray format;
    QByteArray iv;
    QByteArray kdf;
    std::int64_t kdfIterations = 0;
    QByteArray salt;
    QByteArray tag;
    std::int64_t version = 0;
};

// Written by hand for the two-space indentation, keys sorted; the buffer is reserved once, as a
// sealed vault is megabytes of Base64.
QByteArray writeEnvelope(const EnvelopeText& text)
{
    const QByteArray iterations = QByteArray::number(text.kdfIterations);
    const QByteArray version = QByteArray::number(text.version);
    const struct {
        const char* key;
        const QByteArray& value;
        bool quoted;
    } members[] = {
        {"ciphertext", text.ciphertext, true},
        {"format", text.format, true},
        {"iv", text.iv, true},
        {"kdf", text.kdf, true},
        {"kdfIterations", iterations, false},
        {"salt", text.salt, true},
        {"tag", text.tag, true},
        {"version", version, false},
    };
    qsizetype size = 4 + (text.ciphertextBytes.size() + 2) / 3 * 4;
    for (const auto& member : members)
        size += qsizetype(std::strlen(member.key)) + member.value.size() + 10;
    QByteArray out;
    out.reserve(size);
    out += '{';
    const char* separator = "\n  \"";
    for (const auto& member : members) {
        out += separator;
        separator = ",\n  \"";
        out += member.key;
        out += member.quoted ? "\" : \"" : "\" : ";
        out += member.value;
        if (&member.value == &text.ciphertext && !text.ciphertextBytes.isNull())
            appendBase64(out, text.ciphertextBytes);
        if (member.quoted)
            out += '"';
    }
    out += "\n}";
    return out;
}

// The envelope's eight members as read: the texts in UTF-8, unescaped. Those of the fast reader
// refer to the file's bytes and must not outlive them.
struct EnvelopeFields {
    std::int64_t version = 0;
    std::int64_t kdfIterations = 0;
    QByteArray format;
    QByteArray kdf;
    QByteArray salt;
    QByteArray iv;
    QByteArray ciphertext;
    QByteArray tag;
};

// A JSON number that is a whole number a 64-bit integer holds.
std::optional<std::int64_t> integerOf(double number)
{
    constexpr double kBound = 9223372036854775808.0; // 2^63
    if (!std::isfinite(number) || number != std::trunc(number) || number < -kBound || number >= kBound)
        return std::nullopt;
    return static_cast<std::int64_t>(number);
}

// All eight keys present, version and kdfIterations integers, the rest strings; unknown keys
// ignored. `member` answers the lookups over the top level of one of the two readers below, so
// both are held to this one rule.
template <typename Lookup>
std::optional<EnvelopeFields> envelopeFrom(Lookup&& member)
{
    EnvelopeFields fields;
    const auto version = member.integer("version");
    const auto iterations = member.integer("kdfIterations");
    if (!version || !iterations)
        return std::nullopt;
    fields.version = *version;
    fields.kdfIterations = *iterations;
    const std::pair<const char*, QByteArray*> texts[] = {
        {"format", &fields.format},         {"kdf", &fields.kdf}, {"salt", &fields.salt}, {"iv", &fields.iv},
        {"ciphertext", &fields.ciphertext}, {"tag", &fields.tag},
    };
    for (const auto& [key, field] : texts) {
        std::optional<QByteArray> text = member.text(key);
        if (!text)
            return std::nullopt;
        *field = std::move(*text);
    }
    return fields;
}

// The strict reader the local RPC uses: it copies no string that holds nothing to unescape, which
// for a sealed vault is megabytes of Base64. It refuses a repeated key, which JSON allows.
struct FastMembers {
    const RpcJsonValue& object;
    std::optional<std::int64_t> integer(const char* key) const
    {
        const RpcJsonValue* value = object.member(key);
        if (!value || value->kind != RpcJsonValue::Kind::number)
            return std::nullopt;
        return integerOf(value->number);
    }
    std::optional<QByteArray> text(const char* key) const
    {
        const RpcJsonValue* value = object.member(key);
        if (!value || value->kind != RpcJsonValue::Kind::string)
            return std::nullopt;
        return value->string;
    }
};

// Qt's reader, for whatever the fast one refuses.
struct QtMembers {
    const QJsonObject& object;
    std::optional<std::int64_t> integer(const char* key) const
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isDouble())
            return std::nullopt;
        return integerOf(value.toDouble());
    }
    std::optional<QByteArray> text(const char* key) const
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString())
            return std::nullopt;
        return value.toString().toUtf8();
    }
};

std::optional<EnvelopeFields> readEnvelope(const QByteArray& bytes)
{
    try {
        const RpcJsonValue object = RpcJsonReader::parseObject(bytes);
        return envelopeFrom(FastMembers{object});
    } catch (const RpcTransportError&) {}
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    return envelopeFrom(QtMembers{object});
}

} // namespace

ExportEncryptionError::ExportEncryptionError(ExportEncryptionErrorCode code, QString message,
                                             std::optional<std::int64_t> version)
    : CodedError(code, std::move(message)), m_version(version)
{}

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
    const std::optional<EnvelopeFields> fields = readEnvelope(bytes);
    if (!fields)
        return std::nullopt;
    return EncryptedExportEnvelope{fields->version,
                                   QString::fromUtf8(fields->format),
                                   QString::fromUtf8(fields->kdf),
                                   fields->kdfIterations,
                                   QString::fromUtf8(fields->salt),
                                   QString::fromUtf8(fields->iv),
                                   QString::fromUtf8(fields->ciphertext),
                                   QString::fromUtf8(fields->tag)};
}

QByteArray EncryptedExportEnvelope::encode() const
{
    return writeEnvelope({jsonStringBody(ciphertext),
                          {},
                          jsonStringBody(format),
                          jsonStringBody(iv),
                          jsonStringBody(kdf),
                          kdfIterations,
                          jsonStringBody(salt),
                          jsonStringBody(tag),
                          version});
}

std::optional<QByteArray> ExportEncryptor::decodeStrictBase64(const QString& text)
{
    // A character beyond Latin-1 becomes "?", which is not in the alphabet.
    return strictbase64::decode(text.toLatin1());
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

QByteArray ExportEncryptor::newSalt()
{
    try {
        return crypto::randomBytes(kSaltLength);
    } catch (const Error&) {
        throw ExportEncryptionError::encryptionFailed();
    }
}

QByteArray ExportEncryptor::sealWithKey(const QByteArray& salt, const QByteArray& key, const QByteArray& plaintext)
{
    crypto::SealedBox box;
    try {
        box = crypto::aesGcmSeal(key, plaintext);
    } catch (const Error&) {
        throw ExportEncryptionError::encryptionFailed();
    }
    // Written straight from the bytes: the envelope's QString fields would hold the ciphertext's
    // Base64 twice over in UTF-16.
    return writeEnvelope({{},
                          box.ciphertext,
                          kFormat.toLatin1(),
                          base64(box.nonce),
                          kKdf.toLatin1(),
                          kIterations,
                          base64(salt),
                          base64(box.tag),
                          kVersion});
}

QByteArray ExportEncryptor::encrypt(const QByteArray& plaintext, const QString& password)
{
    const QByteArray salt = newSalt();
    QByteArray key = deriveKey(password, salt);
    Wiped wipeKey{key};
    return sealWithKey(salt, key, plaintext);
}

// What the deriving thread hands over; it outlives the sealer when the sealer is dropped first.
struct ExportSealer::Derivation {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    QByteArray salt;
    QByteArray key;
    std::exception_ptr failure;

    ~Derivation() { crypto::secureWipe(key); }
};

ExportSealer::ExportSealer(const QString& password) : m_derivation(std::make_shared<Derivation>())
{
    std::thread([derivation = m_derivation, password = QString(password)]() mutable {
        QByteArray salt;
        QByteArray key;
        std::exception_ptr failure;
        try {
            salt = ExportEncryptor::newSalt();
            key = ExportEncryptor::deriveKey(password, salt);
        } catch (...) {
            failure = std::current_exception();
        }
        wipePassword(password);
        const std::lock_guard lock(derivation->mutex);
        derivation->salt = std::move(salt);
        derivation->key = std::move(key);
        derivation->failure = failure;
        derivation->finished = true;
        derivation->done.notify_all();
    }).detach();
}

ExportSealer::~ExportSealer() = default;

QByteArray ExportSealer::seal(const QByteArray& plaintext)
{
    std::unique_lock lock(m_derivation->mutex);
    m_derivation->done.wait(lock, [this] { return m_derivation->finished; });
    if (m_derivation->failure)
        std::rethrow_exception(m_derivation->failure);
    return ExportEncryptor::sealWithKey(m_derivation->salt, m_derivation->key, plaintext);
}

QByteArray ExportEncryptor::decrypt(const QByteArray& bytes, const QString& password)
{
    const std::optional<EnvelopeFields> envelope = readEnvelope(bytes);
    if (!envelope)
        throw ExportEncryptionError::invalidEnvelope();
    if (envelope->version != kVersion)
        throw ExportEncryptionError::unsupportedVersion(envelope->version);
    // The iv, ciphertext and tag are decoded once, straight into the one buffer the cipher opens
    // in place; it is then split again at 12 and 16 bytes, so an iv or tag of another length is
    // not refused by itself, it simply fails authentication.
    const QByteArray* joined[] = {&envelope->iv, &envelope->ciphertext, &envelope->tag};
    const qsizetype saltSize = strictbase64::decodedSize(envelope->salt);
    qsizetype combinedSize = 0;
    bool wellFormed = saltSize >= 0;
    for (const QByteArray* text : joined) {
        const qsizetype size = strictbase64::decodedSize(*text);
        wellFormed = wellFormed && size >= 0;
        combinedSize += size;
    }
    if (!wellFormed)
        throw ExportEncryptionError::invalidEnvelope();
    QByteArray salt(saltSize, Qt::Uninitialized);
    QByteArray combined(combinedSize, Qt::Uninitialized);
    Wiped wipeCombined{combined};
    qsizetype at = 0;
    wellFormed = strictbase64::decodeInto(envelope->salt, salt.data());
    for (const QByteArray* text : joined) {
        wellFormed = wellFormed && strictbase64::decodeInto(*text, combined.data() + at);
        at += strictbase64::decodedSize(*text);
    }
    if (!wellFormed)
        throw ExportEncryptionError::invalidEnvelope();
    QByteArray key = deriveKey(password, salt);
    Wiped wipeKey{key};
    if (combined.size() < qsizetype(crypto::kAeadNonceLength + crypto::kAeadTagLength))
        throw ExportEncryptionError::decryptionFailed();
    try {
        crypto::aesGcmOpenInPlace(key, combined);
    } catch (const Error&) {
        throw ExportEncryptionError::decryptionFailed();
    }
    // Moved out, so the wipe on the way out finds the buffer empty.
    QByteArray plaintext = std::move(combined);
    return plaintext;
}

bool ExportEncryptor::isEncryptedExport(const QByteArray& bytes)
{
    const std::optional<EnvelopeFields> envelope = readEnvelope(bytes);
    return envelope && envelope->format == kFormat.toUtf8() && envelope->version == kVersion;
}

} // namespace kestrow

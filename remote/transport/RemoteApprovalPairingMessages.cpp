/*
 * Turns the pairing messages into one exact JSON byte form and back, signs and verifies them, and
 * carries the bootstrap as QR text. The encodeCanonicalJSON overloads define the bytes; signatures
 * cover a domain prefix followed by the encoding of the unsigned part. decodeDocument parses
 * through Reader, encodes the result again and accepts the input only if both are byte for byte
 * equal. Decoding checks form only: signatures, key and nonce lengths and label sizes are checked
 * by macBootstrapIsValid and phoneResponseIsValid, which must be called separately. The phone's
 * response is tied to one bootstrap by the SHA-256 of that bootstrap's bytes.
 */
#include "remote/transport/RemoteApprovalPairingMessages.h"

#include "platform/Crypto.h"
#include "remote/RemoteApprovalProtocol.h"
#include "remote/RemoteJITApprovalVerification.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <utility>
#include <vector>

namespace kestrow::RemoteApprovalPairingMessages {
namespace {

const QByteArray kQRPrefix = QByteArrayLiteral("kestrow-remote-jit-v1:");
// An uncompressed X9.63 point on P-256: the byte 0x04, then x and y with 32 bytes each.
constexpr qsizetype kPublicKeySize = 65;
constexpr qsizetype kNonceSize = 32;
constexpr qsizetype kDigestSize = 32;
// r and s of a raw P-256 signature, 32 bytes each.
constexpr qsizetype kSignatureSize = 64;
// Counted in UTF-8 bytes, not characters: 128 two-byte letters make 256 bytes and are too long.
constexpr qsizetype kMaximumLabelBytes = 255;

// The one string form both peers write: quotation mark, backslash and control characters
// escaped, everything else (the slash and non-ASCII included) as its UTF-8 bytes.
QByteArray quoted(const QString& text)
{
    QByteArray out = "\"";
    for (const char byte : text.toUtf8()) {
        // Where char is signed, the bytes of non-ASCII letters would be negative and fall under
        // the control character test below.
        const auto unit = static_cast<unsigned char>(byte);
        switch (unit) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (unit < 0x20)
                out += "\\u00" + QByteArray::number(unit, 16).rightJustified(2, '0');
            else
                out += byte;
        }
    }
    return out + "\"";
}

QByteArray uuidText(const QUuid& id)
{
    // QUuid writes lowercase. The canonical form is uppercase, so a document with lowercase IDs
    // parses but fails the comparison in decodeDocument.
    return quoted(id.toString(QUuid::WithoutBraces).toUpper());
}

QByteArray bytesText(const QByteArray& bytes)
{
    return quoted(QString::fromLatin1(bytes.toBase64()));
}

// Members in the order given, which every caller gives in ascending key order.
QByteArray object(const std::vector<std::pair<const char*, QByteArray>>& members)
{
    QByteArray out = "{";
    for (const auto& [key, value] : members) {
        // The opening brace alone has size 1; anything longer means a member is already there and
        // needs a comma.
        if (out.size() > 1)
            out += ',';
        // The value must already be JSON text. It is inserted as it is, which lets numbers and
        // whole nested documents pass through.
        out += quoted(QString::fromLatin1(key)) + ':' + value;
    }
    return out + "}";
}

// Reading: each accessor fails (absent) on a missing key or another type; what it accepts
// beyond the canonical form is caught when the value is written again and compared.
struct Reader {
    QJsonObject object;
    // Once false it stays false. Readers can therefore take all fields first and check once at the
    // end; values taken after a failure must not be used.
    bool ok = true;

    QJsonValue take(const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined())
            ok = false;
        return value;
    }
    QString text(const char* key)
    {
        const QJsonValue value = take(key);
        ok = ok && value.isString();
        return value.toString();
    }
    QUuid uuid(const char* key)
    {
        // Text that is no UUID gives the null UUID, so this one test refuses both.
        const QUuid id = QUuid::fromString(text(key));
        ok = ok && !id.isNull();
        return id;
    }
    QByteArray bytes(const char* key)
    {
        // A character outside Latin-1 turns into a question mark, which is not in the Base64
        // alphabet and so aborts the decoding. Empty text gives empty bytes and passes; lengths
        // are not checked here.
        auto decoded = QByteArray::fromBase64Encoding(text(key).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        ok = ok && bool(decoded);
        return decoded.decoded;
    }
    std::int64_t integer(const char* key)
    {
        const QJsonValue value = take(key);
        ok = ok && value.isDouble();
        // A number with a fraction gives 0: 1.5 would be written back as 0 and so fail the
        // comparison in decodeDocument.
        return value.toInteger();
    }
    // The new reader starts with this one's state, but its later failures do not flow back. The
    // caller has to check both.
    Reader nested(const char* key)
    {
        const QJsonValue value = take(key);
        ok = ok && value.isObject();
        return Reader{value.toObject(), ok};
    }
};

// Has no general body: each document type needs its own specialization.
template <typename T>
std::optional<T> read(Reader& reader);

template <>
std::optional<PairingMacBootstrapUnsigned> read(Reader& reader)
{
    PairingMacBootstrapUnsigned value;
    value.challengeID = reader.uuid("challengeID");
    value.expiresAtMilliseconds = reader.integer("expiresAtMilliseconds");
    value.generationID = reader.uuid("generationID");
    value.macDeviceID = reader.uuid("macDeviceID");
    value.macEphemeralPublicKeyX963 = reader.bytes("macEphemeralPublicKeyX963");
    value.macLabel = reader.text("macLabel");
    value.macSigningPublicKeyX963 = reader.bytes("macSigningPublicKeyX963");
    value.nonce = reader.bytes("nonce");
    value.recordID = reader.uuid("recordID");
    // Checked at full width before it is narrowed, as 65537 would otherwise be cut to 1.
    const std::int64_t version = reader.integer("schemaVersion");
    if (!reader.ok || version < 0 || version > 65535)
        return std::nullopt;
    value.schemaVersion = std::uint16_t(version);
    return value;
}

template <>
std::optional<PairingPhoneResponseUnsigned> read(Reader& reader)
{
    PairingPhoneResponseUnsigned value;
    value.bootstrapDigest = reader.bytes("bootstrapDigest");
    value.iphoneDeviceID = reader.uuid("iphoneDeviceID");
    value.iphoneEphemeralPublicKeyX963 = reader.bytes("iphoneEphemeralPublicKeyX963");
    value.iphoneLabel = reader.text("iphoneLabel");
    value.iphoneSigningPublicKeyX963 = reader.bytes("iphoneSigningPublicKeyX963");
    return reader.ok ? std::optional(value) : std::nullopt;
}

// A signed document: its signature and its unsigned part.
template <typename Signed, typename Unsigned>
std::optional<Signed> readSigned(Reader& reader)
{
    Signed value;
    value.signature = reader.bytes("signature");
    Reader inner = reader.nested("unsigned");
    // The inner part is read only if the signature and the nesting were fine. Errors inside it
    // show up as an empty part, not in the outer reader.
    auto part = reader.ok ? read<Unsigned>(inner) : std::nullopt;
    if (!reader.ok || !part)
        return std::nullopt;
    value.unsignedPart = *part;
    return value;
}

template <>
std::optional<PairingMacBootstrap> read(Reader& reader)
{
    return readSigned<PairingMacBootstrap, PairingMacBootstrapUnsigned>(reader);
}

template <>
std::optional<PairingPhoneResponse> read(Reader& reader)
{
    return readSigned<PairingPhoneResponse, PairingPhoneResponseUnsigned>(reader);
}

// Only the shape is checked: neither the signatures nor whether the response belongs to this
// bootstrap.
template <>
std::optional<PairingExchange> read(Reader& reader)
{
    Reader bootstrapReader = reader.nested("bootstrap");
    Reader responseReader = reader.nested("phoneResponse");
    if (!reader.ok)
        return std::nullopt;
    auto bootstrap = read<PairingMacBootstrap>(bootstrapReader);
    auto response = read<PairingPhoneResponse>(responseReader);
    if (!bootstrap || !response)
        return std::nullopt;
    return PairingExchange{*bootstrap, *response};
}

template <>
std::optional<PairingAuthenticatedMessage> read(Reader& reader)
{
    const auto kind = messageKindFromRaw(reader.text("kind"));
    const QByteArray digest = reader.bytes("transcriptDigest");
    if (!reader.ok || !kind)
        return std::nullopt;
    return PairingAuthenticatedMessage{*kind, digest};
}

template <>
std::optional<RemoteApprovalRevocationNotice> read(Reader& reader)
{
    RemoteApprovalRevocationNotice value;
    value.generationID = reader.uuid("generationID");
    value.iphoneDeviceID = reader.uuid("iphoneDeviceID");
    value.macDeviceID = reader.uuid("macDeviceID");
    return reader.ok ? std::optional(value) : std::nullopt;
}

bool labelFits(const QString& label)
{
    const qsizetype size = label.toUtf8().size();
    return size >= 1 && size <= kMaximumLabelBytes;
}

// Exactly 64 bytes whose s is already at most n / 2; anything that does not parse is no.
bool isLowS(const QByteArray& signature)
{
    if (signature.size() != kSignatureSize)
        return false;
    // For a valid ECDSA signature the same r with n - s verifies as well. Accepting only the low s
    // leaves one accepted form of a given signature.
    try {
        return RemoteJITApprovalVerification::canonicalSignature(signature) == signature;
    } catch (const std::exception&) {
        return false;
    }
}

// Turns an exception from the crypto calls into a plain no, so callers can pass on bytes that came
// from a peer.
bool verifies(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    try {
        return crypto::p256IsValidPublicKey(publicKey) && crypto::p256VerifyRaw(publicKey, message, signature);
    } catch (const std::exception&) {
        return false;
    }
}

// The raw signature may have a high s, which isLowS on the other side would refuse, so it is
// normalized before use.
QByteArray signLowS(const QByteArray& privateKey, const QByteArray& message)
{
    return RemoteJITApprovalVerification::canonicalSignature(crypto::p256SignRaw(privateKey, message));
}

} // namespace

QString rawValue(PairingMessageKind kind)
{
    switch (kind) {
    case PairingMessageKind::phoneReady:
        return QStringLiteral("phoneReady");
    case PairingMessageKind::macConfirmed:
        return QStringLiteral("macConfirmed");
    case PairingMessageKind::phoneCommitted:
        // Shares the final return, which also gives the function a value on every path.
        break;
    }
    return QStringLiteral("phoneCommitted");
}

std::optional<PairingMessageKind> messageKindFromRaw(const QString& raw)
{
    // Compares against rawValue, so the spelling lives in one place. A new kind must be added to
    // this list too, or it can be written but not read back.
    for (const auto kind :
         {PairingMessageKind::phoneReady, PairingMessageKind::macConfirmed, PairingMessageKind::phoneCommitted}) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

// These bytes are what gets signed. Renaming a key, changing the order or writing a value
// differently makes existing signatures fail and existing documents unreadable.
QByteArray encodeCanonicalJSON(const PairingMacBootstrapUnsigned& value)
{
    return object({{"challengeID", uuidText(value.challengeID)},
                   {"expiresAtMilliseconds", QByteArray::number(qint64(value.expiresAtMilliseconds))},
                   {"generationID", uuidText(value.generationID)},
                   {"macDeviceID", uuidText(value.macDeviceID)},
                   {"macEphemeralPublicKeyX963", bytesText(value.macEphemeralPublicKeyX963)},
                   {"macLabel", quoted(value.macLabel)},
                   {"macSigningPublicKeyX963", bytesText(value.macSigningPublicKeyX963)},
                   {"nonce", bytesText(value.nonce)},
                   {"recordID", uuidText(value.recordID)},
                   {"schemaVersion", QByteArray::number(value.schemaVersion)}});
}

QByteArray encodeCanonicalJSON(const PairingMacBootstrap& value)
{
    // The unsigned part is embedded by the same encoder that signing uses, so the document
    // contains the signed bytes unchanged, without the domain prefix.
    return object({{"signature", bytesText(value.signature)}, {"unsigned", encodeCanonicalJSON(value.unsignedPart)}});
}

QByteArray encodeCanonicalJSON(const PairingPhoneResponseUnsigned& value)
{
    return object({{"bootstrapDigest", bytesText(value.bootstrapDigest)},
                   {"iphoneDeviceID", uuidText(value.iphoneDeviceID)},
                   {"iphoneEphemeralPublicKeyX963", bytesText(value.iphoneEphemeralPublicKeyX963)},
                   {"iphoneLabel", quoted(value.iphoneLabel)},
                   {"iphoneSigningPublicKeyX963", bytesText(value.iphoneSigningPublicKeyX963)}});
}

QByteArray encodeCanonicalJSON(const PairingPhoneResponse& value)
{
    return object({{"signature", bytesText(value.signature)}, {"unsigned", encodeCanonicalJSON(value.unsignedPart)}});
}

QByteArray encodeCanonicalJSON(const PairingExchange& value)
{
    return object({{"bootstrap", encodeCanonicalJSON(value.bootstrap)},
                   {"phoneResponse", encodeCanonicalJSON(value.phoneResponse)}});
}

QByteArray encodeCanonicalJSON(const PairingAuthenticatedMessage& value)
{
    return object({{"kind", quoted(rawValue(value.kind))}, {"transcriptDigest", bytesText(value.transcriptDigest)}});
}

QByteArray encodeCanonicalJSON(const RemoteApprovalRevocationNotice& value)
{
    return object({{"generationID", uuidText(value.generationID)},
                   {"iphoneDeviceID", uuidText(value.iphoneDeviceID)},
                   {"macDeviceID", uuidText(value.macDeviceID)}});
}

template <typename T>
std::optional<T> decodeDocument(const QByteArray& bytes)
{
    // The size limit comes first, so oversized input is not parsed.
    if (bytes.isEmpty() || bytes.size() > kMaximumDocumentBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    Reader reader{document.object()};
    auto value = read<T>(reader);
    // The parser is more lenient than the format: spaces, another key order, unknown keys and an
    // escaped slash all get through it. None of them survives the second encoding, so such input
    // differs from the result and is refused.
    if (!value || encodeCanonicalJSON(*value) != bytes)
        return std::nullopt;
    return value;
}

// The template's body is in this source file, so other files can link only to the types listed
// here. A new document type needs a read specialization, an encoder and a line here.
template std::optional<PairingMacBootstrapUnsigned> decodeDocument(const QByteArray&);
template std::optional<PairingMacBootstrap> decodeDocument(const QByteArray&);
template std::optional<PairingPhoneResponseUnsigned> decodeDocument(const QByteArray&);
template std::optional<PairingPhoneResponse> decodeDocument(const QByteArray&);
template std::optional<PairingExchange> decodeDocument(const QByteArray&);
template std::optional<PairingAuthenticatedMessage> decodeDocument(const QByteArray&);
template std::optional<RemoteApprovalRevocationNotice> decodeDocument(const QByteArray&);

QByteArray makeRandomBytes(qsizetype count)
{
    // A negative count would become a huge number in the cast to std::size_t.
    return count <= 0 ? QByteArray() : crypto::randomBytes(std::size_t(count));
}

PairingMacBootstrap signMacBootstrap(const PairingMacBootstrapUnsigned& unsignedPart,
                                     const QByteArray& signingPrivateKey)
{
    // macBootstrapIsValid builds the same message, domain first. The two must change together.
    const QByteArray message = RemoteApprovalProtocol::pairingMacSignatureDomain() + encodeCanonicalJSON(unsignedPart);
    return {unsignedPart, signLowS(signingPrivateKey, message)};
}

PairingPhoneResponse signPhoneResponse(const PairingPhoneResponseUnsigned& unsignedPart,
                                       const QByteArray& signingPrivateKey)
{
    const QByteArray message =
        RemoteApprovalProtocol::pairingPhoneSignatureDomain() + encodeCanonicalJSON(unsignedPart);
    return {unsignedPart, signLowS(signingPrivateKey, message)};
}

// bootstrapBytes must be the encoding of this same bootstrap. The signature is checked with the
// key inside the bootstrap, so a yes proves that the holder of that key signed it, not who the
// holder is. The expiry only has to be positive; it is not compared with the clock.
bool macBootstrapIsValid(const PairingMacBootstrap& bootstrap, const QByteArray& bootstrapBytes)
{
    const PairingMacBootstrapUnsigned& part = bootstrap.unsignedPart;
    if (part.schemaVersion != 1 || part.expiresAtMilliseconds <= 0 || !labelFits(part.macLabel) ||
        part.nonce.size() != kNonceSize || part.macSigningPublicKeyX963.size() != kPublicKeySize ||
        part.macEphemeralPublicKeyX963.size() != kPublicKeySize)
        return false;
    if (encodeCanonicalJSON(bootstrap) != bootstrapBytes || !isLowS(bootstrap.signature))
        return false;
    const QByteArray message = RemoteApprovalProtocol::pairingMacSignatureDomain() + encodeCanonicalJSON(part);
    // The signature check tests only the signing key, so the ephemeral key needs a test of its
    // own.
    return verifies(part.macSigningPublicKeyX963, message, bootstrap.signature) &&
           crypto::p256IsValidPublicKey(part.macEphemeralPublicKeyX963);
}

bool phoneResponseIsValid(const PairingPhoneResponse& response, const QByteArray& bootstrapBytes)
{
    const PairingPhoneResponseUnsigned& part = response.unsignedPart;
    // The digest is taken over the bootstrap's bytes as given. One changed byte gives another
    // digest, so a response made for a different bootstrap is refused.
    if (part.bootstrapDigest.size() != kDigestSize || part.bootstrapDigest != crypto::sha256(bootstrapBytes) ||
        !labelFits(part.iphoneLabel) || part.iphoneSigningPublicKeyX963.size() != kPublicKeySize ||
        part.iphoneEphemeralPublicKeyX963.size() != kPublicKeySize || !isLowS(response.signature))
        return false;
    const QByteArray message = RemoteApprovalProtocol::pairingPhoneSignatureDomain() + encodeCanonicalJSON(part);
    return verifies(part.iphoneSigningPublicKeyX963, message, response.signature) &&
           crypto::p256IsValidPublicKey(part.iphoneEphemeralPublicKeyX963);
}

QString makePairingQRText(const QByteArray& bootstrapBytes)
{
    // The URL alphabet without padding: the bytes fb ff, in plain Base64 "+/8=", become "-_8".
    return QString::fromLatin1(kQRPrefix +
                               bootstrapBytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> bootstrapBytesFromQRText(const QString& text)
{
    const QByteArray latin = text.toLatin1();
    // toLatin1 replaces characters it cannot hold. Converting back and comparing exposes such a
    // loss instead of decoding altered text.
    if (!latin.startsWith(kQRPrefix) || QString::fromLatin1(latin) != text)
        return std::nullopt;
    const QByteArray encoded = latin.mid(kQRPrefix.size());
    auto decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals |
                                                    QByteArray::AbortOnBase64DecodingErrors);
    // Keeps one text per byte string. The first eight bits of "AA" and "AB" are both a zero byte,
    // but that byte is written back as "AA", so "AB" is refused. The bytes returned still have to
    // go through decodeDocument.
    if (!decoded || decoded.decoded.isEmpty() ||
        decoded.decoded.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) != encoded)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace kestrow::RemoteApprovalPairingMessages

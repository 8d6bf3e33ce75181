// The record format: which keys each record type holds, their kinds and their rules.
#include "remote/transport/RemoteApprovalCloudTransport.h"

#include <QSet>

#include <cmath>
#include <limits>

namespace kestrow {
namespace {

// Sizes are in bytes, and both the encoders and the decoders apply them, so a change here also
// decides which stored records can still be read.
constexpr qsizetype routingTagSize = 16;
constexpr qsizetype nonceSize = 12;
constexpr qsizetype minimumCiphertextSize = 16; // an empty plaintext and its tag

// The largest set a pairing may hold. A pending one has no nonce or ciphertext, so this set is
// checked with hasOnlyKeys and not for an exact match.
const QSet<QString>& pairingKeys()
{
    // Built on the first call and shared afterwards; the language makes that first initialisation
    // thread-safe.
    static const QSet<QString> keys{"schemaVersion", "pairingID", "expiresAt", "transportState",
                                    "bootstrap",     "nonce",     "ciphertext"};
    return keys;
}

// An approval must hold all eight keys, so adding one here makes records already stored without it
// unreadable.
const QSet<QString>& approvalKeys()
{
    static const QSet<QString> keys{"schemaVersion",  "requestID", "routingTag", "expiresAt",
                                    "transportState", "nonce",     "ciphertext", "notify"};
    return keys;
}

// Unlike approvals, revocations have no notify key, and a record that carries one is refused.
const QSet<QString>& revocationKeys()
{
    static const QSet<QString> keys{"schemaVersion",  "revocationID", "routingTag", "expiresAt",
                                    "transportState", "nonce",        "ciphertext"};
    return keys;
}

// The codec throws only from here, which is how encoders and decoders keep to the one error their
// callers catch.
[[noreturn]] void malformed()
{
    throw RemoteApprovalTransportError::malformedRecord();
}

// Unlike an assertion, this check stays active in release builds; the rules of the format depend
// on it.
void require(bool condition)
{
    if (!condition)
        malformed();
}

// Signed integers as they are; unsigned ones only while they fit; no Boolean, no fraction.
std::optional<std::int64_t> readInteger(const RemoteApprovalStoreRecord& record, const QString& key)
{
    const auto found = record.fields.constFind(key);
    if (found == record.fields.constEnd())
        return std::nullopt;
    if (const auto* signedValue = std::get_if<std::int64_t>(&*found))
        return *signedValue;
    if (const auto* unsignedValue = std::get_if<std::uint64_t>(&*found)) {
        // The value 2^63 - 1 still passes, while 2^63 would turn negative in the cast below.
        if (*unsignedValue > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(*unsignedValue);
    }
    return std::nullopt;
}

// Seconds to milliseconds, rounded half away from zero, refused outside the signed 64-bit range.
std::optional<std::int64_t> readDateMilliseconds(const RemoteApprovalStoreRecord& record, const QString& key)
{
    const auto found = record.fields.constFind(key);
    if (found == record.fields.constEnd())
        return std::nullopt;
    // A plain number is not taken for a date. Approvals and revocations store their expiry as a
    // date, pairings as integer milliseconds, so the two readers can't be swapped.
    const auto* date = std::get_if<RemoteApprovalStoreDate>(&*found);
    if (!date)
        return std::nullopt;
    const double milliseconds = date->secondsSince1970 * 1000.0;
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The upper test uses >= because 2^63 itself doesn't fit the integer, while -2^63 does.
    // Infinities and NaN are refused as well, since casting any of these values would be
    // undefined.
    if (!std::isfinite(milliseconds) || milliseconds < -limit || milliseconds >= limit)
        return std::nullopt;
    // Seconds such as 1.5 give exactly 1500, but other products can land a fraction below the
    // whole millisecond, and plain truncation would then lose one.
    const double rounded = std::round(milliseconds);
    if (rounded >= limit)
        return std::nullopt;
    return std::int64_t(rounded);
}

// A missing key and a value of another kind both give nullopt, so a caller can't tell them apart.
std::optional<QString> readString(const RemoteApprovalStoreRecord& record, const QString& key)
{
    const auto found = record.fields.constFind(key);
    if (found == record.fields.constEnd())
        return std::nullopt;
    if (const auto* text = std::get_if<QString>(&*found))
        return *text;
    return std::nullopt;
}

// Text is not converted to bytes: a string under a bytes key reads as absent.
std::optional<QByteArray> readBytes(const RemoteApprovalStoreRecord& record, const QString& key)
{
    const auto found = record.fields.constFind(key);
    if (found == record.fields.constEnd())
        return std::nullopt;
    if (const auto* bytes = std::get_if<QByteArray>(&*found))
        return *bytes;
    return std::nullopt;
}

// Tests for unknown keys only. An empty record passes, so missing keys must be caught by the reads
// that follow.
bool hasOnlyKeys(const RemoteApprovalStoreRecord& record, const QSet<QString>& allowed)
{
    for (auto key = record.fields.keyBegin(); key != record.fields.keyEnd(); ++key) {
        if (!allowed.contains(*key))
            return false;
    }
    return true;
}

// Keys in the map are unique, so equal size and no foreign key together mean the same set. Seven
// of eight keys fail on size; eight with one unknown fail on the lookup.
bool hasExactlyKeys(const RemoteApprovalStoreRecord& record, const QSet<QString>& wanted)
{
    return record.fields.size() == wanted.size() && hasOnlyKeys(record, wanted);
}

// The id text must be the lowercase canonical UUID form and name the record itself.
QUuid readRecordID(const RemoteApprovalStoreRecord& record, const QString& key)
{
    const auto text = readString(record, key);
    // The presence test must stay first, since the rest of the condition dereferences the
    // optional.
    require(text.has_value() && *text == text->toLower() && text->size() == 36);
    const QUuid id = QUuid::fromString(*text);
    // Parsing alone is not enough, so the id is written out again and must give the same text. The
    // null id is refused too.
    require(!id.isNull() && RemoteApprovalCloudTransport::recordName(id) == *text);
    // Ties the content to the place it was fetched from: a record stored under one name can't
    // claim the id of another.
    require(record.recordName == *text);
    return id;
}

// The nonce size is exact and the ciphertext size a minimum: 16 bytes pass, 15 don't. Only lengths
// are checked here, nothing is decrypted.
bool validPayload(const RemoteApprovalSealedPayload& payload)
{
    return payload.nonce.size() == nonceSize && payload.ciphertextAndTag.size() >= minimumCiphertextSize;
}

// The fields approval and revocation records share: routing tag, date expiry, sealed payload.
struct SealedFields {
    QByteArray routingTag;
    std::int64_t expiresAtMilliseconds = 0;
    RemoteApprovalSealedPayload payload;
};

// Reads the routing tag and the expiry and throws if either breaks its rule. The decoders take the
// payload from readRequiredPayload.
SealedFields readSealedFields(const RemoteApprovalStoreRecord& record)
{
    SealedFields result;
    const auto routingTag = readBytes(record, QStringLiteral("routingTag"));
    require(routingTag.has_value() && routingTag->size() == routingTagSize);
    result.routingTag = *routingTag;
    const auto expiresAt = readDateMilliseconds(record, QStringLiteral("expiresAt"));
    require(expiresAt.has_value() && *expiresAt > 0);
    result.expiresAtMilliseconds = *expiresAt;
    return result;
}

// Checks only that both parts are there; the callers check the sizes with validPayload.
RemoteApprovalSealedPayload readRequiredPayload(const RemoteApprovalStoreRecord& record)
{
    const auto ciphertext = readBytes(record, QStringLiteral("ciphertext"));
    const auto nonce = readBytes(record, QStringLiteral("nonce"));
    require(ciphertext.has_value() && nonce.has_value());
    // The nonce goes first. Both members are byte arrays, so a swapped order would still compile.
    return {*nonce, *ciphertext};
}

// Does no checking of its own, so the encoders must validate the values before they call it.
void writeSealedFields(RemoteApprovalStoreRecord& record, const QByteArray& routingTag,
                       std::int64_t expiresAtMilliseconds, const RemoteApprovalSealedPayload& payload)
{
    record.fields.insert(QStringLiteral("routingTag"), routingTag);
    // Dividing as double keeps the milliseconds: 1500 is stored as 1.5 seconds and
    // readDateMilliseconds gives 1500 back. updateApprovalRecord compares expiries for equality,
    // so this round trip has to hold.
    record.fields.insert(QStringLiteral("expiresAt"), RemoteApprovalStoreDate{double(expiresAtMilliseconds) / 1000.0});
    record.fields.insert(QStringLiteral("ciphertext"), payload.ciphertextAndTag);
    record.fields.insert(QStringLiteral("nonce"), payload.nonce);
}

} // namespace

QString RemoteApprovalCloudTransport::recordName(const QUuid& id)
{
    // readRecordID compares this text exactly, so a change of form would make stored ids fail to
    // decode and records impossible to find.
    return id.toString(QUuid::WithoutBraces).toLower();
}

RemoteApprovalStoreRecord RemoteApprovalCloudTransport::encodePairingRecord(const RemoteApprovalPairingRecord& record)
{
    require(record.expiresAtMilliseconds > 0);
    require(record.bootstrap.has_value() && !record.bootstrap->isEmpty());
    // State and payload go together: a pending pairing has none, and each later state needs a
    // valid one. decodePairingRecord applies the same rule, so the two must change together.
    if (record.payload)
        require(record.state != RemoteApprovalPairingRecord::State::pending && validPayload(*record.payload));
    else
        require(record.state == RemoteApprovalPairingRecord::State::pending);
    // The change tag stays empty, as an encoded record has no stored version yet. For an update,
    // copyRecordFields moves only the fields onto the fetched record.
    RemoteApprovalStoreRecord stored{pairingRecordType, recordName(record.id), {}, {}};
    stored.fields.insert(QStringLiteral("schemaVersion"), std::int64_t(1));
    stored.fields.insert(QStringLiteral("pairingID"), recordName(record.id));
    // Written as integer milliseconds, not as the date the other two record types use, because
    // decodePairingRecord reads it with readInteger.
    stored.fields.insert(QStringLiteral("expiresAt"), record.expiresAtMilliseconds);
    stored.fields.insert(QStringLiteral("transportState"), RemoteApprovalPairingRecord::rawValue(record.state));
    stored.fields.insert(QStringLiteral("bootstrap"), *record.bootstrap);
    // While there is no payload both keys are left out, not written as empty bytes, which the
    // decoder would read as a payload of the wrong size.
    if (record.payload) {
        stored.fields.insert(QStringLiteral("ciphertext"), record.payload->ciphertextAndTag);
        stored.fields.insert(QStringLiteral("nonce"), record.payload->nonce);
    }
    return stored;
}

// Accepts any state, as it serves both creation and updates; whether the state is allowed is
// decided by the transport methods before they call it.
RemoteApprovalStoreRecord RemoteApprovalCloudTransport::encodeApprovalRecord(
    const RemoteApprovalTransportEnvelope& envelope, bool notify)
{
    require(envelope.routingTag.size() == routingTagSize);
    require(envelope.expiresAtMilliseconds > 0);
    require(validPayload(envelope.payload));
    RemoteApprovalStoreRecord stored{approvalRecordType, recordName(envelope.approvalID), {}, {}};
    stored.fields.insert(QStringLiteral("schemaVersion"), std::int64_t(1));
    stored.fields.insert(QStringLiteral("requestID"), recordName(envelope.approvalID));
    writeSealedFields(stored, envelope.routingTag, envelope.expiresAtMilliseconds, envelope.payload);
    stored.fields.insert(QStringLiteral("transportState"), RemoteApprovalTransportEnvelope::rawValue(envelope.state));
    // Stored as the integer 0 or 1 because readInteger doesn't accept a Boolean.
    stored.fields.insert(QStringLiteral("notify"), std::int64_t(notify ? 1 : 0));
    return stored;
}

RemoteApprovalStoreRecord RemoteApprovalCloudTransport::encodeRevocationRecord(
    const RemoteApprovalRevocationEnvelope& envelope)
{
    require(envelope.routingTag.size() == routingTagSize);
    require(envelope.expiresAtMilliseconds > 0);
    require(validPayload(envelope.payload));
    RemoteApprovalStoreRecord stored{revocationRecordType, recordName(envelope.noticeID), {}, {}};
    stored.fields.insert(QStringLiteral("schemaVersion"), std::int64_t(1));
    stored.fields.insert(QStringLiteral("revocationID"), recordName(envelope.noticeID));
    writeSealedFields(stored, envelope.routingTag, envelope.expiresAtMilliseconds, envelope.payload);
    // Revocations have a single state, and decodeRevocationRecord refuses any other text.
    stored.fields.insert(QStringLiteral("transportState"), QStringLiteral("pending"));
    return stored;
}

RemoteApprovalPairingRecord RemoteApprovalCloudTransport::decodePairingRecord(const RemoteApprovalStoreRecord& record)
{
    require(record.recordType == pairingRecordType);
    require(hasOnlyKeys(record, pairingKeys()));
    // An absent value never equals 1, so this one comparison refuses a missing version, a wrong
    // kind and another version.
    require(readInteger(record, QStringLiteral("schemaVersion")) == std::int64_t(1));
    RemoteApprovalPairingRecord result;
    result.id = readRecordID(record, QStringLiteral("pairingID"));
    const auto expiresAt = readInteger(record, QStringLiteral("expiresAt"));
    require(expiresAt.has_value() && *expiresAt > 0);
    result.expiresAtMilliseconds = *expiresAt;
    const auto stateText = readString(record, QStringLiteral("transportState"));
    const auto state = stateText ? RemoteApprovalPairingRecord::stateFromRaw(*stateText) : std::nullopt;
    require(state.has_value());
    result.state = *state;
    const auto bootstrap = readBytes(record, QStringLiteral("bootstrap"));
    require(bootstrap.has_value() && !bootstrap->isEmpty());
    result.bootstrap = *bootstrap;
    // A nonce or ciphertext of another kind counts as absent; only the pairing rules decide.
    const auto nonce = readBytes(record, QStringLiteral("nonce"));
    const auto ciphertext = readBytes(record, QStringLiteral("ciphertext"));
    // Half a payload is refused: a nonce without a ciphertext, or the reverse, can't be used.
    require(nonce.has_value() == ciphertext.has_value());
    if (nonce) {
        result.payload = RemoteApprovalSealedPayload{*nonce, *ciphertext};
        require(validPayload(*result.payload) && result.state != RemoteApprovalPairingRecord::State::pending);
    } else {
        require(result.state == RemoteApprovalPairingRecord::State::pending);
    }
    // The tag comes from the store's record, not from its fields, and is what a later
    // updatePairingRecord must present.
    result.changeTag = record.changeTag;
    return result;
}

RemoteApprovalTransportRecord RemoteApprovalCloudTransport::decodeApprovalRecord(const RemoteApprovalStoreRecord& record)
{
    require(record.recordType == approvalRecordType);
    // The exact key set is settled first, so the reads below only have to judge kinds and values.
    require(hasExactlyKeys(record, approvalKeys()));
    require(readInteger(record, QStringLiteral("schemaVersion")) == std::int64_t(1));
    RemoteApprovalTransportEnvelope envelope;
    envelope.approvalID = readRecordID(record, QStringLiteral("requestID"));
    const SealedFields sealed = readSealedFields(record);
    const auto stateText = readString(record, QStringLiteral("transportState"));
    const auto state = stateText ? RemoteApprovalTransportEnvelope::stateFromRaw(*stateText) : std::nullopt;
    require(state.has_value());
    const RemoteApprovalSealedPayload payload = readRequiredPayload(record);
    const auto notify = readInteger(record, QStringLiteral("notify"));
    // A missing flag equals neither number, so it is refused along with values such as 2.
    require(notify == std::int64_t(0) || notify == std::int64_t(1));
    require(validPayload(payload));
    envelope.routingTag = sealed.routingTag;
    envelope.expiresAtMilliseconds = sealed.expiresAtMilliseconds;
    envelope.state = *state;
    envelope.payload = payload;
    return {envelope, record.changeTag};
}

RemoteApprovalRevocationRecord RemoteApprovalCloudTransport::decodeRevocationRecord(
    const RemoteApprovalStoreRecord& record)
{
    require(record.recordType == revocationRecordType);
    require(hasExactlyKeys(record, revocationKeys()));
    require(readInteger(record, QStringLiteral("schemaVersion")) == std::int64_t(1));
    RemoteApprovalRevocationEnvelope envelope;
    envelope.noticeID = readRecordID(record, QStringLiteral("revocationID"));
    const SealedFields sealed = readSealedFields(record);
    // Comparing the optional directly also refuses a missing state or one that isn't text.
    require(readString(record, QStringLiteral("transportState")) == QStringLiteral("pending"));
    const RemoteApprovalSealedPayload payload = readRequiredPayload(record);
    require(validPayload(payload));
    envelope.routingTag = sealed.routingTag;
    envelope.expiresAtMilliseconds = sealed.expiresAtMilliseconds;
    envelope.payload = payload;
    return {envelope, record.changeTag};
}

void RemoteApprovalCloudTransport::copyRecordFields(const RemoteApprovalStoreRecord& source,
                                                    RemoteApprovalStoreRecord& target)
{
    // Stops the fields of one record from being saved under the name or type of another. In an
    // update this throw reaches the caller as malformedRecord.
    require(source.recordType == target.recordType && source.recordName == target.recordName);
    // The fields are replaced as a whole, not merged, so a key absent from the source disappears.
    // A leftover key could otherwise break the key checks at the next decode.
    target.fields = source.fields;
}

} // namespace kestrow

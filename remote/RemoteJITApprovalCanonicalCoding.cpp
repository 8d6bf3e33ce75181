/*
 * Encodes and decodes descriptors, request envelopes and decisions as one exact byte sequence
 * each, so that a digest of the bytes identifies the value. Encoders write fields in a fixed order
 * and decoders must read them in that same order, since the bytes carry no field names. A decoder
 * bounds the size, checks the tag, reads the fields, refuses leftover bytes, builds the value
 * through its make function and then encodes it again: input that differs from this encoding is
 * rejected. Request envelopes wrap an encoded descriptor, so their functions call the descriptor
 * ones.
 */
#include "remote/RemoteJITApprovalCanonicalCoding.h"

#include "bridge/RemoteJITApprovalNormalization.h"
#include "platform/Crypto.h"
#include "remote/internal/CanonicalBytes.h"

#include <QSet>

namespace kestrow::RemoteJITApprovalCanonicalCoding {

namespace {

using Code = RemoteJITApprovalValidationErrorCode;
using internal::CanonicalByteReader;
using internal::CanonicalByteWriter;
namespace rules = RemoteJITApprovalNormalization;

// Being noreturn lets the readers below end in a call to it, or use it as a switch default,
// without a return value.
[[noreturn]] void fail(Code code)
{
    throw RemoteJITApprovalValidationError(code);
}

// A tag's text and its zero byte, which belongs to the tag.
template <std::size_t N>
QByteArray tagOf(const char (&text)[N])
{
    // N counts the literal's terminator: "abc" has N = 4, so four bytes are copied, the last one
    // zero.
    return QByteArray(text, qsizetype(N));
}

// These bytes are part of the encoding. Giving one a new value changes digests and makes the
// readers refuse or misread earlier data.
constexpr std::uint8_t kExecCode = 1;
constexpr std::uint8_t kListCode = 2;
constexpr std::uint8_t kRootScope = 0;
constexpr std::uint8_t kFolderScope = 1;
constexpr std::uint8_t kNoEnvironment = 0;
constexpr std::uint8_t kDefaultEnvironment = 1;
constexpr std::uint8_t kNamedEnvironment = 2;
// The readers take these fields by width alone, with no length in front, so a changed width shifts
// each field after it.
constexpr qsizetype kNonceBytes = 32;
constexpr qsizetype kFingerprintBytes = 32;
constexpr qsizetype kDigestBytes = 32;
constexpr qsizetype kSignatureBytes = 64;

void readTag(CanonicalByteReader& reader, const QByteArray& tag)
{
    // The tag comes first so that bytes of one kind, such as a decision, cannot be read as
    // another, such as a request envelope.
    if (reader.fixed(tag.size()) != tag)
        fail(Code::nonCanonical);
}

void readVersions(CanonicalByteReader& reader)
{
    const std::uint16_t first = reader.u16();
    const std::uint16_t second = reader.u16();
    if (first != kRemoteJITApprovalProtocolVersion || second != kRemoteJITApprovalProtocolVersion)
        fail(Code::unsupportedVersion);
}

void writeCaller(CanonicalByteWriter& writer, const AgentJITCallerFingerprint& caller)
{
    writer.string(caller.processName);
    writer.optionalString(caller.bundleIdentifier);
    writer.optionalString(caller.signingTeamId);
    writer.optionalString(caller.signingIdentity);
    writer.optionalString(caller.parentProcessName);
    writer.optionalString(caller.parentBundleIdentifier);
    writer.optionalString(caller.hostProcessName);
    writer.optionalString(caller.hostBundleIdentifier);
    // Dereferenced without a test: encodeDescriptor has to refuse a caller lacking either value
    // before it calls this.
    writer.string(*caller.sessionScope);
    writer.string(*caller.workingDirectory);
}

AgentJITCallerFingerprint readCaller(CanonicalByteReader& reader)
{
    AgentJITCallerFingerprint caller;
    // Limits differ by field: names, team and bundle identifiers use the short text limit, the
    // signing identity and session scope the long one, the working directory the path one. Reading
    // the last two as plain strings means a decoded caller has both, as writeCaller needs.
    caller.processName = reader.string(rules::kMaximumShortTextBytes);
    caller.bundleIdentifier = reader.optionalString(rules::kMaximumShortTextBytes);
    caller.signingTeamId = reader.optionalString(rules::kMaximumShortTextBytes);
    caller.signingIdentity = reader.optionalString(rules::kMaximumLongTextBytes);
    caller.parentProcessName = reader.optionalString(rules::kMaximumShortTextBytes);
    caller.parentBundleIdentifier = reader.optionalString(rules::kMaximumShortTextBytes);
    caller.hostProcessName = reader.optionalString(rules::kMaximumShortTextBytes);
    caller.hostBundleIdentifier = reader.optionalString(rules::kMaximumShortTextBytes);
    caller.sessionScope = reader.string(rules::kMaximumLongTextBytes);
    caller.workingDirectory = reader.string(rules::kMaximumPathBytes);
    return caller;
}

QList<AgentJITCapability> readCapabilities(CanonicalByteReader& reader)
{
    const std::uint32_t count = reader.u32();
    if (count > 2)
        fail(Code::oversized);
    QList<std::uint8_t> codes;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t code = reader.u8();
        if (code != kExecCode && code != kListCode)
            fail(Code::nonCanonical);
        codes.append(code);
    }
    // Only two sequences pass: 2 alone, and 1 then 2. Code 1 alone, 2 then 1, a repeated code and
    // an empty list all fail, so each accepted set of capabilities has a single spelling. The
    // braces build a list of one element with value 2, not a list of two elements.
    if (codes == QList<std::uint8_t>{kListCode})
        return {AgentJITCapability::list};
    if (codes == QList<std::uint8_t>{kExecCode, kListCode})
        return {AgentJITCapability::exec, AgentJITCapability::list};
    fail(Code::nonCanonical);
}

AgentJITFolderScope readFolderScope(CanonicalByteReader& reader)
{
    // A path is read only after the folder code; root is its single byte. The environment scope
    // has the same shape, a code and then text if needed.
    switch (reader.u8()) {
    case kRootScope:
        return AgentJITFolderScope::root();
    case kFolderScope:
        return AgentJITFolderScope::folder(reader.string(rules::kMaximumPathBytes));
    default:
        fail(Code::nonCanonical);
    }
}

std::optional<EnvironmentAccessScope> readEnvironmentScope(CanonicalByteReader& reader)
{
    // No scope and the default scope have separate codes, so nullopt and defaultOnly stay distinct
    // after a round trip.
    switch (reader.u8()) {
    case kNoEnvironment:
        return std::nullopt;
    case kDefaultEnvironment:
        return EnvironmentAccessScope::defaultOnly();
    case kNamedEnvironment:
        return EnvironmentAccessScope::named(reader.string(rules::kMaximumEnvironmentBytes));
    default:
        fail(Code::nonCanonical);
    }
}

// The item's bytes without the path's length prefix: what the order of items is judged by.
QByteArray itemSortKey(std::uint8_t kind, const QUuid& id, const std::optional<QString>& path)
{
    // Kind comes first, then the 16 id bytes, then 0 or 1 for the path: without a path the key has
    // 18 bytes, with the path "ab" it has 20.
    QByteArray key(1, char(kind));
    key.append(id.toRfc4122());
    key.append(path ? '\x01' : '\x00');
    if (path)
        key.append(path->toUtf8());
    return key;
}

QList<RemoteJITApprovalItemReference> readItems(CanonicalByteReader& reader)
{
    const std::uint32_t count = reader.u32();
    // Checked before reserve, so the count alone cannot ask for a huge allocation.
    if (count > std::uint32_t(rules::kMaximumItems))
        fail(Code::oversized);
    if (count == 0)
        fail(Code::invalidItems);
    QList<RemoteJITApprovalItemReference> items;
    items.reserve(qsizetype(count));
    QSet<QUuid> seen;
    QByteArray previousKey;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t code = reader.u8();
        const std::optional<RemoteJITApprovalItemKind> kind = remoteJITApprovalItemKindFromRaw(code);
        if (!kind)
            fail(Code::nonCanonical);
        const QUuid id = reader.uuid();
        const std::optional<QString> path = reader.optionalString(rules::kMaximumPathBytes);
        // Tested by id alone, so the same id with another kind or path is still a duplicate. It
        // comes before the order test so that a repeat is reported as duplicateItem, not
        // nonCanonical.
        if (seen.contains(id))
            fail(Code::duplicateItem);
        seen.insert(id);
        QByteArray key = itemSortKey(code, id, path);
        // The first item has no predecessor to compare with. Each later key must be preceded by
        // the one before it; items out of order are refused rather than sorted.
        if (i > 0 && !rules::bytesPrecede(previousKey, key))
            fail(Code::nonCanonical);
        previousKey = std::move(key);
        items.append(RemoteJITApprovalItemReference::make(id, *kind, path));
    }
    return items;
}

void writeItems(CanonicalByteWriter& writer, const QList<RemoteJITApprovalItemReference>& items)
{
    // Items go out in the order they have; sorting is not done here, and readItems refuses a list
    // in the wrong order.
    writer.u32(std::uint32_t(items.size()));
    for (const RemoteJITApprovalItemReference& item : items) {
        writer.u8(std::uint8_t(item.kind));
        writer.uuid(item.id);
        writer.optionalString(item.folderPath);
    }
}

void writeCapabilities(CanonicalByteWriter& writer, const QList<AgentJITCapability>& capabilities)
{
    writer.u32(std::uint32_t(capabilities.size()));
    // Also written in list order: exec must stand before list for readCapabilities to accept the
    // result.
    for (const AgentJITCapability capability : capabilities)
        writer.u8(capability == AgentJITCapability::exec ? kExecCode : kListCode);
}

void writeScopes(CanonicalByteWriter& writer, const RemoteJITApprovalDescriptor& descriptor)
{
    if (descriptor.folderScope.isRoot()) {
        writer.u8(kRootScope);
    } else {
        writer.u8(kFolderScope);
        writer.string(descriptor.folderScope.path());
    }
    if (!descriptor.environmentScope) {
        writer.u8(kNoEnvironment);
    } else if (descriptor.environmentScope->isDefaultOnly()) {
        writer.u8(kDefaultEnvironment);
    } else {
        writer.u8(kNamedEnvironment);
        writer.string(descriptor.environmentScope->environment());
    }
}

void writePayload(CanonicalByteWriter& writer, const RemoteJITApprovalDecisionPayload& payload)
{
    // encodeDecisionPayload and encodeDecision both use this, so the payload bytes inside an
    // envelope are identical to the payload encoded by itself. The version is written twice
    // because readVersions expects two numbers.
    writer.u16(kRemoteJITApprovalProtocolVersion);
    writer.u16(kRemoteJITApprovalProtocolVersion);
    writer.uuid(payload.approvalID);
    writer.fixed(payload.approvalNonce);
    writer.fixed(payload.requestDigest);
    writer.uuid(payload.pairingGenerationID);
    writer.uuid(payload.macDeviceID);
    writer.uuid(payload.iphoneDeviceID);
    writer.u8(std::uint8_t(payload.value));
    writer.i64(payload.requestExpiresAtMilliseconds);
}

} // namespace

QByteArray descriptorTag()
{
    static const QByteArray tag = tagOf("app.kestrow.remote-jit.descriptor.v0001");
    return tag;
}

QByteArray requestEnvelopeTag()
{
    static const QByteArray tag = tagOf("app.kestrow.remote-jit.request-envelope.v001");
    return tag;
}

QByteArray decisionEnvelopeTag()
{
    static const QByteArray tag = tagOf("app.kestrow.remote-jit.decision-envelope.v001");
    return tag;
}

QByteArray encodeDescriptor(const RemoteJITApprovalDescriptor& descriptor)
{
    CanonicalByteWriter writer;
    writer.fixed(descriptorTag());
    writer.u16(kRemoteJITApprovalProtocolVersion);
    writer.u16(kRemoteJITApprovalProtocolVersion);
    writer.uuid(descriptor.approvalID);
    writer.fixed(descriptor.approvalNonce);
    writer.uuid(descriptor.bridgeRequestID);
    writer.uuid(descriptor.pairingGenerationID);
    writer.uuid(descriptor.macDeviceID);
    writer.uuid(descriptor.iphoneDeviceID);
    writer.fixed(descriptor.macSigningKeyFingerprint);
    writer.fixed(descriptor.iphoneSigningKeyFingerprint);
    writer.i64(descriptor.requestIssuedAtMilliseconds);
    writer.i64(descriptor.requestExpiresAtMilliseconds);
    if (!descriptor.callerFingerprint.sessionScope || !descriptor.callerFingerprint.workingDirectory)
        fail(Code::inconsistentBinding);
    writeCaller(writer, descriptor.callerFingerprint);
    writeCapabilities(writer, descriptor.capabilities);
    writeScopes(writer, descriptor);
    writeItems(writer, descriptor.requestedItems);
    writer.i64(descriptor.grantIssuedAtMilliseconds);
    writer.i64(descriptor.grantExpiresAtMilliseconds);
    // Strings make the length vary, so the limit is applied to the finished bytes.
    // decodeDescriptor applies the same one, so what is returned here is not too long to be read
    // back.
    if (writer.bytes().size() > kMaximumDescriptorBytes)
        fail(Code::oversized);
    return writer.take();
}

RemoteJITApprovalDescriptor decodeDescriptor(QByteArrayView bytes)
{
    if (bytes.size() > kMaximumDescriptorBytes)
        fail(Code::oversized);
    CanonicalByteReader reader(bytes);
    readTag(reader, descriptorTag());
    readVersions(reader);
    const QUuid approvalID = reader.uuid();
    const QByteArray nonce = reader.fixed(kNonceBytes);
    const QUuid bridgeRequestID = reader.uuid();
    const QUuid generationID = reader.uuid();
    const QUuid macDeviceID = reader.uuid();
    const QUuid iphoneDeviceID = reader.uuid();
    const QByteArray macFingerprint = reader.fixed(kFingerprintBytes);
    const QByteArray iphoneFingerprint = reader.fixed(kFingerprintBytes);
    const std::int64_t issued = reader.i64();
    const std::int64_t expires = reader.i64();
    const AgentJITCallerFingerprint caller = readCaller(reader);
    const QList<AgentJITCapability> capabilities = readCapabilities(reader);
    const AgentJITFolderScope folderScope = readFolderScope(reader);
    const std::optional<EnvironmentAccessScope> environmentScope = readEnvironmentScope(reader);
    const QList<RemoteJITApprovalItemReference> items = readItems(reader);
    const std::int64_t grantIssued = reader.i64();
    const std::int64_t grantExpires = reader.i64();
    if (reader.remaining() != 0)
        fail(Code::nonCanonical);
    // The field-wise constructor validates the authority as a fresh input would be, then the
    // request's window; what it returns must be exactly what was read.
    const RemoteJITApprovalDescriptor descriptor =
        RemoteJITApprovalDescriptor::make(approvalID, nonce, bridgeRequestID, generationID, macDeviceID, iphoneDeviceID,
                                          macFingerprint, iphoneFingerprint, issued, expires, caller, capabilities,
                                          folderScope, environmentScope, items, grantIssued, grantExpires);
    // Catches what the reads let through: if make changed a value, for instance, the new encoding
    // would differ from the input, and a digest of the received bytes would no longer describe the
    // returned descriptor.
    if (encodeDescriptor(descriptor) != bytes)
        fail(Code::nonCanonical);
    return descriptor;
}

QByteArray requestDigest(QByteArrayView descriptorBytes)
{
    // Hashes the whole encoding, tag and versions included, so a change to any encoded field gives
    // another digest.
    return crypto::sha256(descriptorBytes);
}

QByteArray encodeRequestEnvelope(const RemoteJITApprovalRequest& request)
{
    // The digest is computed again from the descriptor as it is now, so a request whose descriptor
    // and stored digest disagree is not encoded.
    const QByteArray descriptor = encodeDescriptor(request.descriptor);
    if (requestDigest(descriptor) != request.requestDigest)
        fail(Code::inconsistentBinding);
    CanonicalByteWriter writer;
    writer.fixed(requestEnvelopeTag());
    // The length goes in front because a descriptor varies in size and the reader must cut it out
    // before parsing it.
    writer.u32(std::uint32_t(descriptor.size()));
    writer.fixed(descriptor);
    writer.fixed(request.requestDigest);
    writer.fixed(request.requestSignature);
    if (writer.bytes().size() > kMaximumEnvelopeBytes)
        fail(Code::oversized);
    return writer.take();
}

RemoteJITApprovalRequest decodeRequestEnvelope(QByteArrayView bytes)
{
    if (bytes.size() > kMaximumEnvelopeBytes)
        fail(Code::oversized);
    CanonicalByteReader reader(bytes);
    readTag(reader, requestEnvelopeTag());
    const std::uint32_t length = reader.u32();
    if (length > std::uint32_t(kMaximumDescriptorBytes))
        fail(Code::oversized);
    const QByteArray descriptorBytes = reader.fixed(qsizetype(length));
    const RemoteJITApprovalDescriptor descriptor = decodeDescriptor(descriptorBytes);
    const QByteArray digest = reader.fixed(kDigestBytes);
    const QByteArray signature = reader.fixed(kSignatureBytes);
    if (reader.remaining() != 0)
        fail(Code::nonCanonical);
    // Hashing the received slice is enough: decodeDescriptor has already shown that the descriptor
    // encodes to these very bytes.
    if (requestDigest(descriptorBytes) != digest)
        fail(Code::inconsistentBinding);
    RemoteJITApprovalRequest request = RemoteJITApprovalRequest::make(descriptor, digest, signature);
    if (encodeRequestEnvelope(request) != bytes)
        fail(Code::nonCanonical);
    return request;
}

QByteArray encodeDecisionPayload(const RemoteJITApprovalDecisionPayload& payload)
{
    CanonicalByteWriter writer;
    writePayload(writer, payload);
    return writer.take();
}

QByteArray encodeDecision(const RemoteJITApprovalDecision& decision)
{
    CanonicalByteWriter writer;
    writer.fixed(decisionEnvelopeTag());
    writePayload(writer, decision.payload);
    writer.fixed(decision.decisionSignature);
    if (writer.bytes().size() > kMaximumEnvelopeBytes)
        fail(Code::oversized);
    return writer.take();
}

RemoteJITApprovalDecision decodeDecision(QByteArrayView bytes)
{
    if (bytes.size() > kMaximumEnvelopeBytes)
        fail(Code::oversized);
    CanonicalByteReader reader(bytes);
    readTag(reader, decisionEnvelopeTag());
    readVersions(reader);
    const QUuid approvalID = reader.uuid();
    const QByteArray nonce = reader.fixed(kNonceBytes);
    const QByteArray digest = reader.fixed(kDigestBytes);
    const QUuid generationID = reader.uuid();
    const QUuid macDeviceID = reader.uuid();
    const QUuid iphoneDeviceID = reader.uuid();
    // An unknown decision byte is refused, so value can be dereferenced below.
    const std::optional<RemoteJITApprovalDecisionValue> value = remoteJITApprovalDecisionValueFromRaw(reader.u8());
    if (!value)
        fail(Code::nonCanonical);
    const std::int64_t expires = reader.i64();
    const QByteArray signature = reader.fixed(kSignatureBytes);
    if (reader.remaining() != 0)
        fail(Code::nonCanonical);
    // The cast folds two tests into one: a negative time such as -1 becomes 18446744073709551615
    // and so fails the upper limit too.
    if (static_cast<std::uint64_t>(expires) >= std::uint64_t(kRemoteJITApprovalTimeLimitMilliseconds))
        fail(Code::invalidTime);
    RemoteJITApprovalDecision decision = RemoteJITApprovalDecision::make(
        RemoteJITApprovalDecisionPayload::make(approvalID, nonce, digest, generationID, macDeviceID, iphoneDeviceID,
                                               *value, expires),
        signature);
    // Compares tag, payload and signature with the input in one step, so a decision returned from
    // here encodes back to the same bytes.
    if (encodeDecision(decision) != bytes)
        fail(Code::nonCanonical);
    return decision;
}

} // namespace kestrow::RemoteJITApprovalCanonicalCoding

#pragma once

#include "bridge/RemoteJITApproval.h"

#include <QByteArray>
#include <QByteArrayView>

// The one byte form of each record of a remote approval, which both peers hash and sign:
// big-endian, length-prefixed, fields in a fixed order behind a domain-separation tag. The
// decoders accept only what the encoder would write for the record they decode (they re-encode
// and compare) and throw RemoteJITApprovalValidationError for anything else.
namespace kestrow::RemoteJITApprovalCanonicalCoding {

inline constexpr qsizetype kMaximumDescriptorBytes = 1'000'000;
inline constexpr qsizetype kMaximumEnvelopeBytes = 1'048'576;
inline constexpr qsizetype kDecisionPayloadBytes = 141;
inline constexpr qsizetype kDecisionEnvelopeBytes = 251;

// The tags, each an ASCII text and its terminating zero byte (40, 45 and 46 bytes). The paired
// phone writes the same bytes.
QByteArray descriptorTag();
QByteArray requestEnvelopeTag();
QByteArray decisionEnvelopeTag();

// inconsistentBinding without a session scope or working directory; oversized past 1,000,000
// bytes. Writes the fields as they stand.
QByteArray encodeDescriptor(const RemoteJITApprovalDescriptor& descriptor);
RemoteJITApprovalDescriptor decodeDescriptor(QByteArrayView bytes);
// SHA-256 of the descriptor bytes, tag included.
QByteArray requestDigest(QByteArrayView descriptorBytes);

// inconsistentBinding when the request's digest is not that of its descriptor.
QByteArray encodeRequestEnvelope(const RemoteJITApprovalRequest& request);
RemoteJITApprovalRequest decodeRequestEnvelope(QByteArrayView bytes);

// 141 bytes, no tag: what the decision signature covers.
QByteArray encodeDecisionPayload(const RemoteJITApprovalDecisionPayload& payload);
QByteArray encodeDecision(const RemoteJITApprovalDecision& decision);
RemoteJITApprovalDecision decodeDecision(QByteArrayView bytes);

} // namespace kestrow::RemoteJITApprovalCanonicalCoding

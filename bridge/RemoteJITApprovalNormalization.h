#pragma once

#include "bridge/RemoteJITApprovalDescriptorInput.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// The rules that make every remote approval value well-formed. Each throws one
// RemoteJITApprovalValidationError and builds nothing; the canonical decoder applies the same
// rules, so what one peer normalises the other reads back byte for byte.
namespace kestrow::RemoteJITApprovalNormalization {

// No text longer than this many UTF-8 bytes is looked at by any rule.
inline constexpr qsizetype kMaximumTextBytes = 1'048'576;
inline constexpr qsizetype kMaximumPathBytes = 4'096;
inline constexpr qsizetype kMaximumShortTextBytes = 255;
inline constexpr qsizetype kMaximumLongTextBytes = 1'024;
inline constexpr qsizetype kMaximumEnvironmentBytes = 255;
inline constexpr qsizetype kMaximumItems = 1'024;
inline constexpr std::int64_t kMaximumGrantLifetimeMilliseconds = 86'400'000;

// The UTF-8 length of the text, counting at most `stopAfter + 1` bytes (so the cost is the same
// for any longer text). A lone surrogate counts as the three bytes of its replacement.
qsizetype utf8Length(const QString& text, qsizetype stopAfter = kMaximumTextBytes);

// Whether any scalar of the text is of general category Cc or Cf, or is a lone surrogate (a text
// no UTF-8 form can carry).
bool containsControlOrFormatScalar(const QString& text);

// oversized for a text over kMaximumTextBytes UTF-8 bytes.
void checkApprovalTextSize(const QString& text);
// Size guard, NFC, not empty (invalidString), no Cc/Cf (invalidString), at most `limit` bytes
// (oversized). Not trimmed.
QString normalizeApprovalText(const QString& text, qsizetype limit);
// Pieces between "/" trimmed of white space, empty ones dropped, each in NFC without Cc/Cf
// (invalidPath), joined by "/"; absent when no piece is left; over 4,096 bytes oversized.
std::optional<QString> normalizeApprovalFolderPath(const QString& path);
// An absolute path with ".", ".." and empty pieces resolved (invalidPath for a relative path, a
// ".." above the root, or a Cc/Cf scalar); over 4,096 bytes oversized.
QString normalizeApprovalWorkingDirectory(const QString& path);
// ASCII white space trimmed, NFC; empty or Cc/Cf: invalidEnvironment; 256 bytes or more: oversized.
QString normalizeApprovalEnvironmentName(const QString& name);
// invalidTime unless 0 <= issued <= limit - 90,000 - 1, 0 <= expires < limit and the grant ends
// 1 ms to 24 h after the request was issued.
void validateApprovalTimes(std::int64_t issuedAtMilliseconds, std::int64_t grantExpiresAtMilliseconds);
AgentJITCallerFingerprint normalizeApprovalCallerFingerprint(const AgentJITCallerFingerprint& fingerprint);
// [list] or [exec, list], else invalidCapabilities.
QList<AgentJITCapability> normalizeApprovalCapabilities(const QList<AgentJITCapability>& capabilities);
AgentJITFolderScope normalizeApprovalFolderScope(const AgentJITFolderScope& scope);
std::optional<EnvironmentAccessScope> normalizeApprovalEnvironmentScope(
    const std::optional<EnvironmentAccessScope>& scope);
// Items checked against the normalised scope and capabilities, then sorted by approvalItemPrecedes.
QList<RemoteJITApprovalItemReference> normalizeApprovalItems(const QList<RemoteJITApprovalItemReference>& items,
                                                             const AgentJITFolderScope& scope,
                                                             const QList<AgentJITCapability>& capabilities);

// Unsigned bytewise order; a proper prefix first.
bool bytesPrecede(QByteArrayView a, QByteArrayView b);
// By kind, then the 16 id bytes, then the folder key (0 when absent, 1 and the path's UTF-8).
bool approvalItemPrecedes(const RemoteJITApprovalItemReference& a, const RemoteJITApprovalItemReference& b);

// The 16 bytes of a UUID in the order of its text form.
QByteArray uuidBytes(const QUuid& id);

} // namespace kestrow::RemoteJITApprovalNormalization

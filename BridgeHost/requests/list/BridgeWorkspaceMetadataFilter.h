#pragma once

#include "bridge/BridgeListPayload.h"
#include "bridge/BridgeRequest.h"
#include "bridge/WorkspaceMetadataRequestPayload.h"
#include "platform/Error.h"

#include <QString>

#include <optional>

namespace kestrow {

// The one gate of a workspaceMetadata list request: the request must come from the workspace
// command its mode belongs to and name the caller's active workspace folder, and the host's list
// payload is cut down to what that mode may see (secret-free summaries of CLI-enabled items only,
// never accounts). Pure functions; nothing is logged or kept.
namespace BridgeWorkspaceMetadataFilter {

enum class FailureCode { invalidRequest };

// Every refusal; message() is the text the list request sends back as policyDenied.
class Failure final : public CodedError<FailureCode> {
public:
    explicit Failure(QString message) : CodedError(FailureCode::invalidRequest, std::move(message)) {}
    bool operator==(const Failure& other) const { return message() == other.message(); }
};

// A request may name at most this many references, and a reference's name may be at most this
// many characters once trimmed: enough for any real workspace, small enough to bound the work.
inline constexpr qsizetype maximumReferences = 512;
inline constexpr qsizetype maximumReferenceNameLength = 512;

// The payload to send for `request`; throws Failure.
BridgeListPayload validate(const BridgeListPayload& payload, const BridgeRequest& request);

// The referenced CLI-enabled items of every kind; `kindWord` ("status" or "validation") only
// names the request in the too-many-references message. Throws Failure.
BridgeListPayload validateReferences(const BridgeListPayload& payload,
                                     const QList<WorkspaceMetadataReference>& references, const QString& kindWord);

// The reference with its name trimmed (a UUID in upper case) and its folder normalised; a
// reference without a folder must name an item by UUID. Throws Failure.
WorkspaceMetadataReference checkReferenceScope(const WorkspaceMetadataReference& reference);

// Every CLI-enabled password and API key in `workspaceFolder` (normalised) or below it.
BridgeListPayload syncPreviewPayload(const BridgeListPayload& payload, const QString& workspaceFolder);

// Split at "/", pieces trimmed of white space and line breaks, empty pieces dropped, joined with
// "/"; absent when nothing is left.
std::optional<QString> normalizePath(const std::optional<QString>& path);

} // namespace BridgeWorkspaceMetadataFilter
} // namespace kestrow

#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace kestrow {

// The fixed vocabulary the request builder and the coordinator report in. A log line carries the
// event's name and nothing else: no request, item, folder, device or key.
enum class RemoteApprovalDiagnosticEvent {
    requestBuildSucceeded,
    requestBuildNotPaired,
    requestBuildIdentityMismatch,
    requestBuildFailed,
    requestBatchRejected,
    requestPublishSucceeded,
    requestPublishFailed,
};

// "request-build-succeeded" and so on.
QString rawValue(RemoteApprovalDiagnosticEvent event);
// Exactly the seven names, case-sensitive; nothing for any other text.
std::optional<RemoteApprovalDiagnosticEvent> remoteApprovalDiagnosticEventFromRaw(QStringView raw);
inline size_t qHash(RemoteApprovalDiagnosticEvent event, size_t seed = 0)
{
    return qHash(rawValue(event), seed);
}

// Where the builder and the coordinator send their events; safe from any thread, never fails.
using RemoteApprovalDiagnosticSink = std::function<void(RemoteApprovalDiagnosticEvent)>;

// One info line in the category "app.kestrow.RemoteApproval" whose message is the event's name;
// nothing (not even the formatting) when info is disabled for the category.
void logRemoteApprovalDiagnostic(RemoteApprovalDiagnosticEvent event);

} // namespace kestrow

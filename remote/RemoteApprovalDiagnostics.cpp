/*
 * Maps diagnostic events to fixed names and back, and logs an event by its name alone. The switch
 * in rawValue is the single source of the names: parsing compares against its results, and the log
 * line prints them.
 */
#include "remote/RemoteApprovalDiagnostics.h"

#include <QLoggingCategory>

#include <array>

namespace kestrow {

namespace {

// Parsing searches only this list, so a new event needs an entry here and a larger size as well as
// a case in rawValue.
constexpr std::array<RemoteApprovalDiagnosticEvent, 7> kEvents{
    RemoteApprovalDiagnosticEvent::requestBuildSucceeded,        RemoteApprovalDiagnosticEvent::requestBuildNotPaired,
    RemoteApprovalDiagnosticEvent::requestBuildIdentityMismatch, RemoteApprovalDiagnosticEvent::requestBuildFailed,
    RemoteApprovalDiagnosticEvent::requestBatchRejected,         RemoteApprovalDiagnosticEvent::requestPublishSucceeded,
    RemoteApprovalDiagnosticEvent::requestPublishFailed,
};

const QLoggingCategory& remoteApprovalDiagnosticsLogger()
{
    // Static because a reference to it is returned and must outlive the call.
    static const QLoggingCategory category("app.kestrow.RemoteApproval");
    return category;
}

} // namespace

QString rawValue(RemoteApprovalDiagnosticEvent event)
{
    using E = RemoteApprovalDiagnosticEvent;
    switch (event) {
    case E::requestBuildSucceeded:
        return QStringLiteral("request-build-succeeded");
    case E::requestBuildNotPaired:
        return QStringLiteral("request-build-not-paired");
    case E::requestBuildIdentityMismatch:
        return QStringLiteral("request-build-identity-mismatch");
    case E::requestBuildFailed:
        return QStringLiteral("request-build-failed");
    case E::requestBatchRejected:
        return QStringLiteral("request-batch-rejected");
    case E::requestPublishSucceeded:
        return QStringLiteral("request-publish-succeeded");
    case E::requestPublishFailed:
        return QStringLiteral("request-publish-failed");
    }
    // Only a value outside the enumeration gets here, and it reads as a failed build.
    return QStringLiteral("request-build-failed");
}

std::optional<RemoteApprovalDiagnosticEvent> remoteApprovalDiagnosticEventFromRaw(QStringView raw)
{
    // A linear scan whose exact comparison refuses different case or extra spaces.
    for (const RemoteApprovalDiagnosticEvent event : kEvents)
        if (rawValue(event) == raw)
            return event;
    return std::nullopt;
}

void logRemoteApprovalDiagnostic(RemoteApprovalDiagnosticEvent event)
{
    // qCInfo formats nothing unless info is enabled for the category.
    qCInfo(remoteApprovalDiagnosticsLogger()).noquote() << rawValue(event);
}

} // namespace kestrow

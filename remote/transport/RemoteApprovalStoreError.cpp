/*
 * Builds the store's error values: a code goes in, and a fixed English sentence and an optional
 * retry delay come out with it. The constructor takes the sentence from a file-local lookup, so
 * callers choose only the code and the delay and can't supply their own text.
 */
#include "remote/transport/RemoteApprovalStoreError.h"

namespace kestrow {
namespace {

QString messageFor(RemoteApprovalStoreErrorCode code)
{
    // No default label, so a compiler that checks enum switches can point out a newly added code
    // that has no sentence here. `other` breaks out to the general sentence at the end, which also
    // covers a value outside the enum.
    switch (code) {
    case RemoteApprovalStoreErrorCode::networkUnavailable:
        return QStringLiteral("The remote approval server cannot be reached.");
    case RemoteApprovalStoreErrorCode::networkFailure:
        return QStringLiteral("The connection to the remote approval server failed.");
    case RemoteApprovalStoreErrorCode::serviceUnavailable:
        return QStringLiteral("The remote approval server is unavailable.");
    case RemoteApprovalStoreErrorCode::requestRateLimited:
        return QStringLiteral("The remote approval server asked to wait.");
    case RemoteApprovalStoreErrorCode::zoneBusy:
        return QStringLiteral("The remote approval collection is locked.");
    case RemoteApprovalStoreErrorCode::serverRecordChanged:
        return QStringLiteral("The stored record changed.");
    case RemoteApprovalStoreErrorCode::batchRequestFailed:
        return QStringLiteral("Another record of the batch failed.");
    case RemoteApprovalStoreErrorCode::unknownItem:
        return QStringLiteral("The stored record does not exist.");
    case RemoteApprovalStoreErrorCode::zoneNotFound:
        return QStringLiteral("The remote approval collection does not exist.");
    case RemoteApprovalStoreErrorCode::notAuthenticated:
        return QStringLiteral("The remote approval server refused the account.");
    case RemoteApprovalStoreErrorCode::invalidResource:
        return QStringLiteral("A stored resource is not a remote approval record.");
    case RemoteApprovalStoreErrorCode::other:
        break;
    }
    return QStringLiteral("The remote approval store failed.");
}

} // namespace

// The delay is kept beside the code and never enters the text: requestRateLimited with 30 reads
// "asked to wait", and only retryAfterSeconds() gives the 30. No check ties a delay to particular
// codes.
RemoteApprovalStoreError::RemoteApprovalStoreError(RemoteApprovalStoreErrorCode code,
                                                   std::optional<double> retryAfterSeconds)
    : CodedError(code, messageFor(code)), m_retryAfter(retryAfterSeconds)
{}

} // namespace kestrow

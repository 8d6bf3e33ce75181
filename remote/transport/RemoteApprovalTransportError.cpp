/*
 * Builds the transport's errors, each a code with a fixed sentence and perhaps a retry delay.
 * Callers go through the named factories, since the constructor that pairs code and delay is
 * private. That keeps a delay from being attached to any code but `retryable`.
 */
#include "remote/transport/RemoteApprovalTransportError.h"

namespace kestrow {
namespace {

QString messageFor(RemoteApprovalTransportErrorCode code)
{
    // `unavailable` leaves the switch for the closing sentence, which therefore also serves a code
    // that has no case of its own.
    switch (code) {
    case RemoteApprovalTransportErrorCode::retryable:
        return QStringLiteral("The remote approval store is busy or unreachable; try again.");
    case RemoteApprovalTransportErrorCode::malformedRecord:
        return QStringLiteral("A remote approval record is malformed.");
    case RemoteApprovalTransportErrorCode::conflict:
        return QStringLiteral("The remote approval record changed or may not change this way.");
    case RemoteApprovalTransportErrorCode::notFound:
        return QStringLiteral("The remote approval record does not exist.");
    case RemoteApprovalTransportErrorCode::unavailable:
        break;
    }
    return QStringLiteral("The remote approval store is unavailable.");
}

} // namespace

// Must stay non-explicit: the factories return a braced code and delay, which would not compile
// with an explicit constructor.
RemoteApprovalTransportError::RemoteApprovalTransportError(RemoteApprovalTransportErrorCode code,
                                                           std::optional<double> retryAfter)
    : CodedError(code, messageFor(code)), m_retryAfter(retryAfter)
{}

// The delay passes through unchecked. Absent means the wait is unknown, which differs from 0, and
// equality tells the two apart.
RemoteApprovalTransportError RemoteApprovalTransportError::retryable(std::optional<double> retryAfterSeconds)
{
    return {RemoteApprovalTransportErrorCode::retryable, retryAfterSeconds};
}

RemoteApprovalTransportError RemoteApprovalTransportError::malformedRecord()
{
    return {RemoteApprovalTransportErrorCode::malformedRecord, std::nullopt};
}

RemoteApprovalTransportError RemoteApprovalTransportError::conflict()
{
    return {RemoteApprovalTransportErrorCode::conflict, std::nullopt};
}

RemoteApprovalTransportError RemoteApprovalTransportError::notFound()
{
    return {RemoteApprovalTransportErrorCode::notFound, std::nullopt};
}

RemoteApprovalTransportError RemoteApprovalTransportError::unavailable()
{
    return {RemoteApprovalTransportErrorCode::unavailable, std::nullopt};
}

} // namespace kestrow

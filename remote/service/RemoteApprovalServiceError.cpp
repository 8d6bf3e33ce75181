/*
 * Gives each refusal code one fixed English sentence and builds the exception that carries both.
 * The constructor looks the sentence up and hands code and text to CodedError, while equality
 * compares the code alone.
 */
#include "remote/service/RemoteApprovalServiceError.h"

namespace kestrow {

namespace {
QString textFor(RemoteApprovalServiceErrorCode code)
{
    // Without a default label the compiler can warn about a new code that has no sentence yet.
    switch (code) {
    case RemoteApprovalServiceErrorCode::invalidPairingPayload:
        return QStringLiteral("The pairing answer is not valid.");
    case RemoteApprovalServiceErrorCode::expired:
        return QStringLiteral("The remote approval has expired.");
    case RemoteApprovalServiceErrorCode::invalidState:
        return QStringLiteral("The remote approval service cannot do this now.");
    case RemoteApprovalServiceErrorCode::notPaired:
        return QStringLiteral("No phone is paired.");
    case RemoteApprovalServiceErrorCode::invalidRequest:
        return QStringLiteral("The phone's answer is not valid.");
    case RemoteApprovalServiceErrorCode::stale:
        return QStringLiteral("The remote approval changed meanwhile.");
    case RemoteApprovalServiceErrorCode::unsupportedRole:
        return QStringLiteral("This end of the pairing cannot do this.");
    }
    // Reached only by a value outside the listed codes, for instance from a cast.
    return QStringLiteral("The remote approval service cannot do this now.");
}
} // namespace

RemoteApprovalServiceError::RemoteApprovalServiceError(RemoteApprovalServiceErrorCode code)
    : CodedError(code, textFor(code))
{}

} // namespace kestrow

/*
 * Pairs each builder error code with its name as text, which the constructor hands to CodedError
 * as the message.
 */
#include "remote/RemoteApprovalRequestBuilderError.h"

namespace kestrow {

QString rawValue(RemoteApprovalRequestBuilderErrorCode code)
{
    using C = RemoteApprovalRequestBuilderErrorCode;
    switch (code) {
    case C::notPaired:
        return QStringLiteral("notPaired");
    case C::pairingIdentityMismatch:
        return QStringLiteral("pairingIdentityMismatch");
    case C::randomGenerationFailed:
        return QStringLiteral("randomGenerationFailed");
    }
    // A value outside the enum gets this text too, so the function returns on each path.
    return QStringLiteral("randomGenerationFailed");
}

RemoteApprovalRequestBuilderError::RemoteApprovalRequestBuilderError(RemoteApprovalRequestBuilderErrorCode code)
    : CodedError(code, rawValue(code))
{}

} // namespace kestrow

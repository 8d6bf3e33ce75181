/*
 * Gives each error code its case name as text and passes both to CodedError, so an exception
 * carries the code to branch on and a readable message.
 */
#include "remote/RemoteApprovalCryptoError.h"

namespace kestrow {

QString rawValue(RemoteApprovalCryptoErrorCode code)
{
    using C = RemoteApprovalCryptoErrorCode;
    switch (code) {
    case C::invalidTranscript:
        return QStringLiteral("invalidTranscript");
    case C::invalidMetadata:
        return QStringLiteral("invalidMetadata");
    case C::invalidPayload:
        return QStringLiteral("invalidPayload");
    case C::invalidDirection:
        return QStringLiteral("invalidDirection");
    case C::oversizedPlaintext:
        return QStringLiteral("oversizedPlaintext");
    case C::authenticationFailed:
        return QStringLiteral("authenticationFailed");
    }
    // Reached only by a value outside the enumeration, such as one made by a cast.
    return QStringLiteral("authenticationFailed");
}

RemoteApprovalCryptoError::RemoteApprovalCryptoError(RemoteApprovalCryptoErrorCode code)
    : CodedError(code, rawValue(code))
{}

} // namespace kestrow

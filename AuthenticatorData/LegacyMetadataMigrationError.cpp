/*
 * Builds the two migration failures, each pairing a code with its finished message. The
 * constructor is private, so code outside the class gets these errors through the named factories.
 */
#include "AuthenticatorData/LegacyMetadataMigrationError.h"

namespace kestrow {

LegacyMetadataMigrationError::LegacyMetadataMigrationError(LegacyMetadataMigrationErrorCode code, QString message)
    : CodedError(code, std::move(message))
{}

LegacyMetadataMigrationError LegacyMetadataMigrationError::undecodable(const QString& what, const QString& detail)
{
    // Passing both texts to one arg() call fills them in a single pass, so a "%2" inside the first
    // text is not replaced.
    return LegacyMetadataMigrationError(
        LegacyMetadataMigrationErrorCode::undecodable,
        QStringLiteral("The legacy file does not hold valid %1 and was left in place: %2").arg(what, detail));
}

LegacyMetadataMigrationError LegacyMetadataMigrationError::removeFailed(const QString& path)
{
    return LegacyMetadataMigrationError(LegacyMetadataMigrationErrorCode::removeFailed,
                                        QStringLiteral("Could not delete the legacy file %1").arg(path));
}

} // namespace kestrow

#include "AuthenticatorData/MetadataLoadError.h"

// The code-signing team identifier the message names. Linux builds carry no signature, so a
// packager who signs one may set it; unsigned builds name none.
#ifndef KESTROW_CODE_SIGNING_TEAM_ID
#define KESTROW_CODE_SIGNING_TEAM_ID "(none)"
#endif

namespace kestrow {

namespace {
QString describe(MetadataLoadErrorCode code, const QString& detail)
{
    switch (code) {
    case MetadataLoadErrorCode::keychainUnavailable:
        return QStringLiteral("Kestrow could not read the keychain on this Mac. Open the Kestrow app once and "
                              "grant keychain access when prompted, or ask your administrator to allow team "
                              "identifier ") +
               QStringLiteral(KESTROW_CODE_SIGNING_TEAM_ID) + QStringLiteral(" under managed keychain access.");
    case MetadataLoadErrorCode::decodeFailed:
        return QStringLiteral("Kestrow could not decode the keychain metadata: ") + detail;
    }
    return detail;
}
} // namespace

MetadataLoadError::MetadataLoadError(MetadataLoadErrorCode code, std::optional<OSStatus> status, QString detail)
    : CodedError(code, describe(code, detail)), m_status(status), m_detail(std::move(detail))
{
}

MetadataLoadError MetadataLoadError::keychainUnavailable(std::optional<OSStatus> status)
{
    return MetadataLoadError(MetadataLoadErrorCode::keychainUnavailable, status, QString());
}

MetadataLoadError MetadataLoadError::decodeFailed(const QString& detail)
{
    return MetadataLoadError(MetadataLoadErrorCode::decodeFailed, std::nullopt, detail);
}

} // namespace kestrow

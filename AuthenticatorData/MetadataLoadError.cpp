/*
 * Turns a load failure into its user-facing sentence once, at construction, and keeps the status
 * and detail beside it for callers and for equality.
 */
#include "AuthenticatorData/MetadataLoadError.h"

#include "platform/KeychainStatusSentence.h"

namespace kestrow {

namespace {
QString describe(MetadataLoadErrorCode code, std::optional<OSStatus> status, const QString& detail)
{
    switch (code) {
    case MetadataLoadErrorCode::keychainUnavailable:
        // A known status picks its own sentence; without one, the text is general advice about the
        // login keyring.
        if (status)
            return keychainStatusSentence(*status);
        return QStringLiteral("Kestrow could not read the vault's keychain: unlock your login keyring and try again.");
    case MetadataLoadErrorCode::decodeFailed:
        return QStringLiteral("Kestrow could not decode the keychain metadata: ") + detail;
    }
    // Both enumerators return above, so only a value outside the enum gets here.
    return detail;
}
} // namespace

// The base is initialised before the members, so describe() reads detail before it is moved into
// m_detail.
MetadataLoadError::MetadataLoadError(MetadataLoadErrorCode code, std::optional<OSStatus> status, QString detail)
    : CodedError(code, describe(code, status, detail)), m_status(status), m_detail(std::move(detail))
{}

MetadataLoadError MetadataLoadError::keychainUnavailable(std::optional<OSStatus> status)
{
    return MetadataLoadError(MetadataLoadErrorCode::keychainUnavailable, status, QString());
}

MetadataLoadError MetadataLoadError::decodeFailed(const QString& detail)
{
    return MetadataLoadError(MetadataLoadErrorCode::decodeFailed, std::nullopt, detail);
}

} // namespace kestrow

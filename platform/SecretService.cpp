/*
 * Builds the message of a Secret Service failure from a fixed sentence for its code and, when
 * there is one, the service's own detail.
 */
#include "platform/SecretService.h"

namespace kestrow {

namespace {
QString textFor(SecretServiceErrorCode code)
{
    switch (code) {
    case SecretServiceErrorCode::notAnswering:
        return QStringLiteral("The Secret Service did not answer");
    case SecretServiceErrorCode::refused:
        return QStringLiteral("The Secret Service refused the request");
    case SecretServiceErrorCode::absent:
        return QStringLiteral("No Secret Service is running on the session bus; start a keyring daemon "
                              "(gnome-keyring-daemon or KWallet) in the desktop session");
    case SecretServiceErrorCode::noDefaultCollection:
        return QStringLiteral("The Secret Service has no default (login) keyring; create one in the desktop's "
                              "password and keys settings, or start gnome-keyring-daemon with --unlock");
    }
    return QStringLiteral("Secret Service error");
}
} // namespace

// An empty detail leaves the fixed sentence alone, with no dangling colon. With code refused and
// detail "cancelled" the message is "The Secret Service refused the request: cancelled".
SecretServiceError::SecretServiceError(SecretServiceErrorCode code, const QString& detail)
    : CodedError(code, detail.isEmpty() ? textFor(code) : textFor(code) + QStringLiteral(": ") + detail)
{}

} // namespace kestrow

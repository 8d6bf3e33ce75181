#include "platform/SecretService.h"

namespace kestrow {

namespace {
QString textFor(SecretServiceErrorCode code)
{
    switch (code) {
    case SecretServiceErrorCode::notAnswering: return QStringLiteral("The Secret Service did not answer");
    case SecretServiceErrorCode::refused: return QStringLiteral("The Secret Service refused the request");
    }
    return QStringLiteral("Secret Service error");
}
} // namespace

SecretServiceError::SecretServiceError(SecretServiceErrorCode code, const QString& detail)
    : CodedError(code, detail.isEmpty() ? textFor(code) : textFor(code) + QStringLiteral(": ") + detail)
{
}

} // namespace kestrow

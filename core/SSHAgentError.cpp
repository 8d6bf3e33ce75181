/*
 * Turns a frame-reading error code into the fixed English text the exception carries; the
 * constructor looks the text up and passes code and text to CodedError.
 */
#include "core/SSHAgentError.h"

namespace kestrow {

SSHAgentError::SSHAgentError(SSHAgentErrorCode code) : CodedError(code, messageFor(code)) {}

QString SSHAgentError::messageFor(SSHAgentErrorCode code)
{
    switch (code) {
    case SSHAgentErrorCode::messageTooShort:
        return QStringLiteral("SSH agent message is too short to contain a valid header");
    case SSHAgentErrorCode::malformedMessage:
        return QStringLiteral("SSH agent message payload is malformed");
    }
    return {};
}

} // namespace kestrow

#pragma once

#include "platform/Error.h"

namespace kestrow {

enum class SSHAgentErrorCode { messageTooShort, malformedMessage };

// Why one frame of the SSH agent protocol could not be read. The agent decides how to answer.
class SSHAgentError final : public CodedError<SSHAgentErrorCode> {
public:
    explicit SSHAgentError(SSHAgentErrorCode code);
    static QString messageFor(SSHAgentErrorCode code);
};

} // namespace kestrow

#pragma once

#include "platform/Error.h"

namespace kestrow {

// What the remote approval service refuses. Callers map each case to their own state; the
// settings screen shows one fixed sentence per failed action, whatever the case.
enum class RemoteApprovalServiceErrorCode {
    invalidPairingPayload,
    expired,
    invalidState,
    notPaired,
    invalidRequest,
    stale,
    unsupportedRole,
};

class RemoteApprovalServiceError final : public CodedError<RemoteApprovalServiceErrorCode> {
public:
    explicit RemoteApprovalServiceError(RemoteApprovalServiceErrorCode code);

    bool operator==(const RemoteApprovalServiceError& other) const { return code() == other.code(); }
};

} // namespace kestrow

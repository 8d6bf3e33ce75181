#pragma once

#include "platform/Error.h"

namespace kestrow {

enum class RemoteApprovalRequestBuilderErrorCode { notPaired, pairingIdentityMismatch, randomGenerationFailed };

QString rawValue(RemoteApprovalRequestBuilderErrorCode code);

// Why no signed requests were built; the message is the case name.
class RemoteApprovalRequestBuilderError final : public CodedError<RemoteApprovalRequestBuilderErrorCode> {
public:
    explicit RemoteApprovalRequestBuilderError(RemoteApprovalRequestBuilderErrorCode code);
};

} // namespace kestrow

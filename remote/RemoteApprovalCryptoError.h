#pragma once

#include "platform/Error.h"

namespace kestrow {

enum class RemoteApprovalCryptoErrorCode {
    invalidTranscript,
    invalidMetadata,
    invalidPayload,
    invalidDirection,
    oversizedPlaintext,
    authenticationFailed,
};

QString rawValue(RemoteApprovalCryptoErrorCode code);

// A pairing transcript, stored pairing, metadata value or sealed payload the pairing crypto
// refused. The message is the case name; callers map the case to their own states.
class RemoteApprovalCryptoError final : public CodedError<RemoteApprovalCryptoErrorCode> {
public:
    explicit RemoteApprovalCryptoError(RemoteApprovalCryptoErrorCode code);
};

} // namespace kestrow

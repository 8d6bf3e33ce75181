#pragma once

#include "platform/Error.h"

namespace kestrow {

enum class FirstRunCLIAccessErrorCode { locked, notConfirmed };

// Why the guide left CLI access off: the app is locked, or the device owner did not confirm.
class FirstRunCLIAccessError final : public CodedError<FirstRunCLIAccessErrorCode> {
public:
    explicit FirstRunCLIAccessError(FirstRunCLIAccessErrorCode code)
        : CodedError(code, code == FirstRunCLIAccessErrorCode::locked
                               ? QStringLiteral("Unlock Kestrow to turn on CLI access.")
                               : QStringLiteral("CLI access stays off: the device owner did not confirm."))
    {}
};

} // namespace kestrow

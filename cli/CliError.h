#pragma once

#include "platform/Error.h"

namespace kestrow {

// Why a command of the tool failed. Each case has its own exit status, so a script can tell a
// bridge that is not running from a refusal, a denial, a missing item or a typing mistake.
enum class CliErrorCode {
    failed,        // 1: the command ran and reports a failure (a broken audit chain, a bad value)
    usage,         // 2: the command line is not one the tool accepts
    notRunning,    // 3: no bridge answers on the socket
    refused,       // 4: the bridge refused the request by policy
    denied,        // 5: the approval was declined, or no approval could be asked
    notFound,      // 6: no item matches
    bridgeFailure, // 7: the bridge broke the protocol, timed out, or failed on its side
    ambiguous,     // 8: the name names several items, or would once added (name one by --folder or id)
};

class CliError final : public CodedError<CliErrorCode> {
public:
    CliError(CliErrorCode code, QString message) : CodedError(code, std::move(message)) {}

    int exitStatus() const noexcept { return exitStatusFor(code()); }
    static int exitStatusFor(CliErrorCode code) noexcept;
    // The code's name in the tool's JSON errors: "failed", "usage", "notRunning", "refused",
    // "denied", "notFound", "bridgeFailure", "ambiguous".
    static QString codeName(CliErrorCode code);
};

} // namespace kestrow

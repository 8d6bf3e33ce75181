/*
 * Turns an error code into the two forms a script can read, a process exit status and a name for
 * JSON output, through two switches that must cover the same codes.
 */
#include "cli/CliError.h"

namespace kestrow {

// Scripts depend on these numbers, so existing ones must not be reassigned. Zero never appears, as
// it would mean success.
int CliError::exitStatusFor(CliErrorCode code) noexcept
{
    switch (code) {
    case CliErrorCode::failed:
        return 1;
    case CliErrorCode::usage:
        return 2;
    case CliErrorCode::notRunning:
        return 3;
    case CliErrorCode::refused:
        return 4;
    case CliErrorCode::denied:
        return 5;
    case CliErrorCode::notFound:
        return 6;
    case CliErrorCode::bridgeFailure:
        return 7;
    case CliErrorCode::ambiguous:
        return 8;
    }
    // Reached only by a value outside the enumeration, which counts as a plain failure.
    return 1;
}

// Falls back to "failed", in step with status 1 above.
QString CliError::codeName(CliErrorCode code)
{
    switch (code) {
    case CliErrorCode::failed:
        return QStringLiteral("failed");
    case CliErrorCode::usage:
        return QStringLiteral("usage");
    case CliErrorCode::notRunning:
        return QStringLiteral("notRunning");
    case CliErrorCode::refused:
        return QStringLiteral("refused");
    case CliErrorCode::denied:
        return QStringLiteral("denied");
    case CliErrorCode::notFound:
        return QStringLiteral("notFound");
    case CliErrorCode::bridgeFailure:
        return QStringLiteral("bridgeFailure");
    case CliErrorCode::ambiguous:
        return QStringLiteral("ambiguous");
    }
    return QStringLiteral("failed");
}

} // namespace kestrow

#include "cli/CliError.h"

namespace kestrow {

int CliError::exitStatusFor(CliErrorCode code) noexcept
{
    switch (code) {
    case CliErrorCode::failed: return 1;
    case CliErrorCode::usage: return 2;
    case CliErrorCode::notRunning: return 3;
    case CliErrorCode::refused: return 4;
    case CliErrorCode::denied: return 5;
    case CliErrorCode::notFound: return 6;
    case CliErrorCode::bridgeFailure: return 7;
    }
    return 1;
}

} // namespace kestrow

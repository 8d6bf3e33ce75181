#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace kestrow::testing {

// The start time of a live process in clock ticks after boot, as awk reads it from the 22nd field
// of /proc/<pid>/stat (counted after the command name's closing parenthesis). Tests take their
// expected start times from here rather than from the code they check.
std::optional<std::uint64_t> startTimeReadByAwk(pid_t pid);

} // namespace kestrow::testing

#pragma once

#include <string>

// The system-wide command link, made and removed by the small helper that pkexec runs as root.
// Plain POSIX and the standard library: the privileged side links no Qt and reads no input but
// its one word. Only a link that resolves to this installation's tool is ever replaced or
// removed; anything else at the path is left as it is and named in the message.
namespace kestrow::clilink {

// The system-wide link to the command, the one path the helper makes or removes; the installer,
// the settings window, the guide and the bridge check name it through this constant.
inline constexpr const char* kSystemLinkPath = "/usr/local/bin/kestrow";

struct Outcome {
    int status = 0; // the helper's exit status: 0 done, 1 refused or failed
    std::string message;
};

// Links `link` to `tool` (an absolute path that must exist), creating the parent directory
// (0755) when missing; our own link there is re-pointed, anything else refused.
Outcome installLink(const std::string& link, const std::string& tool);
// Removes `link` when it resolves to `tool`; nothing there is success; anything else refused.
Outcome removeLink(const std::string& link, const std::string& tool);

} // namespace kestrow::clilink

#pragma once

#include "workspace/CommandRunner.h"
#include "platform/Paths.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrow {

// Whether the bridge answers, as the first-run checks ask it: first the installed command-line
// tool's own `kestrow setup --status` (bounded to 3 seconds), then a direct ping of the bridge
// socket. It never fails: a missing tool, a start failure, a non-zero exit, undecodable output,
// a refused connection and a time-out all mean "not confirmed". Blocking; run it off the main
// thread.
class BridgeReachabilityProbe final {
public:
    static constexpr std::chrono::milliseconds kCommandBound{3'000};
    static constexpr const char* kConfirmationLine = "OK  Register bridge";

    BridgeReachabilityProbe(Paths paths, QString installRoot, CommandRunning& runner,
                            std::function<bool(std::chrono::milliseconds)> pingBridge);

    bool probe(std::chrono::milliseconds pingTimeout);

    // The first installed `kestrow` that exists: ~/.local/bin, /usr/local/bin, then the install
    // tree's own copy.
    std::optional<QString> installedCLIPath() const;
    bool bridgeConfirmedByCLI(std::chrono::milliseconds bound);

    static bool outputConfirmsRegistration(const QByteArray& output);

private:
    Paths m_paths;
    QString m_installRoot;
    CommandRunning& m_runner;
    std::function<bool(std::chrono::milliseconds)> m_pingBridge;
};

} // namespace kestrow

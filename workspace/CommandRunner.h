#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace kestrow {

// The result of running a program to its end (or to its bound).
struct CommandResult {
    bool launched = false; // false: the program could not be started
    bool timedOut = false; // killed at the bound
    int exitCode = -1;     // meaningful when launched, not timed out and not crashed
    bool crashed = false;
    QByteArray output; // standard output and standard error together, capped

    bool succeeded() const { return launched && !timedOut && !crashed && exitCode == 0; }
};

// Runs a program with an argument vector (never a shell string). Every run is bounded: at the
// bound the program is killed and reaped. Both pipes are drained while it runs, so a chatty
// program cannot stall on a full pipe.
class CommandRunning {
public:
    virtual ~CommandRunning() = default;
    // How the two pipes come back in `output`: interleaved as written, or all of standard
    // output followed by all of standard error (so a line on one is never split by the other).
    enum class Channels { merged, stdoutThenStderr };

    // Every implementation uses the same default: interleaved output.
    virtual CommandResult run(const QString& program, const QStringList& arguments, std::chrono::milliseconds bound,
                              Channels channels = Channels::merged) = 0;
};

class SystemCommandRunner final : public CommandRunning {
public:
    // Output beyond this is read and dropped: callers look at a state word or a line, never at
    // megabytes.
    static constexpr qsizetype kOutputCap = 1 << 20;

    CommandResult run(const QString& program, const QStringList& arguments, std::chrono::milliseconds bound,
                      Channels channels = Channels::merged) override;
};

} // namespace kestrow

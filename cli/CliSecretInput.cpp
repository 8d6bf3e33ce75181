/*
 * Reads secrets and yes/no answers, either from standard input or from a terminal opened by its
 * path, so a question still reaches the user when standard input is redirected. askHidden() and
 * confirm() each open and close that terminal and share readLine(). Hiding the echo uses
 * process-wide state, the two globals and the handlers of three signals, so only one askHidden()
 * may run at a time. A secret that is returned is the caller's to wipe.
 */
#include "cli/CliSecretInput.h"

#include "cli/CliError.h"
#include "cli/CliOutput.h"
#include "cli/TerminalApprovalPrompt.h"
#include "platform/Crypto.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kestrow::CliSecretInput {

namespace {

// The longest line a prompt takes; a longer one is refused, never cut.
constexpr qsizetype kMaxLine = 64 * 1024;

// The terminal whose echo is off, for the signal handler to turn it back on.
std::atomic<int> g_hiddenTerminal{-1};
// Filled in before g_hiddenTerminal gets its descriptor, so a handler that sees 0 or more also
// finds the settings to put back.
termios g_savedSettings{};

void restoreAndReraise(int signal)
{
    const int fd = g_hiddenTerminal.load();
    if (fd >= 0)
        ::tcsetattr(fd, TCSAFLUSH, &g_savedSettings);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// One line from the terminal; none on timeout, end of input, error or an over-long line.
std::optional<QByteArray> readLine(int fd)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole line: further keys do not extend it, and the steady clock
    // ignores changes of the wall clock.
    const auto deadline = Clock::now() + kAnswerTimeout;
    QByteArray line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd descriptor{fd, POLLIN, 0};
        // The cap of one minute keeps the count within int whatever kAnswerTimeout is; a wait that
        // runs out goes back to the deadline check.
        const int ready = ::poll(&descriptor, 1, int(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        // Enter alone gives an empty array, which a caller can tell from none.
        if (c == '\n' || c == '\r')
            return line;
        // A line end is handled above, so 65536 bytes and then Enter are accepted, while a 65537th
        // byte gives none.
        if (line.size() >= kMaxLine)
            break;
        line.append(c);
    }
    crypto::secureWipe(line);
    return std::nullopt;
}

int openTerminal(const QString& terminalPath)
{
    const QByteArray path = QFile::encodeName(terminalPath);
    return ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

} // namespace

// Redirected input that is empty gives an empty array, not none.
std::optional<QByteArray> readStandardInput()
{
    if (::isatty(STDIN_FILENO))
        return std::nullopt;
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            crypto::secureWipe(bytes);
            throw CliError(CliErrorCode::failed, QStringLiteral("Standard input could not be read"));
        }
        if (n == 0)
            break;
        bytes.append(buffer, n);
        // Checked after each chunk: exactly 1048576 bytes pass, and the array outgrows the limit
        // by at most one buffer.
        if (bytes.size() > kMaxStandardInput) {
            crypto::secureWipe(bytes);
            throw CliError(CliErrorCode::failed, QStringLiteral("Standard input holds more than 1 MiB"));
        }
    }
    crypto::secureWipe(buffer, sizeof buffer);
    return bytes;
}

std::optional<QByteArray> askHidden(const QString& prompt, const QString& terminalPath)
{
    const int fd = openTerminal(terminalPath);
    if (fd < 0)
        return std::nullopt;
    termios settings{};
    // When the path opens but is no terminal, the question is still asked; only the echo handling
    // is skipped.
    const bool isTerminal = ::tcgetattr(fd, &settings) == 0;
    if (isTerminal) {
        g_savedSettings = settings;
        g_hiddenTerminal.store(fd);
    }
    // The handlers are in place before the echo goes off and stay until it is back, so a signal in
    // between still restores the terminal.
    struct sigaction restore {};
    restore.sa_handler = restoreAndReraise;
    struct sigaction previousInt {
    }, previousTerm{}, previousHup{};
    ::sigaction(SIGINT, &restore, &previousInt);
    ::sigaction(SIGTERM, &restore, &previousTerm);
    ::sigaction(SIGHUP, &restore, &previousHup);
    if (isTerminal) {
        termios hidden = settings;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        // Enter is still echoed, which moves the cursor off the prompt line; when no line was
        // read, the newline is written further down instead.
        hidden.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &hidden);
    }
    std::optional<QByteArray> line;
    if (CliOutput::writeAll(fd, prompt.toUtf8()))
        line = readLine(fd);
    if (isTerminal) {
        ::tcsetattr(fd, TCSAFLUSH, &settings);
        g_hiddenTerminal.store(-1);
    }
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGHUP, &previousHup, nullptr);
    if (!line)
        CliOutput::writeAll(fd, QByteArrayLiteral("\n"));
    ::close(fd);
    return line;
}

std::optional<bool> confirm(const QString& question, const QString& terminalPath)
{
    const int fd = openTerminal(terminalPath);
    if (fd < 0)
        return std::nullopt;
    // Keys typed before the question appeared must not answer it.
    ::tcflush(fd, TCIFLUSH);
    bool confirmed = false;
    if (CliOutput::writeAll(fd, question.toUtf8())) {
        const std::optional<QByteArray> line = readLine(fd);
        // A timeout, end of input or over-long line counts as no; none is kept for a terminal that
        // cannot be opened.
        confirmed = line && TerminalApprovalPrompt::approves(*line);
    }
    ::close(fd);
    return confirmed;
}

} // namespace kestrow::CliSecretInput

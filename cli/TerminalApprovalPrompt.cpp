/*
 * Puts a yes/no question to a terminal and hands the answer to a callback. requestApproval()
 * composes the text, ask() writes it and reads one line within the time limit, and approves()
 * judges that line. The answer starts as false and turns true only through approves(), so a failed
 * open or write, a timeout or an exception declines. The calling thread is blocked meanwhile.
 */
#include "cli/TerminalApprovalPrompt.h"

#include "cli/CliOutput.h"
#include "cli/ShellText.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace kestrow {

namespace {

// Host texts are cut to this many characters before they are shown, so a hostile label cannot
// scroll the question off the screen.
constexpr qsizetype kMaxShownText = 200;
// The longest answer line read; the rest of a longer line is ignored and declines.
constexpr std::size_t kMaxAnswer = 64;

QString shown(const QString& text)
{
    // Escaping comes before the cut because it lengthens the text: one ESC becomes the four
    // characters \x1b. A result of 201 characters is shown as 197 and three dots.
    QString safe = ShellText::displayText(text);
    if (safe.size() > kMaxShownText)
        safe = safe.first(kMaxShownText - 3) + QStringLiteral("...");
    return safe;
}

// One line from the terminal, or none on timeout, end of input or error.
std::optional<QByteArray> readLine(int fd, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so neither a keystroke nor an interrupted poll() restarts the
    // wait.
    const auto deadline = Clock::now() + timeout;
    QByteArray line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd descriptor{fd, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char c = 0;
        // Reading single bytes leaves whatever follows the line end unread.
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return std::nullopt;
        if (c == '\n' || c == '\r')
            return line;
        // The 65th byte replaces the line with 0x01, and later ones are appended to that. Even
        // "\x01yes" is refused, since trimmed() does not strip 0x01.
        if (std::size_t(line.size()) < kMaxAnswer)
            line.append(c);
        else
            line = QByteArray("\x01"); // too long: can never approve
    }
}

} // namespace

TerminalApprovalPrompt::TerminalApprovalPrompt(QString terminalPath, std::chrono::milliseconds answerTimeout)
    : m_terminalPath(std::move(terminalPath)), m_answerTimeout(answerTimeout)
{}

QString TerminalApprovalPrompt::questionText(const QString& prompt, const QString& command,
                                             const std::optional<QString>& itemLabel,
                                             const std::optional<QString>& field)
{
    QString text = QStringLiteral("kestrow: ") + shown(prompt) + QLatin1Char('\n');
    text += QStringLiteral("  request: ") + shown(command) + QLatin1Char('\n');
    if (itemLabel)
        text += QStringLiteral("  item:    ") + shown(*itemLabel) + QLatin1Char('\n');
    if (field)
        text += QStringLiteral("  field:   ") + shown(*field) + QLatin1Char('\n');
    return text + QStringLiteral("Approve? [y/N] ");
}

bool TerminalApprovalPrompt::approves(const QByteArray& line)
{
    // An empty line matches neither word, which makes No the default.
    const QByteArray answer = line.trimmed().toLower();
    return answer == "y" || answer == "yes";
}

bool TerminalApprovalPrompt::ask(const QString& question) const
{
    const QByteArray path = QFile::encodeName(m_terminalPath);
    // One descriptor carries both question and answer. O_NOCTTY keeps the open from making this
    // the controlling terminal, and O_CLOEXEC keeps it out of programs started meanwhile.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Keys typed before the question appeared must not answer it.
    ::tcflush(fd, TCIFLUSH);
    bool approved = false;
    // No answer is read unless the question was written in full.
    if (CliOutput::writeAll(fd, question.toUtf8())) {
        const auto line = readLine(fd, m_answerTimeout);
        approved = line && approves(*line);
        // The cursor still stands after the question, hence the leading newline. A typed refusal
        // gets no message.
        if (!line)
            CliOutput::writeAll(fd, QByteArrayLiteral("\nkestrow: no answer; declined\n"));
    }
    ::close(fd);
    return approved;
}

void TerminalApprovalPrompt::requestApproval(const QString& prompt, const QString& command,
                                             const std::optional<QString>& itemLabel,
                                             const std::optional<QString>& field, std::function<void(bool)> reply)
{
    bool approved = false;
    try {
        approved = ask(questionText(prompt, command, itemLabel, field));
    } catch (...) {
        approved = false;
    }
    // Called outside the try, so an exception thrown by reply itself cannot lead to a second call.
    reply(approved);
}

} // namespace kestrow

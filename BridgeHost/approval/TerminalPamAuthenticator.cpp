/*
 * Asks for the user's password on the caller's terminal and turns the answer into an approval
 * result. authenticate opens and checks the device, then keeps one Prompt per request id. A Prompt
 * runs password checks one after another, showing the check's questions and handing typed lines
 * back, driven by the check's signals and a socket notifier. Its endings go through finish, which
 * restores and closes the terminal before the completion runs; that completion first takes the
 * entry out of the map.
 */
#include "BridgeHost/approval/TerminalPamAuthenticator.h"

#include "platform/Crypto.h"
#include "platform/Log.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("bridgehost.terminal-approval", QStringLiteral("Approval"));
    return logger;
}

constexpr qsizetype kMaxShownText = 200;

// clear alone would let go of the bytes without overwriting what the user typed.
void wipe(QByteArray& bytes)
{
    crypto::secureWipe(bytes);
    bytes.clear();
}

} // namespace

// One question on one terminal, from the first line written to the terminal's settings put back.
class TerminalPamAuthenticator::Prompt final : public std::enable_shared_from_this<Prompt> {
public:
    // Takes ownership of fd, which release closes. The settings are saved here, before echo is
    // ever changed; if that fails, setEcho and release leave the settings alone.
    Prompt(int fd, CheckFactory makeCheck, Completion completion)
        : m_fd(fd), m_makeCheck(std::move(makeCheck)), m_completion(std::move(completion))
    {
        m_hasSaved = ::tcgetattr(m_fd, &m_saved) == 0;
    }

    // Puts the terminal back even if the prompt never finished, but does not call the completion.
    ~Prompt() { release(); }

    void start(const QString& prompt, const QString& allowing)
    {
        // Keys typed before the question appeared must not answer it.
        ::tcflush(m_fd, TCIFLUSH);
        m_prompt = prompt;
        m_allowing = allowing;
        startAttempt();
    }

    // The caller must hold a shared_ptr, since the completion removes the map's reference. If the
    // check reports its end inside cancel, the finish below does nothing.
    void cancel()
    {
        if (m_check)
            m_check->cancel();
        finish(BiometricAuthenticationResult::cancelled);
    }

private:
    void startAttempt()
    {
        ++m_attempts;
        m_check = m_makeCheck();
        // Only the first attempt explains the request; later ones follow the "try again" line.
        if (m_attempts == 1)
            write((QStringLiteral("kestrow: ") + shownText(m_prompt) + QLatin1Char('\n') +
                   shownText(PamAuthentication::passwordInstruction(m_check->user(), m_allowing)) + QLatin1Char('\n'))
                      .toUtf8());
        // A strong pointer would make a circle: the prompt owns the check, and the check's
        // connections would own the prompt.
        const std::weak_ptr<Prompt> weak = weak_from_this();
        PamAuthentication* check = m_check.get();
        QObject::connect(check, &PamAuthentication::promptRequested, check, [weak](const QString& text, bool echo) {
            if (const auto self = weak.lock())
                self->ask(text, echo);
        });
        QObject::connect(check, &PamAuthentication::messageReceived, check, [weak](const QString& text, bool) {
            if (const auto self = weak.lock())
                self->write((shownText(text) + QLatin1Char('\n')).toUtf8());
        });
        QObject::connect(check, &PamAuthentication::finished, check, [weak](PamAuthentication::Result result) {
            if (const auto self = weak.lock())
                self->attemptFinished(result);
        });
        // Started last, so that no signal is sent before it is connected.
        check->start();
    }

    void ask(const QString& text, bool echo)
    {
        if (m_done)
            return;
        // Echo changes before the question is shown, so an answer typed on seeing it already has
        // the right setting.
        setEcho(echo);
        m_echoOff = !echo;
        write(shownText(text).toUtf8());
        wipe(m_line);
        if (!m_reader) {
            m_reader = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
            const std::weak_ptr<Prompt> weak = weak_from_this();
            QObject::connect(m_reader.get(), &QSocketNotifier::activated, m_reader.get(), [weak] {
                if (const auto self = weak.lock())
                    self->readable();
            });
        }
        // Reading is on only between a question and its answer; one notifier serves all attempts.
        m_reader->setEnabled(true);
    }

    void readable()
    {
        char buffer[256];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        // The descriptor is non-blocking, so a wake-up without data ends here and the notifier
        // fires again later.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        // The end-of-file key on an empty line also reads as 0 bytes, so it cancels the prompt.
        if (n <= 0) {
            // The terminal went away (its other side closed): nobody is left to answer.
            crypto::secureWipe(buffer, sizeof buffer);
            cancel();
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n' || c == '\r') {
                // Wiped before answer, which may end the whole prompt. Bytes after the line end in
                // the same read are dropped.
                crypto::secureWipe(buffer, sizeof buffer);
                answer();
                return;
            }
            // Bytes over the limit are dropped but the line end is still awaited, so an overlong
            // answer is cut short.
            if (m_line.size() < kMaxAnswerBytes)
                m_line.append(c);
        }
        crypto::secureWipe(buffer, sizeof buffer);
    }

    void answer()
    {
        m_reader->setEnabled(false);
        setEcho(true);
        // With echo off the user's Return did not show either.
        if (m_echoOff)
            write(QByteArrayLiteral("\n"));
        QString text = QString::fromUtf8(m_line);
        wipe(m_line);
        if (m_check)
            m_check->respond(text);
        text.fill(QChar(u'\0'));
    }

    // Only a failed check leads to another attempt. The old check is released first, so
    // startAttempt can store a new one while the old one's signal is still running.
    void attemptFinished(PamAuthentication::Result result)
    {
        if (m_done)
            return;
        // The finished check is inside its own signal: let it go later.
        if (m_check)
            m_check.release()->deleteLater();
        switch (result) {
        case PamAuthentication::Result::success:
            finish(BiometricAuthenticationResult::approved);
            return;
        case PamAuthentication::Result::cancelled:
            finish(BiometricAuthenticationResult::cancelled);
            return;
        case PamAuthentication::Result::unavailable:
            finish(BiometricAuthenticationResult::unavailable);
            return;
        case PamAuthentication::Result::failed:
            // Attempts count from 1: with a limit of 3, for example, failures 1 and 2 ask again
            // and failure 3 ends the prompt.
            if (m_attempts >= kMaxAttempts) {
                write(QByteArrayLiteral("kestrow: not approved\n"));
                finish(BiometricAuthenticationResult::failed);
                return;
            }
            write(QByteArrayLiteral("Sorry, try again.\n"));
            startAttempt();
            return;
        }
    }

    void setEcho(bool echo)
    {
        if (!m_hasSaved)
            return;
        // Starts from the saved settings each time, so turning echo back on restores what the
        // terminal had instead of forcing echo.
        termios settings = m_saved;
        if (!echo)
            settings.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK | ECHONL));
        ::tcsetattr(m_fd, TCSANOW, &settings);
    }

    void write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        // Continues after a partial write. The descriptor test matters for a check's message that
        // arrives after release has set it to -1.
        while (m_fd >= 0 && done < bytes.size()) {
            const ssize_t n = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return; // a terminal that takes no more output cannot hold up the approval
            done += n;
        }
    }

    void finish(BiometricAuthenticationResult result)
    {
        if (std::exchange(m_done, true))
            return;
        release();
        if (auto completion = std::exchange(m_completion, nullptr))
            completion(result);
    }

    // Runs again from the destructor after finish, so each step leaves a null pointer, an empty
    // line or -1 behind.
    void release()
    {
        m_reader.reset();
        if (m_check)
            m_check.release()->deleteLater();
        wipe(m_line);
        if (m_fd >= 0) {
            if (m_hasSaved)
                ::tcsetattr(m_fd, TCSANOW, &m_saved);
            ::close(m_fd);
            m_fd = -1;
        }
    }

    int m_fd;
    CheckFactory m_makeCheck;
    QString m_prompt;
    QString m_allowing;
    Completion m_completion;
    termios m_saved{};
    bool m_hasSaved = false;
    bool m_echoOff = false;
    std::unique_ptr<QSocketNotifier> m_reader;
    std::unique_ptr<PamAuthentication> m_check;
    QByteArray m_line;
    int m_attempts = 0;
    bool m_done = false;
};

TerminalPamAuthenticator::TerminalPamAuthenticator(CheckFactory makeCheck)
    : m_makeCheck(makeCheck ? std::move(makeCheck) : systemCheck())
{}

TerminalPamAuthenticator::~TerminalPamAuthenticator()
{
    // The map is emptied first, because each cancelled prompt's completion removes its id from
    // m_prompts, which would disturb a loop over the map itself.
    const auto prompts = std::exchange(m_prompts, {});
    for (const auto& prompt : prompts)
        prompt->cancel();
}

TerminalPamAuthenticator::CheckFactory TerminalPamAuthenticator::systemCheck()
{
    return [] {
        return std::make_unique<PamAuthentication>(PamAuthentication::serviceName(), PamAuthentication::currentUser());
    };
}

// Returns a descriptor the caller must close, or -1.
int TerminalPamAuthenticator::openTerminal(const QString& path)
{
    if (!path.startsWith(QStringLiteral("/dev/")))
        return -1;
    const QByteArray name = QFile::encodeName(path);
    // The flags keep the terminal from becoming this process's controlling one, keep reads from
    // blocking, keep child programs from inheriting it, and refuse a symbolic link as the last
    // path part.
    const int fd = ::open(name.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    // The facts come from the open descriptor, not the path, so they describe the very device that
    // was opened. /dev/null, for example, is a character device but fails isatty.
    struct stat facts {};
    if (::fstat(fd, &facts) != 0 || !S_ISCHR(facts.st_mode) || facts.st_uid != ::getuid() || ::isatty(fd) != 1) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// An escape character is shown as \x1b and a newline as \x0a, so text from outside can neither
// steer the terminal nor start a new line.
QString TerminalPamAuthenticator::shownText(const QString& text)
{
    QString shown;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            shown += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            shown += c;
        if (shown.size() > kMaxShownText + 8)
            break;
    }
    // 200 characters pass unchanged; 201 become 197 plus three dots, 200 again. The early break
    // above only saves work on long text.
    if (shown.size() > kMaxShownText)
        return shown.first(kMaxShownText - 3) + QStringLiteral("...");
    return shown;
}

void TerminalPamAuthenticator::authenticate(const QString& terminal, const QString& prompt, const QString& allowing,
                                            const QUuid& requestID, Completion completion)
{
    // A second prompt for the same request replaces the first, which ends as cancelled.
    cancelAuthentication(requestID);
    const int fd = openTerminal(terminal);
    if (fd < 0) {
        log().warning(QStringLiteral("The caller's terminal %1 cannot be used for the approval").arg(terminal));
        completion(BiometricAuthenticationResult::unavailable);
        return;
    }
    auto entry = std::make_shared<Prompt>(
        fd, m_makeCheck, [this, requestID, completion = std::move(completion)](BiometricAuthenticationResult result) {
            // Removed before the completion runs, so a completion that asks again under the same
            // id does not lose its new entry.
            m_prompts.remove(requestID);
            completion(result);
        });
    // Stored before start, which may finish at once; stored afterwards, an ended prompt would stay
    // in the map.
    m_prompts.insert(requestID, entry);
    entry->start(prompt, allowing);
}

void TerminalPamAuthenticator::cancelAuthentication(const QUuid& requestID)
{
    // take leaves this as the reference that keeps the prompt alive during cancel; an unknown id
    // gives null and nothing happens.
    if (const std::shared_ptr<Prompt> prompt = m_prompts.take(requestID))
        prompt->cancel();
}

} // namespace kestrow

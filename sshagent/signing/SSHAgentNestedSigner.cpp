#include "sshagent/signing/SSHAgentNestedSigner.h"

#include "sshagent/socket/SSHAgentSocketIO.h"

#include "core/SSHAgentResponse.h"
#include "core/SSHAgentWireReader.h"

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Log.h"

#include <QDir>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrow {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPollInterval{20};
// How long the first look for a helper's socket waits; each later one waits twice as long, up to
// kPollInterval, so a helper ready within a millisecond or two is seen then.
constexpr milliseconds kFirstPollInterval{1};
constexpr std::uint8_t kSignRequest = 13;

const Logger& log()
{
    static const Logger logger("ssh-agent", QStringLiteral("SSHAgent"));
    return logger;
}

// The call's private directory, removed with everything in it when the call ends.
class PrivateDirectory final {
public:
    explicit PrivateDirectory(const QString& parent)
    {
        try {
            files::ensurePrivateDirectory(parent);
        } catch (const FileError&) {
            return;
        }
        QByteArray pattern = (parent + QStringLiteral("/kestrow-ssh-XXXXXX")).toLocal8Bit();
        if (::mkdtemp(pattern.data()))
            m_path = QString::fromLocal8Bit(pattern);
    }
    ~PrivateDirectory()
    {
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QString file(const char* name) const { return m_path + u'/' + QLatin1String(name); }

private:
    QString m_path;
};

// One helper process, in a session and process group of its own. It dies with the thread that
// started it (PR_SET_PDEATHSIG), and the owner always reaps it: a normal exit is waited for,
// anything else is stopped and then reaped, and whatever it started in its group goes with it.
class ChildProcess final {
public:
    ChildProcess(const QString& program, const QStringList& arguments, const QStringList& environment,
                 int standardInput)
    {
        QList<QByteArray> argv{program.toLocal8Bit()};
        for (const QString& argument : arguments)
            argv.append(argument.toLocal8Bit());
        QList<QByteArray> envp;
        for (const QString& entry : environment)
            envp.append(entry.toLocal8Bit());
        std::vector<char*> argvPointers;
        for (QByteArray& a : argv)
            argvPointers.push_back(a.data());
        argvPointers.push_back(nullptr);
        std::vector<char*> envPointers;
        for (QByteArray& e : envp)
            envPointers.push_back(e.data());
        envPointers.push_back(nullptr);

        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (devNull < 0)
            return;
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            // A session of its own: whatever the helper starts (ssh-add's askpass) is in its
            // process group and is stopped with it, and no terminal of ours is there to prompt on.
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::dup2(standardInput >= 0 ? standardInput : devNull, STDIN_FILENO);
            // The helpers' output is discarded: nothing they print is needed, and a pipe nobody
            // reads could fill and stall them.
            ::dup2(devNull, STDOUT_FILENO);
            ::dup2(devNull, STDERR_FILENO);
            ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
            ::_exit(127);
        }
        ::close(devNull);
        if (pid > 0)
            m_pid = pid;
    }
    ~ChildProcess() { stop(milliseconds{1000}); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool isRunning() const { return m_pid > 0 && !m_status; }
    bool started() const { return m_pid > 0; }

    // The wait status once the process has ended within the time-out. What it left running in
    // its group is killed before it is reaped: until then its id still names the group, so the
    // signal cannot reach a stranger that was given the same number.
    std::optional<int> waitForExit(milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        // Readable once the process has ended, so the wait wakes then instead of at the next
        // look; where the kernel has none, the process is looked at every few milliseconds.
        const int ended = isRunning() ? int(::syscall(SYS_pidfd_open, m_pid, 0)) : -1;
        const SSHAgentSocketIO::FileDescriptor endedGuard(ended);
        while (isRunning()) {
            siginfo_t info{};
            const int seen = ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (seen == 0 && info.si_pid == m_pid) {
                reap();
                break;
            }
            if (seen < 0 && errno != EINTR) {
                m_status = -1;
                break;
            }
            const auto now = Clock::now();
            if (now >= deadline)
                return std::nullopt;
            if (ended >= 0) {
                const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
                pollfd pfd{ended, POLLIN, 0};
                ::poll(&pfd, 1, int(std::max<milliseconds::rep>(1, left.count())));
            } else {
                std::this_thread::sleep_for(milliseconds{5});
            }
        }
        return m_status;
    }

    // SIGTERM to the group, a grace period, then SIGKILL; reaped in every case.
    void stop(milliseconds grace)
    {
        if (!isRunning())
            return;
        // The process itself too: it may not have made its group yet.
        ::kill(-m_pid, SIGTERM);
        ::kill(m_pid, SIGTERM);
        if (waitForExit(grace))
            return;
        reap();
    }

private:
    // Kills the group and the process (a no-op once it has ended), then reaps it.
    void reap()
    {
        ::kill(-m_pid, SIGKILL);
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        m_status = status;
    }

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Hands the passphrase to the askpass script through the named pipe: the first reader gets it,
// any later reader (ssh-add asking again after a wrong passphrase) gets an empty answer so it
// gives up at once instead of waiting for its time-out.
class PassphraseWriter final {
public:
    PassphraseWriter(QString fifoPath, QByteArray passphrase, milliseconds timeout)
        : m_path(fifoPath.toLocal8Bit()), m_thread([this, secret = std::move(passphrase), timeout]() mutable {
              run(secret, timeout);
              crypto::secureWipe(secret);
          })
    {}
    ~PassphraseWriter()
    {
        // A script still blocked on the pipe is not waited for here: it is in ssh-add's process
        // group, which is killed when ssh-add ends or is stopped, before this writer goes.
        m_stop = true;
        m_thread.join();
    }
    PassphraseWriter(const PassphraseWriter&) = delete;
    PassphraseWriter& operator=(const PassphraseWriter&) = delete;

private:
    void run(const QByteArray& secret, milliseconds timeout)
    {
        const QByteArray& nativePath = m_path;
        const auto deadline = Clock::now() + timeout;
        bool written = false;
        while (!m_stop && Clock::now() < deadline) {
            const int fd = ::open(nativePath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(kPollInterval);
                continue;
            }
            if (!written) {
                qsizetype offset = 0;
                while (offset < secret.size()) {
                    const ssize_t n = ::write(fd, secret.constData() + offset, size_t(secret.size() - offset));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n < 0 && errno == EAGAIN) {
                        std::this_thread::sleep_for(milliseconds{1});
                        continue;
                    }
                    if (n < 1)
                        break;
                    offset += n;
                }
                written = true;
            }
            ::close(fd);
            std::this_thread::sleep_for(kPollInterval);
        }
    }

    QByteArray m_path;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Writes the key into ssh-add's standard input and closes it, within the deadline.
bool feedStandardInput(int fd, const QByteArray& bytes, milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (pfd.revents & (POLLERR | POLLHUP)))
            return false;
        const ssize_t n = ::write(fd, bytes.constData() + offset, size_t(bytes.size() - offset));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 1)
            return false;
        offset += n;
    }
    return true;
}

QStringList helperEnvironment(const QStringList& base, const QString& socketPath)
{
    QStringList environment;
    bool hasDisplay = false;
    for (const QString& entry : base) {
        const QString name = entry.section(u'=', 0, 0);
        if (name == u"SSH_AUTH_SOCK" || name == u"SSH_ASKPASS" || name == u"SSH_ASKPASS_REQUIRE" ||
            name == u"SSH_AGENT_PID")
            continue;
        hasDisplay = hasDisplay || name == u"DISPLAY";
        environment.append(entry);
    }
    environment.append(QStringLiteral("SSH_AUTH_SOCK=") + socketPath);
    if (!hasDisplay)
        environment.append(QStringLiteral("DISPLAY=:0"));
    return environment;
}

bool connectsWithin(const QString& socketPath, milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    milliseconds interval = kFirstPollInterval;
    while (Clock::now() < deadline) {
        const int fd = SSHAgentSocketIO::connectUnix(socketPath);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(interval);
        interval = std::min(interval * 2, kPollInterval);
    }
    return false;
}

// One conversation with the nested agent: the session binds, then the sign request.
std::optional<QByteArray> forward(const QString& socketPath, const QByteArray& keyBlob, const QByteArray& data,
                                  std::uint32_t flags, const QList<QByteArray>& sessionBinds, milliseconds timeout)
{
    const int fd = SSHAgentSocketIO::connectUnix(socketPath);
    if (fd < 0)
        return std::nullopt;
    SSHAgentSocketIO::FileDescriptor socket(fd);
    const auto deadline = Clock::now() + timeout;
    for (const QByteArray& bind : sessionBinds) {
        const std::optional<QByteArray> reply =
            SSHAgentSocketIO::exchange(fd, bind, SSHAgentNestedSigner::kMaxNestedReplyLength, deadline);
        if (!reply || reply->front() != char(SSHAgentResponse::kSuccess)) {
            log().warning(QStringLiteral("sign failed: nested agent rejected session-bind"));
            return std::nullopt;
        }
    }
    QByteArray body;
    body.append(char(kSignRequest));
    appendSSHString(body, keyBlob);
    appendSSHString(body, data);
    appendSSHUInt32(body, flags);
    QByteArray frame;
    appendSSHUInt32(frame, std::uint32_t(body.size()));
    frame += body;
    const std::optional<QByteArray> reply =
        SSHAgentSocketIO::exchange(fd, frame, SSHAgentNestedSigner::kMaxNestedReplyLength, deadline);
    if (!reply) {
        log().warning(QStringLiteral("sign failed: nested agent sign request returned no payload"));
        return std::nullopt;
    }
    if (reply->front() != char(SSHAgentResponse::kSignResponse)) {
        log().warning(
            QStringLiteral("sign failed: nested agent sign response type %1").arg(std::uint8_t(reply->front())));
        return std::nullopt;
    }
    SSHAgentWireReader reader(QByteArrayView(*reply).sliced(1));
    return reader.readString();
}

} // namespace

SSHAgentNestedSigner::SSHAgentNestedSigner(SSHAgentNestedSignerOptions options) : m_options(std::move(options)) {}

QString SSHAgentNestedSigner::shellQuoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + escaped + u'\'';
}

QByteArray SSHAgentNestedSigner::askpassScript(const QString& fifoPath)
{
    return (QStringLiteral("#!/bin/sh\nIFS= read -r passphrase < ") + shellQuoted(fifoPath) +
            QStringLiteral("\nprintf '%s' \"$passphrase\"\n"))
        .toUtf8();
}

std::optional<QByteArray> SSHAgentNestedSigner::sign(const QByteArray& privateKey,
                                                     const std::optional<QString>& passphrase,
                                                     const QByteArray& keyBlob, const QByteArray& data,
                                                     std::uint32_t flags, const QList<QByteArray>& sessionBinds) const
{
    PrivateDirectory directory(m_options.runtimeDirectory);
    if (!directory.isValid()) {
        log().warning(QStringLiteral("sign failed: temp directory create failed"));
        return std::nullopt;
    }
    const QString socketPath = directory.file("agent.sock");
    if (!SSHAgentSocketIO::fitsSocketAddress(socketPath)) {
        log().warning(QStringLiteral("sign failed: nested agent socket path too long"));
        return std::nullopt;
    }
    ChildProcess agent(m_options.sshAgentProgram, {QStringLiteral("-D"), QStringLiteral("-a"), socketPath},
                       helperEnvironment(m_options.environment, socketPath), -1);
    if (!agent.started()) {
        log().warning(QStringLiteral("sign failed: nested ssh-agent launch failed"));
        return std::nullopt;
    }
    if (!connectsWithin(socketPath, m_options.socketTimeout)) {
        log().warning(QStringLiteral("sign failed: nested ssh-agent socket timeout"));
        agent.stop(m_options.stopGrace);
        return std::nullopt;
    }

    QStringList environment = helperEnvironment(m_options.environment, socketPath);
    std::optional<PassphraseWriter> writer;
    if (passphrase && !passphrase->isEmpty()) {
        const QString fifoPath = directory.file("askpass.fifo");
        const QString scriptPath = directory.file("askpass.sh");
        bool ready = ::mkfifo(fifoPath.toLocal8Bit().constData(), 0600) == 0;
        if (ready) {
            writer.emplace(fifoPath, passphrase->toUtf8(), m_options.sshAddTimeout);
            try {
                files::writeFileAtomically(scriptPath, askpassScript(fifoPath), 0700);
            } catch (const FileError&) {
                ready = false;
            }
        }
        if (!ready) {
            log().warning(QStringLiteral("sign failed: askpass helper create failed"));
            return std::nullopt;
        }
        environment.append(QStringLiteral("SSH_ASKPASS=") + scriptPath);
        environment.append(QStringLiteral("SSH_ASKPASS_REQUIRE=force"));
    } else {
        // Without a passphrase of ours no askpass program may run: an inherited one would put a
        // prompt of its own in front of the user.
        environment.append(QStringLiteral("SSH_ASKPASS_REQUIRE=never"));
    }

    int keyPipe[2];
    if (::pipe2(keyPipe, O_CLOEXEC) != 0) {
        log().warning(QStringLiteral("sign failed: ssh-add launch failed"));
        return std::nullopt;
    }
    SSHAgentSocketIO::FileDescriptor keyReadEnd(keyPipe[0]);
    SSHAgentSocketIO::FileDescriptor keyWriteEnd(keyPipe[1]);
    ChildProcess add(m_options.sshAddProgram, {QStringLiteral("-q"), QStringLiteral("-")}, environment, keyPipe[0]);
    keyReadEnd.reset();
    if (!add.started()) {
        log().warning(QStringLiteral("sign failed: ssh-add launch failed"));
        return std::nullopt;
    }
    ::fcntl(keyWriteEnd.get(), F_SETFL, O_NONBLOCK);
    // A helper that stops reading is caught by the time-out below, so the result is not needed.
    (void)feedStandardInput(keyWriteEnd.get(), privateKey, m_options.sshAddTimeout);
    keyWriteEnd.reset();

    const std::optional<int> status = add.waitForExit(m_options.sshAddTimeout);
    if (!status) {
        log().warning(QStringLiteral("sign failed: ssh-add timeout"));
        add.stop(m_options.stopGrace);
        agent.stop(m_options.stopGrace);
        return std::nullopt;
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        const int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
        log().warning(QStringLiteral("sign failed: ssh-add exited %1").arg(code));
        agent.stop(m_options.stopGrace);
        return std::nullopt;
    }
    writer.reset();

    std::optional<QByteArray> signature =
        forward(socketPath, keyBlob, data, flags, sessionBinds, m_options.conversationTimeout);
    agent.stop(m_options.stopGrace);
    return signature;
}

} // namespace kestrow

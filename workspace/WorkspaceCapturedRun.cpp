/*
 * Runs the command line tool once as a child process and hands its captured output, or the error,
 * to a completion. Each run is an object parented to the receiver: it starts the child with both
 * streams going to private files, waits on the child's pidfd through the event loop, and reads the
 * files once the child has been reaped. A timer bounds the run by signalling the process group.
 * Success, failure, timeout and a failed start all end in one function that removes the files,
 * schedules the object's deletion and calls the completion.
 */
#include "workspace/WorkspaceCapturedRun.h"

#include "workspace/internal/WorkspaceChildProcess.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

constexpr int kStopGraceMilliseconds = 2000;

// One output file of a run: created exclusively, 0600, never through a link, removed with the run.
struct OutputFile {
    QString path;
    int fd = -1;

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { remove(); }

    void create(const QString& filePath)
    {
        fd = ::open(QFile::encodeName(filePath).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw WorkspaceCommandRunnerError::launchFailed(errno);
        // The path is recorded only after the exclusive open succeeded, so remove() never unlinks
        // a file that was already there.
        path = filePath;
    }

    QString text() const
    {
        QByteArray bytes;
        char buffer[16384];
        for (off_t offset = 0;;) {
            // The child writes through the same open file, which leaves the shared offset at the
            // end. Reading at an explicit offset starts from byte 0 regardless.
            const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            bytes.append(buffer, n);
            offset += n;
        }
        return QStringDecoder(QStringDecoder::Utf8).decode(bytes);
    }

    void remove()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!path.isEmpty())
            ::unlink(QFile::encodeName(path).constData());
        path.clear();
    }
};

// The runtime directory, made 0700 when missing; refused when it is not a directory of ours
// that only we can enter.
void requirePrivateDirectory(const QString& directory)
{
    const QByteArray name = QFile::encodeName(directory);
    if (directory.isEmpty())
        throw WorkspaceCommandRunnerError::launchFailed(ENOENT);
    // An existing directory is accepted at this point and judged by the checks below. Only the
    // last path component is created, so a missing parent fails with ENOENT.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        throw WorkspaceCommandRunnerError::launchFailed(errno);
    struct stat info {};
    // lstat does not follow a link, so a symbolic link in place of the directory fails the S_ISDIR
    // test.
    if (::lstat(name.constData(), &info) != 0)
        throw WorkspaceCommandRunnerError::launchFailed(errno);
    // The mask rejects permission bits for group or others: 0700 & 077 is 0 and passes, 0750 & 077
    // is 050 and fails.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        throw WorkspaceCommandRunnerError::launchFailed(EPERM);
}

// One captured run, alive from its start to its completion; a child of the receiver, so a
// receiver that goes ends the run with it.
class CapturedRun final : public QObject {
public:
    CapturedRun(QObject* receiver, WorkspaceCapturedCompletion completion)
        : QObject(receiver), m_completion(std::move(completion))
    {}

    ~CapturedRun() override
    {
        // Reached with a live child when the receiver is destroyed mid-run. The child is ended
        // here, before the member destructors remove its output files.
        if (m_child.pid > 0 && !m_finished)
            internal::killAndReap(m_child.pid);
        if (m_child.pidfd >= 0)
            ::close(m_child.pidfd);
    }

    void start(const WorkspaceCommandContext& context, const QString& rootPath, const QStringList& arguments,
               std::chrono::milliseconds bound)
    {
        internal::ChildRequest request;
        request.program = resolveKestrowCLIURL(context);
        request.arguments = arguments;
        request.environment = workspaceCommandEnvironment(context.environment, context.homeDirectory);
        request.directory = rootPath;
        requirePrivateDirectory(context.runtimeDirectory);
        const QString stem = context.runtimeDirectory + QStringLiteral("/kestrow-workspace-") +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        m_standardOutput.create(stem + QStringLiteral(".stdout"));
        m_standardError.create(stem + QStringLiteral(".stderr"));
        request.standardOutput = m_standardOutput.fd;
        request.standardError = m_standardError.fd;
        m_child = internal::startChild(request);
        m_bound = bound;
        auto* exitNotifier = new QSocketNotifier(m_child.pidfd, QSocketNotifier::Read, this);
        connect(exitNotifier, &QSocketNotifier::activated, this, [this, exitNotifier] {
            if (const std::optional<int> status = internal::reapChild(m_child.pid)) {
                // A pidfd stays readable after the process exits, so the notifier would fire again
                // before deleteLater takes effect.
                exitNotifier->setEnabled(false);
                finish(*status);
            }
        });
        QTimer::singleShot(bound, this, [this] {
            // Once the child is reaped its pid may be reused, so no signal may be sent after
            // m_finished is set.
            if (m_finished)
                return;
            // Only marks the run. The completion still waits for the child to be reaped, and
            // finish() then reports timedOut whatever the exit status. With the default bound
            // SIGTERM goes out after 600 s and SIGKILL at 602 s.
            m_timedOut = true;
            ::kill(-m_child.pid, SIGTERM);
            QTimer::singleShot(kStopGraceMilliseconds, this, [this] {
                if (!m_finished)
                    ::kill(-m_child.pid, SIGKILL);
            });
        });
    }

    void fail(const WorkspaceCommandRunnerError& error)
    {
        // Deferred to the event loop so that a failed start also completes after the call has
        // returned.
        QTimer::singleShot(0, this, [this, error] { complete(error); });
    }

private:
    void finish(int status)
    {
        m_finished = true;
        if (m_timedOut) {
            complete(WorkspaceCommandRunnerError::timedOut(m_bound));
            return;
        }
        const QString out = m_standardOutput.text();
        if (status == 0) {
            complete(out);
            return;
        }
        QStringList parts;
        for (const QString& part : {m_standardError.text().trimmed(), out.trimmed()})
            if (!part.isEmpty())
                parts.append(part);
        complete(WorkspaceCommandRunnerError::commandFailed(parts.join(u'\n'), status));
    }

    void complete(const WorkspaceCapturedResult& result)
    {
        m_standardOutput.remove();
        m_standardError.remove();
        // The completion may destroy the receiver and with it this object, so it is moved to a
        // local and no member is touched after the call.
        const WorkspaceCapturedCompletion completion = std::move(m_completion);
        m_completion = nullptr;
        deleteLater();
        if (completion)
            completion(result);
    }

    WorkspaceCapturedCompletion m_completion;
    OutputFile m_standardOutput;
    OutputFile m_standardError;
    internal::Child m_child;
    std::chrono::milliseconds m_bound{};
    bool m_timedOut = false;
    bool m_finished = false;
};

} // namespace

void runWorkspaceCLICapturingOutput(const WorkspaceCommandContext& context, const QString& rootPath,
                                    const QStringList& arguments, QObject* receiver,
                                    WorkspaceCapturedCompletion completion, std::chrono::milliseconds bound)
{
    // Not deleted here: the run belongs to the receiver and deletes itself on completion.
    auto* run = new CapturedRun(receiver, std::move(completion));
    try {
        run->start(context, rootPath, arguments, bound);
    } catch (const WorkspaceCommandRunnerError& error) {
        run->fail(error);
    }
}

} // namespace kestrow

// The command-line tool `kestrow`: the process-facing shell around CliApplication.
#include "cli/CliAgentPreflight.h"
#include "cli/CliApplication.h"
#include "cli/CliOutput.h"
#include "cli/CliSecretInput.h"
#include "cli/TerminalApprovalPrompt.h"
#include "cli/CliBridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace kestrow;

namespace {

// Turns this process into the given program, so it returns only if that fails, with the errno.
// execvpe searches the PATH of this process, not the one in the environment passed on. SIGPIPE
// goes back to its default first, because main ignores it and an ignored signal stays ignored
// across an exec.
int replaceProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    // argv and envp hold bare pointers into the bytes owned by storage and entries, so both lists
    // have to live until the exec.
    QList<QByteArray> storage;
    storage.append(QFile::encodeName(program));
    for (const QString& argument : arguments)
        storage.append(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : storage)
        argv.push_back(word.data());
    // The exec finds the end of each array by its null pointer; envp gets one too.
    argv.push_back(nullptr);
    QList<QByteArray> entries;
    for (const QString& entry : environment.toStringList())
        entries.append(entry.toLocal8Bit());
    std::vector<char*> envp;
    for (QByteArray& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvpe(argv[0], argv.data(), envp.data());
    return errno;
}

int runProgram(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A program that reads its input gets end of file at once instead of taking what was meant for
    // the tool.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // The limits add up: 5 seconds to start, 15 to finish and 1 after the kill, about 21 at worst.
    // A failed start, a timeout and a crash all give -1, apart from any normal exit code.
    if (!process.waitForStarted(5'000) || !process.waitForFinished(15'000)) {
        process.kill();
        process.waitForFinished(1'000);
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The value goes to the clipboard program through its standard input, never its arguments.
bool copyToClipboard(const QProcessEnvironment& environment, const QByteArray& value)
{
    // With both variables set, wl-copy is tried first and xclip is the fallback. The environment
    // passed in only decides the candidates; the child inherits that of the process.
    QList<QStringList> candidates;
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        candidates.append({QStringLiteral("wl-copy")});
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty())
        candidates.append({QStringLiteral("xclip"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    for (const QStringList& command : candidates) {
        if (QStandardPaths::findExecutable(command.front()).isEmpty())
            continue;
        QProcess process;
        process.start(command.front(), command.mid(1));
        if (!process.waitForStarted(2'000))
            continue;
        process.write(value);
        // Closing gives the program its end of file; without it, a program that reads to the end
        // would wait until the timeout.
        process.closeWriteChannel();
        if (process.waitForFinished(5'000) && process.exitCode() == 0)
            return true;
    }
    return false;
}

} // namespace

// Restricts the process before it reads arguments or environment, then fills CliEnvironment with
// the real system functions and returns what CliApplication returns. With SIGPIPE ignored, writing
// to a closed pipe fails with EPIPE instead of ending the tool.
int main(int argc, char** argv)
{
    // A secret the tool holds must not end up in a core file, and no other process of the user
    // may ptrace the tool or copy its bridge connection with pidfd_getfd.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGPIPE, SIG_IGN);

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    CliEnvironment environment;
    environment.environment = QProcessEnvironment::systemEnvironment();
    // The order matters: the paths come from the environment, and the socket path below from the
    // paths.
    environment.paths = Paths::fromEnvironment(environment.environment);
    // The function itself is handed over, not its result, so the process is examined only when a
    // command asks.
    environment.facts = CliProcessFacts::current;
    environment.socketPath = CliBridge::defaultSocketPath(environment.paths);
    environment.approval = std::make_shared<TerminalApprovalPrompt>();
    environment.out = [](const QByteArray& bytes) { CliOutput::writeAll(STDOUT_FILENO, bytes); };
    environment.err = [](const QByteArray& bytes) { CliOutput::writeAll(STDERR_FILENO, bytes); };
    environment.replaceProcess = replaceProcess;
    environment.runProgram = runProgram;
    // The lambda keeps its own copy of the variables, because the structure that holds it is moved
    // away at the end of main.
    environment.copyToClipboard = [process = environment.environment](const QByteArray& value) {
        return copyToClipboard(process, value);
    };
    environment.systemHostName = QSysInfo::machineHostName();
    environment.workingDirectory = QDir::currentPath();
    // This link names the running binary, so the path does not depend on argv[0] or PATH.
    environment.toolPath = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    environment.readStandardInput = [] { return CliSecretInput::readStandardInput(); };
    environment.askHidden = [](const QString& prompt) { return CliSecretInput::askHidden(prompt); };
    environment.confirm = [](const QString& question) { return CliSecretInput::confirm(question); };
    environment.agentAncestry = [] { return CliAgentPreflight::ancestryShowsAgent(std::int32_t(::getpid())); };
    return CliApplication(std::move(environment)).run(arguments);
}

/*
 * Sets up a complete private Kestrow session in a temporary home and runs the tool against it.
 * start() brings up the bus and keyring, seeds the vault and launches the host, in that order,
 * because each step uses what an earlier one left in m_environment or on disk; then it freezes
 * that environment into the C array the benchmarks pass on. openCliSession() comes after it and
 * needs a terminal that answers the password question, so main calls relayedThroughATerminal()
 * before either. Failures travel as text, and an empty string means success.
 */
#include "RealBridgeHost.h"

#include "AuthenticatorData/VaultRepository.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"
#include "testing/InstallTree.h"
#include "testing/SocketHandover.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow::bench {

namespace {

const QString kKeyringPassword = QStringLiteral("kestrow-bench");
// Set just before the fork, so the re-executed image inherits it and knows that it is the child.
const QByteArray kTerminalMarker = "KESTROW_BENCH_ON_TERMINAL";

// A helper program run to its end with `input` on its standard input; its exit status, -1 when
// it could not start or did not end in time.
int runHelper(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
              const QByteArray& input = {}, QByteArray* output = nullptr, const QString& errors = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!errors.isEmpty())
        process.setStandardErrorFile(errors, QIODevice::Append);
    process.start(program, arguments);
    if (!process.waitForStarted(10'000))
        return -1;
    process.write(input);
    // Closing the channel gives the helper end of file. gnome-keyring-daemon and secret-tool read
    // their secret from standard input and would otherwise keep waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished(5'000);
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput();
    // A helper ended by a signal also gives -1, so 0 means a normal, successful exit and nothing
    // else.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

RealBridgeHost::RealBridgeHost()
{
    const Paths paths = Paths::forHome(m_home.path());
    m_root = m_home.path() + QStringLiteral("/opt/kestrow");
    // The environment starts empty, so helpers see only what is inserted here and nothing of the
    // user's own session.
    m_environment.insert(QStringLiteral("HOME"), paths.home());
    m_environment.insert(QStringLiteral("XDG_DATA_HOME"), paths.dataHome());
    m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), paths.configHome());
    m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.path() + QStringLiteral("/run"));
    m_environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    // The directory must exist before the bus starts. mkpath follows the umask (0755 under 022),
    // while a runtime directory has to be 0700, hence the chmod after it.
    QDir().mkpath(m_home.path() + QStringLiteral("/run"));
    ::chmod(QFile::encodeName(m_home.path() + QStringLiteral("/run")).constData(), 0700);
}

RealBridgeHost::~RealBridgeHost()
{
    // The host goes first because it was started with this bus's address. m_host is null when
    // start() failed before launching it. m_home is the first member declared and so destroyed
    // last, which removes the directory only after both processes were stopped.
    for (QProcess* process : {m_host.get(), &m_bus}) {
        if (!process || process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5'000)) {
            process->kill();
            process->waitForFinished(5'000);
        }
    }
}

QString RealBridgeHost::start()
{
    for (auto step : {&RealBridgeHost::startPrivateSession, &RealBridgeHost::seedVault, &RealBridgeHost::startHost}) {
        if (const QString failure = (this->*step)(); !failure.isEmpty())
            return failure;
    }
    for (const QString& entry : m_environment.toStringList())
        m_environmentEntries.append(entry.toLocal8Bit());
    // Pointers are taken once the list is complete. They point into the byte arrays of
    // m_environmentEntries, which must stay unchanged for as long as environment() is in use.
    for (QByteArray& entry : m_environmentEntries)
        m_environmentPointers.push_back(entry.data());
    m_environmentPointers.push_back(nullptr);
    return {};
}

QString RealBridgeHost::openCliSession()
{
    if (const QString failure = unlockOnThisTerminal(); !failure.isEmpty())
        return failure;
    QByteArray secret;
    // The expected text is the password seedVault() stored plus the newline the tool prints, so an
    // empty or different reply is caught here, before anything is timed.
    if (runTool({QStringLiteral("get"), QStringLiteral("password"), QStringLiteral("github")}, &secret,
                Errors::onTerminal) != 0 ||
        secret != "correct horse battery staple\n")
        return QStringLiteral("the live session did not serve a read");
    return {};
}

QString RealBridgeHost::startPrivateSession()
{
    m_bus.setProcessEnvironment(m_environment);
    // With --nofork the daemon stays this object's direct child, so the destructor can end it.
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(10'000))
        return QStringLiteral("dbus-daemon did not start (scripts/install-deps installs it)");
    QByteArray address;
    QElapsedTimer waited;
    waited.start();
    // The address may arrive in pieces, so reading goes on until its newline. A full second
    // without output, or the bus exiting, ends the loop early.
    while (!address.contains('\n') && waited.elapsed() < 10'000 && m_bus.waitForReadyRead(1'000))
        address += m_bus.readAllStandardOutput();
    address = address.trimmed();
    if (address.isEmpty())
        return QStringLiteral("dbus-daemon printed no address");
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
    // This process seeds the vault through the same keychain, so it uses the same bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("XDG_RUNTIME_DIR", m_environment.value(QStringLiteral("XDG_RUNTIME_DIR")).toLocal8Bit());
    // The password goes in on standard input. With --daemonize the started process exits once the
    // daemon is up, which lets runHelper() return.
    if (runHelper(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--daemonize")},
                  m_environment, kKeyringPassword.toUtf8()) != 0)
        return QStringLiteral("gnome-keyring-daemon did not unlock a keyring on the private bus");
    // The attribute pair, service and kestrow-bench, is the one BM_SecretToolLookup asks for.
    if (runHelper(QStringLiteral("secret-tool"),
                  {QStringLiteral("store"), QStringLiteral("--label=kestrow-bench"), QStringLiteral("service"),
                   QStringLiteral("kestrow-bench")},
                  m_environment, "bench-value") != 0)
        return QStringLiteral("secret-tool could not store the benchmark's item");
    return {};
}

QString RealBridgeHost::seedVault()
{
    const Paths paths = Paths::forHome(m_home.path());
    try {
        auto keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
        auto defaults = std::make_shared<SettingsStore>(paths);
        // A session that outlives every run of the benchmark.
        defaults->setValue(QStringLiteral("cliSessionTTL"), 3600);
        // The host is a separate process and can learn this setting only from storage, so it is
        // synced before the host is started.
        defaults->sync();
        VaultRepository vault(VaultRepository::defaultCollaborators(paths, keychain, defaults));
        PasswordItem item;
        item.id = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
        item.name = QStringLiteral("github");
        item.username = QStringLiteral("me");
        item.password = QByteArrayLiteral("correct horse battery staple");
        item.createdAt = item.modifiedAt = QDateTime::fromSecsSinceEpoch(1'772'366'400, Qt::UTC);
        vault.addPassword(PasswordItem::make(item));
    } catch (const Error& error) {
        return QStringLiteral("seeding the vault failed: ") + error.message();
    }
    return {};
}

QString RealBridgeHost::startHost()
{
    if (!kestrow::testing::makeInstallTree(m_root, QStringLiteral(KESTROW_EXECUTABLE_PATH),
                                           QStringLiteral(KESTROW_CLI_PATH)))
        return QStringLiteral("the install tree could not be made");
    const QString kestrowDir = Paths::forHome(m_home.path()).kestrowDir();
    QDir().mkpath(kestrowDir);
    ::chmod(QFile::encodeName(kestrowDir).constData(), 0700);
    const int socket = testing::listeningSocket(kestrowDir + QStringLiteral("/bridge.sock"), 64);
    if (socket < 0)
        return QStringLiteral("the bridge socket could not be made");
    if (!m_pam.isValid())
        return QStringLiteral("libpam-wrapper is missing");
    // A copy: the role and the PAM settings reach the host alone, not the measured commands, which
    // run in m_environment.
    QProcessEnvironment environment = m_pam.environment(m_environment);
    environment.insert(QStringLiteral("KESTROW_ROLE"), QStringLiteral("bridge"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_host = std::make_unique<QProcess>();
    m_host->setStandardOutputFile(m_home.path() + QStringLiteral("/host.log"));
    m_host->setStandardErrorFile(m_home.path() + QStringLiteral("/host.log"), QIODevice::Append);
    testing::startWithHandedOverSocket(*m_host, environment, m_root + QStringLiteral("/bin/Kestrow"),
                                       QStringLiteral("Bridge"), socket);
    // The result is kept so that this process's copy of the socket is closed on both paths; a
    // started host holds its own.
    const bool started = m_host->waitForStarted(10'000);
    ::close(socket);
    if (!started)
        return QStringLiteral("the Kestrow executable did not start");
    QElapsedTimer waited;
    waited.start();
    // Polls until the host answers. The limit is checked only after a failed try, so one slow try
    // can run past 60 seconds, while a host that has exited ends the wait at once.
    while (runTool({QStringLiteral("status")}) != 0) {
        if (waited.elapsed() > 60'000 || m_host->state() != QProcess::Running)
            return QStringLiteral("the bridge host did not answer (see its log in the benchmark's home)");
        QThread::msleep(100);
    }
    return {};
}

QString RealBridgeHost::unlockOnThisTerminal()
{
    // The question goes to this process's terminal, where the relay answers it.
    if (runTool({QStringLiteral("unlock")}, nullptr, Errors::onTerminal) != 0)
        return QStringLiteral("kestrow unlock did not open a session on the benchmark's terminal");
    return {};
}

int RealBridgeHost::runTool(const QStringList& arguments, QByteArray* output, Errors errors)
{
    // Standard input and output are pipes here, so standard error is the one stream that can tie
    // the command to the terminal's session.
    return runHelper(tool(), arguments, m_environment, {}, output,
                     errors == Errors::onTerminal ? QString::fromLatin1(kTerminal) : QString());
}

RealHostSlot& realHostSlot()
{
    // One slot per process: main fills it before the benchmarks run, and they reach it without a
    // parameter.
    static RealHostSlot slot;
    return slot;
}

bool relayedThroughATerminal(char** argv, int& status)
{
    if (std::getenv(kTerminalMarker.constData()))
        return false;
    ::setenv(kTerminalMarker.constData(), "1", 1);
    int master = -1;
    // The child leads a new session with the pseudo-terminal as its controlling terminal and
    // standard streams. It then executes its own binary again with the same arguments; if that
    // fails, its exit status is 127.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) {
        std::perror("forkpty");
        status = 1;
        return true;
    }
    if (child == 0) {
        ::execv("/proc/self/exe", argv);
        ::_exit(127);
    }
    // The host's password question, answered with what pam_wrapper knows.
    const QByteArray question = "Password:";
    const QByteArray answer = QByteArray(testing::PamWrapper::kPassword) + '\n';
    QByteArray tail;
    int answered = 0;
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // EIO: the benchmark and everything it started let go of the terminal
        QByteArray chunk(buffer, n);
        tail += chunk;
        // The question can be split between two reads. After "Pass" the tail holds "Pass", and
        // "word:" in the next read completes it. Clearing the tail after a match keeps the same
        // question from being answered twice.
        if (tail.contains(question)) {
            ++answered;
            tail.clear();
            if (::write(master, answer.constData(), size_t(answer.size())) != answer.size())
                break;
        }
        // Nine characters, the length of "Password:", are enough to complete a split question, and
        // the tail stays small however much is printed.
        tail = tail.right(question.size());
        // The terminal turns each newline into a carriage return and a newline; dropping the
        // former restores plain lines.
        chunk.replace("\r", "");
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stdout);
        std::fflush(stdout);
    }
    // Waiting comes after the output is drained, since a child blocked on a full terminal would
    // never exit.
    int childStatus = 0;
    ::waitpid(child, &childStatus, 0);
    ::close(master);
    std::printf("approval questions answered on the benchmark's terminal: %d\n", answered);
    // A child ended by a signal has no exit status, so it is reported as 1 and not taken for
    // success.
    status = WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : 1;
    return true;
}

} // namespace kestrow::bench

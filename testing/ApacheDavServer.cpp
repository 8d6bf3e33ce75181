/*
 * Runs a private httpd from a temporary directory and controls it through its process id. The
 * first start picks a port and writes the config for it; later starts reuse both, so m_port
 * doubles as the mark that a config exists, with 0 meaning none yet. A start counts as successful
 * once a loopback connection is accepted, and stopping waits for such connections to fail. When
 * the tests run as root, the directories the server writes to are given to the user its config
 * switches to.
 */
#include "testing/ApacheDavServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTest>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrow::testing {
namespace {

const QString kApache = QStringLiteral("/usr/sbin/apache2");
const QString kModules = QStringLiteral("/usr/lib/apache2/modules");

// Module identifier and file name. unavailableReason() looks for the files and writeConfig() turns
// the same rows into LoadModule lines, so a module added here is both checked and loaded.
const char* const kModuleList[][2] = {
    {"mpm_event_module", "mod_mpm_event.so"},
    {"authz_core_module", "mod_authz_core.so"},
    {"authn_core_module", "mod_authn_core.so"},
    {"authn_file_module", "mod_authn_file.so"},
    {"authz_user_module", "mod_authz_user.so"},
    {"auth_basic_module", "mod_auth_basic.so"},
    {"dav_module", "mod_dav.so"},
    {"dav_fs_module", "mod_dav_fs.so"},
};

// A port nobody listens on right now: the kernel's pick for a socket bound to port 0.
quint16 freeLoopbackPort()
{
    // The port is free again once this socket closes, so another process can take it before httpd
    // binds it; start() retries for that reason. Returns 0 when any step fails.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// True when a TCP connection is established within 200 ms; no HTTP request is sent, so this shows
// a listener and not a working WebDAV tree.
bool accepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(200);
}

// Root's httpd drops to an unprivileged user; that user must own what the server writes.
bool handOver(const QString& path)
{
    // Without root, httpd keeps the uid that created the files, so ownership already fits.
    if (::geteuid() != 0)
        return true;
    const passwd* user = ::getpwnam("nobody");
    const group* users = ::getgrnam("nogroup");
    return user && users && ::chown(QFile::encodeName(path).constData(), user->pw_uid, users->gr_gid) == 0;
}

// The server's worker processes: a killed parent cannot end them itself.
QList<pid_t> childrenOf(pid_t parent)
{
    QList<pid_t> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The parent pid is the second field after the command, which ends at the last ')'.
        const QByteArray line = stat.readAll();
        // The command may itself hold spaces or parentheses, hence the last ')'. For "812
        // (apache2) S 800 ...", skipping the parenthesis and the space leaves "S 800 ...", so
        // fields[1] is the parent, 800.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == parent)
            children.append(pid);
    }
    return children;
}

} // namespace

ApacheDavServer::ApacheDavServer() = default;

ApacheDavServer::~ApacheDavServer()
{
    // Must come before the members go: the server still uses files in m_directory, which is
    // removed with this object.
    stop();
}

QString ApacheDavServer::unavailableReason()
{
    if (!QFileInfo(kApache).isExecutable())
        return QStringLiteral("apache2 is not installed (scripts/install-deps installs it)");
    for (const auto& module : kModuleList) {
        if (!QFileInfo::exists(kModules + QLatin1Char('/') + QLatin1String(module[1])))
            return QStringLiteral("apache2 lacks %1").arg(QLatin1String(module[1]));
    }
    return {};
}

QUrl ApacheDavServer::rootUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

QString ApacheDavServer::documentRoot() const
{
    return m_directory.filePath(QStringLiteral("dav"));
}

QByteArray ApacheDavServer::errorLog() const
{
    QFile log(m_directory.filePath(QStringLiteral("run/error.log")));
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// Needs m_port to be set, since the Listen line is fixed here; a new port means writing the config
// again.
bool ApacheDavServer::writeConfig(QString* error)
{
    const QString root = m_directory.path();
    QDir().mkpath(root + QStringLiteral("/dav"));
    QDir().mkpath(root + QStringLiteral("/run"));
    // Apache reads {SHA} entries: base64 of the password's SHA-1.
    const QByteArray digest = QCryptographicHash::hash(kPassword, QCryptographicHash::Sha1).toBase64();
    QFile users(root + QStringLiteral("/users"));
    if (!users.open(QIODevice::WriteOnly) || users.write(QByteArray(kUserName) + ":{SHA}" + digest + "\n") < 0)
        return (error ? *error = QStringLiteral("cannot write the user file") : QString()), false;
    users.close();

    QByteArray config;
    config += "ServerRoot \"" + root.toUtf8() + "\"\n";
    config += "DefaultRuntimeDir \"" + root.toUtf8() + "/run\"\n";
    config += "PidFile \"" + root.toUtf8() + "/run/httpd.pid\"\n";
    config += "ErrorLog \"" + root.toUtf8() + "/run/error.log\"\n";
    config += "Listen 127.0.0.1:" + QByteArray::number(m_port) + "\n";
    config += "ServerName 127.0.0.1\n";
    for (const auto& module : kModuleList)
        config += QByteArray("LoadModule ") + module[0] + " " + kModules.toUtf8() + "/" + module[1] + "\n";
    // Only a root httpd can switch user. The names must match those in handOver(), or the workers
    // could not write to the directories given away there.
    if (::geteuid() == 0)
        config += "User nobody\nGroup nogroup\n";
    config += "DavLockDB \"" + root.toUtf8() + "/run/davlock\"\n";
    config += "DocumentRoot \"" + root.toUtf8() + "/dav\"\n";
    config += "<Directory \"" + root.toUtf8() +
              "/dav\">\n"
              "  Dav On\n"
              "  AuthType Basic\n"
              "  AuthName \"kestrow-test\"\n"
              "  AuthUserFile \"" +
              root.toUtf8() +
              "/users\"\n"
              "  Require valid-user\n"
              "</Directory>\n";
    QFile file(root + QStringLiteral("/httpd.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return (error ? *error = QStringLiteral("cannot write httpd.conf") : QString()), false;
    file.close();
    // QTemporaryDir creates its directory for the owner alone. Mode 0755 lets the unprivileged
    // server user pass through it to dav and run, which are the only two directories it owns.
    if (!handOver(root + QStringLiteral("/dav")) || !handOver(root + QStringLiteral("/run")) ||
        !QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                         QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        return (error ? *error = QStringLiteral("cannot hand the tree to the server's user") : QString()), false;
    return true;
}

bool ApacheDavServer::start(QString* error)
{
    if (isRunning())
        return true;
    // A port taken between the pick and httpd's bind fails the start; a second pick helps.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A port kept from an earlier run means a restart: clients hold URLs with that port, so it
        // is neither replaced nor retried on another one.
        const bool firstStart = m_port == 0;
        if (firstStart) {
            m_port = freeLoopbackPort();
            if (m_port == 0 || !writeConfig(error))
                return false;
        }
        m_process = std::make_unique<QProcess>();
        m_process->setProgram(kApache);
        // Staying in the foreground keeps httpd from detaching, so the QProcess state and pid are
        // those of the server that stop() signals.
        m_process->setArguments(
            {QStringLiteral("-f"), m_directory.filePath(QStringLiteral("httpd.conf")), QStringLiteral("-DFOREGROUND")});
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start();
        if (!m_process->waitForStarted(10'000)) {
            if (error)
                *error = QStringLiteral("apache2 did not start");
            return false;
        }
        // An early exit ends the wait without using up the 20 seconds. The state is tested again
        // afterwards because the wait also succeeds when the process has died.
        if (QTest::qWaitFor([this] { return accepts(m_port) || m_process->state() == QProcess::NotRunning; }, 20'000) &&
            m_process->state() == QProcess::Running)
            return true;
        stop(true);
        if (!firstStart)
            break;
        // Cleared only after stop(), which still needs the old port for its wait. Zero makes the
        // next attempt pick another port and rewrite the config.
        m_port = 0;
    }
    if (error)
        *error = QStringLiteral("apache2 did not come up: %1").arg(QString::fromUtf8(errorLog().right(600)));
    return false;
}

void ApacheDavServer::stop(bool abruptly)
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        const pid_t pid = pid_t(m_process->processId());
        if (abruptly) {
            // Collected before the parent is killed: orphaned workers get a new parent, and a
            // search by this pid would no longer find them.
            const QList<pid_t> workers = childrenOf(pid);
            ::kill(pid, SIGKILL);
            for (const pid_t worker : workers)
                ::kill(worker, SIGKILL);
        } else {
            ::kill(pid, SIGTERM);
        }
        // A server that has not ended 15 seconds after its signal is killed outright.
        if (!m_process->waitForFinished(15'000)) {
            ::kill(pid_t(m_process->processId()), SIGKILL);
            m_process->waitForFinished(5'000);
        }
    }
    m_process.reset();
    // Wait until the port is free, so a restart can bind it.
    if (m_port != 0)
        (void)QTest::qWaitFor([this] { return !accepts(m_port); }, 10'000);
}

// False before the first start, after stop(), and also once httpd has exited by itself while
// m_process still exists.
bool ApacheDavServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

} // namespace kestrow::testing

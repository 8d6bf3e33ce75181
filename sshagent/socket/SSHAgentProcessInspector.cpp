/*
 * Gathers what /proc tells about a process talking to the agent. requester() ties the pieces
 * together: it walks from the peer up through its parents, picks the nearest one that is not an
 * OpenSSH tool, takes the target host from the peer's own command line and looks for a terminal
 * session scope along the same chain. The parsers work on plain strings and bytes and touch no
 * process. Processes can exit between two reads, so missing facts leave a result empty or at its
 * fallback.
 */
#include "sshagent/socket/SSHAgentProcessInspector.h"

#include "sshagent/signing/SSHAgentKeyFiles.h"

#include "bridge/TerminalSessionScope.h"

#include "platform/ProcessInfo.h"

#include <QFile>
#include <QFileInfo>

namespace kestrow::SSHAgentProcessInspector {

namespace {

std::optional<QByteArray> readProcFile(std::int32_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    // Read up to a cap and not by size, since files in /proc report a size of zero. Longer content
    // is cut at 1 MiB without an error.
    QByteArray bytes = file.read(kMaxArgumentBytes);
    if (file.error() != QFile::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace

const QSet<QString>& sshToolProcessNames()
{
    static const QSet<QString> names{QStringLiteral("ssh"),          QStringLiteral("ssh-add"),
                                     QStringLiteral("ssh-agent"),    QStringLiteral("scp"),
                                     QStringLiteral("sftp"),         QStringLiteral("ssh-keygen"),
                                     QStringLiteral("ssh-keyscan"),  QStringLiteral("ssh-pkcs11-helper"),
                                     QStringLiteral("ssh-sk-helper")};
    return names;
}

const QSet<QString>& sshOptionsWithValue()
{
    // Just the bare option matches: in "-p 22" the value is the next argument and gets skipped,
    // while "-p22" carries its own and skips nothing.
    static const QSet<QString> options{
        QStringLiteral("-b"), QStringLiteral("-c"), QStringLiteral("-D"), QStringLiteral("-E"), QStringLiteral("-e"),
        QStringLiteral("-F"), QStringLiteral("-I"), QStringLiteral("-i"), QStringLiteral("-J"), QStringLiteral("-L"),
        QStringLiteral("-l"), QStringLiteral("-m"), QStringLiteral("-O"), QStringLiteral("-o"), QStringLiteral("-p"),
        QStringLiteral("-Q"), QStringLiteral("-R"), QStringLiteral("-S"), QStringLiteral("-W"), QStringLiteral("-w")};
    return options;
}

QStringList parseNulSeparated(QByteArrayView bytes)
{
    QStringList strings;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\0', start);
        if (end < 0)
            end = bytes.size();
        const std::optional<QString> text = SSHAgentKeyFiles::decodeUtf8(bytes.sliced(start, end - start));
        if (!text)
            break;
        strings.append(*text);
        start = end + 1;
    }
    return strings;
}

QHash<QString, QString> parseEnvironment(const QStringList& entries)
{
    QHash<QString, QString> environment;
    for (const QString& entry : entries) {
        // Values may hold further equals signs: "A=b=c" gives key "A" and value "b=c".
        const qsizetype equals = entry.indexOf(u'=');
        if (equals < 0)
            continue;
        environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    return environment;
}

std::optional<SSHAgentProcessArguments> processArguments(std::int32_t pid)
{
    if (pid < 1)
        return std::nullopt;
    const std::optional<QByteArray> commandLine = readProcFile(pid, "cmdline");
    if (!commandLine)
        return std::nullopt;
    SSHAgentProcessArguments result;
    for (const QString& argument : parseNulSeparated(*commandLine)) {
        if (!argument.isEmpty())
            result.arguments.append(argument);
    }
    // The environment of another user's process is unreadable; the arguments still count.
    if (const std::optional<QByteArray> environ = readProcFile(pid, "environ"))
        result.environment = parseEnvironment(parseNulSeparated(*environ));
    return result;
}

std::optional<QString> targetHost(const QStringList& arguments)
{
    // Index 0 is the program's name. For "ssh -p 22 user@example" the option at 1 skips the value
    // at 2, and the argument at 3 gives "example".
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument.startsWith(u'-')) {
            if (sshOptionsWithValue().contains(argument))
                ++i;
            continue;
        }
        const qsizetype at = argument.lastIndexOf(u'@');
        return at < 0 ? argument : argument.mid(at + 1);
    }
    return std::nullopt;
}

SSHAgentProcessRef processRef(std::int32_t pid)
{
    // The name falls back to the form "pid 42" when the executable's path cannot be read. Since
    // that matches no OpenSSH tool, such a process can become the instigator.
    SSHAgentProcessRef ref{pid, QStringLiteral("pid %1").arg(pid), std::nullopt};
    if (const std::optional<QString> path = ProcessInfo::executablePath(pid)) {
        ref.path = *path;
        ref.name = QFileInfo(*path).fileName();
    }
    return ref;
}

QList<SSHAgentProcessRef> processAncestry(std::int32_t pid, int maxDepth)
{
    QList<SSHAgentProcessRef> ancestry;
    QSet<std::int32_t> visited;
    std::int32_t current = pid;
    // From pid 500 with parent 400, whose parent is 1, the list is 500, 400. The visited set ends
    // the walk if pids reused meanwhile form a loop.
    while (maxDepth >= 1 && current >= 2 && !visited.contains(current)) {
        visited.insert(current);
        // Added before its parent is looked up, so a process that has since exited still appears.
        ancestry.append(processRef(current));
        const std::optional<ProcessStat> stat = ProcessInfo::readStat(current);
        if (!stat || stat->parentPid == 0 || stat->parentPid == current || ancestry.size() >= maxDepth)
            break;
        current = stat->parentPid;
    }
    return ancestry;
}

SSHAgentRequester requester(std::int32_t peerPid)
{
    SSHAgentRequester result;
    if (peerPid < 1)
        return result;
    result.ancestry = processAncestry(peerPid, kMaxAncestryDepth);
    if (!result.ancestry.isEmpty())
        result.peer = result.ancestry.first();
    // For ssh started by git from a shell, the peer is ssh and the instigator git. If every
    // process in the chain is an OpenSSH tool, the instigator keeps its default.
    for (const SSHAgentProcessRef& process : result.ancestry) {
        if (!sshToolProcessNames().contains(process.name.toLower())) {
            result.instigator = process;
            break;
        }
    }
    if (const std::optional<SSHAgentProcessArguments> arguments = processArguments(peerPid))
        result.targetHost = targetHost(arguments->arguments);
    // Nearest first, so the peer's own scope wins over that of a parent.
    for (const SSHAgentProcessRef& process : result.ancestry) {
        if (std::optional<QString> scope = TerminalSessionScope::scopeForProcess(process.pid)) {
            result.sessionScope = std::move(scope);
            break;
        }
    }
    return result;
}

} // namespace kestrow::SSHAgentProcessInspector

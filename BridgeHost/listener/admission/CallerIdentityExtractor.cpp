#include "BridgeHost/listener/admission/CallerIdentityExtractor.h"

#include "bridge/AgenticProcessDetector.h"
#include "bridge/BridgeRpcExporter.h"
#include "bridge/TerminalSessionScope.h"
#include "platform/ProcessHandle.h"
#include "platform/ProcessInfo.h"

#include <QFile>
#include <QStringDecoder>

namespace kestrow::CallerIdentityExtractor {

namespace {

// The argument area of a process is at most a few pages; more than this is not a command line
// we need to read whole.
constexpr qint64 kMaxArgumentBytes = 256 * 1024;

QString lastPathComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The ancestors above a process whose stat was read, nearest first (see ancestry).
QList<ParentProcessInfo> ancestryAbove(std::optional<ProcessStat> stat);

// The identity of a process whose stat was just read (none when it could not be), so its
// ancestry starts from that read; `executable` stands in for its /proc exe link when given.
std::optional<CallerIdentity> identityFromStat(pid_t pid, const std::optional<ProcessStat>& stat,
                                               const ParentContextResolver& resolver,
                                               const std::optional<QString>& executable = std::nullopt);
// The name of a process whose executable is `path` (for an interpreter, the script it runs).
std::optional<QString> nameOfExecutable(pid_t pid, const QString& path);

} // namespace

const QSet<QString>& interpreterProcessNames()
{
    static const QSet<QString> names{QStringLiteral("node"), QStringLiteral("python"), QStringLiteral("python3"),
                                     QStringLiteral("ruby"), QStringLiteral("java"),   QStringLiteral("bun"),
                                     QStringLiteral("deno")};
    return names;
}

std::optional<CallerIdentity> identityForConnection(const BridgeCallContext* context,
                                                    const ParentContextResolver& resolver)
{
    if (!context)
        return std::nullopt;
    return identityForPeer(context->peer(), resolver);
}

std::optional<CallerIdentity> identityForPeer(const RpcPeer& peer, const ParentContextResolver& resolver)
{
    // Without the start time taken at accept we cannot tell the caller from a process that has
    // since been given its pid, so there is no identity to report. One read of the caller's stat
    // both proves it is still the caller (alive, not a zombie, same start time) and names its
    // parent, where the ancestry starts.
    if (!peer.startTime || peer.pid <= 0)
        return std::nullopt;
    const std::optional<ProcessStat> stat = ProcessInfo::readStat(peer.pid);
    if (!stat || stat->state == 'Z' || stat->startTime != *peer.startTime)
        return std::nullopt;
    auto identity = identityFromStat(peer.pid, stat, resolver);
    // A tool that made itself non-dumpable after its admission hides its executable from us now;
    // its name is the one read when it was admitted.
    if (!identity && peer.process) {
        if (const std::optional<QString> admitted = peer.process->firstExecutablePath())
            identity = identityFromStat(peer.pid, stat, resolver, *admitted);
    }
    // Read again afterwards: the facts above belong to the caller only if it is still the
    // process behind the pid.
    if (!identity || !ProcessInfo::isAlive(peer.pid, peer.startTime))
        return std::nullopt;
    return identity;
}

std::optional<QString> terminalScopeForConnection(const BridgeCallContext* context)
{
    if (!context)
        return std::nullopt;
    return terminalScopeForPeer(context->peer());
}

std::optional<QString> terminalScopeForPeer(const RpcPeer& peer)
{
    std::optional<ProcessStat> stat;
    if (peer.process) {
        stat = peer.process->readStat();
    } else if (peer.startTime && peer.pid > 0) {
        // No pidfd: the stat is the caller's only if the start time matches before and after.
        stat = ProcessInfo::readStat(peer.pid);
        if (stat && (stat->startTime != *peer.startTime || !ProcessInfo::isAlive(peer.pid, peer.startTime)))
            stat.reset();
    }
    if (!stat || stat->state == 'Z' || (peer.startTime && stat->startTime != *peer.startTime))
        return std::nullopt;
    return TerminalSessionScope::scopeOfStat(*stat);
}

std::optional<CallerIdentity> identityForProcess(pid_t pid, const ParentContextResolver& resolver)
{
    if (pid <= 0)
        return std::nullopt;
    return identityFromStat(pid, ProcessInfo::readStat(pid), resolver);
}

namespace {

ParentProcessContext resolvedContext(const QList<ParentProcessInfo>& chain, const ParentContextResolver& resolver)
{
    if (resolver)
        return resolver(chain);
    const AgenticParentProcessContext context = AgenticProcessDetector::resolveParentContext(chain);
    return {context.parent, context.host};
}

std::optional<CallerIdentity> identityFromStat(pid_t pid, const std::optional<ProcessStat>& stat,
                                               const ParentContextResolver& resolver,
                                               const std::optional<QString>& executable)
{
    const auto name = executable ? nameOfExecutable(pid, *executable) : processName(pid);
    if (!name)
        return std::nullopt;
    const ParentProcessContext context = resolvedContext(ancestryAbove(stat), resolver);
    CallerIdentity identity;
    identity.pid = std::int32_t(pid);
    identity.processName = *name;
    identity.bundleIdentifier = signingIdentifier(pid);
    identity.parentProcess = context.parent;
    identity.hostProcess = context.host;
    return identity;
}

QList<ParentProcessInfo> ancestryAbove(std::optional<ProcessStat> stat)
{
    QList<ParentProcessInfo> chain;
    for (int step = 0; step < kMaxAncestors; ++step) {
        if (!stat || stat->parentPid < 2)
            break;
        const pid_t parent = stat->parentPid;
        chain.append(ParentProcessInfo{std::int32_t(parent), processName(parent).value_or(QStringLiteral("unknown")),
                                       signingIdentifier(parent)});
        if (step + 1 < kMaxAncestors)
            stat = ProcessInfo::readStat(parent);
    }
    return chain;
}

} // namespace

std::optional<QString> processName(pid_t pid)
{
    const auto path = ProcessInfo::executablePath(pid);
    if (!path)
        return std::nullopt;
    return nameOfExecutable(pid, *path);
}

namespace {

std::optional<QString> nameOfExecutable(pid_t pid, const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QString name = lastPathComponent(path);
    // Only an interpreter's command line names the caller; nobody else's is read.
    if (interpreterProcessNames().contains(name)) {
        if (auto script = effectiveProcessName(processArguments(pid)))
            return script;
    }
    return name;
}

} // namespace

QStringList processArguments(pid_t pid)
{
    if (pid <= 0)
        return {};
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    const QByteArray area = file.read(kMaxArgumentBytes);
    QStringList arguments;
    qsizetype start = 0;
    while (start < area.size()) {
        qsizetype end = area.indexOf('\0', start);
        if (end < 0)
            end = area.size();
        if (end > start) {
            if (auto text = strictUtf8(QByteArrayView(area).sliced(start, end - start)))
                arguments.append(*text);
        }
        start = end + 1;
    }
    return arguments;
}

std::optional<QString> effectiveProcessName(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    const QString first = lastPathComponent(arguments.first());
    if (!interpreterProcessNames().contains(first))
        return first;
    if (arguments.size() < 2)
        return std::nullopt;
    return lastPathComponent(arguments.at(1));
}

std::optional<QString> signingIdentifier(pid_t /*pid*/)
{
    return std::nullopt;
}

QList<ParentProcessInfo> ancestry(pid_t pid)
{
    return ancestryAbove(ProcessInfo::readStat(pid));
}

ParentProcessContext parentProcessContext(pid_t pid, const ParentContextResolver& resolver)
{
    return resolvedContext(ancestry(pid), resolver);
}

} // namespace kestrow::CallerIdentityExtractor

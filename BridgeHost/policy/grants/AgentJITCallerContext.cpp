/*
 * Works out how the caller of a bridge request is described when grants are matched: as a session
 * scope and as a chain of processes. A reported scope normally passes through untouched. It is
 * replaced by one built from the parent's pid only when the scope's form, the parent's name and
 * the host's name and bundle identifier all agree, and a failed check falls back to the reported
 * scope.
 */
#include "BridgeHost/policy/grants/AgentJITCallerContext.h"

namespace kestrow::AgentJITCallerContext {

namespace {

const QString kCursorSessionPrefix = QStringLiteral("agent:cursor:sid:");

bool equalsIgnoringCase(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A signed 32-bit decimal: optional sign, ASCII digits only, no blanks, within range.
std::optional<qint32> parseInt32(const QString& text)
{
    qsizetype i = 0;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    // Covers empty text and a lone sign: both "" and "-" give nothing.
    if (i == text.size())
        return std::nullopt;
    // QString::toInt tolerates surrounding blanks, so " 42" has to be turned away here.
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text.at(j) < u'0' || text.at(j) > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // Range is left to toInt: 2147483648 passes the digit scan and fails here.
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

bool isCursorBundleIdentifier(const std::optional<QString>& bundleIdentifier)
{
    return bundleIdentifier &&
           (equalsIgnoringCase(*bundleIdentifier, QStringLiteral("com.todesktop.230313mzl4w4u92")) ||
            equalsIgnoringCase(*bundleIdentifier, QStringLiteral("com.cursor")));
}

std::optional<QString> sessionScope(const BridgeRequest& request, const CallerIdentity& caller)
{
    const std::optional<QString>& scope = request.context.sessionScope;
    if (!scope || !scope->startsWith(kCursorSessionPrefix))
        return scope;
    const std::optional<qint32> session = parseInt32(scope->mid(kCursorSessionPrefix.size()));
    if (!session || *session <= 0)
        return scope;
    const auto& parent = caller.parentProcess;
    const auto& host = caller.hostProcess;
    // Pid 1 is the system's first process, which adopts orphans, so it cannot identify a live
    // editor process.
    if (!parent || parent->pid < 2 || !host)
        return scope;
    if (!equalsIgnoringCase(parent->processName, QStringLiteral("Cursor Helper (Plugin)")) ||
        !equalsIgnoringCase(host->processName, QStringLiteral("Cursor")) ||
        !isCursorBundleIdentifier(host->bundleIdentifier))
        return scope;
    // The reported number only opens the gate and is then dropped: "agent:cursor:sid:77" under
    // parent pid 412 becomes "agent:cursor:pid:412".
    return QStringLiteral("agent:cursor:pid:") + QString::number(parent->pid);
}

QList<AgenticProcessReference> processChain(const std::optional<CallerIdentity>& caller)
{
    if (!caller)
        return {};
    QList<AgenticProcessReference> chain{{caller->processName, caller->bundleIdentifier, {}}};
    if (caller->parentProcess)
        chain.append({caller->parentProcess->processName, caller->parentProcess->bundleIdentifier, {}});
    if (caller->hostProcess)
        chain.append({caller->hostProcess->processName, caller->hostProcess->bundleIdentifier, {}});
    return chain;
}

} // namespace kestrow::AgentJITCallerContext

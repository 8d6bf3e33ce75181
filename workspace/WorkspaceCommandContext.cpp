/*
 * Gathers what a child run of the tool needs from the system, picks the tool to run and builds the
 * environment the child receives. The context holds the application's environment unfiltered;
 * variables are dropped only when workspaceCommandEnvironment builds the child's copy, so a launch
 * has to pass through it. Nothing is cached between calls: the tool is looked up and checked again
 * on each resolve.
 */
#include "workspace/WorkspaceCommandContext.h"

#include "platform/Paths.h"
#include "workspace/WorkspaceCommandRunnerError.h"
#include "workspace/WorkspaceGuardLine.h"

#include <QDir>

namespace kestrow {

WorkspaceCommandContext WorkspaceCommandContext::fromSystem(const QString& bundledToolPath)
{
    WorkspaceCommandContext context;
    context.bundledToolPath = bundledToolPath;
    context.environment = QProcessEnvironment::systemEnvironment();
    // Paths are derived from the environment captured just above, so both directories agree with
    // the variables stored in the context.
    const Paths paths = Paths::fromEnvironment(context.environment);
    context.homeDirectory = paths.home();
    context.runtimeDirectory = paths.runtimeDir();
    return context;
}

QStringList kestrowCLICandidates(const WorkspaceCommandContext& context)
{
    QStringList candidates;
    if (!context.bundledToolPath.isEmpty())
        candidates.append(context.bundledToolPath);
    if (!context.homeDirectory.isEmpty())
        candidates.append(context.homeDirectory + QStringLiteral("/.local/bin/kestrow"));
    candidates.append(QStringLiteral("/usr/local/bin/kestrow"));
    return candidates;
}

QString resolveKestrowCLIURL(const WorkspaceCommandContext& context)
{
    // A candidate that fails the check is passed over, not reported; the error comes only when
    // none is left.
    for (const QString& candidate : kestrowCLICandidates(context))
        if (const std::optional<QString> tool = WorkspaceGuardLine::checkedToolPath(candidate))
            return *tool;
    throw WorkspaceCommandRunnerError::cliNotFound();
}

namespace {

bool carriesSecret(const QString& name)
{
    static const QStringList kMarkers = {
        QStringLiteral("SECRET"),      QStringLiteral("TOKEN"),      QStringLiteral("PASSWORD"),
        QStringLiteral("PASSWD"),      QStringLiteral("API_KEY"),    QStringLiteral("ACCESS_KEY"),
        QStringLiteral("PRIVATE_KEY"), QStringLiteral("CREDENTIAL"),
    };
    // Only the name is judged, never the value, and a marker matches anywhere in it: github_token
    // is dropped, and so is TOKENIZERS_PARALLELISM.
    const QString upper = name.toUpper();
    if (upper.startsWith(QStringLiteral("KESTROW_")))
        return true;
    for (const QString& marker : kMarkers)
        if (upper.contains(marker))
            return true;
    return false;
}

} // namespace

QProcessEnvironment workspaceCommandEnvironment(const QProcessEnvironment& environment, const QString& homeDirectory)
{
    QProcessEnvironment child;
    for (const QString& name : environment.keys())
        if (!carriesSecret(name))
            child.insert(name, environment.value(name));
    QStringList path = {homeDirectory + QStringLiteral("/.local/bin"),
                        QStringLiteral("/usr/local/bin"),
                        QStringLiteral("/usr/bin"),
                        QStringLiteral("/bin"),
                        QStringLiteral("/usr/sbin"),
                        QStringLiteral("/sbin")};
    // An empty PATH entry means the current directory, so skipping those keeps the child from
    // searching the folder it runs in.
    if (environment.contains(QStringLiteral("PATH")))
        path += environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    // The first occurrence stays, so the fixed directories keep their lead: an inherited
    // /opt/x:/usr/bin adds only /opt/x, at the end.
    path.removeDuplicates();
    child.insert(QStringLiteral("PATH"), path.join(u':'));
    if (!child.contains(QStringLiteral("TERM")))
        child.insert(QStringLiteral("TERM"), QStringLiteral("xterm-256color"));
    return child;
}

} // namespace kestrow

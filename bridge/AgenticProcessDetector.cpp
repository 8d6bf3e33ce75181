/*
 * Judges from process names, bundle identifiers and command lines whether a process is a coding
 * agent or an editor that may host one. processAncestry() gathers that evidence from /proc, one
 * reference per process up the parent links, in the form containsAgenticProcess() and
 * containsEditorHost() accept. resolveParentContext() works on a chain given to it and picks out a
 * parent and a host. Agent, editor and shell names are compared as normalised tokens, so entries
 * in those sets must be lower case with hyphens in place of spaces and underscores.
 */
#include "bridge/AgenticProcessDetector.h"

#include "core/Text.h"
#include "platform/ProcessInfo.h"

#include <QFile>
#include <QStringDecoder>

#include <array>

namespace kestrow::AgenticProcessDetector {

namespace {

const QString kExe = QStringLiteral(".exe");
const QString kApp = QStringLiteral(".app");
// readlink of /proc/<pid>/exe marks an executable replaced or removed since it started.
const QString kDeletedSuffix = QStringLiteral(" (deleted)");

QSet<QString> setOf(std::initializer_list<const char*> names)
{
    QSet<QString> set;
    for (const char* name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

// Fragments tested in this order against a lower-cased bundle identifier.
const std::array<QString, 7>& editorBundleFragments()
{
    // Matched as substrings, so the trailing dot of com.jetbrains. takes in every product below
    // that prefix. The identifier is normalised before the test, so a fragment with a capital or
    // an underscore could never match.
    static const std::array<QString, 7> fragments{
        QStringLiteral("ai.windsurf"),
        QStringLiteral("com.cursor"),
        QStringLiteral("com.exafunction.windsurf"),
        QStringLiteral("com.jetbrains."),
        QStringLiteral("com.microsoft.vscode"),
        QStringLiteral("com.todesktop.230313mzl4w4u92"),
        QStringLiteral("dev.zed.zed"),
    };
    return fragments;
}

// Path components as a path splitter sees them: the separators dropped; a text without any
// component counts as one.
QStringList pathComponents(const QString& text)
{
    QStringList components = text.split(u'/', Qt::SkipEmptyParts);
    if (components.isEmpty())
        components.append(text);
    return components;
}

QString lastPathComponent(const QString& text)
{
    // "/usr/bin/" gives "bin", "/" gives "/", and the empty text stays empty.
    const QStringList components = text.split(u'/', Qt::SkipEmptyParts);
    if (components.isEmpty())
        return text.isEmpty() ? text : QStringLiteral("/");
    return components.last();
}

QString withoutSuffix(const QString& text, const QString& suffix)
{
    return text.endsWith(suffix) ? text.chopped(suffix.size()) : text;
}

// The name without its extension ("codex.js" gives "codex"); a leading dot is no extension.
QString stem(const QString& token)
{
    // Only the last extension goes: "codex.min.js" gives "codex.min".
    const qsizetype dot = token.lastIndexOf(u'.');
    return dot > 0 ? token.first(dot) : token;
}

// A component's normalised token with one ".app" removed, or none.
std::optional<QString> componentToken(const QString& component)
{
    const auto token = normalizedToken(component);
    if (!token)
        return std::nullopt;
    return withoutSuffix(*token, kApp);
}

// Only the arguments are normalised, so the fragment must already be in that form.
bool anyArgumentMentions(const QStringList& arguments, const QString& fragment)
{
    for (const QString& argument : arguments)
        if (normalizedToken(argument).value_or(QString()).contains(fragment))
            return true;
    return false;
}

std::optional<std::int32_t> parentOf(std::int32_t pid)
{
    const auto stat = ProcessInfo::readStat(pid);
    if (!stat)
        return std::nullopt;
    return std::int32_t(stat->parentPid);
}

} // namespace

const QSet<QString>& agentCLINames()
{
    static const QSet<QString> names =
        setOf({"claude", "claude-code", "codex", "cursor-agent", "github-copilot", "windsurf-agent"});
    return names;
}

// Whole tokens, not fragments: "code" matches a process of that name but not "codex".
const QSet<QString>& editorHostProcessNames()
{
    static const QSet<QString> names = setOf({
        "appcode",
        "clion",
        "code-helper",
        "cursor",
        "cursor-helper",
        "fleet",
        "goland",
        "idea",
        "intellij-idea",
        "jetbrains-client",
        "phpstorm",
        "pycharm",
        "rider",
        "rubymine",
        "trae",
        "trae-helper",
        "visual-studio-code",
        "webstorm",
        "windsurf",
        "windsurf-helper",
        "zed",
        "zed-helper",
        // The Linux names of the same editors (see the table in the header).
        "code",
        "code-insiders",
        "codium",
        "zeditor",
    });
    return names;
}

// "login" is listed so that resolveParentContext() steps over it as it does over a shell.
const QSet<QString>& shellProcessNames()
{
    static const QSet<QString> names = setOf({"zsh", "bash", "sh", "fish", "dash", "tcsh", "csh", "ksh", "login"});
    return names;
}

// The name of an interpreter does not tell which program it runs, so the script argument is
// consulted for these. They are compared with the raw file name, case included.
const QSet<QString>& interpreterProcessNames()
{
    static const QSet<QString> names = setOf({"node", "python", "python3", "ruby", "java", "bun", "deno"});
    return names;
}

// " Claude Code " and "claude_code" both become "claude-code". Blank text gives none, so a token
// is never empty.
std::optional<QString> normalizedToken(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString token = text::lowerCased(text::trimmed(*text));
    token.replace(u'_', u'-').replace(u' ', u'-');
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

std::optional<QString> normalizedExecutableName(const std::optional<QString>& text)
{
    const auto token = normalizedToken(text);
    if (!token)
        return std::nullopt;
    return withoutSuffix(*token, kExe);
}

// Normalising has turned underscores and spaces into hyphens, so "GitHub Copilot" is caught by the
// second test.
bool mentionsCopilot(const QString& text)
{
    const QString token = normalizedToken(text).value_or(QString());
    return token.contains(QLatin1String("github.copilot")) || token.contains(QLatin1String("github-copilot"));
}

// Expects a normalised token and reduces the command names of one agent to a single label.
std::optional<QString> canonicalAgentName(const QString& token)
{
    if (!agentCLINames().contains(token))
        return std::nullopt;
    if (token == QLatin1String("claude") || token == QLatin1String("claude-code"))
        return QStringLiteral("claude-code");
    if (token == QLatin1String("github-copilot"))
        return QStringLiteral("copilot");
    if (token == QLatin1String("cursor-agent"))
        return QStringLiteral("cursor");
    if (token == QLatin1String("windsurf-agent"))
        return QStringLiteral("windsurf");
    // "codex" is the one member of the set left here. A name added to agentCLINames() needs its
    // own branch above, or it will be reported as codex.
    return QStringLiteral("codex");
}

// Tests each component, not just the last, so an agent started from its package folder is found:
// "/opt/claude-code/cli.js" matches at "claude-code". The stem is the second try and catches
// "codex.js".
std::optional<QString> agentNameFromPath(const QString& text)
{
    for (const QString& component : pathComponents(text)) {
        const auto token = componentToken(component);
        if (!token)
            continue;
        if (auto name = canonicalAgentName(*token))
            return name;
        if (auto name = canonicalAgentName(stem(*token)))
            return name;
    }
    return std::nullopt;
}

// Takes two signs: an argument that mentions Copilot, and an editor's process name, bundle
// identifier or extension host argument. The mention alone is not enough.
bool isCopilotExtensionHost(const std::optional<QString>& processName, const std::optional<QString>& bundleIdentifier,
                            const QStringList& arguments)
{
    bool mentioned = false;
    for (const QString& argument : arguments)
        mentioned = mentioned || mentionsCopilot(argument);
    if (!mentioned)
        return false;
    const QString name = normalizedExecutableName(processName).value_or(QString());
    if (editorHostProcessNames().contains(name) || name == QLatin1String("electron"))
        return true;
    if (normalizedToken(bundleIdentifier).value_or(QString()).contains(QLatin1String("com.microsoft.vscode")))
        return true;
    return anyArgumentMentions(arguments, QStringLiteral("extensionhost"));
}

// The first piece of evidence that fits wins, starting with the process's own name and ending with
// the bundle identifier.
std::optional<QString> detectAgentName(const std::optional<QString>& processName,
                                       const std::optional<QString>& bundleIdentifier, const QStringList& arguments)
{
    if (const auto name = normalizedExecutableName(processName))
        if (auto agent = canonicalAgentName(*name))
            return agent;
    // Tried before the argument paths, so an extension host with Copilot is reported as copilot
    // even if another argument has a component named "codex".
    if (isCopilotExtensionHost(processName, bundleIdentifier, arguments))
        return QStringLiteral("copilot");
    for (const QString& argument : arguments)
        if (auto agent = agentNameFromPath(argument))
            return agent;
    const QString bundle = normalizedToken(bundleIdentifier).value_or(QString());
    if (bundle.contains(QLatin1String("com.anthropic.claude")))
        return QStringLiteral("claude-code");
    if (bundle.contains(QLatin1String("codex")))
        return QStringLiteral("codex");
    return std::nullopt;
}

// "/Applications/Cursor.app/Contents/MacOS/Cursor" matches at "Cursor.app", which is reduced to
// "cursor".
bool pathContainsEditorApp(const QString& text)
{
    for (const QString& component : pathComponents(text)) {
        const auto token = componentToken(component);
        if (token && (editorHostProcessNames().contains(*token) || editorHostProcessNames().contains(stem(*token))))
            return true;
    }
    return false;
}

bool isEditorHost(const std::optional<QString>& processName, const std::optional<QString>& bundleIdentifier,
                  const QStringList& arguments)
{
    const QString name = normalizedExecutableName(processName).value_or(QString());
    if (editorHostProcessNames().contains(name))
        return true;
    for (const QString& argument : arguments)
        if (pathContainsEditorApp(argument))
            return true;
    // Many unrelated programs run on Electron, so its name counts only together with an extension
    // host argument.
    if (name == QLatin1String("electron") && anyArgumentMentions(arguments, QStringLiteral("extensionhost")))
        return true;
    const QString bundle = normalizedToken(bundleIdentifier).value_or(QString());
    for (const QString& fragment : editorBundleFragments())
        if (bundle.contains(fragment))
            return true;
    return false;
}

bool containsAgenticProcess(const QList<AgenticProcessReference>& references)
{
    for (const auto& reference : references)
        if (detectAgentName(reference.processName, reference.bundleIdentifier, reference.arguments))
            return true;
    return false;
}

bool containsEditorHost(const QList<AgenticProcessReference>& references)
{
    for (const auto& reference : references)
        if (isEditorHost(reference.processName, reference.bundleIdentifier, reference.arguments))
            return true;
    return false;
}

// Shells are skipped, the first other entry becomes the parent, and the next agent or editor after
// it the host. The chain zsh, node, bash, cursor gives parent node and host cursor.
AgenticParentProcessContext resolveParentContext(const QList<ParentProcessInfo>& chain)
{
    AgenticParentProcessContext context;
    for (const ParentProcessInfo& entry : chain) {
        const auto name = normalizedExecutableName(entry.processName);
        // An entry without a name is not taken for a shell and can become the parent.
        if (name && shellProcessNames().contains(*name))
            continue;
        if (!context.parent) {
            context.parent = entry;
            // Moving on keeps one entry from filling both roles: zsh, cursor gives parent cursor
            // and no host.
            continue;
        }
        if (detectAgentName(entry.processName, entry.bundleIdentifier, {}) ||
            isEditorHost(entry.processName, entry.bundleIdentifier, {})) {
            context.host = entry;
            break;
        }
    }
    return context;
}

// The list starts with pid itself, which counts towards maxDepth, so a depth of 1 returns that
// process alone.
QList<AgenticProcessReference> processAncestry(std::int32_t pid, int maxDepth)
{
    QList<AgenticProcessReference> ancestry;
    if (pid < 2 || maxDepth <= 0)
        return ancestry;
    QSet<std::int32_t> visited;
    std::int32_t current = pid;
    // Parent links are read one by one while processes start and end, so a reused pid could lead
    // back to one already listed; the visited set stops such a loop.
    while (!visited.contains(current)) {
        const QStringList arguments = processArguments(current);
        // A process whose name cannot be found still gets an entry, so the walk can go on to its
        // parent.
        ancestry.append({processName(current, arguments).value_or(QStringLiteral("unknown")), std::nullopt, arguments});
        visited.insert(current);
        const auto parent = parentOf(current);
        // Ends below pid 1, so the init process is never listed.
        if (!parent || *parent == 0 || *parent == current || *parent < 2)
            break;
        if (ancestry.size() >= maxDepth)
            break;
        current = *parent;
    }
    return ancestry;
}

QStringList processArguments(std::int32_t pid)
{
    if (pid <= 0)
        return {};
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QStringList arguments;
    // Each argument in cmdline ends with a NUL, so the split leaves an empty last piece. Empty
    // arguments are skipped with it, so an index here may differ from the one in argv.
    for (const QByteArray& piece : bytes.split('\0')) {
        if (piece.isEmpty())
            continue;
        // An argument that is not valid UTF-8 is left out whole, and a new decoder for each piece
        // keeps its error from touching the next.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString argument = decoder.decode(piece);
        if (!decoder.hasError())
            arguments.append(std::move(argument));
    }
    return arguments;
}

std::optional<QString> processName(std::int32_t pid, const QStringList& arguments)
{
    const auto path = ProcessInfo::executablePath(pid);
    if (!path)
        return std::nullopt;
    return processNameOfExecutable(*path, arguments);
}

std::optional<QString> processNameOfExecutable(const QString& executablePath, const QStringList& arguments)
{
    if (executablePath.isEmpty())
        return std::nullopt;
    // The suffix has to go first, or "/usr/bin/node (deleted)" would not be recognised as an
    // interpreter.
    const QString name = lastPathComponent(withoutSuffix(executablePath, kDeletedSuffix));
    // With node running "/opt/bin/codex" the result is "codex"; when no script can be told, the
    // interpreter's own name stands.
    if (interpreterProcessNames().contains(name))
        if (auto script = effectiveProcessName(arguments))
            return script;
    return name;
}

std::optional<QString> effectiveProcessName(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    const QString program = lastPathComponent(arguments.first());
    if (!interpreterProcessNames().contains(program))
        return program;
    // A dash marks an option, and where the script follows is then unknown, so "python3 -m
    // http.server" gives none.
    if (arguments.size() > 1 && !arguments.at(1).startsWith(u'-'))
        return lastPathComponent(arguments.at(1));
    return std::nullopt;
}

} // namespace kestrow::AgenticProcessDetector

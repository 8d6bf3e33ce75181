#pragma once

#include "bridge/AgenticProcessReference.h"
#include "bridge/CallerIdentity.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrow {

// The nearest ancestor of a caller that is not a shell, and the first agent or editor above it.
struct AgenticParentProcessContext {
    std::optional<ParentProcessInfo> parent;
    std::optional<ParentProcessInfo> host;

    bool operator==(const AgenticParentProcessContext&) const = default;
};

// Decides from process names, bundle identifiers and arguments alone whether a process is an AI
// coding agent (and which), or an editor that hosts agents, and walks a process's ancestry
// through /proc. Bundle identifiers do not exist on Linux, so the rules that test them only fire
// for callers that report one; the name rules carry the detection here.
//
// Names added for the Linux builds of the same programs (the macOS names are all kept):
//
// | set          | added               | why                                                       |
// |--------------|---------------------|-----------------------------------------------------------|
// | editor hosts | code                | Visual Studio Code's executable and command on Linux      |
// | editor hosts | code-insiders       | the Insiders build's executable and command               |
// | editor hosts | codium              | VSCodium, the open build of the same editor               |
// | editor hosts | zeditor             | Zed's command as Linux distributions install it           |
//
// Cursor, Windsurf and Zed already run as "cursor", "windsurf" and "zed". Agents started by an
// interpreter ("node …/claude-code/cli.js", "node …/codex/bin/codex.js") are found through their
// script's path by the interpreter rule, which needs no new names.
namespace AgenticProcessDetector {

const QSet<QString>& agentCLINames();
const QSet<QString>& editorHostProcessNames();
const QSet<QString>& shellProcessNames();
const QSet<QString>& interpreterProcessNames();

// Trimmed, lower-cased, "_" and " " turned into "-"; none when nothing is left.
std::optional<QString> normalizedToken(const std::optional<QString>& text);
// The token without one trailing ".exe".
std::optional<QString> normalizedExecutableName(const std::optional<QString>& text);
bool mentionsCopilot(const QString& text);

// "claude-code", "codex", "copilot", "cursor" or "windsurf" for a member of agentCLINames.
std::optional<QString> canonicalAgentName(const QString& token);
// The agent the first path component naming one names ("/opt/tools/codex.exe" gives "codex").
std::optional<QString> agentNameFromPath(const QString& text);
bool isCopilotExtensionHost(const std::optional<QString>& processName, const std::optional<QString>& bundleIdentifier,
                            const QStringList& arguments);
std::optional<QString> detectAgentName(const std::optional<QString>& processName,
                                       const std::optional<QString>& bundleIdentifier, const QStringList& arguments);
bool pathContainsEditorApp(const QString& text);
bool isEditorHost(const std::optional<QString>& processName, const std::optional<QString>& bundleIdentifier,
                  const QStringList& arguments);

bool containsAgenticProcess(const QList<AgenticProcessReference>& references);
bool containsEditorHost(const QList<AgenticProcessReference>& references);

// `chain` is nearest ancestor first. Shells are skipped; the first other entry is the parent;
// the first later entry that is an agent or an editor (by name and bundle only) is the host.
AgenticParentProcessContext resolveParentContext(const QList<ParentProcessInfo>& chain);

// The process and its ancestors, the process first, at most `maxDepth` entries, never revisiting
// a pid and never reaching pid 1 or the kernel. An unreadable process still yields one entry
// named "unknown".
QList<AgenticProcessReference> processAncestry(std::int32_t pid, int maxDepth);
// /proc/<pid>/cmdline: the arguments, empty ones and ones that are not UTF-8 left out.
QStringList processArguments(std::int32_t pid);
// The last component of /proc/<pid>/exe; for an interpreter, the script it runs when there is
// one (effectiveProcessName). None when the executable cannot be read.
std::optional<QString> processName(std::int32_t pid, const QStringList& arguments);
// The same name from an executable path already read (through a pidfd, say); none for an empty path.
std::optional<QString> processNameOfExecutable(const QString& executablePath, const QStringList& arguments);
// The last path component of the program, or of the script an interpreter was started with.
std::optional<QString> effectiveProcessName(const QStringList& arguments);

} // namespace AgenticProcessDetector
} // namespace kestrow

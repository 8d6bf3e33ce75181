#pragma once

#include "sshagent/approval/SSHAgentApprovalProviding.h"

#include <QByteArrayView>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrow {

// The command line and environment of a process, from /proc/<pid>/cmdline and /proc/<pid>/environ.
struct SSHAgentProcessArguments {
    QStringList arguments;
    QHash<QString, QString> environment; // may hold secrets: never log it

    bool operator==(const SSHAgentProcessArguments&) const = default;
};

// Who is at the other end of the agent socket, read from /proc. Best effort: unreadable facts
// are absent or empty, never an error. Pure functions of the process table, safe on any thread.
namespace SSHAgentProcessInspector {

inline constexpr int kMaxAncestryDepth = 8;
// /proc/<pid>/cmdline and environ are read up to this many bytes (the usual ARG_MAX).
inline constexpr qsizetype kMaxArgumentBytes = 1024 * 1024;

// The nine OpenSSH tools that are never the instigator of a request.
const QSet<QString>& sshToolProcessNames();
// The twenty ssh options that take a value.
const QSet<QString>& sshOptionsWithValue();

// Arguments and environment of a live process, or nothing when it cannot be read.
std::optional<SSHAgentProcessArguments> processArguments(std::int32_t pid);
// NUL-separated strings, as /proc writes them; a string that is not UTF-8 ends the list.
QStringList parseNulSeparated(QByteArrayView bytes);
// "KEY=value" strings into a map: split at the first "=", a later key wins, no "=" skipped.
QHash<QString, QString> parseEnvironment(const QStringList& entries);
// The destination host of an ssh command line: the first argument from the second on that is not
// an option (skipping option values), after its last "@".
std::optional<QString> targetHost(const QStringList& arguments);

SSHAgentProcessRef processRef(std::int32_t pid);
// The process and its parents, nearest first: never pid 0 or 1, never a repeated pid, at most
// `maxDepth` entries; ends after a process whose parent cannot be read.
QList<SSHAgentProcessRef> processAncestry(std::int32_t pid, int maxDepth = kMaxAncestryDepth);
// Everything the approval and the audit record want to know about a requesting process.
SSHAgentRequester requester(std::int32_t peerPid);

} // namespace SSHAgentProcessInspector
} // namespace kestrow

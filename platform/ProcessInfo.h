#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace kestrow {

// The facts of one process that /proc/<pid>/stat reports and Kestrow relies on.
struct ProcessStat {
    pid_t pid = 0;
    // The name the process chose for itself (it may be anything, including ")" and spaces);
    // never trust it for identification.
    QString comm;
    char state = '?';
    pid_t parentPid = 0;
    pid_t processGroup = 0;
    pid_t session = 0;
    // The controlling terminal as the kernel encodes its device number; 0 when there is none.
    std::int64_t ttyNr = 0;
    // Clock ticks after boot at which the process started (field 22). A pid is reused only by a
    // process with another start time, so (pid, startTime) names one process for good.
    std::uint64_t startTime = 0;

    bool operator==(const ProcessStat&) const = default;
};

// Reading /proc with care: `comm` is chosen by the process, so a stat line is parsed after the last
// ')', and every number is range-checked. Nothing here throws; unreadable or malformed facts are
// absent.
class ProcessInfo final {
public:
    // /proc/<pid>/stat of a live process; nullopt when it is gone, unreadable or malformed.
    // `procRoot` lets tests point at a fake tree.
    static std::optional<ProcessStat> readStat(pid_t pid, const QString& procRoot = QStringLiteral("/proc"));

    // Parses the text of a stat file.
    static std::optional<ProcessStat> parseStat(QByteArrayView text);

    // The start time of a live process (field 22), or nullopt.
    static std::optional<std::uint64_t> startTime(pid_t pid);

    // Whether the process with this pid exists and, when a start time is given, is the same
    // process that had it: a pid held by a process with another start time counts as gone.
    // A pid that exists but whose stat we may not read (another user's, hidden by hidepid)
    // counts as alive when no start time is to be compared.
    static bool isAlive(pid_t pid, std::optional<std::uint64_t> expectedStartTime = std::nullopt);

    // The device path of a controlling terminal number: /dev/pts/N for Unix 98 pseudo-terminals,
    // /dev/ttyN and /dev/ttySN for consoles and serial lines, otherwise the kernel's device name
    // from /sys/dev/char/<major>:<minor>/uevent. nullopt for 0 (no terminal) and unknown devices.
    static std::optional<QString> terminalPath(std::int64_t ttyNr, const QString& sysRoot = QStringLiteral("/sys"));

    // The canonical path of the process's executable (/proc/<pid>/exe), or nullopt.
    static std::optional<QString> executablePath(pid_t pid);
};

} // namespace kestrow

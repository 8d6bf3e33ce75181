#include "platform/ProcessInfo.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrow {

namespace {

// A stat line is small (about 300 bytes); refuse anything absurd before parsing it.
constexpr qsizetype kMaxStatLength = 4096;

template <typename T>
std::optional<T> parseNumber(QByteArrayView field)
{
    T value{};
    const char* begin = field.data();
    const char* end = begin + field.size();
    if (field.isEmpty())
        return std::nullopt;
    const auto [ptr, error] = std::from_chars(begin, end, value);
    if (error != std::errc{} || ptr != end)
        return std::nullopt;
    return value;
}

// These files are read for every bridge request, once per ancestor of the caller: a plain open
// and read, bounded (a file object would look at each one twice more before reading it). The
// kernel hands such a file over whole in one read, so a short read that ends its last line is
// its end, and no second read is spent to be told so.
std::optional<QByteArray> readSmallFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    QByteArray contents;
    char buffer[kMaxStatLength + 1];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || contents.size() + got > kMaxStatLength) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        contents.append(buffer, got);
        if (size_t(got) < sizeof buffer && contents.endsWith('\n'))
            break;
    }
    ::close(fd);
    return contents;
}

} // namespace

std::optional<ProcessStat> ProcessInfo::parseStat(QByteArrayView text)
{
    if (text.size() > kMaxStatLength)
        return std::nullopt;
    while (!text.isEmpty() && (text.back() == '\n' || text.back() == ' '))
        text.chop(1);
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open <= 0 || close < open)
        return std::nullopt;

    ProcessStat stat;
    const auto pid = parseNumber<int>(text.first(open).trimmed());
    if (!pid || *pid <= 0)
        return std::nullopt;
    stat.pid = *pid;
    stat.comm = QString::fromUtf8(text.sliced(open + 1, close - open - 1));

    // Fields after the name, separated by single spaces: field 3 (state) is index 0.
    const QByteArrayView rest = text.sliced(close + 1);
    if (rest.isEmpty() || rest.front() != ' ')
        return std::nullopt;
    QList<QByteArrayView> fields;
    for (qsizetype start = 1; start <= rest.size();) {
        qsizetype end = rest.indexOf(' ', start);
        if (end < 0)
            end = rest.size();
        fields.append(rest.sliced(start, end - start));
        start = end + 1;
    }
    constexpr qsizetype kStartTimeIndex = 22 - 3;
    if (fields.size() <= kStartTimeIndex || fields[0].size() != 1)
        return std::nullopt;
    stat.state = fields[0].front();
    const auto parent = parseNumber<int>(fields[1]);
    const auto group = parseNumber<int>(fields[2]);
    const auto session = parseNumber<int>(fields[3]);
    const auto tty = parseNumber<std::int64_t>(fields[4]);
    const auto start = parseNumber<std::uint64_t>(fields[kStartTimeIndex]);
    if (!parent || !group || !session || !tty || !start || *parent < 0)
        return std::nullopt;
    stat.parentPid = *parent;
    stat.processGroup = *group;
    stat.session = *session;
    stat.ttyNr = *tty;
    stat.startTime = *start;
    return stat;
}

std::optional<ProcessStat> ProcessInfo::readStat(pid_t pid, const QString& procRoot)
{
    if (pid <= 0)
        return std::nullopt;
    const auto contents = readSmallFile(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"));
    if (!contents)
        return std::nullopt;
    auto stat = parseStat(*contents);
    if (!stat || stat->pid != pid)
        return std::nullopt;
    return stat;
}

std::optional<std::uint64_t> ProcessInfo::startTime(pid_t pid)
{
    const auto stat = readStat(pid);
    if (!stat)
        return std::nullopt;
    return stat->startTime;
}

bool ProcessInfo::isAlive(pid_t pid, std::optional<std::uint64_t> expectedStartTime)
{
    if (pid <= 0)
        return false;
    errno = 0;
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    if (!expectedStartTime)
        return true;
    const auto stat = readStat(pid);
    if (!stat)
        return false;
    // A zombie has exited; only its parent has yet to collect it.
    return stat->state != 'Z' && stat->startTime == *expectedStartTime;
}

std::optional<QString> ProcessInfo::terminalPath(std::int64_t ttyNr, const QString& sysRoot)
{
    if (ttyNr <= 0 || ttyNr > UINT32_MAX)
        return std::nullopt;
    const auto device = dev_t(ttyNr);
    const unsigned int major = ::major(device);
    const unsigned int minor = ::minor(device);
    // Unix 98 pseudo-terminal slaves use majors 136 to 143, 256 minors each.
    if (major >= 136 && major <= 143)
        return QStringLiteral("/dev/pts/%1").arg((major - 136) * 256 + minor);
    if (major == 4 && minor < 64)
        return QStringLiteral("/dev/tty%1").arg(minor);
    if (major == 4 && minor < 256)
        return QStringLiteral("/dev/ttyS%1").arg(minor - 64);
    const auto uevent = readSmallFile(sysRoot + QStringLiteral("/dev/char/%1:%2/uevent").arg(major).arg(minor));
    if (!uevent)
        return std::nullopt;
    for (const QByteArray& line : uevent->split('\n')) {
        if (!line.startsWith("DEVNAME="))
            continue;
        const QString name = QString::fromUtf8(line.sliced(8));
        // The kernel's names are relative paths under /dev; refuse anything that could leave it.
        if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QStringLiteral("..")) ||
            name.contains(QChar(u'\0')))
            return std::nullopt;
        return QStringLiteral("/dev/") + name;
    }
    return std::nullopt;
}

std::optional<QString> ProcessInfo::executablePath(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray link = QFile::encodeName(QStringLiteral("/proc/%1/exe").arg(pid));
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(link.constData(), buffer, PATH_MAX);
    if (length <= 0)
        return std::nullopt;
    return QFile::decodeName(QByteArray(buffer, length));
}

} // namespace kestrow

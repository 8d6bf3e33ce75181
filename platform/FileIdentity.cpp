/*
 * Turns a stat result into a comparable identity with nanosecond times, and judges from those
 * times whether that identity can be relied on.
 */
#include "platform/FileIdentity.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <time.h>

namespace kestrow {

namespace {

std::int64_t nanoseconds(const timespec& time)
{
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

std::optional<FileIdentity> FileIdentity::of(const QString& path, Links links)
{
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    const int failed = links == Links::follow ? ::stat(native.constData(), &info) : ::lstat(native.constData(), &info);
    // Only ENOENT counts as missing; another failure, such as EACCES, gives none.
    if (failed != 0)
        return errno == ENOENT ? std::optional<FileIdentity>(FileIdentity{}) : std::nullopt;
    return FileIdentity{
        true, info.st_dev, info.st_ino, info.st_size, nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::int64_t FileIdentity::wallClockNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

bool FileIdentity::isSettled(std::int64_t moment) const
{
    // The later time decides: a file last changed at 10 s is settled for a moment of 12 s, not
    // 11.9 s.
    return !exists || std::max(modifiedNs, changedNs) + kRacyWindowNs <= moment;
}

} // namespace kestrow

#pragma once

#include "bridge/BridgeCoder.h"
#include "platform/Files.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstdint>
#include <optional>

// What the three status files under ~/.kestrow share: reading that never fails, writes that are
// atomic and private, and the lock every read-modify-write holds.
namespace kestrow::internal {

// A status file holds a handful of records; anything near this is not one of ours.
inline constexpr qsizetype kMaxStatusFileSize = 4 << 20;

// The file's bytes; nullopt when it is missing, unreadable, empty, or not a regular file of ours
// of at most kMaxStatusFileSize (a symlink or a FIFO in its place is never followed or waited on).
inline std::optional<QByteArray> readStatusFile(const QString& path)
{
    try {
        auto bytes = files::readOwnedFile(path, kMaxStatusFileSize, false);
        if (!bytes || bytes->isEmpty())
            return std::nullopt;
        return bytes;
    } catch (const FileError&) {
        return std::nullopt;
    }
}

// A status file's bytes decoded; nullopt when they are empty or do not decode, since a status
// file another version wrote must never stop the host.
template <typename Snapshot>
std::optional<Snapshot> decodeStatusSnapshot(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    try {
        return BridgeCoder::decode<Snapshot>(bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The decoded snapshot of a status file; nullopt when it is missing, unreadable or does not
// decode.
template <typename Snapshot>
std::optional<Snapshot> loadStatusSnapshot(const QString& path)
{
    const auto bytes = readStatusFile(path);
    if (!bytes)
        return std::nullopt;
    return decodeStatusSnapshot<Snapshot>(*bytes);
}

// Written 0600 into a 0700 directory (an existing directory is tightened too).
inline void writeStatusFile(const QString& path, const QByteArray& bytes)
{
    files::ensurePrivateDirectory(QFileInfo(path).absolutePath());
    files::writeFileAtomically(path, bytes, files::kPrivateFileMode);
}

// Deletes the file; a missing file or any failure is ignored.
inline void removeStatusFile(const QString& path)
{
    QFile::remove(path);
}

// An optional 64-bit unsigned number stored as a JSON number (process start times fit easily
// in the 53 bits a JSON number holds exactly).
inline std::optional<std::uint64_t> optionalStartTime(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt; // an extra field we wrote; anything else in it is ignored, not fatal
    const qint64 number = value.toInteger(-1);
    if (number < 0)
        return std::nullopt;
    return std::uint64_t(number);
}

} // namespace kestrow::internal

#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include <sys/types.h>

namespace kestrow {

// What tells one version of a file from another without reading it. A file replaced whole gets a
// new inode; size and change times catch a rewrite in place.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileIdentity&) const = default;

    // Whether a symlink in the file's place is looked through (its target is the version) or
    // is itself the version: the latter for a file whose reader refuses symlinks.
    enum class Links { follow, noFollow };

    // The identity now; a missing file has the identity "does not exist"; none when the look
    // itself fails (the caller then reads the file).
    static std::optional<FileIdentity> of(const QString& path, Links links);

    // How long after its last change a file's times still fail to tell one version from the
    // next. A second write in the same timestamp tick as the first (times come from a coarse
    // clock, and some filesystems keep whole seconds only), or one that reuses a freed inode at
    // the same size, leaves every field as it was. Two seconds covers whole-second and
    // two-second stamps.
    static constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

    // The wall clock, in the file times' terms. Taken before the look, so a change made after
    // it always counts as recent.
    static std::int64_t wallClockNs();

    // Whether a file of this identity, looked at no earlier than `moment`, cannot change again
    // without its identity changing: its last change lies safely before the look. Otherwise it
    // is racily clean, and the next use reads it again instead of trusting the identity.
    bool isSettled(std::int64_t moment) const;
};

} // namespace kestrow

#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestrow::crypto {
class KeyedHmac;
}

namespace kestrow {

// Where the audit chain ended after the last append, kept in a file beside the log and the
// keychain's key file rather than in the keychain database, so that putting back an older
// database, or deleting the log together with its anchor there, cannot make a shortened log
// look whole. Each copy carries an HMAC under the audit key, which opens only with the
// keychain's master key, so the file cannot be forged, only kept or lost.
struct AuditChainHead {
    qint64 lineCount = 0;
    QString lastHash;
    // Once a break was seen (a log that did not reach this head, a head that did not open),
    // every later head keeps saying so: clearing the log never launders it.
    bool broken = false;
    // Grows by one with every head written; the newer of the file's two copies wins.
    qint64 sequence = 0;

    bool operator==(const AuditChainHead&) const = default;
};

// The head file: two fixed-size slots, written in turn with one unsynced write each, so an
// append costs no sync of its own and a write cut off by a crash spoils only the copy being
// replaced; the other still holds an older head, which the chain has passed through as well.
class AuditChainHeadFile final {
public:
    static constexpr qsizetype kSlotSize = 512;

    enum class State { absent, unreadable, present };
    struct Read {
        State state = State::absent;
        AuditChainHead head;
        int newestSlot = -1;
        // The file's bytes this was read from (or, after a write, the bytes it now holds).
        QByteArray bytes;
    };

    // <log>.head
    static QString pathFor(const QString& logPath);

    // The newest copy whose HMAC under `key` holds. A file that exists but holds no such copy
    // (edited, made under another key, not a regular file) is unreadable. Throws FileError when
    // it cannot be read. With `known` (a present head read or written under the same key), a
    // file holding exactly its bytes is answered from it without opening the copies again.
    static Read read(const QString& path, const QByteArray& key, const Read* known = nullptr);
    static bool exists(const QString& path);

    // Writes `slot` (slotBytes of `head`) over the older copy of `before` (or the first slot); a
    // new file is created 0600 and synced once. Answers what the file holds now, with its bytes
    // when they are known (a new file, or one whose bytes `before` held). Throws FileError.
    static Read write(const QString& path, const AuditChainHead& head, const QByteArray& slot, const Read& before);

    // One slot's bytes: the JSON of the head and its HMAC, padded with spaces, ending in a line
    // feed.
    static QByteArray slotBytes(const AuditChainHead& head, const QByteArray& key);
    // The same, under the key `keyed` was made with (an appender keeps one for its key's life).
    static QByteArray slotBytes(const AuditChainHead& head, const crypto::KeyedHmac& keyed);
    // The head one slot's bytes hold, when its HMAC under `key` holds.
    static std::optional<AuditChainHead> openSlot(const QByteArray& slot, const QByteArray& key);
    // The sequence a slot's bytes carry, read without the key (to order copies, never to trust
    // one); nullopt when they are no slot.
    static std::optional<qint64> sequenceOf(const QByteArray& slot);
};

} // namespace kestrow

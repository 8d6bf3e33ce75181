/*
 * Encodes audit chain heads as signed slots and keeps two of them in one file, so that a spoiled
 * copy leaves the other to fall back on. Slots are built by slotBytes and opened by parseSlot,
 * which recomputes the HMAC from the parsed values. Reading picks the opened copy with the higher
 * sequence, and writing replaces the other one. The Read a caller gets back feeds the next calls:
 * as `before` it tells write which slot to replace, and as `known` it lets read skip parsing an
 * unchanged file.
 */
#include "BridgeHost/audit/AuditChainHeadFile.h"

#include "core/JsonDecoding.h"
#include "platform/CanonicalJson.h"
#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

// Tells a head's HMAC from an entry's, which the same key makes.
constexpr QByteArrayView kMacContext = "kestrow audit chain head\n";

// Every append writes one, so it is put together in one buffer.
QByteArray fieldsOf(const AuditChainHead& head)
{
    // The HMAC covers exactly these bytes, and parseSlot rebuilds them from parsed values. A
    // change in key order, spacing or number format would stop slots already on disk from opening.
    QByteArray fields;
    fields.reserve(AuditChainHeadFile::kSlotSize);
    fields += head.broken ? "{\"broken\":true" : "{\"broken\":false";
    fields += ",\"lastHash\":";
    canonicalJson::appendString(fields, head.lastHash);
    fields += ",\"lineCount\":";
    canonicalJson::appendInteger(fields, head.lineCount);
    fields += ",\"sequence\":";
    canonicalJson::appendInteger(fields, head.sequence);
    fields += '}';
    return fields;
}

QByteArray macInputOf(const QByteArray& fields)
{
    QByteArray input;
    input.reserve(kMacContext.size() + fields.size());
    input += kMacContext;
    input += fields;
    return input;
}

QByteArray macOfFields(const QByteArray& fields, const QByteArray& key)
{
    return crypto::hmac(crypto::HashAlgorithm::sha256, key, macInputOf(fields)).toHex();
}

QByteArray macOf(const AuditChainHead& head, const QByteArray& key)
{
    return macOfFields(fieldsOf(head), key);
}

std::optional<AuditChainHead> parseSlot(const QByteArray& slot, const QByteArray& key)
{
    try {
        const QJsonObject object = json::parseObject(slot.trimmed());
        AuditChainHead head;
        head.broken = json::requireBool(object, QStringLiteral("broken"));
        head.lastHash = json::requireString(object, QStringLiteral("lastHash"));
        head.lineCount = json::requireInteger(object, QStringLiteral("lineCount"));
        head.sequence = json::requireInteger(object, QStringLiteral("sequence"));
        const QByteArray mac = json::requireString(object, QStringLiteral("mac")).toLatin1();
        // The HMAC is recomputed over the values just parsed, so a changed hash, count, sequence
        // or broken flag no longer matches. A negative line count is refused even with a matching
        // HMAC.
        if (head.lineCount < 0 || !crypto::constantTimeEquals(mac, macOf(head, key)))
            return std::nullopt;
        return head;
    } catch (const Error&) {
        return std::nullopt;
    }
}

void writeAt(int fd, const QByteArray& bytes, off_t offset, const QString& path)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // pwrite may take fewer bytes than asked: if 200 of 512 go out, the next round writes the
        // other 312 at offset + 200.
        const ssize_t count = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), offset + done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw FileError(FileErrorCode::writeFailed, path, errno);
        done += count;
    }
}

} // namespace

QString AuditChainHeadFile::pathFor(const QString& logPath)
{
    return logPath + QStringLiteral(".head");
}

bool AuditChainHeadFile::exists(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QByteArray AuditChainHeadFile::slotBytes(const AuditChainHead& head, const QByteArray& key)
{
    return slotBytes(head, crypto::KeyedHmac(crypto::HashAlgorithm::sha256, key));
}

QByteArray AuditChainHeadFile::slotBytes(const AuditChainHead& head, const crypto::KeyedHmac& keyed)
{
    QByteArray slot = fieldsOf(head);
    const QByteArray mac = keyed.mac(macInputOf(slot)).toHex();
    // The closing brace comes off so that the HMAC can join the same object as its last field. The
    // HMAC was taken with the brace still on, the form parseSlot rebuilds.
    slot.chop(1);
    slot += ",\"mac\":\"";
    slot += mac;
    slot += "\"}";
    // One byte is held back for the line feed: 200 bytes of JSON get 311 spaces, and the slot
    // comes to 512. The fixed size lets write replace one slot in place.
    if (const qsizetype padding = kSlotSize - 1 - slot.size(); padding > 0)
        slot.append(padding, ' ');
    slot += '\n';
    return slot;
}

std::optional<AuditChainHead> AuditChainHeadFile::openSlot(const QByteArray& slot, const QByteArray& key)
{
    return parseSlot(slot, key);
}

std::optional<qint64> AuditChainHeadFile::sequenceOf(const QByteArray& slot)
{
    try {
        return json::requireInteger(json::parseObject(slot.trimmed()), QStringLiteral("sequence"));
    } catch (const Error&) {
        return std::nullopt;
    }
}

AuditChainHeadFile::Read AuditChainHeadFile::read(const QString& path, const QByteArray& key, const Read* known)
{
    Read result;
    std::optional<QByteArray> bytes;
    try {
        bytes = files::readOwnedFile(path, 2 * kSlotSize, true);
    } catch (const FileError& error) {
        if (error.code() != FileErrorCode::unsafeFile)
            throw;
        result.state = State::unreadable; // a symlink, a FIFO, a wider mode: not ours to trust
        return result;
    }
    if (!bytes)
        return result;
    // The same bytes open the same way under the same key.
    if (known && known->state == State::present && !known->bytes.isEmpty() && *bytes == known->bytes)
        return *known;
    result.state = State::unreadable;
    result.bytes = *bytes;
    for (int slot = 0; slot < 2; ++slot) {
        const auto head = parseSlot(bytes->mid(slot * kSlotSize, kSlotSize), key);
        // Slots with sequences 7 and 8 give newestSlot 1; on a tie the first slot stays. A slot
        // that does not open is passed over, so one good copy is enough.
        if (head && (result.state != State::present || head->sequence > result.head.sequence)) {
            result.state = State::present;
            result.head = *head;
            result.newestSlot = slot;
        }
    }
    return result;
}

AuditChainHeadFile::Read AuditChainHeadFile::write(const QString& path, const AuditChainHead& head,
                                                   const QByteArray& slot, const Read& before)
{
    const QByteArray native = QFile::encodeName(path);
    // The checks below run on the open descriptor, so they hold for the very file being written,
    // whatever the path names later. O_NOFOLLOW makes the open fail on a symlink.
    const int fd =
        ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, files::kPrivateFileMode);
    if (fd < 0)
        throw FileError(FileErrorCode::openFailed, path, errno);
    struct Closer {
        int descriptor;
        ~Closer() { ::close(descriptor); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw FileError(FileErrorCode::openFailed, path, errno);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        throw FileError(FileErrorCode::unsafeFile, path);
    if ((info.st_mode & 07777) != files::kPrivateFileMode && ::fchmod(fd, files::kPrivateFileMode) != 0)
        throw FileError(FileErrorCode::writeFailed, path, errno);
    Read after;
    after.state = State::present;
    // `head` and `slot` must describe the same head: the result reports `head` without opening
    // `slot` to compare.
    after.head = head;
    if (info.st_size < 2 * kSlotSize) {
        // A new (or cut-off) file: both slots laid out and synced once, so later writes only
        // overwrite bytes already on disk.
        QByteArray whole = slot + QByteArray(kSlotSize - 1, ' ') + '\n';
        writeAt(fd, whole, 0, path);
        if (::ftruncate(fd, 2 * kSlotSize) != 0 || ::fdatasync(fd) != 0)
            throw FileError(FileErrorCode::syncFailed, path, errno);
        after.newestSlot = 0;
        after.bytes = whole;
        return after;
    }
    // A newest slot of 0 gives 1, while 1 and -1 (no copy opened) give 0, so the newest copy that
    // opened is not the one overwritten.
    const int target = before.newestSlot == 0 ? 1 : 0;
    writeAt(fd, slot, off_t(target) * kSlotSize, path);
    after.newestSlot = target;
    // The other copy is older than this one (or opens under no key), so the newest is this.
    if (before.state == State::present && head.sequence > before.head.sequence &&
        before.bytes.size() == 2 * kSlotSize && info.st_size == 2 * kSlotSize && slot.size() == kSlotSize) {
        // With target 1, bytes 512 to 1023 of the old image are replaced. When the conditions
        // fail, the bytes stay empty, and a later read opens both copies instead of answering from
        // `known`.
        after.bytes = before.bytes;
        after.bytes.replace(target * kSlotSize, kSlotSize, slot);
    }
    return after;
}

} // namespace kestrow

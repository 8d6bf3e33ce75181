/*
 * Reads, writes and edits the file that holds the master key and the named values beside it.
 * encode and decode translate between Contents and the file's bytes, and read puts the ownership
 * check in front of decode. changeEntry runs the whole cycle of read, change, encode and replace
 * under the lock that remove also takes, while read itself takes none. Buffers with key material
 * are wiped as soon as a step is done with them.
 */
#include "platform/KeychainKeyFile.h"

#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QFile>

#include <cerrno>

namespace kestrow {

namespace {

constexpr QByteArrayView kEntriesMark = "\nkestrow key file entries 1\n";

// Writes the highest byte first: 300 becomes 00 00 01 2c.
void appendLength(QByteArray& out, qsizetype length)
{
    const auto value = static_cast<quint32>(length);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xff));
}

// The field at `at`, moving `at` past it; nullopt when the bytes end first.
std::optional<QByteArray> takeField(const QByteArray& bytes, qsizetype& at)
{
    if (bytes.size() - at < 4)
        return std::nullopt;
    quint32 length = 0;
    for (int i = 0; i < 4; ++i)
        length = (length << 8) | quint8(bytes[at + i]);
    at += 4;
    // Compared with the bytes that are left before the cut, because mid would quietly return a
    // shorter field when the length runs past the end.
    if (qsizetype(length) > bytes.size() - at)
        return std::nullopt;
    QByteArray field = bytes.mid(at, qsizetype(length));
    at += qsizetype(length);
    return field;
}

void wipe(KeychainKeyFile::Contents& contents)
{
    crypto::secureWipe(contents.key);
    for (auto& [name, value] : contents.entries)
        crypto::secureWipe(value);
}

} // namespace

QByteArray KeychainKeyFile::encode(const Contents& contents)
{
    QByteArray out = contents.key;
    if (contents.entries.empty())
        return out;
    out.append(kEntriesMark.data(), kEntriesMark.size());
    for (const auto& [name, value] : contents.entries) {
        const QByteArray utf8 = name.toUtf8();
        appendLength(out, utf8.size());
        out.append(utf8);
        appendLength(out, value.size());
        out.append(value);
    }
    return out;
}

std::optional<KeychainKeyFile::Contents> KeychainKeyFile::decode(const QByteArray& bytes)
{
    // Bounds the work before anything is copied; a file shorter than the key cannot hold one.
    if (bytes.size() < kKeyLength || bytes.size() > kMaxSize)
        return std::nullopt;
    Contents contents;
    contents.key = bytes.left(kKeyLength);
    if (bytes.size() == kKeyLength)
        return contents;
    if (!QByteArrayView(bytes).sliced(kKeyLength).startsWith(kEntriesMark)) {
        wipe(contents);
        return std::nullopt;
    }
    // The mark is 28 bytes long, so the first entry starts at offset 60. A one-byte name with a
    // two-byte value takes 4 + 1 + 4 + 2 = 11 bytes, and the next entry would start at 71.
    qsizetype at = kKeyLength + kEntriesMark.size();
    while (at < bytes.size()) {
        const std::optional<QByteArray> name = takeField(bytes, at);
        std::optional<QByteArray> value = name ? takeField(bytes, at) : std::nullopt;
        const QString text = name ? QString::fromUtf8(*name) : QString();
        // A missing name leaves value empty too, so the first test keeps *name from being read
        // when there is none. Converting back to UTF-8 exposes malformed names, whose bad bytes
        // fromUtf8 replaces, and a repeated name is refused rather than letting one value hide the
        // other.
        if (!value || text.toUtf8() != *name || contents.entries.count(text) != 0) {
            if (value)
                crypto::secureWipe(*value);
            wipe(contents);
            return std::nullopt;
        }
        contents.entries.emplace(text, std::move(*value));
    }
    return contents;
}

std::optional<KeychainKeyFile::Contents> KeychainKeyFile::read(const QString& path)
{
    std::optional<QByteArray> bytes = files::readOwnedFile(path, kMaxSize, true);
    if (!bytes)
        return std::nullopt;
    std::optional<Contents> contents = decode(*bytes);
    crypto::secureWipe(*bytes);
    if (!contents)
        throw FileError(FileErrorCode::unsafeFile, path);
    return contents;
}

void KeychainKeyFile::changeEntry(const QString& path, const QString& name, const Change& change)
{
    // Taken before the read, so two changers cannot start from the same contents and lose one's
    // entry.
    files::FileLock lock(files::lockPathFor(path));
    std::optional<Contents> contents = read(path);
    if (!contents)
        throw FileError(FileErrorCode::openFailed, path, ENOENT);
    const auto found = contents->entries.find(name);
    std::optional<QByteArray> value =
        change(found == contents->entries.end() ? std::nullopt : std::optional<QByteArray>(found->second));
    if (!value) {
        wipe(*contents);
        return;
    }
    // Adds the entry when the name is new.
    contents->entries[name] = std::move(*value);
    QByteArray bytes = encode(*contents);
    wipe(*contents);
    // decode refuses anything above kMaxSize, so writing such a file would make the key in it
    // unreadable.
    if (bytes.size() > kMaxSize) {
        crypto::secureWipe(bytes);
        throw FileError(FileErrorCode::writeFailed, path, EFBIG);
    }
    try {
        files::writeFileAtomically(path, bytes, files::kPrivateFileMode);
    } catch (const FileError&) {
        crypto::secureWipe(bytes);
        throw;
    }
    crypto::secureWipe(bytes);
}

void KeychainKeyFile::remove(const QString& path)
{
    files::FileLock lock(files::lockPathFor(path));
    QFile::remove(path);
}

} // namespace kestrow

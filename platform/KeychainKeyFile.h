#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace kestrow {

// The keychain's key file, for a store whose master key has no Secret Service to live in: the
// key's 32 bytes and, after them, what is kept beside the key (the audit chain's head), so
// whoever can read the key can read those and nobody who cannot delete the key file can delete
// them. A file of the key alone, as every store wrote it before anything was kept beside the
// key, is the same file with no entries.
//
// After the key: "\nkestrow key file entries 1\n", then each entry as a 4-byte big-endian length
// and the name's UTF-8, a 4-byte big-endian length and the value, in the order of the names.
class KeychainKeyFile final {
public:
    static constexpr qsizetype kKeyLength = 32;
    // The most a key file may hold with its entries.
    static constexpr qsizetype kMaxSize = 64 * 1024;

    struct Contents {
        QByteArray key;
        std::map<QString, QByteArray> entries;
    };
    // What a value kept beside the key becomes: the new value, or nullopt to leave it as it is.
    using Change = std::function<std::optional<QByteArray>(const std::optional<QByteArray>& current)>;

    // The file's bytes for `contents`; a key alone gives the key's bytes alone.
    static QByteArray encode(const Contents& contents);
    // nullopt when the bytes are not a key file.
    static std::optional<Contents> decode(const QByteArray& bytes);

    // The file's contents, or nullopt when it does not exist. Throws FileError, with unsafeFile
    // when it is not a private regular file of ours or not a key file. The caller wipes the key.
    static std::optional<Contents> read(const QString& path);

    // Changes one entry under the file's lock (<path>.lock): the file is read, `change` is given
    // the entry's value, and the file is replaced atomically (0600) with the key's bytes as they
    // were and the new value. A missing key file stays missing: FileError(openFailed, ENOENT).
    // Throws FileError.
    static void changeEntry(const QString& path, const QString& name, const Change& change);
    // Removes the file under the same lock, so an entry changed meanwhile never puts it back.
    static void remove(const QString& path);
};

} // namespace kestrow

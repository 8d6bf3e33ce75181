#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrow {

// The CLI session token the bridge handed this terminal, kept between runs of the tool. The token
// is a bearer secret: it lives only in a 0600 file in a 0700 directory under the runtime
// directory ($XDG_RUNTIME_DIR/kestrow/cli-sessions), one file per terminal scope, named by the
// SHA-256 of the scope so the file name says nothing about the terminal. It is never logged and
// never put on a command line.
class CliSessionTokenStore final {
public:
    struct Entry {
        QString sessionToken;
        QDateTime expiresAt;
        bool operator==(const Entry&) const = default;
    };

    // `runtimeDirectory` is Paths::runtimeDir().
    explicit CliSessionTokenStore(QString runtimeDirectory);

    // The live token of the scope; none when there is none, it has expired (the file is then
    // removed), or the file is not a private regular file of this user (it is then ignored).
    std::optional<Entry> load(const QString& scope, const QDateTime& now) const;
    // Writes the token atomically; a token that is not the bridge's 44-character base64 form is
    // not stored. Throws FileError when the write fails.
    void save(const QString& scope, const Entry& entry) const;
    void remove(const QString& scope) const;

    QString filePath(const QString& scope) const;
    static bool isWellFormedToken(const QString& token);

private:
    QString m_directory;
};

} // namespace kestrow

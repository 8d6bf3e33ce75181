#include "cli/CliSessionTokenStore.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

// A token file is a few hundred bytes; anything larger is not ours.
constexpr qint64 kMaxFileSize = 4096;

// Reads the file only when it is a regular file of this user that nobody else may read or
// write; a link, a shared file or someone else's file is never trusted with a session.
std::optional<QByteArray> readPrivateFile(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    QByteArray data;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 077) == 0 && status.st_size <= kMaxFileSize) {
        data.resize(qsizetype(status.st_size));
        const ssize_t got = ::read(fd, data.data(), size_t(data.size()));
        if (got != ssize_t(data.size()))
            data.clear();
    }
    ::close(fd);
    if (data.isEmpty())
        return std::nullopt;
    return data;
}

} // namespace

CliSessionTokenStore::CliSessionTokenStore(QString runtimeDirectory)
    : m_directory(Paths::join(runtimeDirectory, QStringLiteral("cli-sessions")))
{
}

QString CliSessionTokenStore::filePath(const QString& scope) const
{
    // Qt's SHA-256 rather than libcrypto's, so the tool loads one library less at each start.
    const QByteArray digest = QCryptographicHash::hash(scope.toUtf8(), QCryptographicHash::Sha256).toHex();
    return Paths::join(m_directory, QString::fromLatin1(digest) + QStringLiteral(".json"));
}

bool CliSessionTokenStore::isWellFormedToken(const QString& token)
{
    if (token.size() != 44 || !token.endsWith(QLatin1Char('=')))
        return false;
    const QByteArray bytes = QByteArray::fromBase64(token.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return bytes.size() == 32 && QString::fromLatin1(bytes.toBase64()) == token;
}

std::optional<CliSessionTokenStore::Entry> CliSessionTokenStore::load(const QString& scope, const QDateTime& now) const
{
    const QString path = filePath(scope);
    auto data = readPrivateFile(path);
    if (!data)
        return std::nullopt;
    Entry entry;
    try {
        const QJsonObject object = json::parseObject(*data);
        if (json::requireString(object, QStringLiteral("scope")) != scope)
            return std::nullopt;
        entry.sessionToken = json::requireString(object, QStringLiteral("sessionToken"));
        entry.expiresAt = json::requireDate(object, QStringLiteral("expiresAt"));
    } catch (const Error&) {
        crypto::secureWipe(*data);
        return std::nullopt;
    }
    crypto::secureWipe(*data);
    if (!isWellFormedToken(entry.sessionToken))
        return std::nullopt;
    if (entry.expiresAt <= now) {
        remove(scope);
        return std::nullopt;
    }
    return entry;
}

void CliSessionTokenStore::save(const QString& scope, const Entry& entry) const
{
    if (!isWellFormedToken(entry.sessionToken))
        return;
    files::ensurePrivateDirectory(m_directory);
    QJsonObject object{{QStringLiteral("scope"), scope},
                       {QStringLiteral("sessionToken"), entry.sessionToken},
                       {QStringLiteral("expiresAt"), json::encodeDate(entry.expiresAt)}};
    QByteArray bytes = json::toCompactJson(object);
    files::writeFileAtomically(filePath(scope), bytes, files::kPrivateFileMode);
    crypto::secureWipe(bytes);
}

void CliSessionTokenStore::remove(const QString& scope) const
{
    QFile::remove(filePath(scope));
}

} // namespace kestrow

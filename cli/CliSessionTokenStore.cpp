#include "cli/CliSessionTokenStore.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>

namespace kestrow {

namespace {

// A token file is a few hundred bytes; anything larger is not ours.
constexpr qsizetype kMaxFileSize = 4096;

// Reads the file only when it is a regular file of this user that nobody else may read or
// write; a link, a FIFO, a shared file or someone else's file is never trusted with a session.
std::optional<QByteArray> readPrivateFile(const QString& path)
{
    try {
        auto data = files::readOwnedFile(path, kMaxFileSize, true);
        if (data && data->isEmpty())
            return std::nullopt;
        return data;
    } catch (const FileError&) {
        return std::nullopt;
    }
}

} // namespace

CliSessionTokenStore::CliSessionTokenStore(QString runtimeDirectory)
    : m_directory(Paths::join(runtimeDirectory, QStringLiteral("cli-sessions")))
{}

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

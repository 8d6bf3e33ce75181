#include "bridge/AutomationCredentialScope.h"

#include "bridge/internal/FolderContainment.h"
#include "core/Text.h"
#include "workspace/WorkspaceEnvironmentResolver.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrow::AutomationCredentialScope {

namespace {

const QString kFoldersPrefix = QStringLiteral("folders:v1:");

std::optional<QString> normalizePath(const QString& path)
{
    return WorkspaceEnvironmentResolver::normalizeFolderPath(path);
}

// Standard base64 only: the RFC 4648 alphabet with "=" padding and nothing else. A text that
// does not encode back to itself (missing padding, stray characters, non-zero pad bits) fails.
std::optional<QByteArray> decodeStrictBase64(const QString& text)
{
    const QByteArray ascii = text.toLatin1();
    if (ascii.isEmpty() || QString::fromLatin1(ascii) != text)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64() != ascii)
        return std::nullopt;
    return decoded.decoded;
}

std::optional<QStringList> decodeFolderList(const QString& encoded)
{
    const auto bytes = decodeStrictBase64(encoded);
    if (!bytes)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList paths;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        paths.append(value.toString());
    }
    return paths;
}

// The compact array as the command-line tool writes it: every "/" escaped as "\/". A "/" can
// only stand inside a string of an array of strings, so replacing it in the text is exact.
QByteArray encodeFolderList(const QStringList& paths)
{
    QByteArray text = QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact);
    text.replace("/", "\\/");
    return text;
}

} // namespace

Normalized Normalized::folder(QString path)
{
    return Normalized(Kind::folder, QStringList{std::move(path)});
}
Normalized Normalized::folders(QStringList paths)
{
    return Normalized(Kind::folders, std::move(paths));
}
Normalized Normalized::global()
{
    return Normalized(Kind::global, {});
}

std::optional<QString> Normalized::scopeString() const
{
    switch (m_kind) {
    case Kind::global:
        return std::nullopt;
    case Kind::folder:
        return m_paths.value(0);
    case Kind::folders:
        break;
    }
    const QStringList normalized = normalizeFolders(m_paths);
    if (normalized.isEmpty())
        return std::nullopt;
    if (normalized.size() == 1)
        return normalized.first();
    return kFoldersPrefix + QString::fromLatin1(encodeFolderList(normalized).toBase64());
}

bool Normalized::containsFolderPath(const std::optional<QString>& itemFolderPath) const
{
    if (m_kind == Kind::global)
        return true;
    for (const QString& path : m_paths)
        if (internal::folderContains(path, itemFolderPath))
            return true;
    return false;
}

QString Normalized::displayText() const
{
    if (m_kind == Kind::global)
        return QStringLiteral("all");
    return m_paths.join(QStringLiteral(", "));
}

std::optional<Normalized> normalize(const std::optional<QString>& scope)
{
    if (!scope)
        return Normalized::global();
    const QString trimmed = text::trimmed(*scope);
    if (trimmed.isEmpty())
        return std::nullopt;
    if (trimmed.startsWith(kFoldersPrefix)) {
        if (const auto list = decodeFolderList(trimmed.sliced(kFoldersPrefix.size())))
            if (auto parsed = scopeForFolders(*list))
                return parsed;
    }
    if (const auto path = normalizePath(trimmed))
        return Normalized::folder(*path);
    return std::nullopt;
}

QStringList normalizeFolders(const QStringList& paths)
{
    QStringList kept;
    for (const QString& path : paths) {
        const auto normalized = normalizePath(path);
        if (normalized && !kept.contains(*normalized))
            kept.append(*normalized);
    }
    return kept;
}

std::optional<Normalized> scopeForFolders(const QStringList& paths)
{
    QStringList normalized = normalizeFolders(paths);
    if (normalized.isEmpty())
        return std::nullopt;
    if (normalized.size() == 1)
        return Normalized::folder(normalized.first());
    return Normalized::folders(std::move(normalized));
}

std::optional<QString> normalizeFolder(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    const QString trimmed = text::trimmed(*path);
    if (trimmed.isEmpty())
        return std::nullopt;
    return normalizePath(trimmed);
}

QString describe(const std::optional<QString>& scope)
{
    if (const auto parsed = normalize(scope))
        return parsed->displayText();
    return scope.value_or(QString());
}

} // namespace kestrow::AutomationCredentialScope

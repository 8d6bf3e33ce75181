/*
 * Decides which vault folders a grant covers, and converts that scope to and from JSON. The path
 * is kept as given and normalised again on each containment test, comparison, hash and write, so
 * these all work from the same form. Root is handled before any path is looked at, because its
 * path is empty and carries no meaning.
 */
#include "bridge/AgentJITFolderScope.h"

#include "bridge/internal/FolderContainment.h"
#include "core/FolderPath.h"
#include "core/JsonDecoding.h"

#include <QHash>

namespace kestrow {

namespace {
const QString kKind = QStringLiteral("kind");
const QString kPath = QStringLiteral("path");
const QString kRoot = QStringLiteral("root");
const QString kFolder = QStringLiteral("folder");
} // namespace

AgentJITFolderScopeError::AgentJITFolderScopeError(AgentJITFolderScopeErrorCode code)
    : CodedError(code, QStringLiteral("Folder path is empty."))
{}

AgentJITFolderScope AgentJITFolderScope::folder(QString path)
{
    return AgentJITFolderScope(Kind::folder, std::move(path));
}

AgentJITFolderScope AgentJITFolderScope::root()
{
    return AgentJITFolderScope(Kind::root, QString());
}

std::optional<QString> AgentJITFolderScope::normalizePath(const QString& path)
{
    return normalizeFolderPath(path);
}

std::optional<QString> AgentJITFolderScope::normalizedPath() const
{
    if (m_kind == Kind::root)
        return std::nullopt;
    return normalizePath(m_path);
}

QString AgentJITFolderScope::displayPath() const
{
    if (m_kind == Kind::root)
        return QStringLiteral("Root");
    return normalizedPath().value_or(QString());
}

bool AgentJITFolderScope::containsFolderPath(const std::optional<QString>& itemFolderPath) const
{
    // For root the test is reversed: an absent folder gives true, while "Work/API" normalises to
    // something and gives false.
    if (m_kind == Kind::root)
        return !normalizeFolderPath(itemFolderPath);
    // A folder scope whose path normalises to nothing contains no item at all; it does not widen
    // to root.
    const auto scope = normalizedPath();
    return scope && internal::folderContains(*scope, itemFolderPath);
}

bool AgentJITFolderScope::operator==(const AgentJITFolderScope& other) const
{
    if (m_kind != other.m_kind)
        return false;
    return m_kind == Kind::root || normalizedPath() == other.normalizedPath();
}

size_t qHash(const AgentJITFolderScope& scope, size_t seed)
{
    // Hashes the same normalised path that operator== compares, as QSet and QHash need equal
    // scopes to hash alike. The kind is mixed in because root and a folder that normalises to
    // nothing both supply an empty text.
    return qHashMulti(seed, int(scope.kind()), scope.normalizedPath().value_or(QString()));
}

QJsonObject AgentJITFolderScope::toJson() const
{
    if (m_kind == Kind::root)
        return QJsonObject{{kKind, kRoot}};
    const auto path = normalizedPath();
    if (!path)
        throw AgentJITFolderScopeError(AgentJITFolderScopeErrorCode::invalidValue);
    return QJsonObject{{kKind, kFolder}, {kPath, *path}};
}

AgentJITFolderScope AgentJITFolderScope::fromJson(const QJsonObject& object)
{
    const QString kind = json::requireString(object, kKind);
    if (kind == kRoot)
        return root();
    if (kind != kFolder)
        throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, kKind);
    const auto path = normalizePath(json::requireString(object, kPath));
    if (!path)
        throw AgentJITFolderScopeError(AgentJITFolderScopeErrorCode::dataCorrupted);
    return folder(*path);
}

} // namespace kestrow

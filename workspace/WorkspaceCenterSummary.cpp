#include "workspace/WorkspaceCenterSummary.h"

#include "core/JsonDecoding.h"
#include "workspace/WorkspaceFile.h"
#include "workspace/WorkspaceKnownRootsStore.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <climits>
#include <cstdlib>

namespace kestrow {

namespace {

const QString kConfigPath = QStringLiteral(".kestrow/workspace.json");

// The selection file maps a handful of roots to names: far below this, and a huge file is refused
// before it is read.
constexpr qint64 kMaxSelectionFileSize = 1024 * 1024;

// A summary that shows nothing of the file: the directory's last name and a label for the folder.
WorkspaceCenterSummary fixedSummary(const QString& rootPath, const QString& folderLabel)
{
    WorkspaceCenterSummary summary;
    summary.rootPath = rootPath;
    const QString name = QFileInfo(rootPath).fileName();
    summary.name = name.isEmpty() ? rootPath : name;
    summary.folder = folderLabel;
    return summary;
}

// A value that must be absent, null or an object, and one whose keys the reader checks.
std::optional<QJsonObject> optionalObject(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isObject())
        throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, key);
    return value.toObject();
}

// The keys of the file that the workspace model reads, with their types checked, so that a file
// the model would reject as a whole is never offered here either.
struct Config {
    std::int64_t schemaVersion = 0;
    QString name;
    QString folder;
    QStringList managedEnvFiles;
};

Config decodeConfig(const QByteArray& bytes)
{
    const QJsonObject top = json::parseObject(bytes);
    Config config;
    config.schemaVersion = json::requireInteger(top, QStringLiteral("schemaVersion"));
    const QJsonObject workspace = json::requireObject(top, QStringLiteral("workspace"));
    config.name = json::requireString(workspace, QStringLiteral("name"));
    config.folder = json::requireString(workspace, QStringLiteral("kestrowFolder"));
    config.managedEnvFiles = json::requireStringList(top, QStringLiteral("managedEnvFiles"));
    const QJsonValue bindings = top.value(QStringLiteral("envBindings"));
    if (!bindings.isUndefined() && !bindings.isNull()) {
        if (!bindings.isArray())
            throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, QStringLiteral("envBindings"));
        for (const QJsonValue& binding : bindings.toArray()) {
            if (!binding.isObject())
                throw JsonDecodingError(JsonDecodingErrorCode::typeMismatch, QStringLiteral("envBindings"));
            json::requireString(binding.toObject(), QStringLiteral("name"));
            json::requireString(binding.toObject(), QStringLiteral("reference"));
        }
    }
    if (const auto guard = optionalObject(top, QStringLiteral("guard")))
        json::requireBool(*guard, QStringLiteral("autoTabs"));
    if (const auto agents = optionalObject(top, QStringLiteral("agents")))
        json::requireStringList(*agents, QStringLiteral("rules"));
    return config;
}

bool isUsable(const Config& config)
{
    return (config.schemaVersion == 1 || config.schemaVersion == 2) && !config.name.trimmed().isEmpty() &&
           !config.folder.trimmed().isEmpty();
}

// Entries that stay inside the root by their text alone; where a symlink leads is checked again
// when a file is read or written.
bool isAcceptedEnvFilePath(const QString& path)
{
    return !path.isEmpty() && !path.startsWith(u'/') && !path.contains(QStringLiteral(".."));
}

std::optional<QString> realPath(const QString& path)
{
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(path).constData(), resolved) == nullptr)
        return std::nullopt;
    return QFile::decodeName(resolved);
}

// The root's active environment; every failure of the file reads as none.
std::optional<QString> activeEnvironment(const QString& rootPath, const QString& selectionPath)
{
    const std::optional<QString> key = realPath(rootPath);
    if (!key || selectionPath.isEmpty())
        return std::nullopt;
    try {
        const std::optional<QByteArray> bytes = files::readFileIfExists(selectionPath, kMaxSelectionFileSize);
        if (!bytes || bytes->isEmpty())
            return std::nullopt;
        const QJsonObject top = json::parseObject(*bytes);
        if (json::requireInteger(top, QStringLiteral("schemaVersion")) != 1)
            return std::nullopt;
        const QJsonObject map = json::requireObject(top, QStringLiteral("activeEnvironmentByWorkspace"));
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it.value().isString())
                return std::nullopt; // a corrupted store names no environment for anyone
        }
        return json::optionalString(map, QDir::cleanPath(*key));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<WorkspaceCenterSummary> loadOne(const QString& rootPath, const QString& selectionPath)
{
    if (!QFileInfo(rootPath).isDir())
        return std::nullopt;
    const WorkspaceFile::Location config = WorkspaceFile::locate(rootPath, kConfigPath);
    if (config.lookup == WorkspaceFile::Lookup::missing)
        return WorkspaceCenterSummary::notSetUp(rootPath);
    if (config.lookup != WorkspaceFile::Lookup::found)
        return std::nullopt;
    QByteArray bytes;
    try {
        bytes = WorkspaceFile::read(config.resolvedPath).bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    WorkspaceCenterSummary summary = WorkspaceCenterSummary::fromConfiguration(rootPath, bytes);
    if (!summary.isConfigInvalid)
        summary.activeEnvironment = activeEnvironment(rootPath, selectionPath);
    return summary;
}

} // namespace

WorkspaceCenterSummary WorkspaceCenterSummary::notSetUp(const QString& rootPath)
{
    WorkspaceCenterSummary summary = fixedSummary(rootPath, QStringLiteral("Not set up"));
    summary.isSetupMissing = true;
    return summary;
}

WorkspaceCenterSummary WorkspaceCenterSummary::fromConfiguration(const QString& rootPath, const QByteArray& bytes)
{
    Config decoded;
    try {
        decoded = decodeConfig(bytes);
    } catch (const JsonDecodingError&) {
        return invalidConfig(rootPath);
    }
    if (!isUsable(decoded))
        return invalidConfig(rootPath);
    WorkspaceCenterSummary summary;
    summary.rootPath = rootPath;
    summary.name = decoded.name;
    summary.folder = decoded.folder;
    for (const QString& path : decoded.managedEnvFiles) {
        if (isAcceptedEnvFilePath(path))
            summary.envFiles.append({path});
    }
    return summary;
}

WorkspaceCenterSummary WorkspaceCenterSummary::invalidConfig(const QString& rootPath)
{
    WorkspaceCenterSummary summary = fixedSummary(rootPath, QStringLiteral("Invalid config"));
    summary.isConfigInvalid = true;
    return summary;
}

QList<WorkspaceCenterSummary> loadWorkspaceSummaries(const QStringList& roots, const QString& environmentSelectionPath)
{
    QList<WorkspaceCenterSummary> summaries;
    for (const QString& root : WorkspaceKnownRootsStore::normalizeRoots(roots)) {
        if (std::optional<WorkspaceCenterSummary> summary = loadOne(root, environmentSelectionPath))
            summaries.append(std::move(*summary));
    }
    return summaries;
}

} // namespace kestrow

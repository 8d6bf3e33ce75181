#include "workspace/WorkspaceCenterSummary.h"

#include "core/JsonDecoding.h"
#include "workspace/WorkspaceConfigFile.h"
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
    WorkspaceConfigFile decoded;
    try {
        decoded = WorkspaceConfigFile::decode(bytes);
    } catch (const JsonDecodingError&) {
        return invalidConfig(rootPath);
    }
    if (!decoded.isUsable())
        return invalidConfig(rootPath);
    WorkspaceCenterSummary summary;
    summary.rootPath = rootPath;
    summary.name = decoded.name;
    summary.folder = decoded.kestrowFolder;
    for (const QString& path : decoded.usableEnvFiles())
        summary.envFiles.append({path});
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

#include "workspace/WorkspaceKnownRootsStore.h"

#include "core/JsonDecoding.h"
#include "core/Text.h"
#include "platform/Files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace kestrow {

namespace {

const QString kRootsKey = QStringLiteral("roots");
const QString kSchemaKey = QStringLiteral("schemaVersion");

// The largest roots file read: a path is at most 4 KiB and a user opens a few hundred projects,
// so a larger file is none we wrote and is refused unread (FileError(unsafeFile)), as is a
// symlink or anything but a regular file of ours.
constexpr qsizetype kMaxRootsFileSize = qsizetype(4) << 20;

} // namespace

WorkspaceKnownRootsStoreError::WorkspaceKnownRootsStoreError(std::int64_t version)
    : CodedError(WorkspaceKnownRootsStoreErrorCode::unsupportedSchema,
                 QStringLiteral("Unsupported known workspace roots schema version ") + QString::number(version)),
      m_version(version)
{}

WorkspaceKnownRootsStore::WorkspaceKnownRootsStore(Paths paths) : m_paths(std::move(paths)) {}

WorkspaceKnownRootsStore& WorkspaceKnownRootsStore::shared()
{
    static WorkspaceKnownRootsStore store(Paths::fromSystemEnvironment());
    return store;
}

QString WorkspaceKnownRootsStore::filePath() const
{
    return Paths::join(m_paths.dataDir(), QStringLiteral("Workspace/known_roots.json"));
}

QString WorkspaceKnownRootsStore::normalizeRoot(const QString& path)
{
    const QString trimmed = text::trimmed(path);
    if (trimmed.isEmpty())
        return QString();
    QString clean = QDir::cleanPath(QDir::current().absoluteFilePath(trimmed));
    // ".." above the root stays at the root, as the platform's standardised path has it.
    while (clean == u"/.." || clean.startsWith(u"/../"))
        clean = clean.size() == 3 ? QStringLiteral("/") : clean.sliced(3);
    return clean;
}

QStringList WorkspaceKnownRootsStore::normalizeRoots(const QStringList& paths)
{
    QStringList roots;
    QSet<QString> seen;
    for (const QString& path : paths) {
        QString root = normalizeRoot(path);
        if (root.isEmpty() || seen.contains(root))
            continue;
        seen.insert(root);
        roots.append(std::move(root));
    }
    return roots;
}

QStringList WorkspaceKnownRootsStore::loadUnlocked() const
{
    const std::optional<QByteArray> bytes = files::readOwnedFile(filePath(), kMaxRootsFileSize, false);
    if (!bytes)
        return {};
    const QJsonObject snapshot = json::parseObject(*bytes);
    const std::int64_t version = json::requireInteger(snapshot, kSchemaKey);
    const QStringList roots = json::requireStringList(snapshot, kRootsKey);
    if (version > kSchemaVersion)
        throw WorkspaceKnownRootsStoreError(version);
    return normalizeRoots(roots);
}

void WorkspaceKnownRootsStore::saveUnlocked(const QStringList& roots) const
{
    const QString directory = QFileInfo(filePath()).absolutePath();
    try {
        files::ensurePrivateDirectory(directory);
    } catch (const FileError&) {
        // Tightening the mode of an existing directory may fail; only a missing one matters.
        if (!QFileInfo(directory).isDir())
            throw;
    }
    const QJsonObject snapshot{{kRootsKey, json::toJsonArray(roots)}, {kSchemaKey, qint64(kSchemaVersion)}};
    // Indented output with sorted keys ("roots" before "schemaVersion") and plain slashes.
    files::writeFileAtomically(filePath(), QJsonDocument(snapshot).toJson(QJsonDocument::Indented));
}

QStringList WorkspaceKnownRootsStore::loadRoots() const
{
    return loadUnlocked();
}

void WorkspaceKnownRootsStore::saveRoots(const QStringList& roots) const
{
    const files::FileLock lock(files::lockPathFor(filePath()));
    saveUnlocked(roots);
}

void WorkspaceKnownRootsStore::addRoot(const QString& path) const
{
    const QString root = normalizeRoot(path);
    if (root.isEmpty()) {
        // Nothing will be written, so no lock (and no lock file); a bad file still fails.
        loadUnlocked();
        return;
    }
    const files::FileLock lock(files::lockPathFor(filePath()));
    const QStringList loaded = loadUnlocked();
    QStringList updated{root};
    for (const QString& known : loaded) {
        if (known != root)
            updated.append(known);
    }
    if (updated != loaded)
        saveUnlocked(updated);
}

void WorkspaceKnownRootsStore::addRoots(const QStringList& paths) const
{
    const files::FileLock lock(files::lockPathFor(filePath()));
    QStringList roots = loadUnlocked();
    bool appended = false;
    for (const QString& root : normalizeRoots(paths)) {
        if (!roots.contains(root)) {
            roots.append(root);
            appended = true;
        }
    }
    if (appended)
        saveUnlocked(roots);
}

void WorkspaceKnownRootsStore::removeRoot(const QString& path) const
{
    const QString root = normalizeRoot(path);
    const files::FileLock lock(files::lockPathFor(filePath()));
    QStringList roots = loadUnlocked();
    roots.removeAll(root);
    saveUnlocked(roots);
}

} // namespace kestrow

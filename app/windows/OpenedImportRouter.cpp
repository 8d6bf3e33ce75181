/*
 * Filters opened words down to absolute local paths. Both entry points use the same filter: one
 * gathers each path it yields, the other keeps just the first as the pending file, which stays in
 * the router until it is taken.
 */
#include "app/windows/OpenedImportRouter.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace kestrow {

namespace {

// An absolute local path for `word`, or nothing when it names no local file.
std::optional<QString> localPath(const QString& word, const QString& workingDirectory)
{
    // A file whose own name begins with a dash gets through as "./-name".
    if (word.isEmpty() || word.startsWith(u'-')) {
        return std::nullopt;
    }
    QString path = word;
    if (word.contains(QStringLiteral("://")) || word.startsWith(QStringLiteral("file:"))) {
        const QUrl url(word);
        if (!url.isValid() || !url.isLocalFile()) {
            return std::nullopt;
        }
        path = url.toLocalFile();
    }
    if (path.isEmpty()) {
        return std::nullopt;
    }
    // An absolute path ignores the working directory; "../a.csv" from /home/u/docs becomes
    // /home/u/a.csv. Whether the file exists is not checked here.
    return QDir::cleanPath(QDir(workingDirectory).absoluteFilePath(path));
}

} // namespace

void OpenedImportRouter::route(const QStringList& pathsOrUrls, const QString& workingDirectory)
{
    for (const QString& word : pathsOrUrls) {
        if (const std::optional<QString> path = localPath(word, workingDirectory)) {
            // Replaces a pending file that nobody took yet.
            m_pending = OpenedImportFile{QUuid::createUuid(), *path};
            emit pendingFileChanged();
            return;
        }
    }
}

std::optional<OpenedImportFile> OpenedImportRouter::takePendingFile()
{
    std::optional<OpenedImportFile> taken = std::exchange(m_pending, std::nullopt);
    return taken;
}

QStringList OpenedImportRouter::fileArguments(const QStringList& arguments, const QString& workingDirectory)
{
    QStringList files;
    // The first argument is the program path.
    for (const QString& word : arguments.mid(1)) {
        if (const std::optional<QString> path = localPath(word, workingDirectory)) {
            files << *path;
        }
    }
    return files;
}

} // namespace kestrow

/*
 * Finds the workspace for a directory by resolving it to its real path and climbing parent by
 * parent until a configuration file is found. Home is resolved the same way first, because the
 * stop test compares path texts.
 */
#include "workspace/WorkspaceRootLocator.h"

#include "workspace/WorkspaceConfigFile.h"
#include "workspace/WorkspaceFile.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>

namespace kestrow::WorkspaceRootLocator {

std::optional<QString> canonicalRoot(const QString& directory)
{
    char resolved[PATH_MAX];
    if (directory.isEmpty() || ::realpath(QFile::encodeName(directory).constData(), resolved) == nullptr)
        return std::nullopt;
    return QDir::cleanPath(QFile::decodeName(resolved));
}

namespace {

bool isAtOrAbove(const QString& candidate, const QString& home)
{
    // The added slash keeps /home/al from matching /home/alice; "/" already ends in one.
    return home == candidate || home.startsWith(candidate == u"/" ? candidate : candidate + u'/');
}

} // namespace

std::optional<QString> locate(const QString& workingDirectory, const QString& homeDirectory)
{
    std::optional<QString> directory = canonicalRoot(workingDirectory);
    if (!directory)
        return std::nullopt;
    const QString home = canonicalRoot(homeDirectory).value_or(QDir::cleanPath(homeDirectory));
    for (QString candidate = *directory; candidate != u"/" && !isAtOrAbove(candidate, home);) {
        if (WorkspaceFile::locate(candidate, WorkspaceConfigFile::kRelativePath).lookup == WorkspaceFile::Lookup::found)
            return candidate;
        const qsizetype slash = candidate.lastIndexOf(u'/');
        // /srv/app becomes /srv, whose only slash is at 0, so it becomes "/" and ends the loop.
        candidate = slash <= 0 ? QStringLiteral("/") : candidate.first(slash);
    }
    return std::nullopt;
}

} // namespace kestrow::WorkspaceRootLocator

/*
 * Puts paths into one textual form, resolves their links and compares them by component.
 * physical() starts from standardized(), whose result always begins with a slash; that lets its
 * upward walk end at the root. componentsInside() touches no disk and compares spelling only, so
 * both arguments must have gone through the same one of those two functions.
 */
#include "activity/internal/ActivityPaths.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>
#include <optional>

namespace kestrow::activityPaths {

namespace {

// Whether cleaning would leave the path as it is: absolute, no empty, "." or ".." component and
// no slash at the end. Most paths the histories hold are, and are kept without a copy.
bool isClean(QStringView path)
{
    if (!path.startsWith(u'/'))
        return false;
    // Tested before the trailing slash, which would otherwise reject the root.
    if (path.size() == 1)
        return true;
    if (path.endsWith(u'/'))
        return false;
    qsizetype start = 1;
    for (;;) {
        qsizetype end = path.indexOf(u'/', start);
        if (end < 0)
            end = path.size();
        const QStringView component = path.sliced(start, end - start);
        if (component.isEmpty() || component == u"." || component == u"..")
            return false;
        if (end == path.size())
            return true;
        start = end + 1;
    }
}

} // namespace

QString standardized(const QString& path)
{
    if (isClean(path))
        return path;
    const QString absolute = path.startsWith(u'/') ? path : QDir::currentPath() + u'/' + path;
    return QDir::cleanPath(absolute);
}

QString physical(const QString& path)
{
    QString existing = standardized(path);
    QStringList rest;
    for (;;) {
        char resolved[PATH_MAX];
        // Any failure of realpath, not just a missing file, moves the walk one component up.
        if (::realpath(QFile::encodeName(existing).constData(), resolved) != nullptr) {
            QString out = QFile::decodeName(resolved);
            // The components were collected deepest first, hence the reverse walk: for "/a/b/c"
            // where only "/a" resolves, to "/x", rest is [c, b] and the result "/x/b/c".
            for (auto it = rest.crbegin(); it != rest.crend(); ++it)
                out = out == QLatin1String("/") ? out + *it : out + u'/' + *it;
            return out;
        }
        if (existing == QLatin1String("/"))
            return standardized(path);
        const qsizetype slash = existing.lastIndexOf(u'/');
        rest.append(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
}

QStringList components(const QString& absolutePath)
{
    QStringList parts = absolutePath.split(u'/', Qt::SkipEmptyParts);
    if (absolutePath.startsWith(u'/'))
        parts.prepend(QStringLiteral("/"));
    return parts;
}

std::optional<QStringList> componentsInside(const QString& path, const QString& root)
{
    const QStringList pathParts = components(path);
    const QStringList rootParts = components(root);
    // Also keeps at(i) below within pathParts.
    if (pathParts.size() < rootParts.size())
        return std::nullopt;
    for (qsizetype i = 0; i < rootParts.size(); ++i)
        if (pathParts.at(i) != rootParts.at(i))
            return std::nullopt;
    // A path equal to the root gives an empty list, not nullopt.
    return pathParts.mid(rootParts.size());
}

} // namespace kestrow::activityPaths

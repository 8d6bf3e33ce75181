#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Paths of agent activity, standardised the one way both the file events and the detector use.
namespace kestrow::activityPaths {

// Absolute (a relative path taken from the process's current directory), "." and ".." resolved,
// repeated and trailing "/" removed. Works on the text alone.
QString standardized(const QString& path);

// The standardized path with every symbolic link of its longest existing prefix resolved, the
// rest appended as it stands: where the path really leads, even when its last parts do not
// exist (yet, or any longer).
QString physical(const QString& path);

// The components of an absolute path, "/" the first of them.
QStringList components(const QString& absolutePath);

// The components of `path` after those of `root`, or none when `path` is not inside `root`
// (compared component by component, so "/a/bc" is not inside "/a/b"). Both standardized and
// physical paths.
std::optional<QStringList> componentsInside(const QString& path, const QString& root);

} // namespace kestrow::activityPaths

#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <unistd.h>

namespace kestrow::testing {

// Places one built executable into a test's install tree as a hard link, which costs no disk and
// is a path of its own (the host admits the tool by its resolved path, so a symbolic link would
// resolve back into the build tree). Falls back to a copy across file systems. Every test that
// starts the roles makes such a tree, several at once: copies of the sanitizer builds' large
// executables filled the disk of a loaded machine. Nothing may write through such a link, or it
// would change the build's own executable.
inline bool placeExecutable(const QString& built, const QString& target)
{
    if (!QDir().mkpath(QFileInfo(target).absolutePath()))
        return false;
    if (::link(QFile::encodeName(built).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    return QFile::copy(built, target);
}

// An install tree under root: bin/Kestrow and, when given, libexec/kestrow.
inline bool makeInstallTree(const QString& root, const QString& executable, const QString& tool = {})
{
    if (!placeExecutable(executable, root + QStringLiteral("/bin/Kestrow")))
        return false;
    return tool.isEmpty() || placeExecutable(tool, root + QStringLiteral("/libexec/kestrow"));
}

} // namespace kestrow::testing

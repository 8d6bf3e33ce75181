#include "workspace/WorkspaceGuardLine.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::WorkspaceGuardLine {

std::optional<QString> checkedToolPath(const QString& path)
{
    if (!path.startsWith(u'/'))
        return std::nullopt;
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return std::nullopt;
    struct stat info {};
    if (::stat(QFile::encodeName(real).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const bool trustedOwner = info.st_uid == 0 || info.st_uid == ::geteuid();
    if (!trustedOwner || (info.st_mode & 022) != 0 || (info.st_mode & S_IXUSR) == 0)
        return std::nullopt;
    return real;
}

QString quote(QStringView text)
{
    QString quoted = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == u'\'')
            quoted += QStringLiteral("'\\''");
        else
            quoted += c;
    }
    return quoted + u'\'';
}

QString make(const QString& checkedTool, const QString& root)
{
    return QStringLiteral("cd %1 && eval \"$(%2 workspace guard --print-env)\"").arg(quote(root), quote(checkedTool));
}

} // namespace kestrow::WorkspaceGuardLine

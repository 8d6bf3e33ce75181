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
    // The tool's output is kept first and evaluated only when the tool succeeded, so a failing
    // tool never leaves a half-guarded shell that reads as guarded.
    return QStringLiteral("cd ") + quote(root) + QStringLiteral(" && __kestrow_guard_env=\"$(") + quote(checkedTool) +
           QStringLiteral(
               " workspace guard --print-env)\" && eval \"$__kestrow_guard_env\" && unset __kestrow_guard_env");
}

} // namespace kestrow::WorkspaceGuardLine

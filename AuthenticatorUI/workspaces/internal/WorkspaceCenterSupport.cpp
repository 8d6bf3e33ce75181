/*
 * Small text helpers for the section: the key under which a workspace root is compared, and the
 * wording of errors shown to the user.
 */
#include "AuthenticatorUI/workspaces/internal/WorkspaceCenterSupport.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"
#include "platform/Error.h"

#include <QDir>
#include <QStringList>

namespace kestrow::WorkspaceCenterSupport {

namespace Texts = WorkspaceCenterTexts;

QString standardized(const QString& path)
{
    // A vault folder's address is no file path; cleaning could fold its slashes and give a
    // different key.
    if (path.startsWith(Texts::kVaultFolderScheme))
        return path;
    const QString clean = QDir::cleanPath(path);
    return clean;
}

QString errorText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromLocal8Bit(error.what());
}

QString actionFailureMessage(const QString& title, const QString& error, const QString& advice)
{
    QStringList lines{title};
    // A blank error adds no line, leaving three lines instead of four.
    if (!error.trimmed().isEmpty())
        lines.append(error.trimmed());
    lines.append(advice);
    lines.append(QStringLiteral("If Kestrow setup looks stale, open Settings > Setup / Repair."));
    return lines.join(QLatin1Char('\n'));
}

} // namespace kestrow::WorkspaceCenterSupport

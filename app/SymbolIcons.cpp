/*
 * Turns a symbol name into a desktop icon in two steps: a fixed table gives the theme's name for
 * it, and QIcon looks that name up in the icon theme.
 */
#include "app/SymbolIcons.h"

#include <QHash>

namespace kestrow {

QString SymbolIcons::themeName(const QString& symbol)
{
    // Built on the first call and kept for later ones. Two symbols may share an icon, as both
    // shields do.
    static const QHash<QString, QString> names{
        {QStringLiteral("lock.shield"), QStringLiteral("security-high")},
        {QStringLiteral("checkmark.shield"), QStringLiteral("security-high")},
        {QStringLiteral("pause.circle"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("play.circle"), QStringLiteral("media-playback-start")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal")},
        {QStringLiteral("cpu"), QStringLiteral("cpu")},
        {QStringLiteral("key"), QStringLiteral("dialog-password")},
        {QStringLiteral("clock"), QStringLiteral("appointment-soon")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder.badge.gearshape"), QStringLiteral("folder-open")},
        {QStringLiteral("person.crop.circle.badge.checkmark"), QStringLiteral("system-users")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("edit-paste")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("process-stop")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("chevron.down.circle"), QStringLiteral("go-down")},
    };
    // Matching is exact: "lock.shield" gives "security-high", while "lock" is not a key and gives
    // an empty string.
    return names.value(symbol);
}

QIcon SymbolIcons::icon(const QString& symbol)
{
    const QString name = themeName(symbol);
    // An unlisted symbol skips the theme lookup and gives a null icon.
    return name.isEmpty() ? QIcon() : QIcon::fromTheme(name);
}

} // namespace kestrow

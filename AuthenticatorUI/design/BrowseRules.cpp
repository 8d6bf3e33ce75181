/*
 * Pure rules for the browsing views: pane divider widths, the search field's width, workspace
 * folder detection and the look of an issuer's tile. Nothing here keeps state between calls, so
 * they can run in any order. An issuer passes through three stages, a compiled-in logo, then a
 * table of known names, then a colour hashed from its text, and the first that matches wins.
 * BrowseRules::issuerStyle flattens the result into a map for QML.
 */
#include "AuthenticatorUI/design/BrowseRules.h"

#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorUI/design/DesignSystem.h"
#include "core/Text.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace kestrow::design {

double ResizableHandleRule::dragged(double startWidth, double translation, double lower, double upper)
{
    double width = startWidth + translation;
    // The upper bound is checked last, so it wins if the range is ever inverted: lower 300 and
    // upper 200 give 200.
    if (width <= lower)
        width = lower;
    if (width > upper)
        width = upper;
    return width;
}

double ResizableHandleRule::incremented(double width, double upper)
{
    return std::min(upper, width + kStep);
}

double ResizableHandleRule::decremented(double width, double lower)
{
    return std::max(lower, width - kStep);
}

QString ResizableHandleRule::valueText(double width)
{
    return QStringLiteral("%1 points").arg(static_cast<long long>(width));
}

double adaptiveSearchFieldWidth(double detailPaneWidth, bool isAppSidebarCollapsed, double additionalTrailingReserve,
                                double expandedReserve, double collapsedReserve, double minWidth)
{
    // Written as a negated comparison so that NaN, as well as zero or a negative width, takes the
    // fixed fallback.
    if (!(detailPaneWidth > 0))
        return 560;
    // With the default reserves and no trailing extra, a 1000 point pane gives 760 with the
    // sidebar expanded and 440 with it collapsed. At 800 collapsed the remainder is 240, so
    // minWidth lifts it to 320.
    const double reserve = (isAppSidebarCollapsed ? collapsedReserve : expandedReserve) + additionalTrailingReserve;
    return std::max(minWidth, detailPaneWidth - reserve);
}

bool isWorkspaceFolderPath(const std::optional<QString>& path)
{
    const std::optional<QString> normalized = VaultRepository::normalizeFolderPath(path);
    if (!normalized)
        return false;
    const QStringList components = normalized->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "Workspaces" and "Workspaces/a" pass; "Workspaces/a/b" has three components and does not.
    // The comparison is case-sensitive.
    return !components.isEmpty() && components.first() == QLatin1String("Workspaces") && components.size() < 3;
}

IssuerStyle IssuerStyle::forIssuer(const QString& issuer)
{
    // Logo keys and the table below are lower case, so " GitHub " has to become "github" before
    // either lookup.
    const QString name = text::trimmed(issuer).toLower();
    if (!assetPath(name).isEmpty())
        return {QString(), QString(), QString(), true, name};
    // Unused name slots are nullptr, which the loop must skip before comparing. A null symbol
    // becomes an empty systemName, leaving the initials to show.
    struct Known {
        std::array<const char*, 3> names;
        const char* color;
        const char* initials;
        const char* symbol;
    };
    static constexpr std::array<Known, 5> known{{
        {{"google", "gmail", nullptr}, "danger", "G", nullptr},
        {{"microsoft", "outlook", "live"}, "accent", "M", "square.grid.2x2.fill"},
        {{"apple", "icloud", nullptr}, "textPrimary", "A", "apple.logo"},
        {{"github", nullptr, nullptr}, "textPrimary", "GH", "terminal"},
        {{"amazon", "aws", nullptr}, "warning", "A", "cart.fill"},
    }};
    for (const Known& entry : known)
        for (const char* candidate : entry.names)
            if (candidate && name == QLatin1String(candidate))
                return {QLatin1String(entry.color), entry.symbol ? QString::fromLatin1(entry.symbol) : QString(),
                        QLatin1String(entry.initials), false, QString()};
    // The hash takes the issuer as given, not the trimmed lower-case name, so spellings that
    // differ only in case may get different colours.
    return {fallbackColorToken(issuer), QStringLiteral("key.fill"), QString(), false, QString()};
}

QString IssuerStyle::fallbackColorToken(const QString& issuer)
{
    static constexpr std::array<const char*, 7> palette{"accent",     "accentText", "password", "certificate",
                                                        "secureNote", "sshKey",     "favorite"};
    // FNV-1a over the UTF-16 code units: fixed, unlike Qt's per-process seeded hash.
    quint32 hash = 2166136261u;
    for (const QChar unit : issuer) {
        hash ^= unit.unicode();
        hash *= 16777619u;
    }
    // "A" hashes to 3289118412, which leaves 6 when divided by 7 and so picks "favorite".
    // Reordering or resizing the palette recolours existing issuers.
    return QLatin1String(palette[hash % palette.size()]);
}

QString IssuerStyle::assetPath(const QString& name)
{
    static const QRegularExpression key(QStringLiteral("\\A[a-z0-9._-]+\\z"));
    // A key is a name in the compiled-in map, never a path: no slash, and "." or ".." alone
    // name no logo.
    if (!key.match(name).hasMatch() || name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    const QString path = QStringLiteral(":/kestrow/design/issuers/logo_") + name + QStringLiteral(".svg");
    return QFile::exists(path) ? path : QString();
}

QVariantMap BrowseRules::issuerStyle(const QString& issuer)
{
    const IssuerStyle style = IssuerStyle::forIssuer(issuer);
    // assetPath answers in QFile's ":/" form; putting "qrc" in front makes it the "qrc:/" URL that
    // QML loads.
    return {{QStringLiteral("colorToken"), style.colorToken},
            {QStringLiteral("systemName"), style.systemName},
            {QStringLiteral("initials"), style.initials},
            {QStringLiteral("hasAsset"), style.hasAsset},
            {QStringLiteral("assetUrl"),
             style.hasAsset ? QStringLiteral("qrc") + IssuerStyle::assetPath(style.assetName) : QString()}};
}

QString BrowseRules::formatCode(const QString& code)
{
    return DesignSystem::formatCode(code);
}

} // namespace kestrow::design

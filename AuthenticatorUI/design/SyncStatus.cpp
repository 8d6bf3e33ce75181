/*
 * Maps sync states and sort orders to the texts, symbols and colour tokens the browse controls
 * show. C++ callers pass the enums, while QML passes plain integers through BrowseValues, which
 * checks or defaults them before using the same functions.
 */
#include "AuthenticatorUI/design/SyncStatus.h"

namespace kestrow::design {

namespace {

// Indexed by SyncStatus, so the rows must keep the enum's order: synced, syncing, offline, error.
// BrowseValues::Status relies on that order too.
constexpr std::array<SyncStatusPresentation, 4> kPresentations{{
    {"Synced", "arrow.triangle.2.circlepath.icloud", "success", "checkmark.icloud.fill", "success"},
    {"Syncing", "arrow.triangle.2.circlepath", "accent", "arrow.triangle.2.circlepath", "accent"},
    {"Local only", "icloud.slash", "textTertiary", "icloud.slash", "textSecondary"},
    {"Sync error", "exclamationmark.icloud", "danger", "exclamationmark.icloud", "danger"},
}};

} // namespace

const SyncStatusPresentation& presentation(SyncStatus status)
{
    // The index is not checked, so the status must be one of the four enumerators.
    return kPresentations[static_cast<std::size_t>(status)];
}

QString sortMenuTitle(BrowseSortOrder order)
{
    return QStringLiteral("Sort: ") +
           (order == BrowseSortOrder::name ? QStringLiteral("Name") : QStringLiteral("Recent"));
}

QVariantMap BrowseValues::syncPresentation(int status)
{
    // An integer from QML can be anything: 2 gives the "Local only" row, while -1 or 4 gives an
    // empty map.
    if (status < 0 || status >= static_cast<int>(kPresentations.size()))
        return {};
    const SyncStatusPresentation& shown = presentation(static_cast<SyncStatus>(status));
    return {{QStringLiteral("text"), QString::fromLatin1(shown.text)},
            {QStringLiteral("controlSymbol"), QString::fromLatin1(shown.controlSymbol)},
            {QStringLiteral("controlColor"), QString::fromLatin1(shown.controlColor)},
            {QStringLiteral("statusSymbol"), QString::fromLatin1(shown.statusSymbol)},
            {QStringLiteral("statusColor"), QString::fromLatin1(shown.statusColor)}};
}

QString BrowseValues::sortTitle(int order)
{
    // Any value other than Recent is shown as sorting by name.
    return sortMenuTitle(order == Recent ? BrowseSortOrder::recent : BrowseSortOrder::name);
}

} // namespace kestrow::design

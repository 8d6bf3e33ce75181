#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace kestrow::design {

// The iCloud sync state a list model publishes and the sort order of a browser's list.
enum class SyncStatus { synced, syncing, offline, error };
enum class BrowseSortOrder { name, recent };
inline constexpr std::array<BrowseSortOrder, 2> kAllSortOrders{BrowseSortOrder::name, BrowseSortOrder::recent};

// How the browse controls show a status: its text, the sync button's symbol and colour token,
// and the status view's symbol and colour token.
struct SyncStatusPresentation {
    const char* text;
    const char* controlSymbol;
    const char* controlColor;
    const char* statusSymbol;
    const char* statusColor;
};
const SyncStatusPresentation& presentation(SyncStatus status);
QString sortMenuTitle(BrowseSortOrder order);

// The two value types for QML, with their presentation.
class BrowseValues final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Status { Synced, Syncing, Offline, Error };
    Q_ENUM(Status)
    enum SortOrder { Name, Recent };
    Q_ENUM(SortOrder)

    using QObject::QObject;
    // {text, controlSymbol, controlColor, statusSymbol, statusColor}
    Q_INVOKABLE static QVariantMap syncPresentation(int status);
    Q_INVOKABLE static QString sortTitle(int order);
};

} // namespace kestrow::design

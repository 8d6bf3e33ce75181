#pragma once

#include "app/tray/DeveloperControlCenterSnapshot.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrow {

// What a status menu entry does when chosen.
enum class DeveloperControlCenterAction {
    none, openAccessCenter, toggleCliAccess, storeClipboard, revokeAll, refresh, copyValue,
};

// One entry of the status menu, built from a snapshot so the whole menu is tested without a
// tray; the tray's QMenu is a direct rendering of it.
struct DeveloperControlCenterMenuEntry {
    enum class Kind { item, separator };

    Kind kind = Kind::item;
    QString title;
    QString symbol;
    DeveloperControlCenterAction action = DeveloperControlCenterAction::none;
    bool enabled = true;
    std::optional<QString> copyValue;
    std::optional<QString> toolTip;
    QList<DeveloperControlCenterMenuEntry> submenu;

    static DeveloperControlCenterMenuEntry separator() { return {Kind::separator, {}, {}, DeveloperControlCenterAction::none, false, {}, {}, {}}; }

    bool operator==(const DeveloperControlCenterMenuEntry&) const = default;
};

class DeveloperControlCenterMenu final {
public:
    static constexpr int kDetailLimit = 44;
    static constexpr int kCommandsPerPage = 20;

    static QList<DeveloperControlCenterMenuEntry> build(const DeveloperControlCenterSnapshot& snapshot,
                                                        const std::optional<QString>& loadError);
    static QList<DeveloperControlCenterMenuEntry> recentCommandsPage(const QList<DeveloperControlCenterCommand>& commands);
    static QString rowText(const DeveloperControlCenterRow& row);
};

} // namespace kestrow

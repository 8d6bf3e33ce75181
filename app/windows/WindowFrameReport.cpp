#include "app/windows/WindowFrameReport.h"

#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <atomic>
#include <memory>
#include <vector>

namespace kestrow::WindowFrameReport {

namespace {

QQuickItem* findNamed(QQuickItem* item, QLatin1String name)
{
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

enum class Rows { any, items };

// The vault's list is on screen with at least one row of `kind`, and no lock screen covers it.
bool showsVaultRows(QQuickWindow& window, Rows kind)
{
    QQuickItem* root = window.contentItem();
    if (QQuickItem* lock = findNamed(root, QLatin1String("appLockView")); lock && lock->isVisible())
        return false;
    QQuickItem* list = findNamed(root, QLatin1String("vaultList"));
    if (!list || !list->isVisible() || list->width() <= 0 || list->height() <= 0)
        return false;
    auto* rows = list->property("contentItem").value<QQuickItem*>();
    if (!rows)
        return false;
    const QList<QQuickItem*> children = rows->childItems();
    for (const QQuickItem* row : children) {
        // Rows kept for reuse are hidden; the highlight is no row.
        if (!row->isVisible() || row->height() <= 0)
            continue;
        const QString name = row->objectName();
        if (name.startsWith(QLatin1String("vaultItemRow-")) ||
            (kind == Rows::any && name.startsWith(QLatin1String("vaultFolderRow-"))))
            return true;
    }
    return false;
}

// A line said once, at the first frame after one that showed its condition true: what is seen
// after a frame may have come after that frame was synchronised, so the next one is the first
// known to draw it.
struct Milestone {
    const char* line;
    bool (*holds)(QQuickWindow&);
};

const Milestone kMilestones[] = {
    {kVaultRowsFrame, [](QQuickWindow& window) { return showsVaultRows(window, Rows::any); }},
    {kVaultItemRowsFrame, [](QQuickWindow& window) { return showsVaultRows(window, Rows::items); }},
};

struct Progress {
    bool content = false;
    std::size_t next = 0; // into kMilestones
    bool seen = false;    // the next milestone held after the last frame
    QMetaObject::Connection connection;
};

} // namespace

void attach(QQuickWindow* window, std::function<void(const char* line)> say)
{
    if (!window || !say)
        return;
    auto shared = std::make_shared<std::function<void(const char*)>>(std::move(say));
    auto first = std::make_shared<std::atomic_flag>();
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [first, shared] {
            if (!first->test_and_set())
                (*shared)(kFirstFrame);
        },
        Qt::DirectConnection);
    auto progress = std::make_shared<Progress>();
    progress->connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window, progress, shared] {
            if (!progress->content) {
                if (!window->property("contentReady").toBool())
                    return;
                progress->content = true;
                (*shared)(kContentFrame);
                return;
            }
            // A frame already queued when the last line was said.
            if (progress->next == std::size(kMilestones))
                return;
            const Milestone& milestone = kMilestones[progress->next];
            if (!milestone.holds(*window)) {
                progress->seen = false;
                return;
            }
            if (!progress->seen) {
                progress->seen = true;
                window->update();
                return;
            }
            (*shared)(milestone.line);
            progress->seen = false;
            if (++progress->next == std::size(kMilestones))
                QObject::disconnect(progress->connection);
        },
        Qt::QueuedConnection);
}

} // namespace kestrow::WindowFrameReport

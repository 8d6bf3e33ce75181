#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kestrow {

// Every screen and component state drawn from fixture data, in light and dark, as PNG files
// named <area>-<screen>-<state>-<light|dark>.png. Runs on the platform the application was
// started on (offscreen, software backend, in scripts/screenshots).
class ScreenGallery final {
public:
    struct Shot {
        QString name;         // without the scheme and extension
        QString file;         // the PNG written, empty when nothing was drawn
        QStringList problems; // load errors and QML warnings while it was drawn
    };

    // The entries' names (<area>-<screen>-<state>), in gallery order.
    static QStringList names();
    // Draws the entries whose name contains `filter` (all for an empty one) into `directory`.
    // With `shards` above 1 only every shards-th of those, starting at the `shard`-th (from 0), so
    // that many processes side by side draw the whole gallery between them, each shot once.
    static QList<Shot> render(const QString& directory, const QString& filter = QString(), int shard = 0,
                              int shards = 1);
};

} // namespace kestrow

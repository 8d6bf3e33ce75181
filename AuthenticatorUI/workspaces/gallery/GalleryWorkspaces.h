#pragma once

#include "AuthenticatorUI/workspaces/WorkspaceCenterViewModel.h"
#include "workspace/WorkspaceSummaryCache.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>
#include <memory>

namespace kestrow {
class SettingsStore;
}

namespace kestrow::gallery {

// The Workspace section's model over fixed project folders in a temporary directory, at a fixed
// instant: three projects (a ready, pinned one with bindings and environments, one whose env file
// is missing, one not set up) and a synced vault folder no project here is linked to yet. Its
// console runs are held still; a scene streams their output and ends them. The screens of the
// section and of the main window are drawn over it.
struct GalleryWorkspaces {
    QDateTime clock{QDate(2026, 3, 1), QTime(12, 0), QTimeZone::utc()};
    QTemporaryDir dir;
    std::shared_ptr<SettingsStore> defaults;
    WorkspaceSummaryCache cache;
    // The handlers of the last console run started.
    WorkspaceCenterViewModel::OutputHandler lastOutput;
    WorkspaceCenterViewModel::ExitHandler lastExit;
    // Whether the next run's terminal echoes what is typed.
    bool echo = true;
    // What the delete confirmation's dry run prints.
    QString dryRun;
    bool failGrants = false;
    std::unique_ptr<WorkspaceCenterViewModel> model;

    // `any`: the projects and the synced folder; none, an empty section. Refreshed once.
    explicit GalleryWorkspaces(bool any = true);
    ~GalleryWorkspaces();

    // The project folder's real path.
    QString root(const QString& leaf) const;
    // Writes a file of a project, making its folders.
    void write(const QString& relativePath, const QByteArray& bytes) const;
    // Waits until no refresh runs.
    void settle() const;
};

} // namespace kestrow::gallery

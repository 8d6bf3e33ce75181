#pragma once

#include "AuthenticatorUI/workspaces/WorkspaceCenterList.h"
#include "AuthenticatorUI/workspaces/WorkspaceCenterServices.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <optional>

namespace kestrow {

// The section's refresh: the grants and the workspaces' files read on a worker thread, one
// refresh at a time. Requests made meanwhile fold into one follow-up that reads the vault again
// if any of them asked; the timer's ticks meanwhile are dropped.
class WorkspaceCenterRefresh final : public QObject {
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 5000;

    // What a refresh starts from, read from the settings on the GUI thread.
    struct Roots {
        QStringList pinned;
        QStringList known;
        std::optional<QString> selected;
    };
    // What it read, or why it could not; with the known roots it started from.
    struct Outcome {
        std::optional<WorkspaceCenterSnapshot> snapshot;
        QString error;
        QStringList knownRoots;
    };

    // `roots` is asked at each start; `apply` gets each outcome on the GUI thread.
    WorkspaceCenterRefresh(const WorkspaceCenterServices& services, std::function<Roots()> roots,
                           std::function<void(const Outcome&)> apply, QObject* parent = nullptr);
    // A refresh still reading files holds the cache it was given; it ends first.
    ~WorkspaceCenterRefresh() override;

    bool refreshing() const { return m_refreshing; }
    void request(bool reloadVaultInputs);
    void tick();
    // The timer runs only while the section is shown.
    void setTimerActive(bool active);
    // The summaries' context as of the vault inputs last read.
    WorkspaceCenterSummary::Context context() const;

signals:
    void refreshingChanged();
    // One outcome was applied.
    void finished();

private:
    void start(bool reloadVaultInputs);
    void complete(const Outcome& outcome);

    WorkspaceCenterServices m_services;
    std::function<Roots()> m_roots;
    std::function<void(const Outcome&)> m_apply;
    QTimer m_timer;
    QThreadPool m_pool;
    bool m_refreshing = false;
    std::optional<bool> m_pendingReloadVaultInputs;
    std::optional<WorkspaceCenterVaultInputs> m_vaultInputs;
};

} // namespace kestrow

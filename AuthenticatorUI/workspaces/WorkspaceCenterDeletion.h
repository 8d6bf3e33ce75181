#pragma once

#include "workspace/WorkspaceCenterSummary.h"
#include "workspace/WorkspaceResetPreviewSummary.h"

#include <QUuid>
#include <QVariant>

#include <optional>

namespace kestrow {

// The delete confirmation: the workspace waiting for it, and the warning of the dry run that
// tells which env files a reset cannot restore, shown before the user confirms.
class WorkspaceCenterDeletion final {
public:
    bool isOpen() const { return m_pending.has_value(); }
    bool previewLoading() const { return m_previewLoading; }
    QString message() const;
    // The dry run's warning as the dialog reads it; empty when there is none.
    QVariant restoreWarning() const;

    // Opens the confirmation for the workspace; with a preview, the id its dry run reports under.
    QUuid open(const WorkspaceCenterSummary& summary, bool withPreview);
    // The dry run's output; false when it belongs to a confirmation no longer open.
    bool previewFinished(const QUuid& id, const QString& output);
    // Whether a confirmation was open.
    bool cancel();
    // The workspace confirmed, the confirmation closed.
    std::optional<WorkspaceCenterSummary> confirm();

private:
    std::optional<WorkspaceCenterSummary> m_pending;
    std::optional<WorkspaceResetRestoreWarning> m_warning;
    bool m_previewLoading = false;
    QUuid m_previewId;
};

} // namespace kestrow

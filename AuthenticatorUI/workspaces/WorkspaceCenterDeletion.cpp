/*
 * Holds the state of one delete confirmation at a time. open stores the summary and hands out a
 * new id, previewFinished accepts a dry run's output only under that id, and confirm or cancel
 * empties everything, so a late preview is refused.
 */
#include "AuthenticatorUI/workspaces/WorkspaceCenterDeletion.h"

#include "AuthenticatorUI/workspaces/WorkspaceCenterTexts.h"

#include <QVariantMap>

namespace kestrow {

QString WorkspaceCenterDeletion::message() const
{
    return m_pending ? WorkspaceCenterTexts::deleteMessage(*m_pending) : QString();
}

QVariant WorkspaceCenterDeletion::restoreWarning() const
{
    if (!m_warning)
        return QVariantMap();
    return QVariantMap{{QStringLiteral("title"), m_warning->title},
                       {QStringLiteral("message"), m_warning->message},
                       {QStringLiteral("advice"), m_warning->advice}};
}

QUuid WorkspaceCenterDeletion::open(const WorkspaceCenterSummary& summary, bool withPreview)
{
    m_pending = summary;
    m_warning.reset();
    // A fresh id for each opening keeps a dry run for one workspace from warning about the next.
    m_previewId = QUuid::createUuid();
    m_previewLoading = withPreview;
    return m_previewId;
}

bool WorkspaceCenterDeletion::previewFinished(const QUuid& id, const QString& output)
{
    if (m_previewId != id)
        return false;
    m_previewLoading = false;
    m_warning = workspaceResetRestoreWarning(output);
    return true;
}

bool WorkspaceCenterDeletion::cancel()
{
    if (!m_pending)
        return false;
    m_pending.reset();
    m_warning.reset();
    m_previewLoading = false;
    m_previewId = QUuid();
    return true;
}

std::optional<WorkspaceCenterSummary> WorkspaceCenterDeletion::confirm()
{
    // Copied first because cancel clears m_pending; a second confirm returns nothing.
    std::optional<WorkspaceCenterSummary> summary = m_pending;
    cancel();
    return summary;
}

} // namespace kestrow

/*
 * Turns one workspace's vault folder into an export sheet and looks after that sheet until it is
 * dismissed or replaced. `prepare` checks the summary's block reason, exports the folder and then
 * builds the sheet; the first step that fails stores its message through `fail` and ends the
 * attempt. The sheet is a child of this object, so it cannot outlive it.
 */
#include "AuthenticatorUI/workspaces/WorkspaceCenterShare.h"

#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/workspaces/internal/WorkspaceCenterSupport.h"
#include "platform/Error.h"

#include <QQmlEngine>
#include <QStringList>

namespace kestrow {

void WorkspaceCenterShare::fail(const QString& error)
{
    m_error = error;
    emit changed();
}

std::optional<QString> WorkspaceCenterShare::prepare(const WorkspaceCenterSummary& summary)
{
    if (const std::optional<QString> reason = summary.shareBlockReason()) {
        fail(*reason);
        return std::nullopt;
    }
    QByteArray data;
    try {
        // An empty function is turned into an `Error` here, so it takes the same path through the
        // catch as a failed export.
        if (!m_exportFolder)
            throw Error(QStringLiteral("The vault is not available."));
        data = m_exportFolder(summary.folder);
    } catch (const std::exception& error) {
        fail(QStringList{QStringLiteral("Could not prepare the encrypted workspace bundle for ") + summary.name +
                             QLatin1Char('.'),
                         WorkspaceCenterSupport::errorText(error).trimmed(),
                         QStringLiteral("Open Kestrow and make sure the ") + summary.folder +
                             QStringLiteral(" workspace folder and its secrets are available, then retry Share "
                                            "Workspace Bundle."),
                         QStringLiteral("If the keyring asks to be unlocked, unlock Kestrow and allow access before "
                                        "retrying.")}
                 .join(QLatin1Char('\n')));
        return std::nullopt;
    }
    // Reached only after a successful export, so a failed attempt leaves the earlier sheet in
    // place.
    if (m_sheet)
        m_sheet->deleteLater();
    // The bundle holds the folder's secrets: the sheet writes it only sealed under a password.
    auto* sheet = new transfer::ExportViewModel(std::move(data),
                                                QStringLiteral("kestrow-workspace-") +
                                                    workspaceBundleFileSlug(summary.name) + QStringLiteral("-secrets"),
                                                true, true, this);
    // Keeps the QML engine from garbage-collecting the sheet, whose lifetime is managed here.
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::CppOwnership);
    connect(sheet, &transfer::ExportViewModel::dismissed, this, [this, sheet] {
        // A replaced sheet can still signal before its deferred deletion; the comparison keeps it
        // from clearing its successor.
        if (m_sheet == sheet) {
            m_sheet = nullptr;
            emit changed();
        }
        sheet->deleteLater();
    });
    m_sheet = sheet;
    const QString status = QStringLiteral("Prepared encrypted workspace bundle for ") + summary.name +
                           QStringLiteral(". Contains the folder's secrets, encrypted.");
    return status;
}

void WorkspaceCenterShare::clearError()
{
    if (m_error.isEmpty())
        return;
    m_error.clear();
    emit changed();
}

void WorkspaceCenterShare::cancel()
{
    // Called by name because `m_sheet` is a plain `QObject` pointer, so renaming the sheet's
    // `cancel` would not fail to compile.
    if (m_sheet)
        QMetaObject::invokeMethod(m_sheet, "cancel");
}

} // namespace kestrow

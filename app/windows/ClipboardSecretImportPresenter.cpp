/*
 * Opens the clipboard import panel over a view model made for that one request, and turns
 * workspace summaries into the choices it offers. presentClipboard() gathers the text and the
 * workspaces and passes them to present(), which replaces the panel that is open. The model
 * reports back by signals: cancelling closes the panel, while saving may clear the clipboard and
 * leaves the panel open.
 */
#include "app/windows/ClipboardSecretImportPresenter.h"

#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "core/VaultEnvironmentTags.h"
#include "platform/Log.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("app", QStringLiteral("ClipboardImport"));
    return logger;
}

} // namespace

void clearClipboardIfUnchanged(bool clear, const QString& importedText)
{
    if (clear)
        design::ClipboardService::shared().clearIfHolding(importedText);
}

QList<ClipboardSecretImportWorkspaceContext> clipboardImportWorkspaceContexts(
    const QList<WorkspaceCenterSummary>& summaries)
{
    QList<ClipboardSecretImportWorkspaceContext> contexts;
    for (const WorkspaceCenterSummary& summary : summaries) {
        if (summary.isSetupMissing || summary.isConfigInvalid || summary.isProjectLinkMissing)
            continue;
        ClipboardSecretImportWorkspaceContext context;
        // The trailing slash makes the URL a directory, so relative names resolve inside it:
        // ".env" against "/home/me/app/" gives "/home/me/app/.env", but against "/home/me/app" it
        // would give "/home/me/.env".
        context.root = QUrl::fromLocalFile(summary.rootPath + u'/');
        context.name = summary.name;
        context.folderPath = summary.folder;
        for (const WorkspaceManagedEnvFile& file : summary.envFiles)
            context.envFiles.append(file.relativePath);
        if (summary.activeEnvironment) {
            // Goes through the same normalisation as the available environments, so the two can be
            // compared. A name that normalises to nothing leaves the active environment unset.
            const QStringList active = VaultEnvironmentTags::normalize({*summary.activeEnvironment});
            if (!active.isEmpty())
                context.activeEnvironment = active.front();
        }
        context.availableEnvironments = VaultEnvironmentTags::normalize(summary.availableEnvironments);
        contexts.append(std::move(context));
    }
    return contexts;
}

ClipboardSecretImportPresenter::ClipboardSecretImportPresenter(QQmlEngine& engine, VaultRepository& vault,
                                                               AppLockService* lock, QObject* parent)
    : QObject(parent), m_engine(engine), m_vault(vault), m_lock(lock)
{}

ClipboardSecretImportPresenter::~ClipboardSecretImportPresenter()
{
    closePanel();
}

void ClipboardSecretImportPresenter::present(const QString& sourceText, std::optional<QString> preferredFolderPath,
                                             QList<ClipboardSecretImportWorkspaceContext> workspaceContexts)
{
    closePanel();
    m_model = std::make_unique<ClipboardSecretImportViewModel>(
        sourceText, std::move(preferredFolderPath), std::move(workspaceContexts), m_vault, m_clipboard, m_lock.data());
    // closePanel() destroys the model that is sending this signal, so the call is queued and runs
    // after the emission has returned.
    connect(m_model.get(), &ClipboardSecretImportViewModel::cancelled, this, [this] {
        QMetaObject::invokeMethod(this, &ClipboardSecretImportPresenter::closePanel, Qt::QueuedConnection);
    });
    // The lambda keeps its own copy of the source text, so the clipboard is compared with what
    // this panel was opened on, not with what it holds by then.
    connect(m_model.get(), &ClipboardSecretImportViewModel::saved, this,
            [sourceText](bool clear) { clearClipboardIfUnchanged(clear, sourceText); });

    QQmlComponent component(&m_engine,
                            QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/ClipboardSecretImportWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("panel"), QVariant::fromValue(static_cast<QObject*>(m_model.get()))}});
    m_panel = qobject_cast<QQuickWindow*>(object);
    if (!m_panel) {
        log().warning(QStringLiteral("The clipboard import window did not load: %1").arg(component.errorString()));
        delete object;
        return;
    }
    m_panel->show();
    m_panel->raise();
    m_panel->requestActivate();
}

void ClipboardSecretImportPresenter::presentClipboard(const QStringList& workspaceRoots,
                                                      const QString& environmentSelectionPath)
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard the text is empty and the panel opens all the same.
    const QString text = clipboard ? clipboard->text() : QString();
    QList<ClipboardSecretImportWorkspaceContext> contexts =
        clipboardImportWorkspaceContexts(loadWorkspaceSummaries(workspaceRoots, environmentSelectionPath));
    std::optional<QString> preferredFolder;
    // Copied out before the list is moved into present(). The first usable workspace counts, not
    // the first root: if the first summary is skipped as invalid, the folder comes from the
    // second.
    if (!contexts.isEmpty())
        preferredFolder = contexts.front().folderPath;
    present(text, std::move(preferredFolder), std::move(contexts));
}

void ClipboardSecretImportPresenter::closePanel()
{
    // The window goes before the model, since its QML holds a plain pointer to it. With nothing
    // open this does nothing, so present() and the destructor call it freely.
    if (m_panel) {
        m_panel->close();
        delete m_panel.data();
    }
    m_model.reset();
}

} // namespace kestrow

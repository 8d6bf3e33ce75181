/*
 * Shows a single QML window for storing clipboard text and reacts to the user's choice in it.
 * present() closes the former window, builds a fresh model, connects the model's signals and loads
 * the window with that model as its "panel" property. The window holds only a plain pointer to the
 * model, so closePanel() has to delete the window first.
 */
#include "app/ClipboardSecretImportPresenter.h"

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

ClipboardSecretImportPanelViewModel::ClipboardSecretImportPanelViewModel(
    QString sourceText, std::optional<QString> preferredFolderPath,
    QList<ClipboardSecretImportWorkspaceContext> workspaceContexts, QObject* parent)
    : QObject(parent), m_sourceText(std::move(sourceText)), m_preferredFolderPath(std::move(preferredFolderPath)),
      m_workspaceContexts(std::move(workspaceContexts))
{
}

QString ClipboardSecretImportPanelViewModel::summary() const
{
    if (m_sourceText.isEmpty()) {
        return QStringLiteral("The clipboard holds no text.");
    }
    // Counts a last line that lacks a line feed: "a\nb" has one feed and gives 2, and "a\nb\n" has
    // two feeds and also gives 2. Empty text would come out as 1 here, so it is answered above.
    const qsizetype lines = m_sourceText.count(QLatin1Char('\n')) + (m_sourceText.endsWith(QLatin1Char('\n')) ? 0 : 1);
    return QStringLiteral("The clipboard holds %1 characters on %2 %3.")
        .arg(m_sourceText.size())
        .arg(lines)
        .arg(lines == 1 ? QStringLiteral("line") : QStringLiteral("lines"));
}

QString ClipboardSecretImportPanelViewModel::placeholder()
{
    return QStringLiteral("Recognising API keys, .env blocks and JSON credentials and saving them to the vault "
                          "will appear here.");
}

void clearClipboardIfUnchanged(bool clear, const QString& importedText, QClipboard& clipboard)
{
    if (clear && clipboard.text() == importedText) {
        clipboard.clear();
    }
}

ClipboardSecretImportPresenter::ClipboardSecretImportPresenter(QQmlEngine& engine, QObject* parent)
    : QObject(parent), m_engine(engine)
{
}

// The QPointer does not own the window, so without this call the window would outlive the model it
// points at.
ClipboardSecretImportPresenter::~ClipboardSecretImportPresenter()
{
    closePanel();
}

void ClipboardSecretImportPresenter::present(const QString& sourceText, std::optional<QString> preferredFolderPath,
                                             QList<ClipboardSecretImportWorkspaceContext> workspaceContexts)
{
    closePanel();
    m_model = std::make_unique<ClipboardSecretImportPanelViewModel>(sourceText, std::move(preferredFolderPath),
                                                                    std::move(workspaceContexts));
    connect(m_model.get(), &ClipboardSecretImportPanelViewModel::cancelled, this, [this] {
        // The signal is emitted from inside the model, on a call from the window. Closing at once
        // would delete both while they are still running, so the close waits for the event loop.
        QMetaObject::invokeMethod(this, &ClipboardSecretImportPresenter::closePanel, Qt::QueuedConnection);
    });
    connect(m_model.get(), &ClipboardSecretImportPanelViewModel::saved, this, [this, sourceText](bool clear) {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) {
            clearClipboardIfUnchanged(clear, sourceText, *clipboard);
        }
        QMetaObject::invokeMethod(this, &ClipboardSecretImportPresenter::closePanel, Qt::QueuedConnection);
    });

    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/ClipboardSecretImportWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("panel"), QVariant::fromValue(static_cast<QObject*>(m_model.get()))}});
    m_panel = qobject_cast<QQuickWindow*>(object);
    // The cast is null when nothing was created and also when the root object is not a window;
    // deleting a null `object` does nothing.
    if (!m_panel) {
        log().warning(QStringLiteral("The clipboard import window did not load: %1").arg(component.errorString()));
        delete object;
        return;
    }
    m_panel->show();
    m_panel->raise();
    m_panel->requestActivate();
}

void ClipboardSecretImportPresenter::closePanel()
{
    if (m_panel) {
        m_panel->close();
        delete m_panel.data();
    }
    m_model.reset();
}

} // namespace kestrow

/*
 * Builds the settings window with its models on demand and tears them down together. present()
 * brings an open window forward or builds a new one; hiding it queues a check that leads to
 * closeWindow(), which the destructor also runs. m_window does not own the window, so
 * closeWindow() has to delete it.
 */
#include "app/SettingsWindowPresenter.h"

#include "AuthenticatorUI/design/WindowFrame.h"
#include "AuthenticatorUI/settings/SettingsWindowLoader.h"

#include <QTimer>

namespace kestrow {

SettingsWindowPresenter::SettingsWindowPresenter(QQmlEngine& engine, Parts parts, QObject* parent)
    : QObject(parent), m_engine(engine), m_parts(std::move(parts))
{
}

SettingsWindowPresenter::~SettingsWindowPresenter()
{
    closeWindow();
}

void SettingsWindowPresenter::present()
{
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->requestActivate();
        return;
    }
    m_model = std::make_unique<SettingsViewModel>(m_parts.settings, m_parts.services ? m_parts.services() : SettingsServices{});
    m_dataTab = m_parts.dataTab ? m_parts.dataTab() : nullptr;
    m_window = settings::createSettingsWindow(m_engine, {m_model.get(), m_dataTab.get(), m_parts.updater, m_parts.appLock})
                   .release();
    if (!m_window) {
        m_model.reset();
        m_dataTab.reset();
        return;
    }
    // A closed window takes its view state with it; the next one starts afresh.
    connect(m_window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            QTimer::singleShot(0, this, [this] {
                // Deferred so the window is not deleted inside its own signal; if it was shown
                // again meanwhile, it stays.
                if (m_window && !m_window->isVisible())
                    closeWindow();
            });
    });
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void SettingsWindowPresenter::closeWindow()
{
    const bool closing = m_window;
    if (m_window) {
        QQuickWindow* window = m_window;
        // Cleared first, so the check that close() queues finds no window to delete a second time.
        m_window = nullptr;
        window->close();
        delete window;
    }
    // The models go after the window, which was given raw pointers to them.
    m_dataTab.reset();
    m_model.reset();
    // Now, and not in the next window's first frame.
    if (closing)
        design::releaseClosedContent(m_engine);
}

} // namespace kestrow

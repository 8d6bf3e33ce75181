#include "app/AppLockWiring.h"

#include "AuthenticatorUI/settings/ActivityEventMonitor.h"
#include "AuthenticatorUI/settings/AppLockService.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

namespace kestrow {

AppLockWiring::AppLockWiring(AppLockService& service, QObject* parent)
    : QObject(parent), m_service(service),
      m_activity(std::make_unique<ActivityEventMonitor>([this] { m_service.recordActivity(); }))
{
    if (qGuiApp) {
        qGuiApp->installEventFilter(m_activity.get());
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                m_service.handleBecomeActive();
            else
                m_service.handleEnterBackground();
        });
    }
}

AppLockWiring::~AppLockWiring()
{
    if (qGuiApp)
        qGuiApp->removeEventFilter(m_activity.get());
}

void AppLockWiring::watchMainWindow(QQuickWindow* window)
{
    if (!window || window == m_window)
        return;
    m_window = window;
    window->installEventFilter(this);
    connect(window, &QWindow::windowStateChanged, this, [this](Qt::WindowState state) {
        if (state == Qt::WindowMinimized) {
            m_minimised = true;
            m_service.handleWindowMiniaturize();
        } else if (m_minimised) {
            m_minimised = false;
            m_service.handleWindowDeminiaturize();
        }
    });
    // The content counts as the first activity; the lock screen follows a moment later, asking
    // at once when the app starts locked.
    m_service.recordActivity();
    QTimer::singleShot(kFirstPresentationDelayMs, this, [this] {
        if (m_service.isLocked())
            m_service.presentLockUI(true);
    });
}

bool AppLockWiring::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Close && WindowCloseLockFilter::isMainWindow(watched)) {
        m_service.handleMainWindowClose();
        // A window still open (Settings) shows the lock screen with its Unlock button rather than
        // a bare cover, and so does the main window when it opens again.
        if (m_service.isLocked())
            m_service.presentLockUI(false);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kestrow

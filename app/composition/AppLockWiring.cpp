#include "app/composition/AppLockWiring.h"

#include "AuthenticatorUI/settings/ActivityEventMonitor.h"
#include "AuthenticatorUI/settings/AppLockService.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace kestrow {

AppLockWiring::AppLockWiring(AppLockService& service, QObject* parent)
    : QObject(parent),
      m_service(service),
      m_activity(std::make_unique<ActivityEventMonitor>([this] { m_service.recordActivity(); }))
{
    if (qGuiApp) {
        qGuiApp->installEventFilter(m_activity.get());
        // Every window's closing, hiding and minimising, not only the main window's.
        qGuiApp->installEventFilter(this);
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            switch (state) {
            case Qt::ApplicationActive:
                m_service.handleBecomeActive();
                break;
            case Qt::ApplicationInactive:
                // Another window has the focus while Kestrow's still show (a terminal, a file
                // chooser): the app is inactive, not in the background.
                break;
            case Qt::ApplicationHidden:
            case Qt::ApplicationSuspended:
                m_service.handleEnterBackground();
                break;
            }
        });
    }
}

AppLockWiring::~AppLockWiring()
{
    if (qGuiApp) {
        qGuiApp->removeEventFilter(m_activity.get());
        qGuiApp->removeEventFilter(this);
    }
}

void AppLockWiring::watchMainWindow(QQuickWindow* window)
{
    if (!window || window == m_window)
        return;
    m_window = window;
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

bool AppLockWiring::shows(const QWindow& window)
{
    // Menus, tool tips and the like come and go with the windows they belong to.
    const Qt::WindowType type = window.type();
    return (type == Qt::Window || type == Qt::Dialog) && window.isVisible() &&
           !(window.windowStates() & Qt::WindowMinimized);
}

bool AppLockWiring::anyWindowShows()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [](const QWindow* window) { return shows(*window); });
}

bool AppLockWiring::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWindowType())
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Close:
        if (WindowCloseLockFilter::isMainWindow(watched)) {
            m_service.handleMainWindowClose();
            // A window still open (Settings) shows the lock screen with its Unlock button rather
            // than a bare cover, and so does the main window when it opens again.
            if (m_service.isLocked())
                m_service.presentLockUI(false);
        }
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
        // The last of Kestrow's windows put away (closed, hidden, minimised): the app went to the
        // background. One of them back while the app kept the focus (the tray opened it) is the
        // return. Checked once the change is in effect.
        QTimer::singleShot(0, this, [this] {
            if (!anyWindowShows())
                m_service.handleEnterBackground();
            else if (m_service.isBackgrounded() && QGuiApplication::applicationState() == Qt::ApplicationActive)
                m_service.handleBecomeActive();
        });
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kestrow

#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QQuickWindow;
class QWindow;

namespace kestrow {

class ActivityEventMonitor;
class AppLockService;

// Feeds the app lock from the window system: every click, key and wheel turn of the
// application, the application's going to the background and coming back, the main window's
// minimising, restoring and closing, and the first presentation of the lock screen a moment
// after the main window first shows. The background is what a Linux desktop shows of it: every
// Kestrow window closed, hidden or minimised (or the platform saying hidden). Another
// application taking the focus while Kestrow's windows stay on screen only makes it inactive.
class AppLockWiring final : public QObject {
    Q_OBJECT

public:
    static constexpr int kFirstPresentationDelayMs = 100;

    explicit AppLockWiring(AppLockService& service, QObject* parent = nullptr);
    ~AppLockWiring() override;

    // The main window once it is loaded; called again for the same window it does nothing.
    void watchMainWindow(QQuickWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A window the user sees: a main window or dialog, shown and not minimised.
    static bool shows(const QWindow& window);
    static bool anyWindowShows();

    AppLockService& m_service;
    std::unique_ptr<ActivityEventMonitor> m_activity;
    QPointer<QQuickWindow> m_window;
    bool m_minimised = false;
};

} // namespace kestrow

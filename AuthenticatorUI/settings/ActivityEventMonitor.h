#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class QWindow;

namespace kestrow {

// Reports the user's activity (a mouse button, a key, the wheel) at most once per
// kMinimumActivityInterval, the first event always. Installed as an event filter on the
// application: it only looks, so every event still reaches its control unchanged.
class ActivityEventMonitor final : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kMinimumActivityInterval{250};

    explicit ActivityEventMonitor(std::function<void()> onActivity, Clock clock = {}, QObject* parent = nullptr);

    // Whether the event counts as activity.
    static bool isActivity(const QEvent& event);

    // Never takes the event: false for every one.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_onActivity;
    Clock m_clock;
    std::optional<std::chrono::steady_clock::time_point> m_lastActivity;
};

// Tells the main window's closing apart from the dialogs, popups and other windows: a top-level
// window of the plain window type, shown as nobody's sheet, titled "Kestrow".
namespace WindowCloseLockFilter {
bool isMainWindow(const QObject* object);
} // namespace WindowCloseLockFilter

} // namespace kestrow

/*
 * Builds delays on a QTimer that belongs to no handle: it deletes itself after firing or on
 * cancel, and the handle merely watches it.
 */
#include "remote/service/RemoteApprovalDelay.h"

#include <QPointer>
#include <QTimer>

namespace kestrow {

namespace {

class TimerDelay final : public RemoteApprovalCancellable {
public:
    TimerDelay(std::chrono::nanoseconds delay, std::function<void()> then) : m_timer(new QTimer)
    {
        m_timer->setSingleShot(true);
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [timer = m_timer, then = std::move(then)] {
            // Deletion waits for the event loop, so this lambda, which the timer's connection
            // owns, stays alive while then runs.
            timer->deleteLater();
            then();
        });
        // Rounded up so the timer is not set short: 1.2 ms becomes 2 ms.
        m_timer->start(std::chrono::ceil<std::chrono::milliseconds>(delay));
    }
    ~TimerDelay() override = default; // the timer still fires when nobody holds the handle

    void cancel() override
    {
        // Null once the timer has been deleted, so a late cancel does nothing.
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }

private:
    QPointer<QTimer> m_timer;
};

} // namespace

RemoteApprovalDelay steadyRemoteApprovalDelay()
{
    return
        [](std::chrono::nanoseconds delay, std::function<void()> then) -> std::shared_ptr<RemoteApprovalCancellable> {
            return std::make_shared<TimerDelay>(delay, std::move(then));
        };
}

} // namespace kestrow

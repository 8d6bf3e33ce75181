#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace kestrow {

// Ends the event loop when the process is asked to end: SIGTERM (the session ends), SIGINT
// (Ctrl-C where it was started) and SIGHUP (that terminal closed). Leaving the loop, rather than
// dying of the signal, runs every destructor, so the bridge socket the window serves is unlinked
// instead of being left behind. A second signal of the same kind ends the process at once, so a
// shutdown that hangs can still be stopped. One instance per process, on the main thread.
class QuitOnTerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit QuitOnTerminationSignals(QObject* parent = nullptr);
    ~QuitOnTerminationSignals() override;

private:
    void signalArrived();

    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace kestrow

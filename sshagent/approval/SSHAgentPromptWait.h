#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrow {

// Runs a prompt on the main thread while a connection thread waits for its answer, at most
// `timeout`. The answer takes effect once: a second answer, or one after the time-out, changes
// nothing, and a prompt that timed out is dismissed so a late click cannot reach anyone. Never
// called on the main thread itself (it would wait for the queue it needs): there it gives nothing
// at once.
template <typename Answer>
class SSHAgentPromptWait final {
public:
    using Completion = std::function<void(Answer)>;
    // Shows the prompt (on the main thread) and returns what dismisses it.
    using Present = std::function<std::function<void()>(Completion)>;

    static std::optional<Answer> run(QObject* mainThreadContext, const Present& present,
                                     std::chrono::milliseconds timeout)
    {
        if (!mainThreadContext || QThread::currentThread() == mainThreadContext->thread())
            return std::nullopt;
        auto state = std::make_shared<State>();
        QMetaObject::invokeMethod(
            mainThreadContext,
            [state, present] {
                Completion completion = [state](Answer answer) {
                    std::lock_guard lock(state->mutex);
                    if (state->done)
                        return;
                    state->done = true;
                    state->answer = std::move(answer);
                    state->changed.notify_all();
                };
                std::function<void()> dismiss = present(std::move(completion));
                bool timedOut = false;
                {
                    std::lock_guard lock(state->mutex);
                    timedOut = state->timedOut;
                    if (!timedOut)
                        state->dismiss = dismiss;
                }
                // Outside the lock: dismissing may answer the completion, which takes it.
                if (timedOut && dismiss)
                    dismiss();
            },
            Qt::QueuedConnection);

        std::unique_lock lock(state->mutex);
        if (state->changed.wait_for(lock, timeout, [&] { return state->done; }))
            return state->answer;
        state->done = true;
        state->timedOut = true;
        if (std::function<void()> dismiss = std::move(state->dismiss)) {
            lock.unlock();
            QMetaObject::invokeMethod(mainThreadContext, std::move(dismiss), Qt::QueuedConnection);
        }
        return std::nullopt;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool timedOut = false;
        std::optional<Answer> answer;
        std::function<void()> dismiss;
    };
};

} // namespace kestrow

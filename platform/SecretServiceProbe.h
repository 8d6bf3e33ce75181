#pragma once

#include "platform/SecretService.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrow {

// One Secret Service call at a time, on a thread of its own. The caller waits for it at most a
// short bound; a call that takes longer (a locked collection, an unlock prompt, a service that
// never answers) keeps running, and its outcome is kept for whoever asks next. So a thread that
// must not block, such as the main thread, never waits out the service's whole timeout.
class SecretServiceProbe final {
public:
    enum class Call { lookup, store, clear };
    // Why a call was made, so that an outcome is only used for what it was asked for.
    enum class Purpose { createKey, loadKey, moveKey };

    struct Outcome {
        Call call = Call::lookup;
        Purpose purpose = Purpose::loadKey;
        QString storeId;
        // The secret stored, or the one the lookup found (empty when it found none).
        QByteArray secret;
        bool found = false;
        std::optional<SecretServiceErrorCode> error;
        QString errorText;

        ~Outcome();
        Outcome() = default;
        Outcome(const Outcome&) = delete;
        Outcome& operator=(const Outcome&) = delete;
        Outcome(Outcome&&) = default;
        Outcome& operator=(Outcome&&) = default;
    };

    explicit SecretServiceProbe(std::shared_ptr<SecretService> service);
    // A call still running finishes on its own thread; its outcome is then wiped and dropped.
    ~SecretServiceProbe();
    SecretServiceProbe(const SecretServiceProbe&) = delete;
    SecretServiceProbe& operator=(const SecretServiceProbe&) = delete;

    // Whether a call has been started and its outcome not yet taken.
    bool busy() const;
    // Whether a call runs now.
    bool running() const;
    // Starts a call; false when one is busy already.
    bool start(Call call, Purpose purpose, const QString& storeId, const QByteArray& secret = {});
    // Waits at most `bound` for the call that is busy; its outcome once it has finished (handed
    // over once), else nullopt.
    std::optional<Outcome> take(std::chrono::milliseconds bound);

    // Removes a secret nobody needs any more, on a thread of its own, without waiting for it.
    static void clearInBackground(std::shared_ptr<SecretService> service, const QString& storeId);

private:
    struct State;
    std::shared_ptr<SecretService> m_service;
    std::shared_ptr<State> m_state;
};

} // namespace kestrow

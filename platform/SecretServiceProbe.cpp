/*
 * Runs Secret Service calls on detached threads, so that a caller waits no longer than it chooses.
 * start() claims the probe's single slot, the worker publishes its outcome under the mutex, and
 * take() collects it and frees the slot. Until an outcome is taken, further starts are refused.
 */
#include "platform/SecretServiceProbe.h"

#include "platform/Crypto.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace kestrow {

// Held jointly by the probe and its worker. Not busy means idle; busy without an outcome means the
// call is running; busy with one means it has finished and awaits take().
struct SecretServiceProbe::State {
    std::mutex mutex;
    std::condition_variable finished;
    bool busy = false;
    std::optional<Outcome> outcome;
};

SecretServiceProbe::Outcome::~Outcome()
{
    crypto::secureWipe(secret);
}

namespace {

// Runs the call; every failure, of whatever kind, becomes the outcome's error: nothing may leave
// the worker thread as an exception.
void perform(SecretService& service, SecretServiceProbe::Outcome& outcome)
{
    try {
        switch (outcome.call) {
        case SecretServiceProbe::Call::lookup:
            if (auto found = service.lookup(outcome.storeId)) {
                outcome.secret = std::move(*found);
                outcome.found = true;
            }
            break;
        case SecretServiceProbe::Call::store:
            service.store(outcome.storeId, outcome.secret);
            break;
        case SecretServiceProbe::Call::clear:
            service.clear(outcome.storeId);
            break;
        }
    } catch (const SecretServiceError& error) {
        // Only this kind keeps its own code; the handlers below report any other exception as
        // refused.
        outcome.error = error.code();
        outcome.errorText = error.message();
    } catch (const std::exception& error) {
        outcome.error = SecretServiceErrorCode::refused;
        outcome.errorText = QString::fromUtf8(error.what());
    } catch (...) {
        outcome.error = SecretServiceErrorCode::refused;
        outcome.errorText = QStringLiteral("The Secret Service call failed");
    }
}

} // namespace

SecretServiceProbe::SecretServiceProbe(std::shared_ptr<SecretService> service)
    : m_service(std::move(service)), m_state(std::make_shared<State>())
{}

SecretServiceProbe::~SecretServiceProbe() = default;

bool SecretServiceProbe::busy() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->busy;
}

bool SecretServiceProbe::running() const
{
    std::lock_guard lock(m_state->mutex);
    // busy outlasts the call until take(), so the missing outcome is what tells a running call
    // from a finished one.
    return m_state->busy && !m_state->outcome;
}

bool SecretServiceProbe::start(Call call, Purpose purpose, const QString& storeId, const QByteArray& secret)
{
    {
        // Testing and setting busy under one lock lets only one of two simultaneous starts win.
        std::lock_guard lock(m_state->mutex);
        if (m_state->busy)
            return false;
        m_state->busy = true;
    }
    Outcome request;
    request.call = call;
    request.purpose = purpose;
    request.storeId = storeId;
    request.secret = secret;
    // Detached: the keychain may go away while the service still has not answered; the state
    // and the service live as long as the call needs them.
    std::thread([state = m_state, service = m_service, request = std::move(request)]() mutable {
        // The service is called without the lock, so a slow answer does not block busy(),
        // running() or the bound of take().
        perform(*service, request);
        std::lock_guard lock(state->mutex);
        state->outcome = std::move(request);
        state->finished.notify_all();
    }).detach();
    return true;
}

std::optional<SecretServiceProbe::Outcome> SecretServiceProbe::take(std::chrono::milliseconds bound)
{
    std::unique_lock lock(m_state->mutex);
    if (!m_state->busy)
        return std::nullopt;
    // An outcome already there returns at once, and a spurious wake-up goes on waiting. After a
    // timeout busy stays set, so a later take() can still collect the result.
    m_state->finished.wait_for(lock, bound, [&] { return m_state->outcome.has_value(); });
    if (!m_state->outcome)
        return std::nullopt;
    std::optional<Outcome> result = std::move(m_state->outcome);
    // A moved-from optional still has a value; without the reset the next call would look finished
    // from its start.
    m_state->outcome.reset();
    m_state->busy = false;
    return result;
}

void SecretServiceProbe::clearInBackground(std::shared_ptr<SecretService> service, const QString& storeId)
{
    // Uses no probe slot and reports to nobody: the outcome, error included, goes with the thread.
    std::thread([service = std::move(service), storeId] {
        Outcome outcome;
        outcome.call = Call::clear;
        outcome.storeId = storeId;
        perform(*service, outcome);
    }).detach();
}

} // namespace kestrow

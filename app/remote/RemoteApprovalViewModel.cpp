/*
 * Drives the pairing of a phone from the QR code to the confirmed peer, and keeps what the window
 * shows in step with the service. The service owns the pairing state; m_snapshot is the copy from
 * which stage and the text getters are derived. User actions take turns through m_isWorking, while
 * a poll that reschedules itself follows the service between them. Answers may arrive late, so
 * callbacks test m_alive before they touch the object, and poll callbacks also compare
 * m_pollGeneration.
 */
#include "app/remote/RemoteApprovalViewModel.h"

#include <QClipboard>
#include <QGuiApplication>

#include <variant>

namespace kestrow {

namespace {
using Status = RemoteApprovalPairingStatus;
} // namespace

RemoteApprovalViewModel::RemoteApprovalViewModel(std::shared_ptr<RemoteApprovalServicing> service,
                                                 std::shared_ptr<RemotePairingAuthorizing> pairingAuthorizer,
                                                 std::function<bool()> isRemoteApprovalEnabled, Clock nowMilliseconds,
                                                 RemoteApprovalDelay pollDelay,
                                                 StuckRevocationCheck stuckRevocationCheck, QObject* parent)
    : QObject(parent),
      m_service(std::move(service)),
      m_pairingAuthorizer(std::move(pairingAuthorizer)),
      m_isRemoteApprovalEnabled(std::move(isRemoteApprovalEnabled)),
      m_nowMilliseconds(std::move(nowMilliseconds)),
      m_pollDelay(std::move(pollDelay)),
      m_stuckRevocationCheck(std::move(stuckRevocationCheck))
{
    // The countdown moves once a second while a QR code or a code is shown.
    m_countdown.setInterval(1000);
    connect(&m_countdown, &QTimer::timeout, this, [this] {
        // Notifies before stopping, so the tick that reaches 0 is still shown.
        m_notifier.notify();
        if (remainingSeconds() == 0)
            m_countdown.stop();
    });
    m_notifier.reset();
}

// Pending callbacks hold their own copy of m_alive. Setting the shared flag to false makes those
// that arrive later return before they use this.
RemoteApprovalViewModel::~RemoteApprovalViewModel()
{
    *m_alive = false;
    if (m_pollPending)
        m_pollPending->cancel();
}

void RemoteApprovalViewModel::setAccount(RemoteApprovalAccountViewModel* account)
{
    if (m_account == account)
        return;
    // Without this the previous account would go on triggering notifications here.
    if (m_account)
        disconnect(m_account, nullptr, this, nullptr);
    m_account = account;
    // A saved account may turn remote approval on or off.
    if (m_account)
        for (auto changed :
             {&RemoteApprovalAccountViewModel::collectionURLChanged, &RemoteApprovalAccountViewModel::userNameChanged,
              &RemoteApprovalAccountViewModel::hasPasswordChanged, &RemoteApprovalAccountViewModel::configuredChanged})
            connect(m_account, changed, this, [this] { m_notifier.notify(); });
    m_notifier.notify();
}

int RemoteApprovalViewModel::remainingSeconds(std::int64_t expiresAtMilliseconds, std::int64_t nowMilliseconds)
{
    const std::int64_t left = expiresAtMilliseconds - nowMilliseconds;
    if (left < 1)
        return 0;
    // Rounds up, so 0 appears only once the time is over: 1 ms left gives 1, 1000 ms gives 1 and
    // 1001 ms gives 2.
    return static_cast<int>((left + 999) / 1000);
}

QString RemoteApprovalViewModel::fingerprintText(const QByteArray& fingerprint)
{
    // The bytes AB 0F become "AB:0F".
    return QString::fromLatin1(fingerprint.toHex(':').toUpper());
}

// Derived from the snapshot on each call and never stored, so it cannot disagree with the getters
// below. Any status other than the three tested counts as unpaired.
RemoteApprovalViewModel::Stage RemoteApprovalViewModel::stage() const
{
    const Status::Value& value = m_snapshot.pairing.value();
    if (std::holds_alternative<Status::MacChallenge>(value))
        return Stage::Challenge;
    if (std::holds_alternative<Status::Verification>(value))
        return Stage::Verification;
    if (std::holds_alternative<Status::Paired>(value))
        return Stage::Paired;
    return Stage::Unpaired;
}

QString RemoteApprovalViewModel::qrPayload() const
{
    const auto* challenge = std::get_if<Status::MacChallenge>(&m_snapshot.pairing.value());
    return challenge ? challenge->qrPayload : QString();
}

QString RemoteApprovalViewModel::code() const
{
    const auto* verification = std::get_if<Status::Verification>(&m_snapshot.pairing.value());
    return verification ? verification->code : QString();
}

QString RemoteApprovalViewModel::peerLabel() const
{
    const auto* paired = std::get_if<Status::Paired>(&m_snapshot.pairing.value());
    return paired ? paired->peer.label : QString();
}

QString RemoteApprovalViewModel::fingerprint() const
{
    const auto* paired = std::get_if<Status::Paired>(&m_snapshot.pairing.value());
    return paired ? fingerprintText(paired->peer.signingKeyFingerprint) : QString();
}

QString RemoteApprovalViewModel::pairedText() const
{
    return stage() == Stage::Paired ? QStringLiteral("Paired with %1").arg(peerLabel()) : QString();
}

std::int64_t RemoteApprovalViewModel::expiresAtMilliseconds() const
{
    const Status::Value& value = m_snapshot.pairing.value();
    if (const auto* challenge = std::get_if<Status::MacChallenge>(&value))
        return challenge->expiresAtMilliseconds;
    if (const auto* verification = std::get_if<Status::Verification>(&value))
        return verification->expiresAtMilliseconds;
    // A stage without an expiry gives 0, which is why remainingSeconds and shouldPollPairing test
    // the stage as well.
    return 0;
}

int RemoteApprovalViewModel::remainingSeconds() const
{
    const Stage current = stage();
    if (current != Stage::Challenge && current != Stage::Verification)
        return 0;
    return remainingSeconds(expiresAtMilliseconds(), m_nowMilliseconds());
}

QString RemoteApprovalViewModel::remainingText() const
{
    return QStringLiteral("Expires in %1 seconds").arg(remainingSeconds());
}

// Each new snapshot comes through here, so the countdown runs exactly when the new stage has time
// left. A timer already running is left alone, since restarting it at every poll would push its
// next tick back.
void RemoteApprovalViewModel::publish(RemoteApprovalSnapshot snapshot)
{
    m_snapshot = std::move(snapshot);
    m_notifier.notify();
    const Stage current = stage();
    if ((current == Stage::Challenge || current == Stage::Verification) && remainingSeconds() > 0) {
        if (!m_countdown.isActive())
            m_countdown.start();
    } else {
        m_countdown.stop();
    }
}

void RemoteApprovalViewModel::loadSnapshot()
{
    // With remote approval off, the pending requests are dropped from the local copy only. The
    // pairing itself stays visible.
    RemoteApprovalSnapshot snapshot = m_service->snapshot();
    if (!isRemoteApprovalEnabled())
        snapshot.pendingRequests.clear();
    publish(std::move(snapshot));
}

// The flag is the lock between actions: beginPairing, confirmPairing and runOperation return early
// while it is set, and pollOnce puts off its call.
void RemoteApprovalViewModel::setWorking(bool working)
{
    if (m_isWorking == working)
        return;
    m_isWorking = working;
    m_notifier.notify();
}

void RemoteApprovalViewModel::setError(QString message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    m_notifier.notify();
}

void RemoteApprovalViewModel::setDidConfirm(bool confirmed)
{
    if (m_didConfirmPairing == confirmed)
        return;
    m_didConfirmPairing = confirmed;
    m_notifier.notify();
}

void RemoteApprovalViewModel::copyPairingPayload()
{
    const QString payload = qrPayload();
    // The clipboard needs a QGuiApplication. Under a plain QCoreApplication the cast gives null
    // and nothing is copied.
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (payload.isEmpty() || !application)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(payload);
    if (clipboard->text() != payload)
        return; // the clipboard refused it: no confirmation
    m_copiedPayload = payload;
    m_notifier.notify();
}

void RemoteApprovalViewModel::refresh()
{
    // The pairing may have been made or forgotten elsewhere; the service reads it afresh.
    m_service->reloadPairingStatus();
    loadSnapshot();
    // Whether remote approval is on is read again with it.
    m_notifier.notify();
    // The check makes sense only for a paired phone. In other cases a warning left from an earlier
    // refresh is taken down here.
    if (!m_stuckRevocationCheck || stage() != Stage::Paired) {
        if (m_stuckRevocation) {
            m_stuckRevocation = false;
            m_notifier.notify();
        }
        return;
    }
    m_stuckRevocationCheck([this, alive = m_alive](bool stuck) {
        if (!*alive)
            return;
        loadSnapshot(); // an honoured revocation leaves the service unpaired
        // The answer may come after the pairing has changed, so the stage is tested again on the
        // snapshot just loaded.
        const bool shown = stuck && stage() == Stage::Paired;
        if (m_stuckRevocation != shown) {
            m_stuckRevocation = shown;
            m_notifier.notify();
        }
    });
}

// Runs in two asynchronous steps, the owner's consent and then the service call, with m_isWorking
// held across both. Each way out of the callbacks must clear it, except when the object is gone.
void RemoteApprovalViewModel::beginPairing()
{
    if (!isRemoteApprovalEnabled()) {
        setError(kNotEnabledText);
        return;
    }
    if (m_isWorking)
        return;
    // Set before the authorizer is called, because it may answer before its call returns. Set
    // afterwards, the flag would stay on.
    setWorking(true);
    setError(QString());
    setDidConfirm(false);
    if (!m_pairingAuthorizer) {
        setError(kAuthenticationRequiredText);
        setWorking(false);
        return;
    }
    m_pairingAuthorizer->authorizePairing([this, alive = m_alive](RemotePairingAuthorizing::Result result) {
        if (!*alive)
            return;
        if (result != RemotePairingAuthorizing::Result::authorized) {
            setError(result == RemotePairingAuthorizing::Result::refused ? kAuthenticationRequiredText
                                                                         : kPairingFailedText);
            setWorking(false);
            return;
        }
        m_service->beginMacPairing([this, alive](std::exception_ptr error) {
            if (!*alive)
                return;
            if (error) {
                setError(kPairingFailedText);
                setWorking(false);
                return;
            }
            // The snapshot is published before polling starts, because startPairingPolling reads
            // the stage and expiry from it and would do nothing on the old, unpaired one.
            publish(m_service->snapshot());
            startPairingPolling();
            setWorking(false);
        });
    });
}

void RemoteApprovalViewModel::confirmPairing()
{
    if (!isRemoteApprovalEnabled()) {
        setError(kNotEnabledText);
        return;
    }
    if (m_isWorking)
        return;
    // The poll and the confirmation never overlap: a poll under way is waited for.
    stopPairingPolling();
    if (m_pollInFlight) {
        // Runs the whole method again once the poll has answered, so the enabled and working
        // checks are made afresh. The lambda needs no test of m_alive, as the poll's callback
        // makes it first.
        m_afterPoll = [this] { confirmPairing(); };
        return;
    }
    if (!m_pairingAuthorizer) {
        setError(kAuthenticationRequiredText);
        if (shouldPollPairing())
            startPairingPolling();
        return;
    }
    setWorking(true);
    setError(QString());
    // Confirming is what lets the phone in: the owner is asked again here, not only at the begin.
    m_pairingAuthorizer->authorizePairing([this, alive = m_alive](RemotePairingAuthorizing::Result result) {
        if (!*alive)
            return;
        // Released before runOperation, which would otherwise see the flag and drop the
        // confirmation.
        setWorking(false);
        // Remote approval may have been switched off while the owner was being asked. In that case
        // the confirmation is not sent and no error is set.
        if (result != RemotePairingAuthorizing::Result::authorized || !isRemoteApprovalEnabled()) {
            if (result != RemotePairingAuthorizing::Result::authorized)
                setError(result == RemotePairingAuthorizing::Result::refused ? kAuthenticationRequiredText
                                                                             : kPairingFailedText);
            // Polling was stopped at the start of the method, so each outcome has to resume it
            // while the pairing is still open.
            if (shouldPollPairing())
                startPairingPolling();
            return;
        }
        runOperation(
            [service = m_service](RemoteApprovalServicing::Completion done) { service->confirmMacPairing(done); },
            [this](bool succeeded) {
                if (succeeded)
                    setDidConfirm(true);
                if (shouldPollPairing())
                    startPairingPolling();
            });
    });
}

void RemoteApprovalViewModel::forgetPairing()
{
    // Drops a confirmation waiting for the current poll, so it cannot run after the pairing was to
    // be forgotten.
    m_afterPoll = nullptr;
    stopPairingPolling();
    setDidConfirm(false);
    runOperation([service = m_service](RemoteApprovalServicing::Completion done) { service->forgetPairing(done); },
                 [this](bool succeeded) {
                     if (succeeded && m_stuckRevocation) {
                         m_stuckRevocation = false;
                         m_notifier.notify();
                     }
                 });
}

// Runs one service call under m_isWorking and hands its success to the continuation. A call made
// while another action runs is dropped, and its continuation is not called.
void RemoteApprovalViewModel::runOperation(std::function<void(RemoteApprovalServicing::Completion)> operation,
                                           std::function<void(bool succeeded)> then)
{
    if (m_isWorking)
        return;
    setWorking(true);
    setError(QString());
    operation([this, alive = m_alive, then = std::move(then)](std::exception_ptr error) {
        if (!*alive)
            return;
        // Loaded on failure too, and before the continuation, which decides from the new stage
        // whether to poll again. The flag is released first as well, so the continuation could
        // start another action.
        loadSnapshot();
        if (error)
            setError(kActionFailedText);
        setWorking(false);
        then(!error);
    });
}

bool RemoteApprovalViewModel::shouldPollPairing() const
{
    const Stage current = stage();
    // The strict comparison matches remainingSeconds: at the very moment of expiry the display
    // shows 0 and polling ends.
    return (current == Stage::Challenge || current == Stage::Verification) &&
           m_nowMilliseconds() < expiresAtMilliseconds();
}

// Schedules a single poll, not a repeating one; the answer to that poll schedules the next.
// Stopping first keeps at most one pending.
void RemoteApprovalViewModel::startPairingPolling()
{
    stopPairingPolling();
    if (!isRemoteApprovalEnabled() || !shouldPollPairing())
        return;
    // Read after stopPairingPolling has raised the counter, so the callback belongs to this new
    // cycle.
    const std::uint64_t generation = m_pollGeneration;
    m_pollPending = m_pollDelay(kPairingPollInterval, [this, alive = m_alive, generation] {
        if (!*alive || generation != m_pollGeneration)
            return;
        // The delay has fired, so its handle is let go and a later stop does not cancel it.
        m_pollPending.reset();
        pollOnce();
    });
}

void RemoteApprovalViewModel::stopPairingPolling()
{
    // Outdates callbacks that cancelling cannot reach. A poll sent under generation 4 finds 5 when
    // it answers, and neither reloads the snapshot nor schedules another.
    ++m_pollGeneration;
    if (const auto pending = std::exchange(m_pollPending, nullptr))
        pending->cancel();
}

void RemoteApprovalViewModel::pollOnce()
{
    // Returning without a new schedule ends the cycle when remote approval has been turned off.
    if (!isRemoteApprovalEnabled())
        return;
    if (m_isWorking) {
        startPairingPolling(); // an action runs: this cycle skips its call
        return;
    }
    const std::uint64_t generation = m_pollGeneration;
    auto answered = [this, alive = m_alive, generation](std::exception_ptr) {
        if (!*alive)
            return;
        m_pollInFlight = false;
        // Tested before the generation, because the confirmation that waits here has itself raised
        // the counter. The snapshot is loaded first, so it acts on what this poll brought.
        if (const auto after = std::exchange(m_afterPoll, nullptr)) {
            loadSnapshot();
            after();
            return;
        }
        // A failed poll shows nothing; the next one comes after the interval.
        if (generation != m_pollGeneration)
            return;
        loadSnapshot();
        startPairingPolling();
    };
    // Set before the call, since an answer given at once clears it; set afterwards, it would stay
    // true and a confirmation would wait for an answer already delivered.
    m_pollInFlight = true;
    if (m_service->role() == RemoteApprovalRole::iPhone)
        m_service->pollPhonePairing(answered);
    else
        m_service->pollMacPairing(answered);
}

} // namespace kestrow

/*
 * Drives the password check through one or more attempts and keeps the state the dialog shows.
 * start() begins the first attempt; the check's prompts, messages and result come back as signals,
 * and submit() answers a prompt. A failed attempt is followed by a new one until the limit is
 * reached, while success, cancellation or the last failure goes through finish(). An unavailable
 * check keeps its explanation on show, and the outcome is reported only once cancel() is called.
 */
#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationViewModel.h"

namespace kestrow {

DeviceOwnerAuthenticationViewModel::DeviceOwnerAuthenticationViewModel(QString reason, CheckFactory makeCheck,
                                                                       QObject* parent)
    : QObject(parent), m_reason(std::move(reason)), m_makeCheck(std::move(makeCheck))
{
    m_notifier.reset();
}

DeviceOwnerAuthenticationViewModel::~DeviceOwnerAuthenticationViewModel() = default;

// Returns a factory rather than a check, because every attempt needs a new one.
DeviceOwnerAuthenticationViewModel::CheckFactory DeviceOwnerAuthenticationViewModel::systemCheck()
{
    return [] {
        return std::make_unique<PamAuthentication>(PamAuthentication::serviceName(), PamAuthentication::currentUser());
    };
}

void DeviceOwnerAuthenticationViewModel::start()
{
    // A second call does nothing, since the count never goes back to zero.
    if (m_attempts == 0 && !m_finished)
        startAttempt();
}

void DeviceOwnerAuthenticationViewModel::startAttempt()
{
    ++m_attempts;
    m_awaitingAnswer = false;
    m_check = m_makeCheck();
    PamAuthentication* check = m_check.get();
    m_instruction = PamAuthentication::passwordInstruction(check->user(), m_allowing);
    m_fieldLabel = QStringLiteral("Password for %1").arg(check->user());
    m_service = check->service();
    // All three signals are connected before check->start(), so nothing the check emits while
    // starting is missed.
    connect(check, &PamAuthentication::promptRequested, this, [this](const QString& text, bool echo) {
        m_promptText = text.trimmed();
        m_echo = echo;
        m_awaitingAnswer = true;
        m_notifier.notify();
    });
    connect(check, &PamAuthentication::messageReceived, this, [this](const QString& text, bool isError) {
        m_message = text;
        m_isMessageError = isError;
        m_notifier.notify();
    });
    connect(check, &PamAuthentication::finished, this,
            [this](PamAuthentication::Result result) { attemptFinished(result); });
    m_notifier.notify();
    check->start();
}

void DeviceOwnerAuthenticationViewModel::submit(const QString& answer)
{
    if (!canSubmit() || !m_check)
        return;
    // Cleared before respond(), because the check may ask again and set it back to true; clearing
    // it afterwards could wipe out that new prompt.
    m_awaitingAnswer = false;
    m_message = QStringLiteral("Checking…");
    m_isMessageError = false;
    m_notifier.notify();
    m_check->respond(answer);
}

void DeviceOwnerAuthenticationViewModel::cancel()
{
    if (m_finished)
        return;
    // Dismissing the explanation reports that the check was unavailable, not that the user
    // cancelled.
    if (m_unavailable) {
        finish(Outcome::unavailable);
        return;
    }
    if (m_check)
        m_check->cancel();
    finish(Outcome::cancelled);
}

void DeviceOwnerAuthenticationViewModel::attemptFinished(PamAuthentication::Result result)
{
    // A result that arrives after the outcome is settled is dropped.
    if (m_finished)
        return;
    switch (result) {
    case PamAuthentication::Result::success:
        finish(Outcome::approved);
        return;
    case PamAuthentication::Result::cancelled:
        finish(Outcome::cancelled);
        return;
    case PamAuthentication::Result::unavailable:
        showUnavailable();
        return;
    case PamAuthentication::Result::failed:
        // The count already includes the attempt that just failed: with a limit of 3, the third
        // failure ends the prompt and the first two lead to a retry.
        if (m_attempts >= kMaxAttempts) {
            finish(Outcome::failed);
            return;
        }
        m_message = QStringLiteral("That did not work. Try again.");
        m_isMessageError = true;
        // The finished check is still inside its own signal: let it go later.
        m_check.release()->deleteLater();
        // startAttempt() leaves m_message alone, so the retry text stays beside the new prompt
        // until another message replaces it.
        startAttempt();
        return;
    }
}

void DeviceOwnerAuthenticationViewModel::showUnavailable()
{
    // m_finished stays false here, which is what lets a later cancel() get through to finish().
    m_unavailable = true;
    m_awaitingAnswer = false;
    m_promptText.clear();
    m_message = QStringLiteral("Kestrow could not start the system's password check (PAM service \"%1\"), so it "
                               "cannot confirm that it is you. Install Kestrow's PAM service with scripts/install, or "
                               "check that your system's \"login\" service works, then try again. Kestrow's log "
                               "names the cause.")
                    .arg(m_service);
    m_isMessageError = true;
    // The finished check is still inside its own signal: let it go later.
    if (m_check)
        m_check.release()->deleteLater();
    m_notifier.notify();
}

void DeviceOwnerAuthenticationViewModel::finish(Outcome outcome)
{
    // Set before the signal, so a receiver that calls cancel() in response returns at once.
    m_finished = true;
    m_awaitingAnswer = false;
    // This can run inside the check's own finished signal, so the check is handed to the event
    // loop for deletion instead of being destroyed here.
    if (m_check)
        m_check.release()->deleteLater();
    m_notifier.notify();
    Q_EMIT finished(outcome);
}

} // namespace kestrow

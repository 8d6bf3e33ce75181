/*
 * Runs one device-owner dialog per request id and reports its outcome through the caller's
 * completion. A request first needs a display, then displaces any dialog under the same id, and
 * its entry in the table lasts until the dialog finishes or is cancelled. The table holds guarded
 * pointers, so a dialog deleted elsewhere reads as null.
 */
#include "app/windows/PamBiometricAuthenticator.h"

namespace kestrow {

PamBiometricAuthenticator::PamBiometricAuthenticator(std::function<bool()> displayAvailable,
                                                     DeviceOwnerAuthenticationViewModel::CheckFactory makeCheck)
    : m_displayAvailable(std::move(displayAvailable)), m_makeCheck(std::move(makeCheck))
{}

PamBiometricAuthenticator::~PamBiometricAuthenticator()
{
    for (const auto& dialog : std::as_const(m_dialogs))
        if (dialog)
            dialog->cancel();
}

bool PamBiometricAuthenticator::canAuthenticate()
{
    // With no function given, no display counts as available.
    return m_displayAvailable && m_displayAvailable();
}

BiometricAuthenticationResult PamBiometricAuthenticator::resultOf(DeviceOwnerAuthenticationViewModel::Outcome outcome)
{
    switch (outcome) {
    case DeviceOwnerAuthenticationViewModel::Outcome::approved:
        return BiometricAuthenticationResult::approved;
    case DeviceOwnerAuthenticationViewModel::Outcome::failed:
        return BiometricAuthenticationResult::failed;
    case DeviceOwnerAuthenticationViewModel::Outcome::cancelled:
        return BiometricAuthenticationResult::cancelled;
    case DeviceOwnerAuthenticationViewModel::Outcome::unavailable:
        return BiometricAuthenticationResult::unavailable;
    }
    // A value outside the enumeration ends as failed, so it can never pass for an approval.
    return BiometricAuthenticationResult::failed;
}

void PamBiometricAuthenticator::authenticate(const QString& reason, const QString& allowing, const QUuid& requestID,
                                             Completion completion)
{
    // Here the completion runs before this method returns, so callers must be ready for an answer
    // during the call.
    if (!canAuthenticate()) {
        completion(BiometricAuthenticationResult::unavailable);
        return;
    }
    // A second prompt for the same request replaces the first, which ends as cancelled.
    cancelAuthentication(requestID);
    auto* dialog = new DeviceOwnerAuthenticationDialog(reason, m_makeCheck);
    dialog->viewModel()->setAllowing(allowing);
    m_dialogs.insert(requestID, dialog);
    QObject::connect(dialog, &DeviceOwnerAuthenticationDialog::finished, dialog,
                     [this, requestID, dialog,
                      completion = std::move(completion)](DeviceOwnerAuthenticationViewModel::Outcome outcome) {
                         // The entry may be gone already or belong to a newer dialog of the same
                         // request; only this dialog's own entry is removed.
                         if (m_dialogs.value(requestID) == dialog)
                             m_dialogs.remove(requestID);
                         // The dialog is still emitting its signal, so deletion waits for the
                         // event loop.
                         dialog->deleteLater();
                         completion(resultOf(outcome));
                     });
    dialog->open();
}

void PamBiometricAuthenticator::cancelAuthentication(const QUuid& requestID)
{
    // Taking the entry out first means the finished handler finds nothing of its own left to
    // remove. An unknown id gives null and does nothing.
    const QPointer<DeviceOwnerAuthenticationDialog> dialog = m_dialogs.take(requestID);
    if (dialog)
        dialog->cancel();
}

} // namespace kestrow

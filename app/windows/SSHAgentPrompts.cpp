/*
 * Puts the SSH agent's approval and passphrase questions on screen and turns their outcomes into
 * the agent's answers. Approval starts with the device-owner dialog and falls back to the shared
 * prompt window when that ends as unavailable; the passphrase question goes straight to the shared
 * window. Each present call returns a function that closes whatever is then showing.
 */
#include "app/windows/SSHAgentPrompts.h"

#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationDialog.h"
#include "AuthenticatorUI/approvals/SSHAgentPromptWindow.h"

#include <QPointer>

namespace kestrow {

std::function<void()> presentSSHAgentPrompt(SSHAgentPromptViewModel::Texts texts,
                                            std::function<void(bool accepted, const QString& text)> answered)
{
    auto* viewModel = new SSHAgentPromptViewModel(std::move(texts));
    auto* window = new SSHAgentPromptWindow(viewModel);
    // The window is the connection's context, so the handler goes with it. Deletion is deferred
    // because the handler runs inside the view model's signal.
    QObject::connect(viewModel, &SSHAgentPromptViewModel::answered, window,
                     [window, answered = std::move(answered)](bool accepted, const QString& text) {
                         answered(accepted, text);
                         window->hide();
                         window->deleteLater();
                     });
    window->present();
    // The caller may keep the closer longer than the window lives; once the window is deleted, the
    // guard is null and the call does nothing.
    QPointer<SSHAgentPromptWindow> guard(window);
    return [guard] {
        if (!guard)
            return;
        guard->viewModel()->dismiss();
        guard->hide();
        guard->deleteLater();
    };
}

SSHAgentApprovalPrompter::SSHAgentApprovalPrompter(DeviceOwnerAuthenticationViewModel::CheckFactory makeCheck)
    : m_makeCheck(makeCheck ? std::move(makeCheck) : DeviceOwnerAuthenticationViewModel::systemCheck())
{}

SSHAgentPromptViewModel::Texts SSHAgentApprovalPrompter::alertTexts(const SSHAgentApprovalPromptModel& model)
{
    // The alert takes no typed text, so its last two values are false and empty, where the
    // passphrase prompt gives true and a placeholder.
    return {model.messageText, model.details, model.allowButton, model.denyButton, false, QString()};
}

std::function<void()> SSHAgentApprovalPrompter::present(const SSHAgentApprovalPromptModel& model, Completion completion)
{
    auto* dialog = new DeviceOwnerAuthenticationDialog(model.title, m_makeCheck);
    // The alert, once device-owner authentication turned out unavailable; closed with the dialog.
    auto alertDismiss = std::make_shared<std::function<void()>>();
    // The handler and the returned closer share alertDismiss, because the alert can appear long
    // after present has returned.
    QObject::connect(
        dialog, &DeviceOwnerAuthenticationDialog::finished, dialog,
        [dialog, model, completion, alertDismiss](DeviceOwnerAuthenticationViewModel::Outcome outcome) {
            dialog->deleteLater();
            // Unavailable is not an answer yet: the completion waits for the alert, so the request
            // is not denied merely because authentication could not be offered.
            if (outcome == DeviceOwnerAuthenticationViewModel::Outcome::unavailable) {
                *alertDismiss = presentSSHAgentPrompt(alertTexts(model), [completion](bool accepted, const QString&) {
                    // The second value stays false even when accepted, so a click is never
                    // reported as device-owner authentication.
                    completion(SSHAgentPromptAnswer{accepted, false});
                });
                return;
            }
            // Approved gives true for both values; failed and cancelled give false for both.
            completion(SSHAgentPromptAnswer{outcome == DeviceOwnerAuthenticationViewModel::Outcome::approved,
                                            outcome == DeviceOwnerAuthenticationViewModel::Outcome::approved});
        });
    QPointer<DeviceOwnerAuthenticationDialog> guard(dialog);
    dialog->open();
    // The inner function stays empty unless the alert was shown, hence the second test.
    return [guard, alertDismiss] {
        if (guard)
            guard->cancel();
        if (*alertDismiss)
            (*alertDismiss)();
    };
}

SSHAgentPromptViewModel::Texts SSHAgentPassphrasePrompter::promptTexts(const SSHKeyPassphrasePromptModel& model)
{
    return {model.messageText, model.informativeText, model.unlockButton, model.cancelButton, true, model.placeholder};
}

std::function<void()> SSHAgentPassphrasePrompter::present(const SSHKeyPassphrasePromptModel& model,
                                                          Completion completion)
{
    // Accepting with nothing typed yields an empty string, which stays distinct from the missing
    // value of a cancelled prompt.
    return presentSSHAgentPrompt(promptTexts(model), [completion](bool accepted, const QString& text) {
        completion(accepted ? std::optional<QString>(text) : std::nullopt);
    });
}

} // namespace kestrow

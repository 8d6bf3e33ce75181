/*
 * Adds sample approval prompts to the gallery's list, each as a name with a function that builds
 * its scene when called. A builder makes a view model with fixed texts, passes it through keep,
 * and stores the result as the viewModel property next to the URL of the QML that displays it. No
 * builder starts a check or answers a prompt, so the scenes show the prompts as they first open.
 */
#include "AuthenticatorUI/approvals/gallery/ApprovalsScenes.h"

#include "AuthenticatorUI/approvals/ApprovalsModule.h"
#include "AuthenticatorUI/approvals/BridgeApprovalContextPanelViewModel.h"
#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationViewModel.h"
#include "AuthenticatorUI/approvals/SSHAgentPromptViewModel.h"

namespace kestrow::gallery {

namespace {

// Shared by the three panel scenes, which differ in texts, symbol and accent; the confirm line is
// the same for all of them.
Scene contextPanel(const char* title, const char* subtitle, const char* prompt, const char* symbol,
                   BridgeApprovalContextPanelViewModel::Accent accent)
{
    Scene scene;
    auto model = std::make_shared<BridgeApprovalContextPanelViewModel>(
        QString::fromUtf8(title), QString::fromUtf8(subtitle), QString::fromUtf8(prompt), QString::fromUtf8(symbol),
        accent, QStringLiteral("Confirm with your password"));
    scene.properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(keep(scene, model)));
    scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Approvals/BridgeApprovalContextPanel.qml"));
    return scene;
}

Scene sshPrompt(SSHAgentPromptViewModel::Texts texts)
{
    Scene scene;
    auto model = std::make_shared<SSHAgentPromptViewModel>(std::move(texts));
    scene.properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(keep(scene, model)));
    // The same QML file and property name that SSHAgentPromptWindow uses, so the scene shows the
    // prompt's own view without that window's flags or close handling.
    scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Approvals/SSHAgentPrompt.qml"));
    return scene;
}

} // namespace

void addApprovalsScenes(GallerySceneList& scenes)
{
    // The scenes' views type their view models, so the module's types come first.
    registerApprovalsTypes();
    using Accent = BridgeApprovalContextPanelViewModel::Accent;
    scenes.insert(
        scenes.end(),
        {
            {"approvals-contextpanel-directcli",
             [] {
                 return contextPanel("Direct CLI Approval", "A direct terminal command is requesting access.",
                                     "Read password 'GitHub'. Field: password.", "terminal.fill", Accent::password);
             }},
            {"approvals-contextpanel-agentjit",
             [] {
                 // This prompt has three sentences where the neighbouring panels have two and one,
                 // so the scenes cover different numbers of rows.
                 return contextPanel(
                     "Agent JIT Approval", "A detected coding agent is requesting a temporary scoped grant.",
                     "Codex via Terminal asks for exec on Work/API. Grant lasts 15 minutes. No grant covers it.",
                     "bolt.shield.fill", Accent::warning);
             }},
            {"approvals-contextpanel-credential",
             [] {
                 return contextPanel("Access Credential Approval", "Create a scoped credential for automation.",
                                     "Create credential ci-deploy", "key.card.fill", Accent::success);
             }},
            {"approvals-deviceowner-dialog",
             [] {
                 Scene scene;
                 // The factory returns null and start() is not called here, so the scene needs no
                 // PAM. The model keeps its initial state: empty instruction and prompt text,
                 // canSubmit false and a "Cancel" button.
                 auto model = std::make_shared<DeviceOwnerAuthenticationViewModel>(
                     QStringLiteral("Kestrow wants to confirm Direct CLI approval."), [] { return nullptr; });
                 scene.properties.insert(QStringLiteral("viewModel"), QVariant::fromValue(keep(scene, model)));
                 scene.url = QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Approvals/DeviceOwnerAuthenticationDialog.qml"));
                 return scene;
             }},
            {"approvals-sshprompt-passphrase",
             [] {
                 // The values follow the member order of Texts, so reordering that struct would
                 // silently swap the strings here. The true is hasSecureField, which goes with the
                 // placeholder after it.
                 return sshPrompt(
                     {QStringLiteral("Unlock SSH key \"deploy@ci\""),
                      QStringLiteral("ssh wants to sign with a key whose private part is protected by a passphrase."),
                      QStringLiteral("Unlock"), QStringLiteral("Cancel"), true, QStringLiteral("Passphrase")});
             }},
            {"approvals-sshprompt-confirm",
             [] {
                 // Without a secure field the placeholder stays empty, and accept would report an
                 // empty text whatever it was given.
                 return sshPrompt({QStringLiteral("Allow SSH signing?"),
                                   QStringLiteral("git (pid 4242) asks to sign with \"deploy@ci\" for github.com."),
                                   QStringLiteral("Allow"), QStringLiteral("Deny"), false, QString()});
             }},
        });
}

} // namespace kestrow::gallery

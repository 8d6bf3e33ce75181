/*
 * Builds gallery scenes that show the first-run guide at chosen steps, failures and repairs, with
 * fixed texts standing in for the shell's answers. Every list entry pairs a scene name with a
 * function that builds the scene when called, and each of these ends in guide(), which puts the
 * fake actions into a view model and the model into the scene's properties. The model stays on its
 * opening step until afterLoad runs: that refreshes the statuses, waits for the answers, drives
 * the model through its public methods and waits again. Drives therefore start from a model with
 * no pending work, unless the wait ran out.
 */
#include "AuthenticatorUI/guide/gallery/GuideScenes.h"

#include "AuthenticatorUI/design/gallery/GalleryWaits.h"

#include "AuthenticatorUI/guide/FirstRunGuideViewModel.h"
#include "AuthenticatorUI/guide/FirstRunSetupModel.h"
#include "app/composition/FirstRunSetup.h"
#include "platform/Error.h"

namespace kestrow::gallery {

namespace {

// The first-run guide at one step: fake shell answers (each immediate) and the guide driven there
// the way the user gets there.
Scene guide(FirstRunSetupMode mode, std::function<void(FirstRunGuideViewModel&)> drive,
            std::function<void(FirstRunGuideActions&)> adjust = {})
{
    FirstRunGuideActions actions;
    actions.enableCLIAccess = [] { return QStringLiteral("CLI access is enabled."); };
    actions.installCLI = [] {
        return QStringLiteral(
            "The kestrow command and shell integration for auto-guarded workspace tabs are installed.\n"
            "Kestrow bridge is registered.");
    };
    actions.enableSSHAgent = [] { return QStringLiteral("SSH agent is enabled at ~/.kestrow/agent.sock."); };
    // Not ready by default, so the refresh before a drive does not find the command-line setup
    // done. The two repair scenes replace this answer with a ready one.
    actions.currentCLIStatus = [] {
        return FirstRunSetupStepStatus{false,
                                       QStringLiteral("The kestrow command that came with Kestrow is "
                                                      "/opt/kestrow/libexec/kestrow, but a new terminal does not "
                                                      "find it by name yet. Set Up CLI links it as "
                                                      "~/.local/bin/kestrow.")};
    };
    actions.cliSetupPreview = QStringLiteral("~/.local/bin/kestrow -> /opt/kestrow/libexec/kestrow\n\n"
                                             "# >>> Kestrow shell integration >>>\n"
                                             "if command -v kestrow >/dev/null 2>&1; then\n"
                                             "    eval \"$(kestrow init bash)\"\n"
                                             "    eval \"$(kestrow completion bash)\"\n"
                                             "fi\n"
                                             "# <<< Kestrow shell integration <<<");
    // The real status function builds this message from an agent that is switched on, a socket
    // that is not live and a known cause, so the scene follows any change to its wording.
    actions.currentSSHAgentStatus = [] {
        return FirstRunSetup::sshAgentStatus(true, false,
                                             QStringLiteral("No systemd user manager is running for this "
                                                            "session, so the agent's service cannot start."));
    };
    // Accepts whatever path it is given; the scene that shows a rejected path swaps in an action
    // that validates.
    actions.createSecretPath = [](const QString& path) {
        return QStringLiteral("Created password folder %1.").arg(path);
    };
    // makePasswordItem() throws on a draft without a password, so walkTo() has to set one before
    // it submits. The item's id goes back to the guide with the result.
    actions.createStarterPassword = [](const FirstRunStarterPasswordDraft& draft, const std::optional<QUuid>&) {
        const PasswordItem item = draft.makePasswordItem(QDateTime::currentDateTimeUtc());
        return FirstRunGuideActions::StarterPasswordResult{QStringLiteral("Created."), item.id};
    };
    actions.openWorkspace = [] {};
    actions.copy = [](const QString&) {};
    // Runs after the defaults are set, so a scene replaces just the answers it cares about, and
    // before the actions are moved into the model, after which changing them here would have no
    // effect.
    if (adjust)
        adjust(actions);
    auto model = std::make_shared<FirstRunGuideViewModel>(mode, std::move(actions), QStringLiteral("alex"));
    Scene scene;
    // The variant carries a bare QObject pointer and owns nothing. The shared_ptr that afterLoad
    // captures below holds its own reference to the model.
    scene.properties.insert(QStringLiteral("guide"), QVariant::fromValue<QObject*>(keep(scene, model)));
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Guide\nFirstRunGuide {}\n");
    // Captures by value because guide() has long returned when this runs; references to its
    // parameters would dangle.
    scene.afterLoad = [model, drive](QObject*) {
        model->refreshOnShow();
        waitUntil([&] { return !model->hasPendingWork(); }, 10'000);
        // The repair scenes pass an empty function and stay on the step their mode opens on.
        if (drive)
            drive(*model);
        // Covers the checks the drive itself set off, since entering a step can read its status
        // again.
        waitUntil([&] { return !model->hasPendingWork(); }, 10'000);
        settle(100);
    };
    return scene;
}

// Runs one of the guide's asynchronous actions to its end.
void finishAction(FirstRunGuideViewModel& model, const std::function<void()>& start)
{
    start();
    // An action can move the guide to a step that starts a status check of its own, so the end of
    // running() is not enough; both have to clear before the next move.
    waitUntil([&] { return !model.running() && !model.hasPendingWork(); }, 10'000);
}

// Walks forward from the welcome step, where the model has to stand at the start, and returns as
// soon as the wanted step is reached. Successful actions move the guide on by themselves: for
// secretPath it runs the welcome setup (to cliInstall), the CLI setup (to sshAgent), then skips
// the agent and stops.
void walkTo(FirstRunGuideViewModel& model, FirstRunSetupStep step)
{
    if (step == FirstRunSetupStep::welcome)
        return;
    finishAction(model, [&] { model.runWelcomeSetup(); });
    if (step == FirstRunSetupStep::cliInstall)
        return;
    finishAction(model, [&] { model.runCLISetup(); });
    if (step == FirstRunSetupStep::sshAgent)
        return;
    // Skipping moves on at once without a worker action, so there is nothing to wait for here.
    model.skipSSHAgent();
    if (step == FirstRunSetupStep::secretPath)
        return;
    // Submits the folder path the model starts with.
    finishAction(model, [&] { model.submitSecretPath(); });
    if (step == FirstRunSetupStep::firstPassword)
        return;
    // The one field of the starter password that has no usable default; the submit would fail and
    // stay on this step without it.
    model.setPassword(QStringLiteral("correct horse"));
    finishAction(model, [&] { model.submitStarterPassword(); });
    // Goes one teaching step per call: from tryCLI to shortcuts takes five. The second condition
    // ends the loop on the last step, where continuing could not bring the wanted one any nearer.
    while (model.currentStep() != step && model.currentStep() != FirstRunSetupStep::ready)
        model.continueStep();
}

// Uses first launch because that mode opens on the welcome step, where walkTo() has to begin;
// repair opens on the command-line step.
Scene guideAt(FirstRunSetupStep step)
{
    return guide(FirstRunSetupMode::firstLaunch, [step](FirstRunGuideViewModel& model) { walkTo(model, step); });
}

} // namespace

void addGuideScenes(GallerySceneList& scenes)
{
    scenes.insert(
        scenes.end(),
        {
            {"guide-welcome-firstlaunch", [] { return guideAt(FirstRunSetupStep::welcome); }},
            {"guide-cli-notinstalled", [] { return guideAt(FirstRunSetupStep::cliInstall); }},
            {"guide-cli-failed",
             [] {
                 return guide(
                     FirstRunSetupMode::firstLaunch,
                     [](FirstRunGuideViewModel& model) {
                         // Getting here needs just the welcome setup, which enables CLI access, so
                         // the throwing installCLI is first met by the setup on the next line.
                         // That failure keeps the guide on this step.
                         walkTo(model, FirstRunSetupStep::cliInstall);
                         finishAction(model, [&] { model.runCLISetup(); });
                     },
                     [](FirstRunGuideActions& actions) {
                         // The return type has to be written out: a body that only throws would
                         // deduce void, which does not convert to an action returning QString.
                         actions.installCLI = []() -> QString {
                             throw Error(
                                 QStringLiteral("Cannot update /home/alex/.local/bin/kestrow because it is not a "
                                                "symlink. Rename/remove it and retry."));
                         };
                     });
             }},
            {"guide-cli-repair",
             [] {
                 // No drive is needed, because repair mode opens on the command-line step and the
                 // refresh alone fills in its status.
                 return guide(FirstRunSetupMode::repair, {}, [](FirstRunGuideActions& actions) {
                     actions.currentCLIStatus = [] {
                         return FirstRunSetupStepStatus{
                             true, QStringLiteral("CLI access, the kestrow command, shell integration "
                                                  "for auto-guarded workspace tabs, and bridge are ready.")};
                     };
                 });
             }},
            {"guide-cli-straymarker",
             [] {
                 return guide(FirstRunSetupMode::repair, {}, [](FirstRunGuideActions& actions) {
                     // The status stays ready although the report about the stray marker is
                     // appended to its message.
                     actions.currentCLIStatus = [] {
                         return FirstRunSetupStepStatus{
                             true, QStringLiteral("CLI access, the kestrow command, shell integration for auto-guarded "
                                                  "workspace tabs, and bridge are ready.") +
                                       FirstRunSetup::strayStartMarkerReport({QStringLiteral("/home/alex/.zshrc")})};
                     };
                 });
             }},
            {"guide-sshagent-notlive", [] { return guideAt(FirstRunSetupStep::sshAgent); }},
            {"guide-secretpath-skippedagent", [] { return guideAt(FirstRunSetupStep::secretPath); }},
            {"guide-secretpath-failed",
             [] {
                 return guide(
                     FirstRunSetupMode::firstLaunch,
                     [](FirstRunGuideViewModel& model) {
                         walkTo(model, FirstRunSetupStep::secretPath);
                         // Both parts around the slash are blank, so trimming leaves no component
                         // and normalizedSecretPath() throws missingSecretPath.
                         model.setSecretPath(QStringLiteral(" / "));
                         finishAction(model, [&] { model.submitSecretPath(); });
                     },
                     [](FirstRunGuideActions& actions) {
                         actions.createSecretPath = [](const QString& path) { return normalizedSecretPath(path); };
                     });
             }},
            {"guide-firstpassword-default", [] { return guideAt(FirstRunSetupStep::firstPassword); }},
            {"guide-trycli-default", [] { return guideAt(FirstRunSetupStep::tryCLI); }},
            {"guide-jitaccess-default", [] { return guideAt(FirstRunSetupStep::jitAccess); }},
            {"guide-workspace-default", [] { return guideAt(FirstRunSetupStep::workspace); }},
            {"guide-accesscenter-default", [] { return guideAt(FirstRunSetupStep::accessCenter); }},
            {"guide-menubar-default", [] { return guideAt(FirstRunSetupStep::menuBar); }},
            {"guide-shortcuts-default", [] { return guideAt(FirstRunSetupStep::shortcuts); }},
            {"guide-ready-default", [] { return guideAt(FirstRunSetupStep::ready); }},
        });
}

} // namespace kestrow::gallery

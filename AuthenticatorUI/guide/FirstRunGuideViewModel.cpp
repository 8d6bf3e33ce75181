/*
 * Holds the state behind a step-by-step setup guide: the current step, which steps are done,
 * skipped or failed, the form values, and the last known command-line and SSH agent status. Slow
 * work goes through inBackground, which runs it on a thread pool and brings the result back to
 * this object's thread, so members are changed only there. m_running lets one setup action run at
 * a time, while status checks may overlap with it and use serial numbers to discard outdated
 * answers. A successful action ticks its step and moves on, and a failed one marks the step and
 * allows another try.
 */
#include "AuthenticatorUI/guide/FirstRunGuideViewModel.h"

#include "platform/Error.h"

#include <QMetaObject>

#include <exception>

namespace kestrow {

namespace {

using Step = FirstRunSetupStep;

// Turns a caught exception into the text shown to the user. The program's own Error already
// carries a QString, while other exceptions offer only the bytes of what(), read here as UTF-8.
QString describe(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

// Gives the step after this one, or nothing for the last. It uses the enum value as an index, so
// the enumerators must be numbered from 0 in the same order as kAllFirstRunSetupSteps.
std::optional<Step> nextStep(Step step)
{
    const int next = static_cast<int>(step) + 1;
    if (next >= static_cast<int>(kAllFirstRunSetupSteps.size()))
        return std::nullopt;
    return kAllFirstRunSetupSteps[static_cast<std::size_t>(next)];
}

} // namespace

// Repair mode starts at the command-line step, since the welcome is for a first run. The actions
// are held in a shared, constant object so that each background job can keep its own reference and
// call them without reading this object's members.
FirstRunGuideViewModel::FirstRunGuideViewModel(FirstRunSetupMode mode, FirstRunGuideActions actions, QString loginName,
                                               QObject* parent)
    : QObject(parent),
      m_mode(mode),
      m_actions(std::make_shared<const FirstRunGuideActions>(std::move(actions))),
      m_currentStep(mode == FirstRunSetupMode::repair ? Step::cliInstall : Step::welcome),
      m_statusMessage(firstRunStepSubtitle(Step::welcome)),
      m_username(std::move(loginName))
{
    // Status checks and one action may run side by side; a hung tool never holds up the other.
    m_pool.setMaxThreadCount(4);
    m_notifier.reset();
}

// Blocks until each started job has ended, because a job posts its result through this object's
// pointer. A slow tool therefore delays the destruction.
FirstRunGuideViewModel::~FirstRunGuideViewModel()
{
    // A result still on its way is dropped: the guide is gone.
    m_pool.waitForDone();
}

// Builds one row per step in the fixed order, and the first matching state picks the symbol. Being
// current comes last, so a finished step that is being visited again keeps its tick, and only the
// separate "current" value tells where the guide stands.
QVariantList FirstRunGuideViewModel::steps() const
{
    QVariantList rows;
    for (Step step : kAllFirstRunSetupSteps) {
        QString symbol = QStringLiteral("circle");
        QString tone = QStringLiteral("secondary");
        // A step that failed or was passed over is never ticked green, whatever came before.
        if (m_failedStep == step) {
            symbol = QStringLiteral("exclamationmark.circle.fill");
            tone = QStringLiteral("danger");
        } else if (m_skipped.contains(step)) {
            // Tested before completion because a first-run skip puts the SSH agent step in both
            // sets: it then shows the minus sign and not the tick. The tone stays secondary.
            symbol = QStringLiteral("minus.circle");
        } else if (m_completed.contains(step)) {
            symbol = QStringLiteral("checkmark.circle.fill");
            tone = QStringLiteral("success");
        } else if (step == m_currentStep) {
            symbol = QStringLiteral("circle.inset.filled");
            tone = QStringLiteral("accent");
        }
        rows.append(QVariantMap{{QStringLiteral("id"), firstRunStepId(step)},
                                {QStringLiteral("title"), firstRunStepTitle(step)},
                                {QStringLiteral("symbol"), symbol},
                                {QStringLiteral("tone"), tone},
                                {QStringLiteral("current"), step == m_currentStep}});
    }
    return rows;
}

// With no status read yet, the map holds only "present", so a reader must test that before it uses
// "ready" or "message".
QVariantMap FirstRunGuideViewModel::statusMap(const std::optional<FirstRunSetupStepStatus>& status)
{
    if (!status)
        return {{QStringLiteral("present"), false}};
    return {{QStringLiteral("present"), true},
            {QStringLiteral("ready"), status->isReady},
            {QStringLiteral("message"), status->message}};
}

// Offers a repair only once a status has been read and was ready; an unknown status gets the same
// title as one that is not ready.
QString FirstRunGuideViewModel::cliButtonTitle() const
{
    return m_cliStatus && m_cliStatus->isReady ? QStringLiteral("Repair CLI Setup") : QStringLiteral("Set Up CLI");
}

QString FirstRunGuideViewModel::sshAgentButtonTitle() const
{
    return m_sshStatus && m_sshStatus->isReady ? QStringLiteral("Repair SSH Agent")
                                               : QStringLiteral("Enable SSH Agent");
}

// Defines a setter that stores the value and notifies only on a real change, so writing back the
// same text from a bound field causes no further round of updates.
#define KESTROW_GUIDE_SETTER(setter, member, type)                                                                     \
    void FirstRunGuideViewModel::setter(type value)                                                                    \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        m_notifier.notify();                                                                                           \
    }
KESTROW_GUIDE_SETTER(setSecretPath, m_secretPath, const QString&)
KESTROW_GUIDE_SETTER(setPasswordName, m_passwordName, const QString&)
KESTROW_GUIDE_SETTER(setUsername, m_username, const QString&)
KESTROW_GUIDE_SETTER(setPassword, m_password, const QString&)
KESTROW_GUIDE_SETTER(setPasswordCLIEnabled, m_passwordCLIEnabled, bool)
#undef KESTROW_GUIDE_SETTER

void FirstRunGuideViewModel::setAutoDestroyIndex(int index)
{
    // Negative and too large indexes are ignored and leave the choice as it was, so the array
    // access below stays in range.
    if (index < 0 || index >= static_cast<int>(kAllFirstRunPasswordAutoDestroy.size()) || index == autoDestroyIndex())
        return;
    m_autoDestroy = kAllFirstRunPasswordAutoDestroy[static_cast<std::size_t>(index)];
    m_notifier.notify();
}

// The titles follow the order of kAllFirstRunPasswordAutoDestroy, so a position in this list is
// the index that setAutoDestroyIndex expects.
QStringList FirstRunGuideViewModel::autoDestroyTitles()
{
    QStringList titles;
    for (FirstRunPasswordAutoDestroy choice : kAllFirstRunPasswordAutoDestroy)
        titles << autoDestroyTitle(choice);
    return titles;
}

// The commands are composed anew on each call from the password name and path now in the form, so
// they follow later edits.
QVariantList FirstRunGuideViewModel::tryCommands() const
{
    const auto row = [](const QString& title, const QString& explanation, const QString& command) {
        // The title also goes into the copy label: "Get" gives "Copy Get command".
        return QVariantMap{{QStringLiteral("title"), title},
                           {QStringLiteral("explanation"), explanation},
                           {QStringLiteral("command"), command},
                           {QStringLiteral("copyLabel"), QStringLiteral("Copy %1 command").arg(title)}};
    };
    return {
        row(QStringLiteral("Get"), QStringLiteral("`get` prints the password value to the terminal after approval."),
            FirstRunSetupCLICommand::getCommandText(m_passwordName, m_secretPath)),
        row(QStringLiteral("Load"),
            QStringLiteral("`load` emits shell assignments for the selected secret so a terminal session can use it."),
            FirstRunSetupCLICommand::loadCommandText(m_passwordName, m_secretPath)),
        row(QStringLiteral("Exec"),
            QStringLiteral("`exec` injects the secret into one child command. The escaped dollar sign keeps the parent "
                           "shell from expanding it before Kestrow runs."),
            FirstRunSetupCLICommand::execCommandText(m_passwordName, m_secretPath)),
    };
}

// Fixed wording looked up by key. A changed key must be changed wherever it is read too, as a
// missing map entry gives an empty value and no error.
QVariantMap FirstRunGuideViewModel::texts()
{
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    return {
        {s("welcomePrefix"), s("Welcome to")},
        {s("appName"), s("Kestrow")},
        {s("tagline"), s("A private command center for secrets, passwords, and agent access on this machine.")},
        {s("setUp"), s("Set Up Kestrow")},
        {s("setupHeader"), s("Setup")},
        // Said before anything is written: which files the button changes, and when a new
        // terminal finds the command.
        {s("cliDescription"),
         s("Set Up CLI turns on CLI access, links the kestrow command as ~/.local/bin/kestrow, adds a marked Kestrow "
           "block to ~/.bashrc and ~/.zshrc (for completion and for terminals opened in a workspace), and registers "
           "the local bridge. If ~/.local/bin did not exist before, your system adds it to PATH at your next login: "
           "until then, run ~/.local/bin/kestrow by its full path.")},
        {s("sshDescription"),
         s("Enable this if you want git and ssh to use Kestrow-managed SSH keys through SSH_AUTH_SOCK. "
           "Skip it if you already use another SSH agent or only need the kestrow CLI.")},
        {s("secretPathDescription"), s("A secret path is a Vault folder used in CLI commands, for example "
                                       "`kestrow list passwords --folder Personal/Kestrow`.")},
        {s("autoDestroyNote"),
         s("Auto-destroy removes the password after the selected time the next time Kestrow loads the vault.")},
        {s("tryDescription"), s("Open a new terminal, then try the starter password through the CLI. Each command "
                                "requests approval before resolving the secret.")},
        {s("jitDescription"),
         s("Choose the approval mode that matches who is requesting access. Each mode keeps secret "
           "access scoped, visible, and revocable.")},
        {s("workspaceDescription"),
         s("Workspace is the project entry point for terminal-first and agent-heavy work. Choose a local repo folder, "
           "preview setup, migrate selected env secrets into Kestrow, install agent rules, and open normal, guarded, "
           "or "
           "agent-tool terminals from one place.")},
        {s("accessCenterDescription"), s("Access Center shows JIT access created by CLI and agent requests. It is the "
                                         "place to see what was approved, "
                                         "where it came from, when it expires, and revoke grants when work is done.")},
        {s("accessCenterLine"), s("Open Access Center from the main sidebar after setup.")},
        {s("menuBarDescription"),
         s("The menu bar is a compact control center. It shows CLI status, active terminal sessions, agent grants, SSH "
           "signing approvals, recent secret access, and recent Kestrow commands without opening the full window.")},
        {s("menuBarLine"),
         s("Use it to open Access Center, pause CLI access, store clipboard text, refresh, or revoke active grants.")},
        {s("readyText"),
         s("Open a new terminal before using `kestrow`. Opted-in workspaces can auto-guard new tabs, and "
           "SSH agent setup adds Kestrow's SSH_AUTH_SOCK.")},
        {s("approvalModes"),
         QVariantList{
             QVariantMap{
                 {s("symbol"), s("terminal")},
                 {s("title"), s("Direct CLI")},
                 {s("text"), s("For commands you run yourself in a terminal. Kestrow asks for your login password "
                               "and opens a terminal-scoped session; it does not create an agent JIT grant.")}},
             QVariantMap{{s("symbol"), s("bolt.shield")},
                         {s("title"), s("Just-in-time access (JIT)")},
                         {s("text"), s("For coding agents and IDE helpers. Kestrow asks for short-lived, folder-scoped "
                                       "access only when an agent needs CLI-enabled secrets.")}},
             QVariantMap{{s("symbol"), s("key.horizontal")},
                         {s("title"), s("Automation Token")},
                         {s("text"), s("For unattended jobs. Use a scoped automation credential with only the required "
                                       "commands and folders, provided as `KESTROW_ACCESS_CREDENTIAL`.")}},
         }},
        {s("environmentLines"),
         QVariantList{
             s("1. Add an environment tag, such as Production, when creating or editing each secret."),
             s("2. In Workspace, use the environment picker to activate that tag."),
             s("3. Review Effective environment to confirm which secrets will be used before running a command.")}},
        {s("shortcuts"),
         QVariantList{
             QVariantMap{{s("symbol"), s("plus")}, {s("text"), s("Ctrl+N creates a new item.")}},
             QVariantMap{{s("symbol"), s("folder.badge.plus")}, {s("text"), s("Ctrl+Shift+N creates a new folder.")}},
             QVariantMap{{s("symbol"), s("gearshape")}, {s("text"), s("Ctrl+Comma opens Settings.")}},
             QVariantMap{{s("symbol"), s("square.and.arrow.down")},
                         {s("text"), s("Super+Shift+I stores the current clipboard text in Kestrow.")}},
         }},
    };
}

// --- Navigation ----------------------------------------------------------------------------

void FirstRunGuideViewModel::moveTo(Step step)
{
    // Staying on the same step starts no new status check; jumpToStep sets the step itself for
    // that reason. Neither the status message nor the notification is handled here, so each caller
    // must see to both.
    if (step == m_currentStep)
        return;
    m_currentStep = step;
    refreshStatus(step);
}

// The welcome step is refused first because it has no predecessor: its index less one would fall
// outside the array. Completed marks are kept when going back; only the failure mark is cleared.
void FirstRunGuideViewModel::goBack()
{
    if (m_running || m_currentStep == Step::welcome)
        return;
    const Step previous = kAllFirstRunSetupSteps[static_cast<std::size_t>(static_cast<int>(m_currentStep) - 1)];
    m_failedStep.reset();
    m_statusMessage = firstRunStepSubtitle(previous);
    moveTo(previous);
    m_notifier.notify();
}

// Free movement between steps is for repair mode only. An unknown id, or a click while an action
// runs, changes nothing.
void FirstRunGuideViewModel::jumpToStep(const QString& id)
{
    const std::optional<Step> step = firstRunStepFromId(id);
    if (!step || m_mode != FirstRunSetupMode::repair || m_running)
        return;
    m_failedStep.reset();
    m_statusMessage = firstRunStepSubtitle(*step);
    // A click on the current row checks its status again, like any other jump.
    m_currentStep = *step;
    refreshStatus(*step);
    m_notifier.notify();
}

// Moves on from the steps that need no work done. Steps with their own action, such as the
// command-line setup or the starter password, reach the default case and stay put, so they cannot
// be passed this way.
void FirstRunGuideViewModel::continueStep()
{
    const Step step = m_currentStep;
    switch (step) {
    case Step::workspace:
        if (m_running)
            return;
        break;
    case Step::tryCLI:
    case Step::jitAccess:
    case Step::accessCenter:
    case Step::menuBar:
        break;
    case Step::shortcuts:
        m_completed.insert(Step::shortcuts);
        // The final step is ticked on arrival, since nothing done on it later would add it to the
        // completed set.
        m_completed.insert(Step::ready);
        m_statusMessage = firstRunStepSubtitle(Step::ready);
        moveTo(Step::ready);
        m_notifier.notify();
        return;
    default:
        return;
    }
    // Read without a check, so a step that reaches this point must not be the last one in the
    // array, for which nextStep returns nothing.
    const Step next = *nextStep(step);
    m_completed.insert(step);
    m_statusMessage = firstRunStepSubtitle(next);
    moveTo(next);
    m_notifier.notify();
}

// Ticks the step and notifies before calling out, so the guide's state is settled whatever the
// callback does. The callback runs on the calling thread and may be unset; the request to exit is
// sent either way.
void FirstRunGuideViewModel::openWorkspace()
{
    if (m_running)
        return;
    m_completed.insert(Step::workspace);
    m_notifier.notify();
    if (m_actions->openWorkspace)
        m_actions->openWorkspace();
    emit exitRequested();
}

// Changes no state: it announces completion, whereas exit and openWorkspace only ask for the guide
// to be closed.
void FirstRunGuideViewModel::finish()
{
    emit completed();
}

void FirstRunGuideViewModel::exit()
{
    emit exitRequested();
}

void FirstRunGuideViewModel::copyCommand(const QString& command)
{
    if (m_actions->copy)
        m_actions->copy(command);
}

// --- Status refresh ------------------------------------------------------------------------

void FirstRunGuideViewModel::refreshOnShow()
{
    // The two checks run one after the other: the SSH agent is asked once the command-line result
    // has been handled, even if that result was outdated or the check threw.
    refreshCLIStatus([this] { refreshSSHAgentStatus(); });
}

// Only these two steps have a status to read; for the others, arriving starts no work.
void FirstRunGuideViewModel::refreshStatus(Step step)
{
    if (step == Step::cliInstall)
        refreshCLIStatus();
    else if (step == Step::sshAgent)
        refreshSSHAgentStatus();
}

void FirstRunGuideViewModel::applyStatus(Step step, const FirstRunSetupStepStatus& status)
{
    (step == Step::cliInstall ? m_cliStatus : m_sshStatus) = status;
    // A ready tool counts as done even if its step was skipped earlier. One that is not ready
    // loses its tick only in repair mode; on a first run the tick stays, so a skipped SSH agent
    // remains passed.
    if (status.isReady) {
        m_completed.insert(step);
        m_skipped.remove(step);
    } else if (m_mode == FirstRunSetupMode::repair)
        m_completed.remove(step);
    m_notifier.notify();
    emit statusRefreshed();
}

// Records what an action has just found out, and raises the serial so that a check started earlier
// cannot overwrite it. If that check took serial 4, the serial is now 5, and its late answer fails
// the comparison and is dropped.
void FirstRunGuideViewModel::writeStatus(Step step, const FirstRunSetupStepStatus& status)
{
    (step == Step::cliInstall ? m_cliStatus : m_sshStatus) = status;
    ++(step == Step::cliInstall ? m_cliStatusSerial : m_sshStatusSerial);
}

void FirstRunGuideViewModel::refreshCLIStatus(std::function<void()> then)
{
    // The job holds the shared actions and not this object's members, which belong to the other
    // thread.
    const auto actions = m_actions;
    // Each check takes a new number, so of several overlapping checks only the one started last is
    // applied, in whatever order they end.
    const std::uint64_t serial = ++m_cliStatusSerial;
    inBackground(
        [actions] {
            const FirstRunSetupStepStatus status = actions->currentCLIStatus();
            // Here "failed" means "not ready". A check that throws therefore arrives in the same
            // form, as not ready with the error text as its message.
            return Outcome{!status.isReady, status.message, {}};
        },
        [this, serial, then = std::move(then)](const Outcome& outcome) {
            if (serial == m_cliStatusSerial)
                applyStatus(Step::cliInstall, {!outcome.failed, outcome.message});
            // Called even for an outdated or failed check. runWelcomeSetup relies on this to end
            // its busy state; if it were skipped, the guide would stay locked.
            if (then)
                then();
        });
}

void FirstRunGuideViewModel::refreshSSHAgentStatus()
{
    const auto actions = m_actions;
    // Counted apart from the command-line serial, so a check of one tool never makes an answer
    // about the other outdated.
    const std::uint64_t serial = ++m_sshStatusSerial;
    inBackground(
        [actions] {
            const FirstRunSetupStepStatus status = actions->currentSSHAgentStatus();
            return Outcome{!status.isReady, status.message, {}};
        },
        [this, serial](const Outcome& outcome) {
            if (serial == m_sshStatusSerial)
                applyStatus(Step::sshAgent, {!outcome.failed, outcome.message});
        });
}

// Runs the work on a pool thread and then its handler on this object's thread. The work must not
// touch members and should capture copies of what it needs; the handler may change them freely.
// The pending count is changed only outside the pool thread, so it needs no lock.
void FirstRunGuideViewModel::inBackground(std::function<Outcome()> work, std::function<void(const Outcome&)> done)
{
    ++m_pending;
    m_pool.start([this, work = std::move(work), done = std::move(done)] {
        Outcome outcome;
        try {
            outcome = work();
        } catch (const std::exception& error) {
            // A throw becomes a failed outcome, so the handler still runs and the pending count
            // still comes down.
            outcome = {true, describe(error), {}};
        }
        // Queued with this object as its context, so the handler runs in the object's own thread,
        // and is discarded if the object is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, done, outcome] {
                done(outcome);
                // Lowered only after the handler, which may start more work. In refreshOnShow the
                // count goes 1, 2 as the second check starts, 1, and then 0 when that one ends, so
                // idle is sent once and not between the two.
                if (--m_pending == 0)
                    emit idle();
            },
            Qt::QueuedConnection);
    });
}

// --- Step actions --------------------------------------------------------------------------

void FirstRunGuideViewModel::runAction(std::function<Outcome()> work, std::function<void(const Outcome&)> succeeded,
                                       Step step, std::function<void(const Outcome&)> alsoOnFailure)
{
    // The caller must have set m_running. On failure it is cleared here, but on success the
    // handler has to clear it, because some actions stay busy longer than their own job.
    inBackground(std::move(work), [this, succeeded = std::move(succeeded), step,
                                   alsoOnFailure = std::move(alsoOnFailure)](const Outcome& outcome) {
        if (outcome.failed) {
            // A failure marks its step, says why, and frees the guide for another try.
            m_failedStep = step;
            m_statusMessage = outcome.message;
            m_running = false;
            if (alsoOnFailure)
                alsoOnFailure(outcome);
        } else {
            succeeded(outcome);
        }
        // One notification covers all that the handler changed, so the handlers need none of their
        // own unless they change something later.
        m_notifier.notify();
        emit actionFinished();
    });
}

// Moves to the command-line step at once and turns on access from there, so a failure is marked on
// that step and not on the welcome.
void FirstRunGuideViewModel::runWelcomeSetup()
{
    if (m_running)
        return;
    m_running = true;
    m_failedStep.reset();
    // Passed: the welcome is ticked like every step left behind done.
    m_completed.insert(Step::welcome);
    // This already starts a status check, which may run before access is on. The check made after
    // success takes a higher serial, so its answer is the one that lasts.
    moveTo(Step::cliInstall);
    m_notifier.notify();
    const auto actions = m_actions;
    runAction(
        [actions] {
            return Outcome{false, actions->enableCLIAccess(), {}};
        },
        [this](const Outcome& outcome) {
            m_statusMessage = outcome.message + QStringLiteral(" Set up the CLI when you are ready.");
            // The guide stays busy until the command-line status is read again.
            refreshCLIStatus([this] {
                m_running = false;
                m_notifier.notify();
            });
        },
        Step::cliInstall);
}

// Joins two actions into one step. Should either throw, the whole step fails and can be run again
// from the start.
void FirstRunGuideViewModel::runCLISetup()
{
    if (m_running)
        return;
    m_running = true;
    m_failedStep.reset();
    m_statusMessage = QStringLiteral(
        "Setting up CLI access, command, shell integration for auto-guarded workspace tabs, and bridge.");
    m_notifier.notify();
    const auto actions = m_actions;
    runAction(
        [actions] {
            // Separate statements fix the order: access first, then the installation, which is not
            // tried if the first call throws. Both replies are kept, one per line.
            const QString access = actions->enableCLIAccess();
            const QString installed = actions->installCLI();
            return Outcome{false, access + QLatin1Char('\n') + installed, {}};
        },
        [this](const Outcome& outcome) {
            m_completed.insert(Step::cliInstall);
            // The result is taken as the new status without asking the tool again, and any check
            // still running is made outdated.
            writeStatus(Step::cliInstall, {true, outcome.message});
            m_running = false;
            moveTo(Step::sshAgent);
            m_statusMessage = QStringLiteral("CLI setup is complete. Auto-guarded workspace tabs are available in new "
                                             "terminals. SSH agent setup is optional.");
        },
        Step::cliInstall,
        [this](const Outcome& outcome) {
            // Replaces an earlier ready status, so the button offers the setup again in place of a
            // repair.
            writeStatus(Step::cliInstall, {false, outcome.message});
        });
}

// Calls no action and starts no setup; it only records the choice and moves on.
void FirstRunGuideViewModel::skipSSHAgent()
{
    if (m_running)
        return;
    m_failedStep.reset();
    // Also outdates a check still on its way. Without that, a late "ready" answer would reach
    // applyStatus and take the step out of the skipped set again.
    writeStatus(Step::sshAgent, {false, QStringLiteral("SSH agent is disabled.")});
    // On a first run a skipped step counts as passed. In repair mode the completed mark is taken
    // away, so it is listed as skipped only.
    if (m_mode == FirstRunSetupMode::repair)
        m_completed.remove(Step::sshAgent);
    else
        m_completed.insert(Step::sshAgent);
    m_skipped.insert(Step::sshAgent);
    moveTo(Step::secretPath);
    m_statusMessage =
        QStringLiteral("SSH agent setup was skipped. You can enable it later in Settings. Choose the first "
                       "folder path you want to use from the CLI and agents.");
    m_notifier.notify();
}

void FirstRunGuideViewModel::runSSHAgentSetup()
{
    if (m_running)
        return;
    m_running = true;
    m_failedStep.reset();
    m_statusMessage = QStringLiteral("Enabling the SSH agent.");
    m_notifier.notify();
    const auto actions = m_actions;
    runAction(
        [actions] {
            return Outcome{false, actions->enableSSHAgent(), {}};
        },
        [this](const Outcome& outcome) {
            m_completed.insert(Step::sshAgent);
            // An earlier skip has to be taken back, as steps() tests skipped before completed and
            // would go on showing the minus sign.
            m_skipped.remove(Step::sshAgent);
            writeStatus(Step::sshAgent, {true, outcome.message});
            moveTo(Step::secretPath);
            m_statusMessage = firstRunStepSubtitle(Step::secretPath);
            m_running = false;
        },
        Step::sshAgent,
        [this](const Outcome& outcome) {
            writeStatus(Step::sshAgent, {false, outcome.message});
        });
}

void FirstRunGuideViewModel::submitSecretPath()
{
    if (m_running)
        return;
    m_running = true;
    m_failedStep.reset();
    m_notifier.notify();
    const auto actions = m_actions;
    // Copied before the job starts, so edits made in the form meanwhile do not reach the worker.
    // The success handler ignores the returned text and shows the next step's subtitle.
    const QString path = m_secretPath;
    runAction(
        [actions, path] {
            return Outcome{false, actions->createSecretPath(path), {}};
        },
        [this](const Outcome&) {
            m_completed.insert(Step::secretPath);
            moveTo(Step::firstPassword);
            m_statusMessage = firstRunStepSubtitle(Step::firstPassword);
            m_running = false;
        },
        Step::secretPath);
}

void FirstRunGuideViewModel::submitStarterPassword()
{
    if (m_running)
        return;
    m_running = true;
    m_failedStep.reset();
    m_notifier.notify();
    const auto actions = m_actions;
    // A snapshot of the whole form, taken on this thread. The values are matched to the draft's
    // fields by position, so their order must follow its declaration.
    const FirstRunStarterPasswordDraft draft{m_passwordName, m_username,           m_password,
                                             m_secretPath,   m_passwordCLIEnabled, m_autoDestroy};
    // Empty for the first submission. After going back and submitting again, it holds the id from
    // the earlier success, which tells the action which password this guide has already made.
    const std::optional<QUuid> existing = m_starterPasswordId;
    runAction(
        [actions, draft, existing] {
            const FirstRunGuideActions::StarterPasswordResult result = actions->createStarterPassword(draft, existing);
            return Outcome{false, result.message, result.id};
        },
        [this](const Outcome& outcome) {
            // Stored on success only, so a failed second try keeps the earlier id for the next
            // one.
            m_starterPasswordId = outcome.id;
            m_completed.insert(Step::firstPassword);
            moveTo(Step::tryCLI);
            m_statusMessage = firstRunStepSubtitle(Step::tryCLI);
            m_running = false;
        },
        Step::firstPassword);
}

} // namespace kestrow

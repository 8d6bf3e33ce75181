/*
 * Drives the first-run guide: it keeps one row per step, runs the step behind a row and writes the
 * outcome back into it. Blocking actions go through inBackground(), which runs them on the pool
 * and queues the result back to the model's thread. m_busy is set before the work starts and
 * cleared when its result arrives; while it is set, run(), presentIfNeeded(), close() and finish()
 * do nothing.
 */
#include "app/FirstRunSetupViewModel.h"

#include "platform/Error.h"

#include <QVariantMap>

namespace kestrow {

namespace {

// steps() hands these strings to the sheet unchanged, so a renamed state also affects any QML that
// compares it. stateTitle() has no branch for "pending", which gets its closing text.
const QString kPending = QStringLiteral("pending");
const QString kRunning = QStringLiteral("running");
const QString kDone = QStringLiteral("done");
const QString kFailed = QStringLiteral("failed");
const QString kReady = QStringLiteral("ready");
const QString kAttention = QStringLiteral("attention");

// The project's own errors carry their text as a QString; for other exceptions what() is read as
// UTF-8.
QString messageOf(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error)) {
        return own->message();
    }
    return QString::fromUtf8(error.what());
}

QString stateTitle(const QString& state)
{
    if (state == kRunning) {
        return QStringLiteral("Running…");
    }
    if (state == kDone) {
        return QStringLiteral("Done");
    }
    if (state == kFailed) {
        return QStringLiteral("Failed");
    }
    if (state == kReady) {
        return QStringLiteral("Ready");
    }
    if (state == kAttention) {
        return QStringLiteral("Needs attention");
    }
    return QStringLiteral("Not done yet");
}

} // namespace

FirstRunSetupViewModel::FirstRunSetupViewModel(FirstRunSetupActions actions, Completion completion, QObject* parent)
    : QObject(parent), m_actions(std::move(actions)), m_completion(std::move(completion))
{
    // One step at a time: the steps change the same files and units.
    m_pool.setMaxThreadCount(1);
    // The values follow the field order of Step: key, title, actionTitle, state, message. The keys
    // are matched by run() and setStep(), so a key changed here must change there too.
    m_steps = {
        {QStringLiteral("cliAccess"), QStringLiteral("CLI access"), QStringLiteral("Enable CLI Access"), kPending,
         QStringLiteral("Lets the kestrow command ask Kestrow for secrets; every request still needs your approval.")},
        {QStringLiteral("cli"), QStringLiteral("Command-line tool"), QStringLiteral("Set Up CLI"), kPending,
         QStringLiteral("Links kestrow into ~/.local/bin and adds the shell integration block to ~/.zshrc and ~/.bashrc.")},
        {QStringLiteral("sshAgent"), QStringLiteral("SSH agent"), QStringLiteral("Enable SSH Agent"), kPending,
         QStringLiteral("Lets git and ssh sign with the SSH keys in your vault.")},
        {QStringLiteral("status"), QStringLiteral("Status check"), QStringLiteral("Run Status Check"), kPending,
         QStringLiteral("Asks the installed kestrow command whether the bridge answers.")},
        {QStringLiteral("workspace"), QStringLiteral("Workspace"), QStringLiteral("Open Workspace"), kPending,
         QStringLiteral("Your project workspaces and their environment bindings will appear in the Workspace section.")},
    };
}

FirstRunSetupViewModel::~FirstRunSetupViewModel()
{
    // Every step is bounded, so this wait is too; no result arrives after the model is gone.
    m_pool.waitForDone();
}

QVariantList FirstRunSetupViewModel::steps() const
{
    QVariantList rows;
    for (const Step& step : m_steps) {
        rows << QVariantMap{{QStringLiteral("key"), step.key},
                            {QStringLiteral("title"), step.title},
                            {QStringLiteral("state"), step.state},
                            {QStringLiteral("stateTitle"), stateTitle(step.state)},
                            {QStringLiteral("message"), step.message},
                            {QStringLiteral("actionTitle"), step.actionTitle}};
    }
    return rows;
}

FirstRunSetupViewModel::Step* FirstRunSetupViewModel::find(const QString& key)
{
    for (Step& step : m_steps) {
        if (step.key == key) {
            return &step;
        }
    }
    return nullptr;
}

// An unknown key is ignored. changed() is not emitted here; the callers see to that once their
// updates are complete.
void FirstRunSetupViewModel::setStep(const QString& key, const QString& state, const QString& message)
{
    if (Step* step = find(key)) {
        step->state = state;
        step->message = message;
    }
}

void FirstRunSetupViewModel::inBackground(std::function<Outcome()> work, std::function<void(const Outcome&)> done)
{
    m_busy = true;
    emit changed();
    m_pool.start([this, work = std::move(work), done = std::move(done)] {
        Outcome outcome;
        try {
            outcome = work();
        } catch (const std::exception& error) {
            // An exception must not leave the pool thread, so it becomes a failed outcome with its
            // text as the message.
            outcome = Outcome{true, messageOf(error), false};
        }
        // The model outlives the task (its destructor waits), so the queued call is safe.
        QMetaObject::invokeMethod(
            this,
            [this, done, outcome] {
                // Cleared before `done`, because `done` emits stepFinished() or readinessChecked()
                // and a slot on those may want to start the next step. changed() comes last so
                // that the sheet reads the rows `done` has just written.
                m_busy = false;
                done(outcome);
                emit changed();
            },
            Qt::QueuedConnection);
    });
}

// Does nothing when no status function was supplied, and turns an exception into a failed row. It
// runs within a `done` callback, so the changed() that follows there covers this row as well.
void FirstRunSetupViewModel::refreshSSHAgentStatus()
{
    if (!m_actions.currentSSHAgentStatus) {
        return;
    }
    try {
        const FirstRunSetupStepStatus status = m_actions.currentSSHAgentStatus();
        setStep(QStringLiteral("sshAgent"), status.isReady ? kReady : kAttention, status.message);
    } catch (const std::exception& error) {
        setStep(QStringLiteral("sshAgent"), kFailed, messageOf(error));
    }
}

void FirstRunSetupViewModel::presentIfNeeded()
{
    if (m_busy || m_shown || m_completion.isCompleted()) {
        return;
    }
    inBackground(
        [actions = m_actions] {
            const FirstRunDoctorReport report = actions.readinessReport();
            return Outcome{false, report.message, report.isHealthy};
        },
        [this](const Outcome& outcome) {
            // A readiness report that throws also arrives with isReady false, so the sheet opens
            // with the error text as its summary instead of completing the guide.
            if (outcome.isReady) {
                m_completion.markCompleted();
            } else {
                m_summary = outcome.message;
                m_shown = true;
                refreshSSHAgentStatus();
            }
            emit readinessChecked();
        });
}

void FirstRunSetupViewModel::run(const QString& key)
{
    if (m_busy || !find(key)) {
        return;
    }
    // Opening the workspace touches the window, so it runs right here on the calling thread and
    // goes straight to "done" without ever being busy.
    if (key == QStringLiteral("workspace")) {
        m_actions.openWorkspace();
        setStep(key, kDone, QStringLiteral("The Workspace section is open. Your project workspaces and their "
                                           "environment bindings will appear there."));
        emit changed();
        emit stepFinished(key);
        return;
    }
    std::function<Outcome()> work;
    if (key == QStringLiteral("status")) {
        work = [actions = m_actions] {
            const FirstRunSetupStepStatus status = actions.currentCLIStatus();
            return Outcome{false, status.message, status.isReady};
        };
    } else {
        // The last branch stands for "sshAgent": find() has turned away unknown keys, and
        // "workspace" and "status" are handled above.
        const std::function<QString()> action = key == QStringLiteral("cliAccess") ? m_actions.enableCLIAccess
                                              : key == QStringLiteral("cli")       ? m_actions.installCLI
                                                                                   : m_actions.enableSSHAgent;
        work = [action] { return Outcome{false, action(), true}; };
    }
    // Keeps the row's current text while the step runs; the outcome replaces it.
    setStep(key, kRunning, find(key)->message);
    inBackground(std::move(work), [this, key](const Outcome& outcome) {
        // `failed` means the action threw. A status check that returns normally with isReady false
        // is shown as needing attention instead, while the other actions count as done whenever
        // they return.
        if (outcome.failed) {
            setStep(key, kFailed, outcome.message);
        } else if (key == QStringLiteral("status")) {
            setStep(key, outcome.isReady ? kReady : kAttention, outcome.message);
            refreshSSHAgentStatus();
        } else {
            setStep(key, kDone, outcome.message);
        }
        emit stepFinished(key);
    });
}

void FirstRunSetupViewModel::close()
{
    if (m_busy) {
        return;
    }
    m_shown = false;
    emit changed();
}

// Does not look at the steps' states, so the guide can be completed with steps still pending or
// failed.
void FirstRunSetupViewModel::finish()
{
    if (m_busy) {
        return;
    }
    m_completion.markCompleted();
    m_shown = false;
    emit changed();
}

} // namespace kestrow

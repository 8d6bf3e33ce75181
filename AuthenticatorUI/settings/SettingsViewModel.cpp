/*
 * Backs the settings window by turning stored values into what the controls show, and control
 * choices into stored values and calls to the supplied services. Getters read the store afresh
 * with defaults and limits, while choices pass through one gate that writes at once or waits for
 * the device owner. Command-line tool and SSH agent operations set a busy flag, call an
 * asynchronous service and record the outcome when its completion arrives. Status checks that may
 * be slow run on a worker and come back to the object's own thread. State changes end in the
 * notifier, which compares properties and signals the changed ones.
 */
#include "AuthenticatorUI/settings/SettingsViewModel.h"

#include "AuthenticatorUI/design/Theme.h"
#include "core/PasswordGenerator.h"
#include "platform/SettingsStore.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace kestrow {

namespace {

const QString kCLIShellSentence =
    QStringLiteral("Your shell now starts with Kestrow's integration (kestrow load --silent).");

// How long a choice keeps secrets reachable without asking again: "Never" (any negative value)
// is longer than every timeout. A longer one is a downgrade, which the owner confirms first.
double openFor(double seconds)
{
    // Left as -1, "Never" would compare as shorter than "Immediately" and would pass for a
    // tightening.
    return seconds < 0 ? std::numeric_limits<double>::infinity() : seconds;
}

// True when the choice needs the owner's confirmation. "Never" over one hour gives infinity >
// 3600, which asks; 300 over 900 does not. The comparison is strict, so choosing "Never" again
// compares infinity with infinity and is stored without a prompt.
bool keepsOpenLonger(double chosen, double current)
{
    return openFor(chosen) > openFor(current);
}

// Runs `work` on a worker and hands its result to `done` on `context`'s thread; nothing arrives
// once `context` is gone.
template <typename Result>
void offMainThread(QObject* context, std::function<Result()> work, std::function<void(Result)> done)
{
    // The watcher is a child of `context`, so destroying `context` destroys the watcher and its
    // connection too. That does not stop `work`, which may outlive `context` and therefore must
    // own what it captures.
    auto* watcher = new QFutureWatcher<Result>(context);
    // Connected before the future is set, since a short task could finish before a later
    // connection was made.
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        done(watcher->result());
        // Deleted later, not directly, because this runs inside a signal the watcher itself is
        // sending.
        watcher->deleteLater();
    });
    watcher->setFuture(QtConcurrent::run(std::move(work)));
}

// What the Security tab's slow checks found.
struct SecurityFacts {
    // Empty when no status operation was supplied, which lets the receiver keep the state it
    // already has instead of reading "not installed".
    std::optional<CLIInstallationState> cli;
    bool agentAnswers = false;
};

} // namespace

const std::vector<DurationOption>& SettingsViewModel::autoLockTimeoutOptions()
{
    // The position in this list is the index the view passes to chooseAutoLock, so labels and
    // seconds must move together. The static list is built once and the returned reference stays
    // valid.
    static const std::vector<DurationOption> options{
        {0, QStringLiteral("Immediately")},  {60, QStringLiteral("1 minute")},     {300, QStringLiteral("5 minutes")},
        {900, QStringLiteral("15 minutes")}, {1800, QStringLiteral("30 minutes")}, {3600, QStringLiteral("1 hour")},
        {-1, QStringLiteral("Never")}};
    return options;
}

const std::vector<DurationOption>& SettingsViewModel::sessionDurationOptions()
{
    static const std::vector<DurationOption> options{
        {15, QStringLiteral("15 seconds")}, {60, QStringLiteral("1 minute")},   {1800, QStringLiteral("30 minutes")},
        {7200, QStringLiteral("2 hours")},  {28800, QStringLiteral("8 hours")}, {86400, QStringLiteral("24 hours")}};
    return options;
}

// Compares exactly, which works because the options are whole seconds that a double holds without
// rounding. A stored 45 matches no session option and gives -1, so no entry is shown as chosen.
int SettingsViewModel::optionIndex(const std::vector<DurationOption>& options, double seconds)
{
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i].seconds == seconds)
            return static_cast<int>(i);
    }
    return -1;
}

// Zero and negative values have no meaning for a session, unlike for auto-lock, so they fall back.
// With a fallback of 15, a stored -1 reads as 15 and a stored 60 as 60.
double SettingsViewModel::storedLifetime(const SettingsStore& store, const QString& key, double fallback)
{
    const std::optional<double> stored = store.optionalDouble(key);
    if (!stored || std::isnan(*stored) || *stored <= 0)
        return fallback;
    return *stored;
}

SettingsViewModel::SettingsViewModel(SettingsStore& store, SettingsServices services, QObject* parent)
    : QObject(parent), m_store(store), m_services(std::move(services))
{
    m_notifier.reset();
}

QStringList SettingsViewModel::tabTitles() const
{
    return {QStringLiteral("General"), QStringLiteral("Security"), QStringLiteral("Data"), QStringLiteral("Updates")};
}

QStringList SettingsViewModel::tabSymbols()
{
    return {QStringLiteral("gearshape"), QStringLiteral("lock.shield"), QStringLiteral("cylinder.split.1x2"),
            QStringLiteral("arrow.down.circle")};
}

// Accepts 0 to 3 for the four tabs; an index outside that range, or the tab already shown, changes
// nothing.
void SettingsViewModel::setSelectedTab(int tab)
{
    if (tab < 0 || tab >= tabTitles().size() || tab == m_selectedTab)
        return;
    m_selectedTab = tab;
    m_notifier.notify();
}

namespace {

// Keeps the order of the options, so a label's position in the view is the index the choose
// methods expect.
QStringList labelsOf(const std::vector<DurationOption>& options)
{
    QStringList labels;
    for (const DurationOption& option : options)
        labels.append(option.label);
    return labels;
}

} // namespace

QStringList SettingsViewModel::autoLockLabels() const
{
    return labelsOf(autoLockTimeoutOptions());
}

QStringList SettingsViewModel::sessionDurationLabels() const
{
    return labelsOf(sessionDurationOptions());
}

// Read without storedLifetime because zero ("Immediately") and negative values ("Never") are both
// real choices here. An absent key reads as 0, the strictest setting.
double SettingsViewModel::autoLockTimeout() const
{
    return m_store.optionalDouble(SettingsKeys::appAutoLockTimeout).value_or(SettingsKeys::defaultAutoLockTimeout);
}

double SettingsViewModel::cliSessionTTL() const
{
    return storedLifetime(m_store, SettingsKeys::cliSessionTTL, SettingsKeys::defaultCLISessionTTL);
}

double SettingsViewModel::sshSessionTTL() const
{
    return storedLifetime(m_store, SettingsKeys::sshSessionTTL, SettingsKeys::defaultSSHSessionTTL);
}

// An absent key counts as on, so switching access on in a fresh store is no change and asks
// nobody.
bool SettingsViewModel::cliAccessEnabled() const
{
    return m_store.optionalBool(SettingsKeys::cliAccessEnabled).value_or(true);
}

bool SettingsViewModel::showDeveloperControlCenter() const
{
    return m_store.optionalBool(SettingsKeys::showDeveloperControlCenter).value_or(true);
}

// The single way settings are written here. A downgrade is held in the completion's captures and
// written by a second call with `downgrade` false, once the owner approves. If no owner check was
// supplied, a downgrade is refused.
void SettingsViewModel::store(const QString& key, const QVariant& value, bool downgrade)
{
    if (!downgrade) {
        m_store.setValue(key, value);
        m_store.sync();
        m_notifier.notify();
        return;
    }
    // The control shows the stored value again until the owner confirms; one prompt at a time.
    m_notifier.notify();
    // A second downgrade chosen while the prompt is open is dropped, not queued, so an approval
    // applies to the change that opened the prompt.
    if (m_awaitingOwner || !m_services.authenticateOwner)
        return;
    m_awaitingOwner = true;
    m_notifier.notify();
    // The prompt can outlast this object, so the completion holds a guarded pointer and copies of
    // the key and value.
    m_services.authenticateOwner(kDowngradeReason, [self = QPointer(this), key, value](bool succeeded) {
        if (!self)
            return;
        // Cleared whatever the answer, as a refusal that left it set would block later downgrades.
        self->m_awaitingOwner = false;
        self->m_notifier.notify();
        if (succeeded)
            self->store(key, value, false);
    });
}

// Compares the choice with the stored timeout to decide whether to ask. With 300 stored, index 1
// (60 seconds) is written at once, while index 3 (900 seconds) waits for the owner.
void SettingsViewModel::chooseAutoLock(int index)
{
    const auto& options = autoLockTimeoutOptions();
    if (index < 0 || index >= static_cast<int>(options.size()))
        return;
    const double seconds = options[static_cast<std::size_t>(index)].seconds;
    store(SettingsKeys::appAutoLockTimeout, seconds, keepsOpenLonger(seconds, autoLockTimeout()));
}

void SettingsViewModel::chooseCLISession(int index)
{
    const auto& options = sessionDurationOptions();
    if (index < 0 || index >= static_cast<int>(options.size()))
        return;
    const double seconds = options[static_cast<std::size_t>(index)].seconds;
    store(SettingsKeys::cliSessionTTL, seconds, keepsOpenLonger(seconds, cliSessionTTL()));
}

// With nothing stored the current lifetime is 1800, so index 2 ("30 minutes") is written at once
// and index 3 (7200 seconds) asks first.
void SettingsViewModel::chooseSSHSession(int index)
{
    const auto& options = sessionDurationOptions();
    if (index < 0 || index >= static_cast<int>(options.size()))
        return;
    const double seconds = options[static_cast<std::size_t>(index)].seconds;
    store(SettingsKeys::sshSessionTTL, seconds, keepsOpenLonger(seconds, sshSessionTTL()));
}

void SettingsViewModel::setCLIAccessEnabled(bool enabled)
{
    // Without this check, setting "on" when access is already on would prompt the owner for no
    // change.
    if (enabled == cliAccessEnabled()) {
        m_notifier.notify();
        return;
    }
    // The new value doubles as the downgrade flag: switching on needs the owner, switching off is
    // immediate.
    store(SettingsKeys::cliAccessEnabled, enabled, enabled);
}

void SettingsViewModel::setShowDeveloperControlCenter(bool shown)
{
    store(SettingsKeys::showDeveloperControlCenter, shown, false);
}

void SettingsViewModel::viewAuditLog()
{
    if (m_services.openAuditLog)
        m_services.openAuditLog();
}

void SettingsViewModel::openSetupRepair()
{
    if (m_services.openSetupRepair)
        m_services.openSetupRepair();
}

namespace {

// The stored forms, in the same order as textSizeLabels; the two lists share one index and must be
// changed together.
const char* const kTextSizeValues[] = {"small", "medium", "large"};

} // namespace

QStringList SettingsViewModel::textSizeLabels() const
{
    return {QStringLiteral("Small"), QStringLiteral("Medium"), QStringLiteral("Large")};
}

int SettingsViewModel::textSizeIndex() const
{
    const QString stored = m_store.optionalString(SettingsKeys::appInterfaceTextSize).value_or(QString());
    for (int i = 0; i < int(std::size(kTextSizeValues)); ++i) {
        if (stored == QLatin1String(kTextSizeValues[i]))
            return i;
    }
    return 0;
}

// Writes the setting first, then updates the shared theme so the running interface follows. A
// value the design system does not recognise would be stored but leave the theme as it is.
void SettingsViewModel::chooseTextSize(int index)
{
    if (index < 0 || index >= int(std::size(kTextSizeValues)))
        return;
    const QString value = QString::fromLatin1(kTextSizeValues[index]);
    store(SettingsKeys::appInterfaceTextSize, value, false);
    if (const std::optional<design::InterfaceTextSize> size = design::DesignSystem::textSizeFromRawValue(value))
        design::Theme::instance().setInterfaceTextSize(*size);
}

int SettingsViewModel::passwordLength() const
{
    const qint64 stored =
        m_store.optionalInteger(SettingsKeys::passwordLength).value_or(SettingsKeys::defaultPasswordLength);
    // Clamped while still 64 bits wide, so a stored 5000000000 becomes 64 instead of being cut
    // down to some unrelated int.
    return int(std::clamp<qint64>(stored, SettingsKeys::minimumPasswordLength, SettingsKeys::maximumPasswordLength));
}

void SettingsViewModel::setPasswordLength(int length)
{
    const int clamped = std::clamp(length, SettingsKeys::minimumPasswordLength, SettingsKeys::maximumPasswordLength);
    // The key check lets a choice equal to the default be recorded. With no key stored, choosing
    // 20 matches the length read but is still written, so it no longer depends on the default.
    if (clamped == passwordLength() && m_store.contains(SettingsKeys::passwordLength))
        return;
    store(SettingsKeys::passwordLength, clamped, false);
}

bool SettingsViewModel::includeUppercase() const
{
    return m_store.optionalBool(SettingsKeys::passwordIncludeUppercase).value_or(true);
}

bool SettingsViewModel::includeLowercase() const
{
    return m_store.optionalBool(SettingsKeys::passwordIncludeLowercase).value_or(true);
}

bool SettingsViewModel::includeNumbers() const
{
    return m_store.optionalBool(SettingsKeys::passwordIncludeNumbers).value_or(true);
}

bool SettingsViewModel::includeSymbols() const
{
    return m_store.optionalBool(SettingsKeys::passwordIncludeSymbols).value_or(true);
}

// Maps the view's class name to its key; a name outside the four matches nothing and stores
// nothing. The table holds pointers to the key constants, which avoids copying the strings.
void SettingsViewModel::setIncludes(const QString& characterClass, bool included)
{
    const std::pair<const char*, const QString*> keys[] = {
        {"uppercase", &SettingsKeys::passwordIncludeUppercase},
        {"lowercase", &SettingsKeys::passwordIncludeLowercase},
        {"numbers", &SettingsKeys::passwordIncludeNumbers},
        {"symbols", &SettingsKeys::passwordIncludeSymbols},
    };
    for (const auto& [name, key] : keys) {
        if (characterClass == QLatin1String(name)) {
            store(*key, included, false);
            return;
        }
    }
}

// Works from the stored settings, so a new length or class must be stored before this is called.
// The setters do not call it, and the old preview stays until the next call.
void SettingsViewModel::generatePreview()
{
    m_previewPassword = PasswordGenerator::generate(passwordLength(), includeUppercase(), includeLowercase(),
                                                    includeNumbers(), includeSymbols());
    m_notifier.notify();
}

QString SettingsViewModel::versionText()
{
    // KESTROW_VERSION must be defined as a string literal, because QStringLiteral does not accept
    // other expressions.
    return QStringLiteral("Version ") + QStringLiteral(KESTROW_VERSION);
}

bool SettingsViewModel::iCloudSyncEnabled() const
{
    return m_store.optionalBool(SettingsKeys::iCloudKeychainSyncEnabled).value_or(false);
}

QString SettingsViewModel::iCloudSyncUnavailableText()
{
    return QStringLiteral(
        "Syncing between devices is not available on this desktop: your vault stays on this computer.");
}

QString SettingsViewModel::cliStatusText() const
{
    if (!m_cli.isInstalled)
        return QStringLiteral("Not Installed");
    return m_cli.needsUpdate ? QStringLiteral("Update available") : QStringLiteral("Installed");
}

// Follows the same branches as cliStatusText, so the tone matches the words; a new state needs a
// case in both.
QString SettingsViewModel::cliStatusTone() const
{
    if (!m_cli.isInstalled)
        return QStringLiteral("secondary");
    return m_cli.needsUpdate ? QStringLiteral("warning") : QStringLiteral("success");
}

// Gives the installed command's target only when the tool is installed, needs an update and the
// target is known; otherwise the text is empty.
QString SettingsViewModel::cliDifferentTarget() const
{
    if (m_cli.isInstalled && m_cli.needsUpdate && m_cli.installedTarget)
        return *m_cli.installedTarget;
    return {};
}

QString SettingsViewModel::cliInstallNote() const
{
    // Without the administrator prompt the installer links the user's own command directory and
    // nothing outside the home.
    if (m_services.cliInstallsSystemWide)
        return QStringLiteral("Installs the kestrow command to /usr/local/bin and ~/.local/bin.");
    return QStringLiteral("Installs the kestrow command to ~/.local/bin for this user.");
}

// Shared path of install, update and uninstall. One flag covers all three, so a second operation
// is ignored until the first has reported. On success the flag stays set through the status check
// that follows, and the alert appears after the shown state is up to date.
void SettingsViewModel::runCLI(const std::function<void(SettingsServices::CLIDone)>& action, QString title,
                               QString message)
{
    if (m_isInstallingCLI || !action)
        return;
    m_isInstallingCLI = true;
    m_notifier.notify();
    action([self = QPointer(this), title, message](std::optional<QString> error) {
        if (!self)
            return;
        if (error) {
            // Cleared before showCLIOutcome, whose single notification then publishes the end of
            // the work together with the alert.
            self->m_isInstallingCLI = false;
            self->showCLIOutcome(QStringLiteral("CLI Error"),
                                 error->isEmpty() ? QStringLiteral("An unknown error occurred") : *error);
            return;
        }
        // The tool's status after the change runs the command: on a worker, as the tab's checks.
        const auto cliStatus = self->m_services.cliStatus;
        // The worker gets its own copy of the status function, so it does not touch this object,
        // which may be destroyed meanwhile. The result handler can use `self` unchecked because
        // the watcher delivering it is a child of that object.
        offMainThread<std::optional<CLIInstallationState>>(
            self,
            [cliStatus]() -> std::optional<CLIInstallationState> {
                if (!cliStatus)
                    return std::nullopt;
                return cliStatus();
            },
            [self, title, message](std::optional<CLIInstallationState> status) {
                self->m_isInstallingCLI = false;
                // Without a status function the previous state is kept.
                if (status)
                    self->m_cli = *status;
                QString shown = message;
                if (!self->m_cli.leftInPlace.isEmpty())
                    shown += QLatin1Char('\n') + self->m_cli.leftInPlace;
                self->showCLIOutcome(title, shown);
            });
    });
}

void SettingsViewModel::showCLIOutcome(const QString& title, const QString& message)
{
    m_alertTitle = title;
    m_alertMessage = message;
    m_showAlert = true;
    m_notifier.notify();
}

void SettingsViewModel::installCLI()
{
    runCLI(m_services.installCLI, QStringLiteral("CLI Installed"),
           QStringLiteral("The kestrow command is now available. Open a new terminal and run kestrow --help.\n\n") +
               kCLIShellSentence);
}

// Runs the same install operation as installCLI; only the alert's wording differs.
void SettingsViewModel::updateCLI()
{
    runCLI(m_services.installCLI, QStringLiteral("CLI Updated"),
           QStringLiteral("The kestrow command has been updated to the version installed with Kestrow.\n\n") +
               kCLIShellSentence);
}

void SettingsViewModel::uninstallCLI()
{
    runCLI(m_services.uninstallCLI, QStringLiteral("CLI Uninstalled"),
           QStringLiteral("The kestrow command has been removed, with its lines in your shell startup files.\n\n"
                          "Open a new terminal session to clear any currently loaded shell function."));
}

// Hides the alert but leaves its title and message, which the next outcome replaces.
void SettingsViewModel::dismissAlert()
{
    if (!m_showAlert)
        return;
    m_showAlert = false;
    m_notifier.notify();
}

bool SettingsViewModel::sshSwitchEnabled() const
{
    if (m_isTogglingSSHAgent || !m_services.setSSHAgentEnabled)
        return false;
    // The agent can always be switched off, but on only once the tool is installed.
    return m_cli.isInstalled || m_sshAgentEnabled;
}

bool SettingsViewModel::sshRepairEnabled() const
{
    return !m_isRepairingSSHSocket && static_cast<bool>(m_services.repairSSHAgent);
}

QString SettingsViewModel::sshRepairText() const
{
    // Without a default label, compilers that check enum switches can point out a result added
    // later. No result yet falls through to the explanation of what the repair does.
    switch (m_sshRepairResult) {
    case RepairResult::success:
        return QStringLiteral("Socket re-registered. Open a new terminal to pick up the change.");
    case RepairResult::failure:
        return QStringLiteral("Repair failed. Check `journalctl --user` for systemd errors.");
    case RepairResult::none:
        break;
    }
    return QStringLiteral("Reinstalls the user service that provides the SSH agent socket. Use this if `git push` or "
                          "`ssh` fails with “Permission denied (publickey)” after a Kestrow update or reinstall.");
}

QString SettingsViewModel::sshRepairTone() const
{
    switch (m_sshRepairResult) {
    case RepairResult::success:
        return QStringLiteral("success");
    case RepairResult::failure:
        return QStringLiteral("danger");
    case RepairResult::none:
        break;
    }
    return QStringLiteral("secondary");
}

// Uses the same rule as the view's switch, so a call made while the switch is inert has no effect.
// An earlier repair result is cleared, since it describes the agent before this change.
void SettingsViewModel::setSSHAgentEnabled(bool enabled)
{
    if (!sshSwitchEnabled())
        return;
    m_isTogglingSSHAgent = true;
    m_sshRepairResult = RepairResult::none;
    m_notifier.notify();
    m_services.setSSHAgentEnabled(enabled, [self = QPointer(this)](bool answers) {
        if (!self)
            return;
        self->m_isTogglingSSHAgent = false;
        // Asks the service again instead of trusting `enabled`, so a switch that failed shows the
        // state the service really has.
        self->m_sshAgentEnabled = self->m_services.sshAgentIsEnabled && self->m_services.sshAgentIsEnabled();
        self->m_sshSocketAlive = answers;
        self->m_notifier.notify();
    });
}

void SettingsViewModel::repairSSHSocket()
{
    if (!sshRepairEnabled())
        return;
    m_isRepairingSSHSocket = true;
    m_sshRepairResult = RepairResult::none;
    m_notifier.notify();
    m_services.repairSSHAgent([self = QPointer(this)](bool succeeded) {
        if (!self)
            return;
        self->m_isRepairingSSHSocket = false;
        self->m_sshRepairResult = succeeded ? RepairResult::success : RepairResult::failure;
        self->m_notifier.notify();
        // Whether the agent answers now is asked like the tab's other checks.
        self->refreshSecurityStatus();
    });
}

void SettingsViewModel::refreshSecurityStatus()
{
    // The stored switch and the vault's key count are read here; the tool's status (it runs the
    // command) and the agent's answer come from a worker.
    m_sshAgentEnabled = m_services.sshAgentIsEnabled && m_services.sshAgentIsEnabled();
    m_sshKeyCount = m_services.sshKeyCount ? m_services.sshKeyCount() : 0;
    m_notifier.notify();
    // Numbers this refresh so that older answers can be recognised. If refresh 6 starts while 5 is
    // running, 5's answer is dropped even when it arrives last, and the checking flag stays set
    // until 6 reports.
    const quint64 round = ++m_securityStatusRound;
    if (!m_checkingSecurityStatus) {
        m_checkingSecurityStatus = true;
        m_notifier.notify();
    }
    offMainThread<SecurityFacts>(
        this,
        [cliStatus = m_services.cliStatus, answers = m_services.sshAgentAnswers] {
            SecurityFacts facts;
            if (cliStatus)
                facts.cli = cliStatus();
            // A missing agent check counts as no answer.
            facts.agentAnswers = answers && answers();
            return facts;
        },
        [this, round](SecurityFacts facts) {
            if (round != m_securityStatusRound)
                return;
            if (facts.cli)
                m_cli = *facts.cli;
            m_sshSocketAlive = facts.agentAnswers;
            m_checkingSecurityStatus = false;
            m_notifier.notify();
        });
}

} // namespace kestrow

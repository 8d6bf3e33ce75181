#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <vector>

namespace kestrow {

class SettingsStore;

// The stored settings the window edits, with the defaults it shows for an absent key.
namespace SettingsKeys {
inline const QString cliSessionTTL = QStringLiteral("cliSessionTTL");
inline const QString sshSessionTTL = QStringLiteral("sshSessionTTL");
inline const QString cliAccessEnabled = QStringLiteral("cliAccessEnabled");
inline const QString appAutoLockTimeout = QStringLiteral("appAutoLockTimeout");
inline const QString showDeveloperControlCenter = QStringLiteral("showDeveloperControlCenter");
inline const QString iCloudKeychainSyncEnabled = QStringLiteral("iCloudKeychainSyncEnabled");
inline constexpr double defaultCLISessionTTL = 15;
inline constexpr double defaultSSHSessionTTL = 1800;
inline const QString passwordLength = QStringLiteral("passwordLength");
inline const QString passwordIncludeUppercase = QStringLiteral("passwordIncludeUppercase");
inline const QString passwordIncludeLowercase = QStringLiteral("passwordIncludeLowercase");
inline const QString passwordIncludeNumbers = QStringLiteral("passwordIncludeNumbers");
inline const QString passwordIncludeSymbols = QStringLiteral("passwordIncludeSymbols");
inline const QString appInterfaceTextSize = QStringLiteral("appInterfaceTextSize");
inline constexpr double defaultAutoLockTimeout = 0;
inline constexpr int defaultPasswordLength = 20;
inline constexpr int minimumPasswordLength = 8;
inline constexpr int maximumPasswordLength = 64;
} // namespace SettingsKeys

struct DurationOption {
    double seconds;
    QString label;
};

// What the installation section shows of the command-line tool.
struct CLIInstallationState {
    bool isInstalled = false;
    bool needsUpdate = false;
    std::optional<QString> installedPath;
    std::optional<QString> installedTarget;
    // What the installer found in the way and left as it is, one line each after a line break;
    // told after an install or update.
    QString leftInPlace{};
};

// How the window reaches what lies outside it. Each asynchronous operation calls its completion
// exactly once, on the main thread; an absent operation makes its control inert.
struct SettingsServices {
    using Done = std::function<void(bool succeeded)>;
    // Failure carries the message shown in the "CLI Error" alert; absent means success.
    using CLIDone = std::function<void(std::optional<QString> error)>;

    // The device owner's password (or fingerprint) before a setting is made less safe.
    std::function<void(const QString& reason, Done)> authenticateOwner;

    std::function<CLIInstallationState()> cliStatus;
    std::function<void(CLIDone)> installCLI;
    std::function<void(CLIDone)> uninstallCLI;
    // Install also offers the system location (through the administrator prompt), where the
    // machine has the means for it.
    bool cliInstallsSystemWide = false;

    // The SSH agent: whether its service is enabled, switching it (completion: whether the agent
    // answers afterwards), repairing its socket unit, whether it answers now, and how many SSH
    // keys the vault holds.
    std::function<bool()> sshAgentIsEnabled;
    std::function<void(bool enabled, Done)> setSSHAgentEnabled;
    std::function<void(Done)> repairSSHAgent;
    std::function<bool()> sshAgentAnswers;
    std::function<int()> sshKeyCount;

    // Opens the audit log viewer on every entry.
    std::function<void()> openAuditLog;

    // The General tab's "Setup & Repair": the guided setup in its repair form.
    std::function<void()> openSetupRepair;
};

// The settings window's rules and texts: the tab choice, the General tab (text size, password
// generator, About), and the Security tab's App Lock, Sync, CLI Access, CLI Installation
// and SSH Agent sections. Every control writes its stored setting at
// once, except a change that makes Kestrow less safe (auto-lock "Never", CLI access on, a session
// lengthened to a whole day), which is stored only after the device owner confirms it.
class SettingsViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application with its settings store")

    Q_PROPERTY(QStringList tabTitles READ tabTitles CONSTANT)
    Q_PROPERTY(QStringList tabSymbols READ tabSymbols CONSTANT)
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)

    Q_PROPERTY(QStringList autoLockLabels READ autoLockLabels CONSTANT)
    Q_PROPERTY(QStringList sessionDurationLabels READ sessionDurationLabels CONSTANT)
    Q_PROPERTY(int autoLockIndex READ autoLockIndex NOTIFY autoLockIndexChanged)
    Q_PROPERTY(int cliSessionIndex READ cliSessionIndex NOTIFY cliSessionIndexChanged)
    Q_PROPERTY(int sshSessionIndex READ sshSessionIndex NOTIFY sshSessionIndexChanged)
    Q_PROPERTY(bool cliAccessEnabled READ cliAccessEnabled NOTIFY cliAccessEnabledChanged)
    Q_PROPERTY(bool showDeveloperControlCenter READ showDeveloperControlCenter NOTIFY showDeveloperControlCenterChanged)
    Q_PROPERTY(bool awaitingOwner READ awaitingOwner NOTIFY awaitingOwnerChanged)
    Q_PROPERTY(bool canViewAuditLog READ canViewAuditLog CONSTANT)

    Q_PROPERTY(bool canOpenSetupRepair READ canOpenSetupRepair CONSTANT)
    Q_PROPERTY(QStringList textSizeLabels READ textSizeLabels CONSTANT)
    Q_PROPERTY(int textSizeIndex READ textSizeIndex NOTIFY textSizeIndexChanged)
    Q_PROPERTY(int passwordLength READ passwordLength NOTIFY passwordLengthChanged)
    Q_PROPERTY(bool includeUppercase READ includeUppercase NOTIFY includeUppercaseChanged)
    Q_PROPERTY(bool includeLowercase READ includeLowercase NOTIFY includeLowercaseChanged)
    Q_PROPERTY(bool includeNumbers READ includeNumbers NOTIFY includeNumbersChanged)
    Q_PROPERTY(bool includeSymbols READ includeSymbols NOTIFY includeSymbolsChanged)
    Q_PROPERTY(QString previewPassword READ previewPassword NOTIFY previewPasswordChanged)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)

    Q_PROPERTY(bool iCloudSyncEnabled READ iCloudSyncEnabled NOTIFY iCloudSyncEnabledChanged)
    Q_PROPERTY(bool iCloudSyncAvailable READ iCloudSyncAvailable CONSTANT)
    Q_PROPERTY(QString iCloudSyncUnavailableText READ iCloudSyncUnavailableText CONSTANT)

    Q_PROPERTY(bool cliInstalled READ cliInstalled NOTIFY cliInstalledChanged)
    Q_PROPERTY(QString cliStatusText READ cliStatusText NOTIFY cliStatusTextChanged)
    Q_PROPERTY(QString cliStatusTone READ cliStatusTone NOTIFY cliStatusToneChanged)
    Q_PROPERTY(QString cliInstalledPath READ cliInstalledPath NOTIFY cliInstalledPathChanged)
    Q_PROPERTY(QString cliDifferentTarget READ cliDifferentTarget NOTIFY cliDifferentTargetChanged)
    Q_PROPERTY(bool isInstallingCLI READ isInstallingCLI NOTIFY isInstallingCLIChanged)
    Q_PROPERTY(bool canUninstallCLI READ canUninstallCLI CONSTANT)
    Q_PROPERTY(QString cliInstallNote READ cliInstallNote CONSTANT)

    Q_PROPERTY(bool showAlert READ showAlert NOTIFY showAlertChanged)
    Q_PROPERTY(QString alertTitle READ alertTitle NOTIFY alertTitleChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertMessageChanged)

    Q_PROPERTY(bool sshAgentEnabled READ sshAgentEnabled NOTIFY sshAgentEnabledChanged)
    Q_PROPERTY(bool sshSocketAlive READ sshSocketAlive NOTIFY sshSocketAliveChanged)
    Q_PROPERTY(int sshKeyCount READ sshKeyCount NOTIFY sshKeyCountChanged)
    Q_PROPERTY(bool isTogglingSSHAgent READ isTogglingSSHAgent NOTIFY isTogglingSSHAgentChanged)
    Q_PROPERTY(bool isRepairingSSHSocket READ isRepairingSSHSocket NOTIFY isRepairingSSHSocketChanged)
    Q_PROPERTY(bool sshSwitchEnabled READ sshSwitchEnabled NOTIFY sshSwitchEnabledChanged)
    Q_PROPERTY(bool sshRepairEnabled READ sshRepairEnabled NOTIFY sshRepairEnabledChanged)
    Q_PROPERTY(bool showInstallFirstHint READ showInstallFirstHint NOTIFY showInstallFirstHintChanged)
    Q_PROPERTY(QString sshRepairText READ sshRepairText NOTIFY sshRepairTextChanged)
    Q_PROPERTY(QString sshRepairTone READ sshRepairTone NOTIFY sshRepairToneChanged)
    Q_PROPERTY(bool checkingSecurityStatus READ checkingSecurityStatus NOTIFY checkingSecurityStatusChanged)

public:
    enum class RepairResult { none, success, failure };

    static const std::vector<DurationOption>& autoLockTimeoutOptions();
    static const std::vector<DurationOption>& sessionDurationOptions();
    // The index of `seconds` in `options`, or -1 when no entry holds it.
    static int optionIndex(const std::vector<DurationOption>& options, double seconds);
    // A stored lifetime that is absent, not a number, zero or negative reads as `fallback`.
    static double storedLifetime(const SettingsStore& store, const QString& key, double fallback);

    static inline const QString kDowngradeReason = QStringLiteral("Change a security setting");

    SettingsViewModel(SettingsStore& store, SettingsServices services, QObject* parent = nullptr);

    QStringList tabTitles() const;
    // The symbol beside each tab's title, in the same order.
    static QStringList tabSymbols();
    int selectedTab() const { return m_selectedTab; }
    void setSelectedTab(int tab);

    QStringList autoLockLabels() const;
    QStringList sessionDurationLabels() const;
    double autoLockTimeout() const;
    double cliSessionTTL() const;
    double sshSessionTTL() const;
    int autoLockIndex() const { return optionIndex(autoLockTimeoutOptions(), autoLockTimeout()); }
    int cliSessionIndex() const { return optionIndex(sessionDurationOptions(), cliSessionTTL()); }
    int sshSessionIndex() const { return optionIndex(sessionDurationOptions(), sshSessionTTL()); }
    bool cliAccessEnabled() const;
    bool showDeveloperControlCenter() const;
    bool awaitingOwner() const { return m_awaitingOwner; }

    Q_INVOKABLE void chooseAutoLock(int index);
    Q_INVOKABLE void chooseCLISession(int index);
    Q_INVOKABLE void chooseSSHSession(int index);
    Q_INVOKABLE void setCLIAccessEnabled(bool enabled);
    Q_INVOKABLE void setShowDeveloperControlCenter(bool shown);
    bool canViewAuditLog() const { return static_cast<bool>(m_services.openAuditLog); }
    Q_INVOKABLE void viewAuditLog();

    bool canOpenSetupRepair() const { return static_cast<bool>(m_services.openSetupRepair); }
    Q_INVOKABLE void openSetupRepair();
    // "Small", "Medium", "Large"; a stored size other than the three reads as Small.
    QStringList textSizeLabels() const;
    int textSizeIndex() const;
    // Stores the size even when it is the one shown, and the fonts follow it.
    Q_INVOKABLE void chooseTextSize(int index);
    // The stored length, within 8 to 64.
    int passwordLength() const;
    Q_INVOKABLE void setPasswordLength(int length);
    bool includeUppercase() const;
    bool includeLowercase() const;
    bool includeNumbers() const;
    bool includeSymbols() const;
    // `characterClass`: "uppercase", "lowercase", "numbers" or "symbols".
    Q_INVOKABLE void setIncludes(const QString& characterClass, bool included);
    QString previewPassword() const { return m_previewPassword; }
    // A new preview from the stored length and classes; empty when no class is chosen.
    Q_INVOKABLE void generatePreview();
    // "Version " and the build's version, as `Kestrow --version` prints it.
    static QString versionText();

    // Sync of the secrets through an account service has no counterpart here: the switch shows
    // off and cannot be turned on.
    bool iCloudSyncEnabled() const;
    bool iCloudSyncAvailable() const { return false; }
    static QString iCloudSyncUnavailableText();

    bool cliInstalled() const { return m_cli.isInstalled; }
    QString cliStatusText() const;
    QString cliStatusTone() const;
    QString cliInstalledPath() const { return m_cli.installedPath.value_or(QString()); }
    QString cliDifferentTarget() const;
    bool isInstallingCLI() const { return m_isInstallingCLI; }
    bool canUninstallCLI() const { return static_cast<bool>(m_services.uninstallCLI); }
    QString cliInstallNote() const;
    Q_INVOKABLE void installCLI();
    Q_INVOKABLE void updateCLI();
    Q_INVOKABLE void uninstallCLI();

    bool showAlert() const { return m_showAlert; }
    QString alertTitle() const { return m_alertTitle; }
    QString alertMessage() const { return m_alertMessage; }
    Q_INVOKABLE void dismissAlert();

    bool sshAgentEnabled() const { return m_sshAgentEnabled; }
    bool sshSocketAlive() const { return m_sshSocketAlive; }
    int sshKeyCount() const { return m_sshKeyCount; }
    bool isTogglingSSHAgent() const { return m_isTogglingSSHAgent; }
    bool isRepairingSSHSocket() const { return m_isRepairingSSHSocket; }
    bool sshSwitchEnabled() const;
    bool sshRepairEnabled() const;
    bool showInstallFirstHint() const { return !m_cli.isInstalled && !m_sshAgentEnabled; }
    RepairResult sshRepairResult() const { return m_sshRepairResult; }
    QString sshRepairText() const;
    QString sshRepairTone() const;
    Q_INVOKABLE void setSSHAgentEnabled(bool enabled);
    Q_INVOKABLE void repairSSHSocket();

    // Each time the Security tab comes on screen: the tool's status, then the agent's. The checks
    // run programs and ask the agent, so they run on a worker; the answers arrive later, and only
    // the latest refresh's are shown.
    Q_INVOKABLE void refreshSecurityStatus();
    bool checkingSecurityStatus() const { return m_checkingSecurityStatus; }

signals:
    void selectedTabChanged();
    void previewPasswordChanged();
    void awaitingOwnerChanged();
    void checkingSecurityStatusChanged();
    // One signal per property, sent only when its value changed.
    void autoLockIndexChanged();
    void cliSessionIndexChanged();
    void sshSessionIndexChanged();
    void cliAccessEnabledChanged();
    void showDeveloperControlCenterChanged();
    void textSizeIndexChanged();
    void passwordLengthChanged();
    void includeUppercaseChanged();
    void includeLowercaseChanged();
    void includeNumbersChanged();
    void includeSymbolsChanged();
    void iCloudSyncEnabledChanged();
    void cliInstalledChanged();
    void cliStatusTextChanged();
    void cliStatusToneChanged();
    void cliInstalledPathChanged();
    void cliDifferentTargetChanged();
    void isInstallingCLIChanged();
    void showAlertChanged();
    void alertTitleChanged();
    void alertMessageChanged();
    void sshAgentEnabledChanged();
    void sshSocketAliveChanged();
    void sshKeyCountChanged();
    void isTogglingSSHAgentChanged();
    void isRepairingSSHSocketChanged();
    void sshSwitchEnabledChanged();
    void sshRepairEnabledChanged();
    void showInstallFirstHintChanged();
    void sshRepairTextChanged();
    void sshRepairToneChanged();

private:
    // Stores `value` under `key` at once, or after the device owner confirms when `downgrade`.
    void store(const QString& key, const QVariant& value, bool downgrade);
    void runCLI(const std::function<void(SettingsServices::CLIDone)>& action, QString title, QString message);
    void showCLIOutcome(const QString& title, const QString& message);

    SettingsStore& m_store;
    SettingsServices m_services;
    int m_selectedTab = 0;
    bool m_awaitingOwner = false;
    CLIInstallationState m_cli;
    bool m_isInstallingCLI = false;
    bool m_showAlert = false;
    QString m_alertTitle;
    QString m_alertMessage;
    bool m_sshAgentEnabled = false;
    bool m_sshSocketAlive = false;
    int m_sshKeyCount = 0;
    bool m_isTogglingSSHAgent = false;
    bool m_isRepairingSSHSocket = false;
    RepairResult m_sshRepairResult = RepairResult::none;
    QString m_previewPassword;
    bool m_checkingSecurityStatus = false;
    quint64 m_securityStatusRound = 0;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow

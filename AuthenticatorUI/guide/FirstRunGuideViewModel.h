#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/guide/FirstRunSetupModel.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// What the guide asks of the application shell. Every member but `openWorkspace` and `copy` may
// block (systemctl, the tool's --version, a bounded bridge probe, the keychain) and is called on
// a worker thread, never on the GUI thread; those two run on the GUI thread. A failing member
// throws an error whose message the guide shows as it stands.
struct FirstRunGuideActions {
    std::function<QString()> enableCLIAccess;
    std::function<QString()> installCLI;
    std::function<QString()> enableSSHAgent;
    std::function<FirstRunSetupStepStatus()> currentCLIStatus;
    std::function<FirstRunSetupStepStatus()> currentSSHAgentStatus;
    std::function<QString(const QString& path)> createSecretPath;
    // Adds the starter password, or updates `existing` when it is given and still there; returns
    // the message and the item's id.
    struct StarterPasswordResult {
        QString message;
        QUuid id;
    };
    std::function<StarterPasswordResult(const FirstRunStarterPasswordDraft&, const std::optional<QUuid>& existing)>
        createStarterPassword;
    std::function<void()> openWorkspace;
    std::function<void(const QString& text)> copy;
    // What Set Up CLI will write, shown before it does: the link and the block it adds to each
    // shell's start-up file.
    QString cliSetupPreview;
};

// The first-run setup and repair guide: its twelve steps, where the user is, which steps are
// done or failed, the status line and each step's action. One action runs at a time (`running`);
// status checks run beside it and never block the GUI thread.
class FirstRunGuideViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application shell with the work behind each step")
    Q_PROPERTY(bool repair READ repair CONSTANT)
    Q_PROPERTY(QVariantList steps READ steps NOTIFY stepsChanged)
    Q_PROPERTY(QString currentStep READ currentStepId NOTIFY currentStepChanged)
    Q_PROPERTY(QString currentTitle READ currentTitle NOTIFY currentTitleChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool statusIsFailure READ statusIsFailure NOTIFY statusIsFailureChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY canGoBackChanged)
    Q_PROPERTY(QVariantMap cliStatus READ cliStatus NOTIFY cliStatusChanged)
    Q_PROPERTY(QVariantMap sshAgentStatus READ sshAgentStatus NOTIFY sshAgentStatusChanged)
    Q_PROPERTY(QString cliButtonTitle READ cliButtonTitle NOTIFY cliButtonTitleChanged)
    Q_PROPERTY(QString sshAgentButtonTitle READ sshAgentButtonTitle NOTIFY sshAgentButtonTitleChanged)
    Q_PROPERTY(QString secretPath READ secretPath WRITE setSecretPath NOTIFY secretPathChanged)
    Q_PROPERTY(QString passwordName READ passwordName WRITE setPasswordName NOTIFY passwordNameChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(
        bool passwordCLIEnabled READ passwordCLIEnabled WRITE setPasswordCLIEnabled NOTIFY passwordCLIEnabledChanged)
    Q_PROPERTY(int autoDestroyIndex READ autoDestroyIndex WRITE setAutoDestroyIndex NOTIFY autoDestroyIndexChanged)
    Q_PROPERTY(QStringList autoDestroyTitles READ autoDestroyTitles CONSTANT)
    Q_PROPERTY(QVariantList tryCommands READ tryCommands NOTIFY tryCommandsChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
    Q_PROPERTY(QString cliSetupPreview READ cliSetupPreview CONSTANT)

public:
    FirstRunGuideViewModel(FirstRunSetupMode mode, FirstRunGuideActions actions, QString loginName,
                           QObject* parent = nullptr);
    ~FirstRunGuideViewModel() override;

    bool repair() const { return m_mode == FirstRunSetupMode::repair; }
    QVariantList steps() const; // {id, title, symbol, tone, current}
    FirstRunSetupStep currentStep() const { return m_currentStep; }
    QString currentStepId() const { return firstRunStepId(m_currentStep); }
    QString currentTitle() const { return firstRunStepTitle(m_currentStep); }
    QString statusMessage() const { return m_statusMessage; }
    bool statusIsFailure() const { return m_failedStep && *m_failedStep == m_currentStep; }
    bool running() const { return m_running; }
    bool canGoBack() const { return !m_running && m_currentStep != FirstRunSetupStep::welcome; }
    bool isCompleted(FirstRunSetupStep step) const { return m_completed.contains(step); }
    std::optional<FirstRunSetupStep> failedStep() const { return m_failedStep; }
    // Whether a check or an action is still on its way back. The destructor waits for them, so a
    // holder that must not wait drops the guide once `idle` is emitted.
    bool hasPendingWork() const { return m_pending > 0; }
    std::optional<FirstRunSetupStepStatus> cliInstallStatus() const { return m_cliStatus; }
    std::optional<FirstRunSetupStepStatus> sshAgentStepStatus() const { return m_sshStatus; }
    QVariantMap cliStatus() const { return statusMap(m_cliStatus); }
    QVariantMap sshAgentStatus() const { return statusMap(m_sshStatus); }
    QString cliButtonTitle() const;
    QString sshAgentButtonTitle() const;

    QString secretPath() const { return m_secretPath; }
    void setSecretPath(const QString& value);
    QString passwordName() const { return m_passwordName; }
    void setPasswordName(const QString& value);
    QString username() const { return m_username; }
    void setUsername(const QString& value);
    QString password() const { return m_password; }
    void setPassword(const QString& value);
    bool passwordCLIEnabled() const { return m_passwordCLIEnabled; }
    void setPasswordCLIEnabled(bool value);
    int autoDestroyIndex() const { return static_cast<int>(m_autoDestroy); }
    void setAutoDestroyIndex(int index);
    static QStringList autoDestroyTitles();
    // {title, explanation, command, copyLabel} of the Get, Load and Exec rows.
    QVariantList tryCommands() const;
    static QVariantMap texts();
    QString cliSetupPreview() const { return m_actions->cliSetupPreview; }

    // Reads the command-line status, then the SSH agent's; the guide calls it when it comes up.
    Q_INVOKABLE void refreshOnShow();
    Q_INVOKABLE void runWelcomeSetup();
    Q_INVOKABLE void runCLISetup();
    Q_INVOKABLE void skipSSHAgent();
    Q_INVOKABLE void runSSHAgentSetup();
    Q_INVOKABLE void submitSecretPath();
    Q_INVOKABLE void submitStarterPassword();
    // The Continue (and Finish Guide) button of a teaching step.
    Q_INVOKABLE void continueStep();
    Q_INVOKABLE void openWorkspace();
    Q_INVOKABLE void finish();
    Q_INVOKABLE void exit();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void jumpToStep(const QString& id);
    Q_INVOKABLE void copyCommand(const QString& command);

signals:
    // One signal per property, sent only when its value changed.
    void stepsChanged();
    void currentStepChanged();
    void currentTitleChanged();
    void statusMessageChanged();
    void statusIsFailureChanged();
    void runningChanged();
    void canGoBackChanged();
    void cliStatusChanged();
    void sshAgentStatusChanged();
    void cliButtonTitleChanged();
    void sshAgentButtonTitleChanged();
    void secretPathChanged();
    void passwordNameChanged();
    void usernameChanged();
    void passwordChanged();
    void passwordCLIEnabledChanged();
    void autoDestroyIndexChanged();
    void tryCommandsChanged();
    void exitRequested();
    void completed();
    // A step's action came back (success or failure).
    void actionFinished();
    // A status check came back.
    void statusRefreshed();
    void idle();

private:
    struct Outcome {
        bool failed = false;
        QString message;
        QUuid id;
    };

    static QVariantMap statusMap(const std::optional<FirstRunSetupStepStatus>& status);
    void moveTo(FirstRunSetupStep step);
    void refreshStatus(FirstRunSetupStep step);
    void refreshCLIStatus(std::function<void()> then = {});
    void refreshSSHAgentStatus();
    void applyStatus(FirstRunSetupStep step, const FirstRunSetupStepStatus& status);
    // A status an action found: it stands over every check begun before it.
    void writeStatus(FirstRunSetupStep step, const FirstRunSetupStepStatus& status);
    // Runs `work` on a worker thread and `done` with its outcome on the GUI thread.
    void inBackground(std::function<Outcome()> work, std::function<void(const Outcome&)> done);
    // Runs an action off the GUI thread; a failure marks `step` failed with the outcome's message
    // and then runs `alsoOnFailure`.
    void runAction(std::function<Outcome()> work, std::function<void(const Outcome&)> succeeded, FirstRunSetupStep step,
                   std::function<void(const Outcome&)> alsoOnFailure = {});

    FirstRunSetupMode m_mode;
    std::shared_ptr<const FirstRunGuideActions> m_actions;
    FirstRunSetupStep m_currentStep;
    QSet<FirstRunSetupStep> m_completed;
    // Steps the user passed over (the SSH agent's Skip): shown as such, not as done.
    QSet<FirstRunSetupStep> m_skipped;
    std::optional<FirstRunSetupStep> m_failedStep;
    QString m_statusMessage;
    bool m_running = false;
    std::optional<FirstRunSetupStepStatus> m_cliStatus;
    std::optional<FirstRunSetupStepStatus> m_sshStatus;
    // Per step, counted up by every status an action writes and every check that starts: a
    // check's answer is shown only when nothing came after it began, so a slow check never
    // hides what an action found since, nor a newer check's answer.
    std::uint64_t m_cliStatusSerial = 0;
    std::uint64_t m_sshStatusSerial = 0;
    QString m_secretPath = QStringLiteral("Personal/Kestrow");
    QString m_passwordName = QStringLiteral("First API Password");
    QString m_username;
    QString m_password;
    bool m_passwordCLIEnabled = true;
    FirstRunPasswordAutoDestroy m_autoDestroy = FirstRunPasswordAutoDestroy::never;
    // The starter password made by this guide, so pressing Create again updates it.
    std::optional<QUuid> m_starterPasswordId;
    int m_pending = 0;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
    QThreadPool m_pool;
};

} // namespace kestrow

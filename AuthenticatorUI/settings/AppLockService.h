#pragma once

#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationViewModel.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace kestrow {

class SettingsStore;

// The device-owner check the lock asks before it opens.
class AppLockAuthenticating {
public:
    using Completion = std::function<void(bool succeeded)>;
    virtual ~AppLockAuthenticating() = default;
    // False when no prompt can be shown now (no display, no PAM).
    virtual bool canAuthenticate() = 0;
    // Exactly one call of `completion`, on the main thread, never before this returns.
    virtual void authenticate(const QString& reason, Completion completion) = 0;
};

// The user's own password (or fingerprint, where the PAM stack has it) in Kestrow's device-owner
// dialog, under the installed "kestrow" PAM service.
class LocalAppLockAuthenticator final : public AppLockAuthenticating {
public:
    explicit LocalAppLockAuthenticator(
        DeviceOwnerAuthenticationViewModel::CheckFactory makeCheck = DeviceOwnerAuthenticationViewModel::systemCheck());
    bool canAuthenticate() override;
    void authenticate(const QString& reason, Completion completion) override;

private:
    DeviceOwnerAuthenticationViewModel::CheckFactory m_makeCheck;
};

// The lock state of the windowed application: when it locks, when the lock screen shows, whether
// that screen starts the prompt by itself, and the unlock after device-owner authentication.
// The one setting read is appAutoLockTimeout, afresh at every evaluation: -1 never locks, 0 locks
// at once, a positive value after that many seconds without activity. Main thread only.
class AppLockService final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppLock)
    QML_SINGLETON
    Q_PROPERTY(bool isLocked READ isLocked NOTIFY isLockedChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool shouldShowLockUI READ shouldShowLockUI NOTIFY shouldShowLockUIChanged)
    Q_PROPERTY(bool shouldPromptForUnlockOnAppear READ shouldPromptForUnlockOnAppear NOTIFY
                   shouldPromptForUnlockOnAppearChanged)
    Q_PROPERTY(bool unlocking READ unlocking NOTIFY unlockingChanged)

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The stored timeout in seconds; an absent key reads 0.
    using TimeoutReader = std::function<double()>;

    static constexpr std::chrono::milliseconds kInactivityCheckInterval{1'000};
    // A return from the background this soon after the last activity changes nothing.
    static constexpr std::chrono::seconds kBackgroundGrace{2};
    static inline const QString kUnlockReason = QStringLiteral("Unlock Authenticator");
    static inline const QString kTimeoutKey = QStringLiteral("appAutoLockTimeout");

    struct Options {
        std::unique_ptr<AppLockAuthenticating> authenticator;
        TimeoutReader timeout;
        Clock clock = {};
        bool startTimer = true;
    };

    // No default constructor: QML would make a second service with it in place of shared().
    explicit AppLockService(Options options, QObject* parent = nullptr);
    ~AppLockService() override;

    // The process-wide service. makeShared builds it once (the application does, at start, with
    // its settings store); a first use before that builds it with the user's own settings file.
    static AppLockService& shared();
    static AppLockService& makeShared(SettingsStore& settings);
    static AppLockService* create(QQmlEngine*, QJSEngine*);
    static TimeoutReader timeoutFrom(SettingsStore& settings);

    bool isLocked() const { return m_isLocked; }
    bool isEnabled() const { return m_isEnabled; }
    bool shouldShowLockUI() const { return m_shouldShowLockUI; }
    bool shouldPromptForUnlockOnAppear() const { return m_shouldPromptForUnlockOnAppear; }
    bool unlocking() const { return m_unlocking; }
    bool isSuspended() const { return m_isSuspended; }
    void setSuspended(bool suspended) { m_isSuspended = suspended; }
    bool isBackgrounded() const { return m_isBackgrounded; }

    // The timer's check: locks and shows the lock screen without a prompt once idle passes a
    // positive timeout.
    void checkInactivity();
    Q_INVOKABLE void recordActivity();
    void handleEnterBackground();
    void handleWindowMiniaturize() {}
    void handleWindowDeminiaturize();
    void handleMainWindowClose();
    void handleBecomeActive();
    // Locks when the timeout says so; shows nothing by itself.
    void evaluateTimeout();
    // Starts the device-owner prompt; the outcome arrives later. A second press while one is
    // open starts no second prompt.
    Q_INVOKABLE void requestUnlock();
    // Makes the last activity lie beyond any timeout.
    void expireActivity();
    void lock();
    void presentLockUI(bool prompt);
    // True once per presentation that asked for a prompt.
    Q_INVOKABLE bool consumeUnlockPrompt();
    void unlock();

signals:
    void isLockedChanged();
    void isEnabledChanged();
    void shouldShowLockUIChanged();
    void shouldPromptForUnlockOnAppearChanged();
    void unlockingChanged();

private:
    std::chrono::steady_clock::time_point now() const;
    double storedTimeout() const;
    std::chrono::duration<double> idle() const;
    // Sets a published flag and tells its observers when it changed.
    void setFlag(bool& field, bool value, void (AppLockService::*changed)());
    void setLocked(bool locked);
    void setShowLockUI(bool show);
    void setPromptOnAppear(bool prompt);
    void setUnlocking(bool unlocking);

    Options m_options;
    bool m_isLocked = true;
    bool m_isEnabled = true;
    bool m_shouldShowLockUI = false;
    bool m_shouldPromptForUnlockOnAppear = false;
    bool m_isSuspended = false;
    bool m_isBackgrounded = false;
    bool m_unlocking = false;
    std::chrono::steady_clock::time_point m_lastActivity;
    QTimer m_inactivityTimer;
};

} // namespace kestrow

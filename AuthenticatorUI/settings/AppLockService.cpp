/*
 * Keeps the application's lock state and moves it as time and window events arrive. The inactivity
 * timer and the window handlers compare the time since m_lastActivity with the stored timeout,
 * lock() sets the state, and presentLockUI() then raises the lock screen, with or without the
 * request for a prompt. requestUnlock() hands the question to the authenticator, whose later
 * answer leads to unlock(). lock() lowers the screen flag, so a caller that wants the screen
 * visible calls presentLockUI() after it.
 */
#include "AuthenticatorUI/settings/AppLockService.h"

#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationDialog.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include <QGuiApplication>
#include <QJSEngine>

#include <cmath>

namespace kestrow {

LocalAppLockAuthenticator::LocalAppLockAuthenticator(DeviceOwnerAuthenticationViewModel::CheckFactory makeCheck)
    : m_makeCheck(std::move(makeCheck))
{}

bool LocalAppLockAuthenticator::canAuthenticate()
{
    // Only a real display can show the dialog that asks for the password.
    const QString platform = QGuiApplication::platformName();
    return qGuiApp && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void LocalAppLockAuthenticator::authenticate(const QString& reason, Completion completion)
{
    auto* dialog = new DeviceOwnerAuthenticationDialog(reason, m_makeCheck);
    // Said at the first start too, over an empty vault, before any welcome: what the password opens.
    dialog->viewModel()->setAllowing(QStringLiteral("unlocking your accounts and vault items in Kestrow"));
    // The dialog is given no parent and removes itself once it finishes; deleteLater() because
    // this slot runs inside the dialog's own signal. Any outcome other than approved reaches the
    // completion as false.
    QObject::connect(dialog, &DeviceOwnerAuthenticationDialog::finished, dialog,
                     [dialog, completion = std::move(completion)](DeviceOwnerAuthenticationViewModel::Outcome outcome) {
                         dialog->deleteLater();
                         completion(outcome == DeviceOwnerAuthenticationViewModel::Outcome::approved);
                     });
    dialog->open();
}

namespace {

AppLockService* g_shared = nullptr;

} // namespace

AppLockService::AppLockService(Options options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
    m_lastActivity = now();
    // With a timeout of 0 or 300 the application starts locked, with -1 it starts open. The field
    // is set directly, so no signal is sent.
    m_isLocked = storedTimeout() >= 0;
    m_inactivityTimer.setInterval(kInactivityCheckInterval);
    // The timer belongs to the service, so a tick after the service is gone cannot happen.
    connect(&m_inactivityTimer, &QTimer::timeout, this, &AppLockService::checkInactivity);
    if (m_options.startTimer)
        m_inactivityTimer.start();
}

AppLockService::~AppLockService()
{
    if (g_shared == this)
        g_shared = nullptr;
}

AppLockService::TimeoutReader AppLockService::timeoutFrom(SettingsStore& settings)
{
    // The reader keeps a reference, so the settings store has to outlive the service that uses it.
    return [&settings] { return settings.optionalDouble(kTimeoutKey).value_or(0.0); };
}

AppLockService& AppLockService::makeShared(SettingsStore& settings)
{
    if (!g_shared)
        g_shared = new AppLockService(Options{std::make_unique<LocalAppLockAuthenticator>(), timeoutFrom(settings)});
    return *g_shared;
}

AppLockService& AppLockService::shared()
{
    if (!g_shared) {
        // As long as the process, like the service it serves.
        static SettingsStore* settings =
            new SettingsStore(Paths::fromSystemEnvironment(), SettingsStore::ReadMode::reReadBeforeEveryRead);
        makeShared(*settings);
    }
    return *g_shared;
}

AppLockService* AppLockService::create(QQmlEngine*, QJSEngine*)
{
    AppLockService* service = &shared();
    // Without this the QML engine would take ownership of the object and delete it with itself,
    // while g_shared still serves C++ callers.
    QJSEngine::setObjectOwnership(service, QJSEngine::CppOwnership);
    return service;
}

std::chrono::steady_clock::time_point AppLockService::now() const
{
    return m_options.clock ? m_options.clock() : std::chrono::steady_clock::now();
}

double AppLockService::storedTimeout() const
{
    const double timeout = m_options.timeout ? m_options.timeout() : 0.0;
    // Text that is no number reads as the default: never as "never".
    return std::isfinite(timeout) ? timeout : 0.0;
}

std::chrono::duration<double> AppLockService::idle() const
{
    return now() - m_lastActivity;
}

void AppLockService::checkInactivity()
{
    if (!m_isEnabled || m_isLocked)
        return;
    const double timeout = storedTimeout();
    // A timeout of 0 is left to evaluateTimeout() and handleMainWindowClose(): here it would lock
    // at the first tick, even in the middle of use. With 60, the first tick at 60 idle seconds or
    // more locks.
    if (timeout <= 0)
        return;
    if (idle().count() >= timeout) {
        lock();
        // Needs no check of its own: while suspended, lock() does nothing and presentLockUI()
        // returns because the state is still unlocked.
        presentLockUI(false);
    }
}

void AppLockService::recordActivity()
{
    m_lastActivity = now();
}

void AppLockService::handleEnterBackground()
{
    m_isBackgrounded = true;
}

void AppLockService::handleWindowDeminiaturize()
{
    evaluateTimeout();
    if (m_isLocked)
        presentLockUI(true);
}

void AppLockService::handleMainWindowClose()
{
    if (m_isEnabled && storedTimeout() == 0)
        lock();
}

void AppLockService::handleBecomeActive()
{
    if (m_isBackgrounded) {
        m_isBackgrounded = false;
        // Idle runs from the last activity, not from the moment of leaving. Back 1.5 seconds after
        // the last key press, even a timeout of 0 does not lock; after 3 seconds it does.
        if (idle() <= kBackgroundGrace)
            return;
        evaluateTimeout();
        if (m_isLocked)
            presentLockUI(true);
        return;
    }
    if (m_isLocked)
        presentLockUI(true);
}

void AppLockService::evaluateTimeout()
{
    if (!m_isEnabled || m_isLocked)
        return;
    const double timeout = storedTimeout();
    if (timeout < 0)
        return;
    if (timeout == 0 || idle().count() >= timeout)
        lock();
}

void AppLockService::requestUnlock()
{
    if (!m_isEnabled) {
        unlock();
        return;
    }
    if (m_unlocking)
        return;
    AppLockAuthenticating* authenticator = m_options.authenticator.get();
    // Nothing to ask with: the lock stays and the user can press Unlock again.
    if (!authenticator || !authenticator->canAuthenticate())
        return;
    setUnlocking(true);
    // The answer can come after the service is destroyed, so the callback goes through a QPointer
    // that reads null by then.
    QPointer<AppLockService> self(this);
    authenticator->authenticate(kUnlockReason, [self](bool succeeded) {
        if (!self)
            return;
        self->setUnlocking(false);
        if (succeeded)
            self->unlock();
    });
}

void AppLockService::expireActivity()
{
    // A century back: beyond any timeout, and still far from the clock's limits.
    m_lastActivity = now() - std::chrono::hours(24 * 365 * 100);
    m_isBackgrounded = false;
}

void AppLockService::lock()
{
    if (!m_isEnabled || m_isSuspended)
        return;
    setLocked(true);
    setShowLockUI(false);
    setPromptOnAppear(false);
}

void AppLockService::presentLockUI(bool prompt)
{
    if (!m_isLocked)
        return;
    setShowLockUI(true);
    setPromptOnAppear(prompt);
}

bool AppLockService::consumeUnlockPrompt()
{
    if (!(m_shouldShowLockUI && m_shouldPromptForUnlockOnAppear))
        return false;
    // Taking the prompt clears the request, so a lock screen that appears twice for one
    // presentation starts one prompt.
    setPromptOnAppear(false);
    return true;
}

void AppLockService::unlock()
{
    setLocked(false);
    setShowLockUI(false);
    setPromptOnAppear(false);
    // Restarts the idle time; otherwise, with a timeout of 60 and the lock set at 60 idle seconds,
    // the next timer tick would lock again.
    m_lastActivity = now();
}

void AppLockService::setFlag(bool& field, bool value, void (AppLockService::*changed)())
{
    if (field == value)
        return;
    // Stored before the signal, so a slot that reads the property gets the new value; an unchanged
    // value sends nothing.
    field = value;
    emit(this->*changed)();
}

void AppLockService::setLocked(bool locked)
{
    setFlag(m_isLocked, locked, &AppLockService::isLockedChanged);
}

void AppLockService::setShowLockUI(bool show)
{
    setFlag(m_shouldShowLockUI, show, &AppLockService::shouldShowLockUIChanged);
}

void AppLockService::setPromptOnAppear(bool prompt)
{
    setFlag(m_shouldPromptForUnlockOnAppear, prompt, &AppLockService::shouldPromptForUnlockOnAppearChanged);
}

void AppLockService::setUnlocking(bool unlocking)
{
    setFlag(m_unlocking, unlocking, &AppLockService::unlockingChanged);
}

} // namespace kestrow

#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace kestrow {

// The state holder for notifications about pending remote approvals: whether they are enabled,
// the authorization request, the push subscription's preparation, the registration, and the flag
// for the pending-approvals route. Only its state and its teardown exist so far: nothing builds
// one (its constructor is private and no operation is offered), so it can be completed later
// without touching the rest of the system. It lives on the main thread like every QObject of the
// window; its teardown releases the functions it holds and does nothing else.
class RemoteApprovalNotificationController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasPendingApprovalsRoute READ hasPendingApprovalsRoute NOTIFY hasPendingApprovalsRouteWillChange)

public:
    // Asynchronous operations complete through the callback they are given.
    using IsEnabled = std::function<bool()>;
    using RequestAuthorization = std::function<void(std::function<void(bool granted, std::exception_ptr error)>)>;
    using PrepareSubscription = std::function<void(std::function<void(std::exception_ptr error)>)>;
    using RegisterForRemoteNotifications = std::function<void()>;
    using Now = std::function<QDateTime()>;
    using Refresh = std::function<void(std::function<void()>)>;

    ~RemoteApprovalNotificationController() override = default;

    bool hasPendingApprovalsRoute() const { return m_hasPendingApprovalsRoute; }
    const QString& categoryIdentifier() const { return m_categoryIdentifier; }
    const QString& subscriptionIdentifier() const { return m_subscriptionIdentifier; }

signals:
    // Sent before hasPendingApprovalsRoute changes.
    void hasPendingApprovalsRouteWillChange();

private:
    RemoteApprovalNotificationController(QString categoryIdentifier, QString subscriptionIdentifier,
                                         IsEnabled isEnabled, RequestAuthorization requestAuthorization,
                                         PrepareSubscription prepareSubscription,
                                         RegisterForRemoteNotifications registerForRemoteNotifications, Now now,
                                         Refresh refresh, QObject* parent = nullptr);

    bool m_hasPendingApprovalsRoute = false;
    const QString m_categoryIdentifier;
    const QString m_subscriptionIdentifier;
    // Held for the operations that will read them; none exists yet.
    [[maybe_unused]] const IsEnabled m_isEnabled;
    [[maybe_unused]] const RequestAuthorization m_requestAuthorization;
    [[maybe_unused]] const PrepareSubscription m_prepareSubscription;
    [[maybe_unused]] const RegisterForRemoteNotifications m_registerForRemoteNotifications;
    [[maybe_unused]] const Now m_now;
    [[maybe_unused]] Refresh m_refresh;
    [[maybe_unused]] bool m_didAttemptRegistrationForCurrentPairing = false;
    [[maybe_unused]] std::optional<QDateTime> m_lastForegroundNotificationAt;
    [[maybe_unused]] bool m_refreshInProgress = false;
    [[maybe_unused]] bool m_refreshRequestedAgain = false;
};

} // namespace kestrow

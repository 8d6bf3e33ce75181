/*
 * Takes over the identifiers and functions by move and calls none of the functions while doing so.
 */
#include "remote/RemoteApprovalNotificationController.h"

namespace kestrow {

// The flags and the last notification time are not parameters: they start from the defaults in the
// class, with no route pending. A parent, if given, deletes the object as QObject ownership does.
RemoteApprovalNotificationController::RemoteApprovalNotificationController(
    QString categoryIdentifier, QString subscriptionIdentifier, IsEnabled isEnabled,
    RequestAuthorization requestAuthorization, PrepareSubscription prepareSubscription,
    RegisterForRemoteNotifications registerForRemoteNotifications, Now now, Refresh refresh, QObject* parent)
    : QObject(parent),
      m_categoryIdentifier(std::move(categoryIdentifier)),
      m_subscriptionIdentifier(std::move(subscriptionIdentifier)),
      m_isEnabled(std::move(isEnabled)),
      m_requestAuthorization(std::move(requestAuthorization)),
      m_prepareSubscription(std::move(prepareSubscription)),
      m_registerForRemoteNotifications(std::move(registerForRemoteNotifications)),
      m_now(std::move(now)),
      m_refresh(std::move(refresh))
{}

} // namespace kestrow

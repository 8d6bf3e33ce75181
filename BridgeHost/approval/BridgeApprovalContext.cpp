/*
 * Builds the text that tells the user which request is asking for consent, and shows it as a
 * desktop notification over the session bus. present() sends the call without waiting and records
 * an entry per request id; the server's notification id arrives later and is stored in that entry.
 * dismiss() may come before that answer, so a flag shared between the entry and the pending reply
 * decides which of the two closes the notification.
 */
#include "BridgeHost/approval/BridgeApprovalContext.h"

#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace kestrow {

namespace {

// The logger is built on first use, which avoids depending on the order of static initialisation.
const Logger& log()
{
    static const Logger logger("bridgehost.approval", QStringLiteral("Approval"));
    return logger;
}

} // namespace

BridgeApprovalPresentationContext BridgeApprovalPresentationContext::forCommand(BridgeRequestType command,
                                                                                const QString& prompt)
{
    switch (command) {
    case BridgeRequestType::createAccess:
        return {QStringLiteral("Access Credential Approval"),
                QStringLiteral("Create a scoped credential for automation."), prompt, QStringLiteral("key.card.fill"),
                BridgeApprovalVisualKind::accessCredential};
    case BridgeRequestType::agentJITPreflight:
        return {QStringLiteral("Agent JIT Approval"),
                QStringLiteral("A detected coding agent is requesting a temporary scoped grant."), prompt,
                QStringLiteral("bolt.shield.fill"), BridgeApprovalVisualKind::agentJIT};
    // Every command without a case of its own is presented as a direct terminal command, so a new
    // request type lands here until it gets one.
    default:
        return {QStringLiteral("Direct CLI Approval"),
                QStringLiteral("A direct terminal command is requesting access."), prompt,
                QStringLiteral("terminal.fill"), BridgeApprovalVisualKind::directCLI};
    }
}

QString bridgeApprovalConfirmLabel()
{
    // The device owner is asked through the system's authentication stack: the user's password,
    // or a fingerprint where the stack is set up for one.
    return QStringLiteral("Confirm with your password or fingerprint");
}

BridgeApprovalContextNotificationPresenter::BridgeApprovalContextNotificationPresenter(QDBusConnection connection,
                                                                                       QObject* parent)
    : QObject(parent), m_connection(std::move(connection))
{}

QString BridgeApprovalContextNotificationPresenter::body(const BridgeApprovalPresentationContext& context)
{
    return QStringList{context.subtitle, context.prompt, bridgeApprovalConfirmLabel()}.join(QLatin1Char('\n'));
}

void BridgeApprovalContextNotificationPresenter::present(const BridgeApprovalPresentationContext& context,
                                                         const QUuid& requestID)
{
    // Drops the previous entry before the connection check, so a request presented again never
    // keeps its old panel.
    dismiss(requestID);
    if (!m_connection.isConnected()) {
        log().warning(QStringLiteral("No session bus: the approval context is not shown"));
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                          QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // Never expires by itself and stays out of the history: it is closed when the approval ends.
    const QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue(uchar(2))},
                            {QStringLiteral("transient"), true}};
    // The casts fix the D-Bus argument types that Notify expects. The uint 0 asks for a new
    // notification instead of replacing one, the empty list offers no action buttons, and the
    // final int 0 means no timeout.
    message << QStringLiteral("Kestrow") << uint(0) << QStringLiteral("dialog-password") << context.title
            << body(context) << QStringList() << hints << int(0);
    // Each call gets its own flag, and id 0 stands for an answer that has not arrived.
    Shown shown{std::make_shared<bool>(false), 0};
    m_shown.insert(requestID, shown);
    // The presenter is both parent of the watcher and context of the connection, so the callback
    // cannot run once the presenter is gone.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, requestID, dismissed = shown.dismissed](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<uint> reply = *call;
                // After an error the entry stays with id 0, so a later dismiss() just removes it.
                if (reply.isError()) {
                    log().warning(
                        QStringLiteral("The approval context notification failed: %1").arg(reply.error().message()));
                    return;
                }
                // Say a request is presented twice before the server answers. The second present()
                // sets the first call's flag, so when the first reply brings id 41 it is closed
                // here, while the second reply's 42 is stored below.
                if (*dismissed) {
                    close(reply.value());
                    return;
                }
                auto it = m_shown.find(requestID);
                // This compares the shared pointers, not the bools they point to, so an id goes
                // only into the entry made by the same call.
                if (it != m_shown.end() && it->dismissed == dismissed)
                    it->notificationID = reply.value();
            });
}

void BridgeApprovalContextNotificationPresenter::dismiss(const QUuid& requestID)
{
    const auto it = m_shown.find(requestID);
    if (it == m_shown.end())
        return;
    *it->dismissed = true;
    // With id 0 there is nothing to close yet; the flag set above makes the reply callback close
    // the notification when its id arrives.
    if (it->notificationID != 0)
        close(it->notificationID);
    m_shown.erase(it);
}

void BridgeApprovalContextNotificationPresenter::close(uint notificationID)
{
    QDBusMessage message =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("CloseNotification"));
    message << notificationID;
    m_connection.asyncCall(message);
}

} // namespace kestrow

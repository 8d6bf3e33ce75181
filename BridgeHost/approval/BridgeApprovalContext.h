#pragma once

#include "bridge/BridgeRequestType.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>

namespace kestrow {

// Which kind of requester asks; it selects the accent colour of the context panel.
enum class BridgeApprovalVisualKind { directCLI, agentJIT, accessCredential };

// What the context panel shows while the user is asked.
struct BridgeApprovalPresentationContext {
    QString title;
    QString subtitle;
    QString prompt; // the request's full prompt as the host built it
    QString systemImageName;
    BridgeApprovalVisualKind visualKind = BridgeApprovalVisualKind::directCLI;

    bool operator==(const BridgeApprovalPresentationContext&) const = default;

    static BridgeApprovalPresentationContext forCommand(BridgeRequestType command, const QString& prompt);
};

// The label under every context panel: how the user will be asked to confirm.
QString bridgeApprovalConfirmLabel();

// Shows, beside the prompt that asks for consent, which request is asking and for what; one
// panel per request id. Main thread only. It only informs: it never takes focus or input.
class BridgeApprovalContextPresenting {
public:
    virtual ~BridgeApprovalContextPresenting() = default;

    // Opens the panel of `requestID`, replacing one already open for it.
    virtual void present(const BridgeApprovalPresentationContext& context, const QUuid& requestID) = 0;
    // Closes the panel of `requestID`; nothing when there is none.
    virtual void dismiss(const QUuid& requestID) = 0;
};

// The context as a desktop notification over org.freedesktop.Notifications, for window systems
// that do not let a client place a panel of its own (Wayland) and for hosts without a window of
// their own. Calls are asynchronous so a missing notification server never holds up an approval;
// without a session bus presenting is a logged no-op.
class BridgeApprovalContextNotificationPresenter final : public QObject, public BridgeApprovalContextPresenting {
    Q_OBJECT

public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

    explicit BridgeApprovalContextNotificationPresenter(QDBusConnection connection = QDBusConnection::sessionBus(),
                                                        QObject* parent = nullptr);

    void present(const BridgeApprovalPresentationContext& context, const QUuid& requestID) override;
    void dismiss(const QUuid& requestID) override;

    // The notification's body: the subtitle, the prompt and the confirm label, one a line.
    static QString body(const BridgeApprovalPresentationContext& context);

private:
    struct Shown {
        std::shared_ptr<bool> dismissed; // set when dismissed before the server told the id
        uint notificationID = 0;
    };

    void close(uint notificationID);

    QDBusConnection m_connection;
    QHash<QUuid, Shown> m_shown;
};

} // namespace kestrow

#pragma once

#include "bridge/BridgeRequestType.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// The approval the user is being asked for right now, as the rest of the application sees it.
// `id` is made afresh each time a local prompt starts; it is not the request id that keys the
// prompt, the panel and the active set.
struct BridgeApprovalRequest {
    QUuid id;
    BridgeRequestType command = BridgeRequestType::ping;
    QString prompt;
    std::optional<QString> itemLabel;
    std::optional<QString> field;
    QDateTime timestamp;

    bool operator==(const BridgeApprovalRequest&) const = default;

    // Keys "id", "command" (its raw value), "prompt", "itemLabel" and "field" (only when
    // present), "timestamp" (the JSON date form). Reading ignores unknown keys and throws
    // JsonDecodingError on a missing or mistyped field or an unknown command.
    QJsonObject toJson() const;
    static BridgeApprovalRequest fromJson(const QJsonObject& object);
};

// Publishes the bridge approval shown right now. Main thread only. When two approvals overlap,
// the later publish replaces the earlier record, and the earlier approval's clear then leaves the
// later record in place because the ids differ.
class BridgePendingApprovalCenter final : public QObject {
    Q_OBJECT

public:
    explicit BridgePendingApprovalCenter(QObject* parent = nullptr);

    // The one center of the process, created on first use (main thread).
    static BridgePendingApprovalCenter& shared();

    const std::optional<BridgeApprovalRequest>& pendingApproval() const { return m_pendingApproval; }

    void publish(BridgeApprovalRequest request);
    // Withdraws the pending record only when it is the one with `id`.
    void clear(const QUuid& id);

Q_SIGNALS:
    void pendingApprovalChanged();

private:
    std::optional<BridgeApprovalRequest> m_pendingApproval;
};

// The request ids of the local approvals in progress in this process: an id enters when the
// approver starts asking on this machine and leaves when that approval has its outcome. The
// windowed application asks whether it is empty before it reacts to a relaunch. Main thread only.
QSet<QUuid>& activeBridgeApprovalRequestIDs();

} // namespace kestrow

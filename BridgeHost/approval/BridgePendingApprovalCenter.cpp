/*
 * Holds the one approval request that is waiting for the user, signals when it is set or cleared,
 * and converts such requests to and from JSON. A process-wide set of request ids sits beside it.
 * The shared state has no lock and relies on main-thread use, which the assertions check.
 */
#include "BridgeHost/approval/BridgePendingApprovalCenter.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

#include <QCoreApplication>
#include <QThread>

namespace kestrow {

namespace {

bool onMainThread()
{
    const auto* app = QCoreApplication::instance();
    // Without an application object there is no main thread to compare with, so any thread passes.
    return app == nullptr || QThread::currentThread() == app->thread();
}

} // namespace

QJsonObject BridgeApprovalRequest::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), json::uuidText(id)},
                       {QStringLiteral("command"), rawValue(command)},
                       {QStringLiteral("prompt"), prompt}};
    json::insertOptional(object, QStringLiteral("itemLabel"), itemLabel);
    json::insertOptional(object, QStringLiteral("field"), field);
    object.insert(QStringLiteral("timestamp"), json::encodeDate(timestamp));
    return object;
}

BridgeApprovalRequest BridgeApprovalRequest::fromJson(const QJsonObject& object)
{
    BridgeApprovalRequest request;
    request.id = json::requireUuid(object, QStringLiteral("id"));
    request.command = json::requireRawValue(object, QStringLiteral("command"), bridgeRequestTypeFromRawValue);
    request.prompt = json::requireString(object, QStringLiteral("prompt"));
    request.itemLabel = json::optionalString(object, QStringLiteral("itemLabel"));
    request.field = json::optionalString(object, QStringLiteral("field"));
    request.timestamp = json::requireDate(object, QStringLiteral("timestamp"));
    return request;
}

BridgePendingApprovalCenter::BridgePendingApprovalCenter(QObject* parent) : QObject(parent) {}

BridgePendingApprovalCenter& BridgePendingApprovalCenter::shared()
{
    Q_ASSERT(onMainThread());
    static BridgePendingApprovalCenter center;
    return center;
}

void BridgePendingApprovalCenter::publish(BridgeApprovalRequest request)
{
    Q_ASSERT(onMainThread());
    // A newer request overwrites the pending one without a separate clear signal.
    m_pendingApproval = std::move(request);
    Q_EMIT pendingApprovalChanged();
}

void BridgePendingApprovalCenter::clear(const QUuid& id)
{
    Q_ASSERT(onMainThread());
    // If A is published and then B, a late clear of A finds B's id and leaves B pending, with no
    // signal sent.
    if (!m_pendingApproval || m_pendingApproval->id != id)
        return;
    m_pendingApproval.reset();
    Q_EMIT pendingApprovalChanged();
}

QSet<QUuid>& activeBridgeApprovalRequestIDs()
{
    Q_ASSERT(onMainThread());
    static QSet<QUuid> ids;
    // Callers get the set itself, not a copy, so their changes are seen everywhere.
    return ids;
}

} // namespace kestrow

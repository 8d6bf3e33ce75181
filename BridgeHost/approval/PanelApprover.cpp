#include "BridgeHost/approval/PanelApprover.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace kestrow {

bool BridgeApprovalContinuationGate::install(Continuation continuation)
{
    {
        std::lock_guard lock(m_lock);
        if (!m_isCancelled) {
            m_continuation = std::move(continuation);
            return true;
        }
    }
    continuation(false);
    return false;
}

void BridgeApprovalContinuationGate::resume(bool approved)
{
    Continuation taken;
    {
        std::lock_guard lock(m_lock);
        taken = std::exchange(m_continuation, nullptr);
    }
    if (taken)
        taken(approved);
}

void BridgeApprovalContinuationGate::cancel()
{
    Continuation taken;
    {
        std::lock_guard lock(m_lock);
        m_isCancelled = true;
        taken = std::exchange(m_continuation, nullptr);
    }
    if (taken)
        taken(false);
}

ClientPanelApprover::ClientPanelApprover(std::chrono::milliseconds replyBound) : m_replyBound(replyBound) {}

std::shared_ptr<BridgeApprovalContinuationGate> ClientPanelApprover::requestApproval(
    const QString& prompt, BridgeRequestType command, const std::optional<QString>& itemLabel,
    const std::optional<QString>& field, const std::shared_ptr<KestrowBridgeApprovalCallbackProtocol>& callback,
    Completion completion)
{
    auto gate = std::make_shared<BridgeApprovalContinuationGate>();
    // The reply may come on any thread and, from a fake or a closing connection, before the
    // call returns; the approver always hears of it later, on the main thread.
    const bool installed = gate->install([completion = std::move(completion)](bool approved) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [completion, approved] { completion(approved); }, Qt::QueuedConnection);
    });
    if (!installed)
        return gate;
    if (!callback) {
        gate->resume(false);
        return gate;
    }
    // The timer keeps the gate alive, so a tool that drops the reply unanswered still ends the
    // wait, as declined, within the bound.
    QTimer::singleShot(m_replyBound, QCoreApplication::instance(), [gate] { gate->resume(false); });
    callback->requestApproval(prompt, rawValue(command), itemLabel, field,
                              [gate](bool approved) { gate->resume(approved); });
    return gate;
}

} // namespace kestrow

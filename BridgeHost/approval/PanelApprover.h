#pragma once

#include "bridge/BridgeRequestType.h"
#include "bridge/KestrowBridgeApprovalCallbackProtocol.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrow {

// Turns the single reply of an approval callback into the end of one wait, exactly once,
// whichever of reply and cancellation comes first. Safe from any thread; the continuation
// always runs after the lock is released.
class BridgeApprovalContinuationGate final {
public:
    using Continuation = std::function<void(bool approved)>;

    // Stores the continuation; when the gate was cancelled already, resumes it with false at
    // once and returns false (then nothing must be sent).
    bool install(Continuation continuation);
    // Resumes the stored continuation with `approved`; a second reply, or one after a
    // cancellation, finds none and is dropped.
    void resume(bool approved);
    // Marks the gate cancelled and resumes a stored continuation with false.
    void cancel();

private:
    std::mutex m_lock;
    Continuation m_continuation;
    bool m_isCancelled = false;
};

// The calling tool's own confirmation prompt.
class PanelApproving {
public:
    using Completion = std::function<void(bool approved)>;

    virtual ~PanelApproving() = default;

    // Asks through `callback` (the requesting connection's exported approval callback). The
    // completion runs exactly once on the main thread, never before this returns: false at once
    // without a callback. Cancelling the returned gate ends the wait with false.
    virtual std::shared_ptr<BridgeApprovalContinuationGate> requestApproval(
        const QString& prompt, BridgeRequestType command, const std::optional<QString>& itemLabel,
        const std::optional<QString>& field, const std::shared_ptr<KestrowBridgeApprovalCallbackProtocol>& callback,
        Completion completion) = 0;
};

// Sends the callback with the command's raw value and waits for the tool's one reply. A tool
// that never answers is taken as declining after `replyBound`; the connection's own proxy
// answers false earlier when the connection closes.
class ClientPanelApprover final : public PanelApproving {
public:
    static constexpr std::chrono::milliseconds kDefaultReplyBound{120'000};

    explicit ClientPanelApprover(std::chrono::milliseconds replyBound = kDefaultReplyBound);

    std::shared_ptr<BridgeApprovalContinuationGate> requestApproval(
        const QString& prompt, BridgeRequestType command, const std::optional<QString>& itemLabel,
        const std::optional<QString>& field, const std::shared_ptr<KestrowBridgeApprovalCallbackProtocol>& callback,
        Completion completion) override;

private:
    std::chrono::milliseconds m_replyBound;
};

} // namespace kestrow

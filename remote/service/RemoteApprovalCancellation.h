#pragma once

#include <atomic>
#include <memory>

namespace kestrow {

// Work under way that its starter may call off: a running prompt, a pending delay, a close.
class RemoteApprovalCancellable {
public:
    virtual ~RemoteApprovalCancellable() = default;
    virtual void cancel() = 0;
};

// A flag for work that looks at it between its steps and stops at the next one once it is set.
class RemoteApprovalCancellation final : public RemoteApprovalCancellable {
public:
    void cancel() override { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    std::atomic_bool m_cancelled{false};
};

} // namespace kestrow

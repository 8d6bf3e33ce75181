#pragma once

#include "platform/LocalRpcConnection.h"

#include <QTimer>

#include <chrono>
#include <functional>

namespace kestrow {

// Gives the heap's free memory back to the kernel once a host has had no work for a while. A
// host keeps freed memory while it is busy (ProcessMemory::keepFreedMemory), so a burst of large
// replies leaves it holding what the burst needed; `delay` after the last noted activity that is
// handed back, and the next burst starts from the idle size again. Used on one thread, which runs
// an event loop.
class IdleMemoryRelease final {
public:
    static constexpr std::chrono::milliseconds kDefaultDelay{10'000};

    explicit IdleMemoryRelease(std::chrono::milliseconds delay = kDefaultDelay, std::function<void()> release = {});

    // Work began: the release waits for `delay` from now.
    void noteActivity();

    // A piece of work that leaves much freed memory behind (a whole list loaded and built) is
    // done: what it freed goes back on the next turn of the event loop, once the callers of this
    // turn have dropped their temporaries too, without waiting for idle. Several calls in one
    // turn are one release. A later idle release still comes as noted activity asks.
    void releaseSoon();

private:
    QTimer m_timer;
    std::function<void()> m_release;
    bool m_releaseQueued = false;
};

// An RPC handler in front of another that notes every call as activity before passing it on.
class ActivityNotingRpcHandler final : public LocalRpcHandler {
public:
    ActivityNotingRpcHandler(LocalRpcHandler& inner, IdleMemoryRelease& idle) : m_inner(inner), m_idle(idle) {}
    void handleCall(LocalRpcConnection& connection, const RpcCall& call, RpcResponder responder) override
    {
        m_idle.noteActivity();
        m_inner.handleCall(connection, call, std::move(responder));
    }
    void connectionClosed(LocalRpcConnection& connection) override { m_inner.connectionClosed(connection); }

private:
    LocalRpcHandler& m_inner;
    IdleMemoryRelease& m_idle;
};

} // namespace kestrow

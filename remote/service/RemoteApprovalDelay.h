#pragma once

#include "remote/service/RemoteApprovalCancellation.h"

#include <chrono>
#include <functional>
#include <memory>

namespace kestrow {

// Runs `then` once after `delay`, on the calling thread's event loop, unless the returned handle
// is cancelled first. Injected wherever the remote approval waits, so tests drive time.
using RemoteApprovalDelay = std::function<std::shared_ptr<RemoteApprovalCancellable>(std::chrono::nanoseconds delay,
                                                                                     std::function<void()> then)>;

// A precise single-shot timer of the steady clock.
RemoteApprovalDelay steadyRemoteApprovalDelay();

} // namespace kestrow

#pragma once

#include "bridge/RemoteJITApproval.h"
#include "bridge/RemoteJITApprovalDescriptorInput.h"

#include <QList>

#include <exception>
#include <functional>

namespace kestrow {

// Turns descriptor inputs into requests signed for the active pairing, one per input and in
// order. The production builder comes with phone pairing; until then the host is built without
// one and approves on this computer alone.
class RemoteJITApprovalRequestBuilding {
public:
    // Exactly one of the two is meaningful: the requests, or the failure (notPaired and the like).
    using Completion = std::function<void(QList<RemoteJITApprovalRequest> requests, std::exception_ptr error)>;

    virtual ~RemoteJITApprovalRequestBuilding() = default;

    // Called on the main thread; `completion` runs once, on the main thread, possibly at once.
    virtual void buildRequests(QList<RemoteJITApprovalDescriptorInput> inputs, Completion completion) = 0;
};

} // namespace kestrow

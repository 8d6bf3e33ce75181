#pragma once

#include "bridge/RemoteJITApproval.h"
#include "remote/service/RemoteApprovalCancellation.h"

#include <QList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// The approval half of the remote approval service, as the coordinator holds it. Every call is
// made on the service's thread, and every completion runs there later, never inside the call.
class RemoteApprovalMacServicing {
public:
    using Completion = std::function<void(std::exception_ptr error)>;
    // No outcome and no error: the phone has not answered yet.
    using DecisionCompletion =
        std::function<void(std::optional<RemoteJITApprovalOutcome> outcome, std::exception_ptr error)>;

    virtual ~RemoteApprovalMacServicing() = default;

    // Seals the batch for the paired phone and stores it in one atomic write.
    virtual void publishApprovalRequests(const QList<RemoteJITApprovalRequest>& requests, Completion completion) = 0;
    // The phone's verified decision on one request, delivered at most once per approval.
    virtual void pollDecision(const RemoteJITApprovalRequest& request, DecisionCompletion completion) = 0;
    // Marks the request's record closed and deletes it; never fails, stops at its next step once
    // `cancellation` is set.
    virtual void closeApprovalRequest(const RemoteJITApprovalRequest& request,
                                      std::shared_ptr<const RemoteApprovalCancellation> cancellation) = 0;
};

} // namespace kestrow

#pragma once

#include "bridge/BridgeRequestType.h"
#include "bridge/KestrowBridgeApprovalCallbackProtocol.h"
#include "bridge/RemoteJITApproval.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

// One request for the user's consent, as the request handler puts it to the approver.
struct BridgeApprovalQuestion {
    QString prompt;
    BridgeRequestType command = BridgeRequestType::ping;
    std::optional<QString> itemLabel;
    std::optional<QString> field;
    // The requesting tool's own confirmation prompt, when its hello exported one.
    std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> callback;
    // Signed requests for the paired phone; empty for everything but an agent JIT preflight.
    QList<RemoteJITApprovalRequest> remoteRequests;
    // The terminal a direct command-line request came from, as the host derived it from the
    // caller's own process (never from what the request claims); absent for anyone else. The
    // device owner may be asked there when no dialog can be shown.
    std::optional<QString> callerTerminal;
};

// A running approval. Cancelling it (the request's connection went away, the host is stopping)
// makes it finish with `superseded` at its next check point; the completion still runs once.
class BridgeApprovalTicket {
public:
    virtual ~BridgeApprovalTicket() = default;
    virtual void cancel() = 0;
};

// How the host asks the user to approve a request. Called on the main thread; the completion is
// called exactly once, on the main thread, possibly before approve() returns. An approval never
// fails: a refusal, a timeout or a missing prompt is an outcome.
class BridgeApprover {
public:
    using Completion = std::function<void(RemoteJITApprovalOutcome)>;

    virtual ~BridgeApprover() = default;

    virtual std::shared_ptr<BridgeApprovalTicket> approve(BridgeApprovalQuestion question, Completion completion) = 0;

    // Whether anybody could be asked this question here at all; when not, the request is refused
    // at once with a sentence saying so instead of an approval that can only fail.
    virtual bool canAsk(const BridgeApprovalQuestion& /*question*/) { return true; }

    // Every approval but the agent JIT preflight goes through here: the phone is never asked.
    std::shared_ptr<BridgeApprovalTicket> approveWithoutRemoteRequests(BridgeApprovalQuestion question,
                                                                       Completion completion)
    {
        question.remoteRequests.clear();
        return approve(std::move(question), std::move(completion));
    }
};

} // namespace kestrow

#pragma once

#include "bridge/RemoteJITApproval.h"
#include "remote/RemoteApprovalPairingStatus.h"

#include <QList>

namespace kestrow {

// What the service reports to the pairing screen.
struct RemoteApprovalSnapshot {
    RemoteApprovalPairingStatus pairing = RemoteApprovalPairingStatus::unpaired();
    QList<RemoteJITApprovalRequest> pendingRequests;

    bool operator==(const RemoteApprovalSnapshot&) const = default;
};

} // namespace kestrow

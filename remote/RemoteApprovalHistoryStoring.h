#pragma once

#include "remote/RemoteApprovalHistoryEntry.h"

#include <QList>

namespace kestrow {

// Where the remote approval view model keeps past decisions, newest first.
class RemoteApprovalHistoryStoring {
public:
    virtual ~RemoteApprovalHistoryStoring() = default;

    // Puts the entry first, keeps the newest entries and returns the list as written.
    virtual QList<RemoteApprovalHistoryEntry> append(const RemoteApprovalHistoryEntry& entry) = 0;
    // The stored list, newest first; empty before the first append.
    virtual QList<RemoteApprovalHistoryEntry> entries() = 0;
};

} // namespace kestrow

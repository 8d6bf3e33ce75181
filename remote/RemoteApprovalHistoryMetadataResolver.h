#pragma once

#include "AuthenticatorData/VaultMetadataStoring.h"
#include "bridge/RemoteJITApproval.h"
#include "remote/RemoteApprovalHistoryEntry.h"

#include <QList>

namespace kestrow {

// Turns the vault items a batch of remote approval requests names into the items a history
// entry shows: each (kind, id) once, in request and item order, the first occurrence's folder
// path kept, named from the vault metadata ("<label> name unavailable" where the vault has no
// such item or a list cannot be read). Never fails.
namespace RemoteApprovalHistoryMetadataResolver {

QList<RemoteApprovalHistoryItem> resolveItems(const QList<RemoteJITApprovalRequest>& requests,
                                              VaultMetadataStoring& vault);

} // namespace RemoteApprovalHistoryMetadataResolver
} // namespace kestrow

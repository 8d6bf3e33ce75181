#pragma once

#include "bridge/BridgeAPIKey.h"
#include "bridge/BridgeAccount.h"
#include "bridge/BridgeCertificate.h"
#include "bridge/BridgeNote.h"
#include "bridge/BridgePassword.h"
#include "bridge/BridgeSSHKey.h"

#include <QJsonObject>
#include <QList>

namespace kestrow {

// The reply payload of list and workspaceMetadata: secret-free summaries in the host's order.
// All six arrays are always written; on reading only `apiKeys` may be absent or null.
struct BridgeListPayload {
    QList<BridgeAccount> accounts;
    QList<BridgePassword> passwords;
    QList<BridgeAPIKey> apiKeys;
    QList<BridgeCertificate> certificates;
    QList<BridgeNote> notes;
    QList<BridgeSSHKey> sshKeys;

    bool operator==(const BridgeListPayload&) const = default;

    QJsonObject toJson() const;
    // One summary that fails fails the whole payload.
    static BridgeListPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow

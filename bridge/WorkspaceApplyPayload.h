#pragma once

#include "bridge/APIKeyWritePayload.h"
#include "bridge/PasswordWritePayload.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kestrow {

// The body of workspaceApply: every secret a workspace setup moves out of its `.env` files into
// the vault, stored together after one approval or not at all. Each item is the body its own add
// request would carry.
struct WorkspaceApplyPayload {
    QString workspaceName;
    QString folderPath;
    QList<PasswordWritePayload> passwords;
    QList<APIKeyWritePayload> apiKeys;
    bool operator==(const WorkspaceApplyPayload&) const = default;

    qsizetype itemCount() const { return passwords.size() + apiKeys.size(); }

    QJsonObject toJson() const;
    static WorkspaceApplyPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow

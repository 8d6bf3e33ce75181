#pragma once

#include "bridge/APIKeyWritePayload.h"
#include "bridge/NoteWritePayload.h"
#include "bridge/PasswordWritePayload.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kestrow {

// The body of workspaceApply: every secret a workspace setup moves out of its `.env` files into
// the vault, and a note per rewritten file holding its lines as they were (what a reset restores
// from), stored together after one approval or not at all. Each item is the body its own add
// request would carry; the reply's ids follow the order passwords, API keys, notes.
struct WorkspaceApplyPayload {
    QString workspaceName;
    QString folderPath;
    QList<PasswordWritePayload> passwords;
    QList<APIKeyWritePayload> apiKeys;
    QList<NoteWritePayload> backups;
    bool operator==(const WorkspaceApplyPayload&) const = default;

    // The secrets moved, backups not counted.
    qsizetype itemCount() const { return passwords.size() + apiKeys.size(); }

    QJsonObject toJson() const;
    static WorkspaceApplyPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow

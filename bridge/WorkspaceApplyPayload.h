#pragma once

#include "bridge/APIKeyWritePayload.h"
#include "bridge/NoteWritePayload.h"
#include "bridge/PasswordWritePayload.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

namespace kestrow {

// An existing password or API key whose secret a workspace setup replaces with its `.env` value.
struct WorkspaceApplySecretUpdate {
    QUuid id;
    QString secret;
    bool operator==(const WorkspaceApplySecretUpdate&) const = default;

    QJsonObject toJson() const;
    static WorkspaceApplySecretUpdate fromJson(const QJsonObject& object);
};

// The body of workspaceApply: every secret a workspace setup moves out of its `.env` files into
// the vault, and a note per rewritten file holding its lines as they were (what a reset restores
// from), stored together after one approval or not at all. Each item is the body its own add
// request would carry. An update replaces the secret of an existing item in the workspace folder;
// the host keeps the value it replaces as a backup note, since the file's value may be the older
// one. The reply's ids follow the order passwords, API keys, notes, then one backup note per
// update (password updates first).
struct WorkspaceApplyPayload {
    QString workspaceName;
    QString folderPath;
    QList<PasswordWritePayload> passwords;
    QList<APIKeyWritePayload> apiKeys;
    QList<NoteWritePayload> backups;
    QList<WorkspaceApplySecretUpdate> passwordUpdates; // absent on the wire when empty
    QList<WorkspaceApplySecretUpdate> apiKeyUpdates;   // absent on the wire when empty
    bool operator==(const WorkspaceApplyPayload&) const = default;

    // The secrets moved, created and replaced; backups not counted.
    qsizetype itemCount() const { return passwords.size() + apiKeys.size() + updateCount(); }
    qsizetype updateCount() const { return passwordUpdates.size() + apiKeyUpdates.size(); }

    // Where the notes of one workspace's backups live: "Kestrow Backups/" and the folder.
    static QString backupFolder(const QString& workspaceFolder);

    QJsonObject toJson() const;
    static WorkspaceApplyPayload fromJson(const QJsonObject& object);
};

} // namespace kestrow

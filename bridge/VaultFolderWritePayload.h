#pragma once

#include <QJsonObject>
#include <QString>

namespace kestrow {

// The body of ensureVaultFolder and deleteVaultFolder.
struct VaultFolderWritePayload {
    QString path; // the vault folder to ensure or delete

    bool operator==(const VaultFolderWritePayload&) const = default;

    QJsonObject toJson() const;
    static VaultFolderWritePayload fromJson(const QJsonObject& object);
};

} // namespace kestrow

// The delete request: one item, or a vault folder with the items filed in it.
#include "BridgeHost/requests/XPCRequestHandlerWriteFlows.h"
#include "BridgeHost/requests/XPCRequestHandlerWriteKinds.h"

#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/VaultKeychainStoring.h"
#include "AuthenticatorData/VaultRepository.h"
#include "bridge/VaultFolderWritePayload.h"
#include "core/Text.h"

namespace kestrow {

using Flows = XPCRequestHandlerWriteFlows;
using T = BridgeRequestType;

namespace {

template <typename Metadata>
void runItemDelete(XPCRequestHandler& handler, const Flows::Pending& pending)
{
    using Kind = WriteKind<Metadata>;
    const QString noun = QLatin1String(Kind::noun);
    const std::optional<Metadata> target = Flows::exactTarget<Metadata>(
        pending, Kind::list(Flows::repository(handler)), Flows::repository(handler).itemIndex(Kind::type),
        QStringLiteral("No matching ") + noun + QStringLiteral(" found"), &Kind::name);
    if (!target)
        return;
    const QString label = Kind::name(*target);
    if (!target->isCliEnabled) {
        Flows::fail(pending, BridgeErrorCode::policyDenied,
                    QStringLiteral("CLI access is disabled for '") + label + u'\'');
        return;
    }
    XPCRequestHandler* self = &handler;
    handler.requireApproval(pending,
                            QStringLiteral("Allow CLI to delete ") + noun + QStringLiteral(" '") + label + u'\'' +
                                XPCRequestHandler::inFolderText(target->folderPath),
                            label, [self, pending, record = *target, noun](XPCRequestHandler::ApprovalResult approval) {
                                if (!approval.approved) {
                                    Flows::fail(pending, BridgeErrorCode::notAuthorized,
                                                QStringLiteral("Access denied"));
                                    return;
                                }
                                const QString failurePrefix =
                                    QStringLiteral("Failed to delete ") + noun + QStringLiteral(": ");
                                try {
                                    Flows::changing(*self, pending, approval, failurePrefix,
                                                    [&] { Kind::remove(Flows::repository(*self), record); });
                                } catch (...) {
                                    Flows::failWrite(*self, pending, approval, failurePrefix,
                                                     Flows::describe(std::current_exception()));
                                    return;
                                }
                                Flows::succeedAudited(*self, pending, json::uuidText(record.id), Kind::name(record),
                                                      QLatin1String(Kind::deleted), approval);
                            });
}

// --- Folders ------------------------------------------------------------------------------------

// One folder delete in progress: what it took out, so a failure can put it back, and what it
// kept because the items' CLI access is off.
struct FolderDeletion {
    QString path;                          // normalised, as items' folders are compared
    QString shownPath;                     // trimmed, as the caller sent it
    QList<std::function<void()>> restores; // in deletion order
    QList<VaultItemType> clearKinds;       // kinds with nothing kept: their folder goes too
    int kept = 0;

    void restore(VaultRepositoryProviding& vault)
    {
        try {
            vault.refreshVaultState();
        } catch (...) {}
        for (auto it = restores.crbegin(); it != restores.crend(); ++it) {
            try {
                (*it)();
            } catch (...) {
                // Put back what can be put back; the reply already says the delete failed.
            }
        }
        restores.clear();
    }
};

std::optional<QByteArray> storedPassphrase(VaultKeychainStoring* secrets, const QUuid& id)
{
    if (!secrets)
        throw Error(QStringLiteral("The vault's secret store is not available"));
    try {
        return secrets->loadSSHKeyPassphrase(id);
    } catch (const KeychainError& error) {
        if (error.code() == KeychainErrorCode::itemNotFound)
            return std::nullopt;
        throw;
    }
}

// Takes out the kind's items in the folder whose CLI access is on, keeping a full copy of each
// first; throws at the first failure (what was taken out stays listed in `deletion`).
template <typename Metadata>
void takeOutKind(VaultRepositoryProviding& vault, VaultKeychainStoring* secrets, FolderDeletion& deletion)
{
    using Kind = WriteKind<Metadata>;
    QList<Metadata> inFolder;
    for (const Metadata& record : Kind::list(vault))
        if (VaultRepository::isInFolder(record.folderPath, deletion.path))
            inFolder.append(record);
    int keptHere = 0;
    QList<std::pair<Metadata, typename Kind::Item>> copies;
    QList<std::optional<QByteArray>> passphrases;
    for (const Metadata& record : inFolder) {
        if (!record.isCliEnabled) {
            ++keptHere;
            continue;
        }
        copies.append({record, Kind::load(vault, record)});
        if constexpr (std::is_same_v<Metadata, SSHKeyMetadata>)
            passphrases.append(storedPassphrase(secrets, record.id));
    }
    deletion.kept += keptHere;
    if (keptHere == 0)
        deletion.clearKinds.append(Kind::type);
    for (qsizetype i = 0; i < copies.size(); ++i) {
        const typename Kind::Item item = copies[i].second;
        std::optional<QByteArray> passphrase;
        if constexpr (std::is_same_v<Metadata, SSHKeyMetadata>)
            passphrase = passphrases[i];
        // Listed before the removal: a removal that fails part-way may already have hidden the
        // item. The restore re-adds only what the vault no longer shows.
        deletion.restores.append([&vault, secrets, item, passphrase] {
            if (currentRecord<Metadata>(vault, item.id))
                return;
            Kind::add(vault, item);
            if (passphrase && secrets)
                secrets->saveSSHKeyPassphrase(*passphrase, item.id);
        });
        Kind::remove(vault, copies[i].first);
    }
}

bool kindHasItemsIn(VaultRepositoryProviding& vault, VaultItemType type, const QString& path)
{
    auto any = [&path](const auto& list) {
        for (const auto& record : list)
            if (VaultRepository::isInFolder(record.folderPath, path))
                return true;
        return false;
    };
    switch (type) {
    case VaultItemType::password:
        return any(vault.passwords());
    case VaultItemType::apiKey:
        return any(vault.apiKeys());
    case VaultItemType::certificate:
        return any(vault.certificates());
    case VaultItemType::secureNote:
        return any(vault.notes());
    case VaultItemType::sshKey:
        return any(vault.sshKeys());
    }
    return false;
}

const QString kFolderFailure = QStringLiteral("Failed to delete vault folder: ");

// Removes the folder records of the kinds left empty, one kind after the other. A kind that
// gained an item meanwhile keeps its folder: the repository's folder delete takes every item
// it finds, whatever its CLI access.
void removeFolderRecords(XPCRequestHandler* handler, Flows::Pending pending, XPCRequestHandler::ApprovalResult approval,
                         std::shared_ptr<FolderDeletion> deletion, qsizetype next)
{
    VaultRepositoryProviding& vault = Flows::repository(*handler);
    while (next < deletion->clearKinds.size() && kindHasItemsIn(vault, deletion->clearKinds[next], deletion->path))
        ++next;
    if (next >= deletion->clearKinds.size()) {
        const QString message =
            deletion->kept == 0
                ? QStringLiteral("Vault folder deleted")
                : QStringLiteral("Vault folder deleted except %1 item%2 whose CLI access is off, which %3 kept")
                      .arg(deletion->kept)
                      .arg(deletion->kept == 1 ? QString() : QStringLiteral("s"))
                      .arg(deletion->kept == 1 ? QStringLiteral("was") : QStringLiteral("were"));
        Flows::succeedAudited(*handler, pending, deletion->shownPath, deletion->shownPath, message, approval);
        return;
    }
    QPointer<XPCRequestHandler> self(handler);
    vault.deleteFolder(deletion->path, deletion->clearKinds[next],
                       [self, pending, approval, deletion, next](std::exception_ptr error) {
                           if (!self)
                               return;
                           if (error) {
                               deletion->restore(Flows::repository(*self));
                               Flows::failWrite(*self, pending, approval, kFolderFailure, Flows::describe(error));
                               return;
                           }
                           removeFolderRecords(self.data(), pending, approval, deletion, next + 1);
                       });
}

} // namespace

void XPCRequestHandlerWriteFlows::deleteFolder(H& handler, const Pending& pending)
{
    std::optional<VaultFolderWritePayload> payload;
    if (pending->request.body) {
        try {
            payload = BridgeCoder::decode<VaultFolderWritePayload>(*pending->request.body);
        } catch (const Error&) {}
    }
    if (!payload) {
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Invalid vault folder payload"));
        return;
    }
    const QString path = text::trimmed(payload->path);
    // A path of separators only names no folder: deleting "it" would report a deletion that
    // never happened.
    if (!VaultRepository::normalizeFolderPath(path)) {
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Missing vault folder path"));
        return;
    }
    H* self = &handler;
    handler.requireApproval(pending, QStringLiteral("Allow CLI to delete vault folder '") + path + u'\'', path,
                            [self, pending, path](H::ApprovalResult approval) {
                                if (!approval.approved) {
                                    fail(pending, BridgeErrorCode::notAuthorized, QStringLiteral("Access denied"));
                                    return;
                                }
                                VaultRepositoryProviding& vault = repository(*self);
                                auto deletion = std::make_shared<FolderDeletion>();
                                deletion->path = *VaultRepository::normalizeFolderPath(path);
                                try {
                                    // One turn of the loop from the reload to the last item taken out, so nothing
                                    // changes between the look at an item's CLI access and its removal.
                                    vault.refreshVaultState();
                                    takeOutKind<PasswordMetadata>(vault, keychain(*self), *deletion);
                                    takeOutKind<APIKeyMetadata>(vault, keychain(*self), *deletion);
                                    takeOutKind<CertificateMetadata>(vault, keychain(*self), *deletion);
                                    takeOutKind<SecureNoteMetadata>(vault, keychain(*self), *deletion);
                                    takeOutKind<SSHKeyMetadata>(vault, keychain(*self), *deletion);
                                } catch (...) {
                                    const QString description = describe(std::current_exception());
                                    deletion->restore(vault);
                                    failWrite(*self, pending, approval, kFolderFailure, description);
                                    return;
                                }
                                deletion->shownPath = path;
                                removeFolderRecords(self, pending, approval, deletion, 0);
                            });
}

void XPCRequestHandlerWriteFlows::handleDelete(H& handler, const Pending& pending)
{
    if (!passesSwitchAndBody(handler, pending, false) || !reloadVault(handler, pending))
        return;
    switch (pending->request.type) {
    case T::deletePassword:
        runItemDelete<PasswordMetadata>(handler, pending);
        return;
    case T::deleteAPIKey:
        runItemDelete<APIKeyMetadata>(handler, pending);
        return;
    case T::deleteCertificate:
        runItemDelete<CertificateMetadata>(handler, pending);
        return;
    case T::deleteNote:
        runItemDelete<SecureNoteMetadata>(handler, pending);
        return;
    case T::deleteSSH:
        runItemDelete<SSHKeyMetadata>(handler, pending);
        return;
    case T::deleteVaultFolder:
        deleteFolder(handler, pending);
        return;
    default:
        fail(pending, BridgeErrorCode::invalidRequest, QStringLiteral("Unsupported delete operation"));
        return;
    }
}

} // namespace kestrow

#pragma once

// The vault writes of the request handler, shared by the files that serve them: the common
// entry, the gates every write passes on the main thread, and the helpers that end a write.
// Private to BridgeHost.

#include "BridgeHost/requests/BridgeItemIndex.h"
#include "BridgeHost/requests/BridgeQueryMatcher.h"
#include "BridgeHost/requests/VaultRepositoryProviding.h"
#include "BridgeHost/requests/XPCRequestHandler.h"
#include "platform/Keychain.h"
#include "platform/SettingsStore.h"

#include <QSet>

#include <optional>
#include <type_traits>

#include <exception>

namespace kestrow {

struct XPCRequestHandlerWriteFlows {
    using H = XPCRequestHandler;
    using Pending = H::Pending;
    using Handle = void (*)(H& handler, const Pending& pending);

    // Decoding, the SSH and CI refusals, the caller, the agent refusal, then `handle` on the
    // main thread's next turn (never when the handler or the connection is gone by then).
    static void enter(H& handler, const QByteArray& bytes, KestrowBridgeXPCProtocol::Method method,
                      KestrowBridgeXPCProtocol::Reply reply, Handle handle);
    // The CLI access switch, then (when `needsBody`) the body; false when it answered.
    static bool passesSwitchAndBody(H& handler, const Pending& pending, bool needsBody);
    // Reloads the vault; false when it answered "Failed to load items: ".
    static bool reloadVault(H& handler, const Pending& pending);

    // Runs `change` (the vault's writes of one approved request), whose commits leave the sync
    // that makes them durable to the commit of its audit record (succeedAudited), which then
    // makes both durable with one sync, or to failWrite, which syncs before it answers. Every
    // path from `change` must end in one of the two. What the change announces (the snapshot the
    // tool reads standing, the notices) is held until the reply goes (holdAnnouncements).
    template <typename Change>
    static auto changing(H& handler, const Pending& pending, const H::ApprovalResult& approval,
                         const QString& failurePrefix, Change change) -> decltype(change())
    {
        holdAnnouncements(handler, pending, approval, failurePrefix);
        // Every store the change writes asks the keychain's sync switch: one look at the
        // settings file answers them all, so one change writes the copies of one setting.
        const SettingsStore::LookOncePerScope settingsLook;
        Keychain* store = handler.m_config.changeStore.get();
        if (!store)
            return change();
        if constexpr (std::is_void_v<decltype(change())>) {
            store->deferringSync(change);
        } else {
            std::optional<decltype(change())> result;
            store->deferringSync([&] { result.emplace(change()); });
            return *std::move(result);
        }
    }
    // Holds what the request's changes announce until just before its reply goes, so the
    // snapshot is written while the audit record is: the reply still leaves only once the
    // snapshot stands and the notices are posted. A snapshot that failed answers as the change's
    // failure would have (`failurePrefix` and the failure's text, a session the approval opened
    // ended) in place of the reply.
    static void holdAnnouncements(H& handler, const Pending& pending, const H::ApprovalResult& approval,
                                  const QString& failurePrefix);
    // Makes durable what changing() left unsynced; false, and the failure answered, when the
    // store could not.
    static bool settleChange(H& handler, const Pending& pending, const H::ApprovalResult& approval);

    static void fail(const Pending& pending, BridgeErrorCode code, const QString& message);
    static void succeed(const Pending& pending, const QString& id, const QString& message,
                        const H::ApprovalResult& approval);
    // A change to the vault: its audit record (command = the request's type, the item's id and
    // name, who approved), then the success reply.
    static void succeedAudited(H& handler, const Pending& pending, const QString& id, const QString& name,
                               const QString& message, const H::ApprovalResult& approval);
    // A write that fails after its approval opened a session ends that session, so no unlocked
    // session the caller never heard of is left behind.
    static void endNewSession(H& handler, const Pending& pending, const H::ApprovalResult& approval);
    // The failure reply of a write step: the prefix and the error's text; ends a new session.
    static void failWrite(H& handler, const Pending& pending, const H::ApprovalResult& approval, const QString& prefix,
                          const QString& description);
    // The text of a caught error.
    static QString describe(const std::exception_ptr& error);

    static void handleAdd(H& handler, const Pending& pending);
    static void handleCreateAccess(H& handler, const Pending& pending);
    static void ensureFolder(H& handler, const Pending& pending);
    // A workspace setup's secrets: one approval for all of them, then every item stored or none.
    static void handleWorkspaceApply(H& handler, const Pending& pending);
    // Stores a new key's passphrase; on failure takes the key out of the vault again and throws.
    static void storeNewKeyPassphrase(H& handler, const SSHKeyItem& item, const QString& passphrase);
    static void handleUpdate(H& handler, const Pending& pending);
    static void handleConvert(H& handler, const Pending& pending);
    static void handleDelete(H& handler, const Pending& pending);
    static void deleteFolder(H& handler, const Pending& pending);
    // Takes out an API key a failed conversion stored while the password is still whole.
    static void undoConversion(H& handler, const PasswordMetadata& password, const QSet<QUuid>& keysBefore);

    // The one record an update, conversion or delete may act on: found by id or by exact text.
    // Several equal candidates answer `multipleMatches`, anything else `notFound`; a prefix or
    // substring guess names its candidate in the answer instead of being acted on. With `index`
    // (the equality index of the same `items`), the id and exact tiers are looked up and their
    // records read where the index places them; only a query they do not answer, or a record the
    // index cannot place, goes through the list.
    template <typename Metadata>
    static std::optional<Metadata> exactTarget(const Pending& pending, const QList<Metadata>& items,
                                               const BridgeItemIndex* index, const QString& notFoundText,
                                               QString (*name)(const Metadata&))
    {
        if (index) {
            if (const std::optional<BridgeItemIndex::Found> found = index->find(pending->request.query)) {
                // Acted on only when the listed records' texts say the same, so neither an index
                // that missed a change nor a digest shared by another text can name a record the
                // query does not match.
                // Each named record read at the place the index knows for it; one it cannot
                // place makes the whole answer the list's.
                QList<Metadata> candidates;
                for (const QUuid& id : found->ids) {
                    const Metadata* record = index->recordIn(items, id);
                    if (!record)
                        break;
                    candidates.append(*record);
                }
                const BridgeQueryMatcher::Match<Metadata> confirmed =
                    BridgeQueryMatcher::matchMetadata(pending->request.query, candidates);
                if (candidates.size() == found->ids.size() && confirmed.tier == found->tier &&
                    confirmed.candidates.size() == candidates.size()) {
                    if (candidates.size() > 1) {
                        fail(pending, BridgeErrorCode::multipleMatches, H::multipleMatchesText());
                        return std::nullopt;
                    }
                    return candidates.first();
                }
            }
        }
        const BridgeQueryMatcher::Match<Metadata> found =
            BridgeQueryMatcher::matchMetadata(pending->request.query, items);
        if (found.isExact())
            return found.candidates.first();
        if (found.isAmbiguous()) {
            fail(pending, BridgeErrorCode::multipleMatches, H::multipleMatchesText());
            return std::nullopt;
        }
        QString message = notFoundText;
        if (found.isFuzzy())
            message += QStringLiteral(". Closest match: '") + name(found.candidates.first()) + QStringLiteral("' (") +
                       BridgeQueryMatcher::identifierText(found.candidates.first().id) +
                       QStringLiteral("); ask for it by its exact name or id");
        fail(pending, BridgeErrorCode::notFound, message);
        return std::nullopt;
    }

    static VaultRepositoryProviding& repository(H& handler) { return *handler.m_config.repository; }
    static QDateTime now(const H& handler) { return handler.now(); }
    static VaultKeychainStoring* keychain(H& handler) { return handler.m_config.vaultKeychain.get(); }
};

} // namespace kestrow

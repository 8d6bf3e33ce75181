/*
 * Ties each metadata type to its full item type, its write payload, its texts and the repository
 * calls that serve it, so that code written once as a template over the metadata type works for
 * all five kinds. The specializations hold no state: they forward to the repository they are
 * handed. A change typically finds its record with currentRecord, loads the full item, alters it
 * and passes it to update. The lists come back as references into the repository, so a record that
 * must outlast a write has to be copied first, as currentRecord does.
 */
#pragma once

// The five item kinds as the update and delete requests see them: where their records live in
// the repository, how one is loaded, written, removed and re-added, and the texts of each.
// Private to BridgeHost.

#include "BridgeHost/requests/BridgeItemIndex.h"
#include "BridgeHost/requests/VaultRepositoryProviding.h"
#include "bridge/APIKeyWritePayload.h"
#include "bridge/CertificateWritePayload.h"
#include "bridge/NoteWritePayload.h"
#include "bridge/PasswordWritePayload.h"
#include "bridge/SSHKeyWritePayload.h"

namespace kestrow {

// Declared but never defined, so using a metadata type that has no specialization below stops at
// compile time rather than falling back to some default behaviour.
template <typename Metadata>
struct WriteKind;

template <>
struct WriteKind<PasswordMetadata> {
    using Item = PasswordItem;
    using Payload = PasswordWritePayload;
    // currentRecord uses this value to ask the repository for an index and then applies that index
    // to list(). The two must therefore name the same kind in each specialization.
    static constexpr VaultItemType type = VaultItemType::password;
    static constexpr const char* noun = "password";
    static constexpr const char* updated = "Password updated";
    static constexpr const char* deleted = "Password deleted";
    static QString name(const PasswordMetadata& r) { return r.name; }
    // Hands out the repository's own list, not a copy. Keep neither the reference nor an iterator
    // into it across add, update or remove.
    static const QList<PasswordMetadata>& list(VaultRepositoryProviding& v) { return v.passwords(); }
    static Item load(VaultRepositoryProviding& v, const PasswordMetadata& r) { return v.loadPassword(r); }
    static void update(VaultRepositoryProviding& v, const Item& i) { v.updatePassword(i); }
    static void add(VaultRepositoryProviding& v, const Item& i) { v.addPassword(i); }
    static void remove(VaultRepositoryProviding& v, const PasswordMetadata& r) { v.deletePassword(r); }
};

template <>
struct WriteKind<APIKeyMetadata> {
    using Item = APIKeyItem;
    using Payload = APIKeyWritePayload;
    static constexpr VaultItemType type = VaultItemType::apiKey;
    static constexpr const char* noun = "API key";
    static constexpr const char* updated = "API key updated";
    static constexpr const char* deleted = "API key deleted";
    static QString name(const APIKeyMetadata& r) { return r.name; }
    static const QList<APIKeyMetadata>& list(VaultRepositoryProviding& v) { return v.apiKeys(); }
    static Item load(VaultRepositoryProviding& v, const APIKeyMetadata& r) { return v.loadAPIKey(r); }
    static void update(VaultRepositoryProviding& v, const Item& i) { v.updateAPIKey(i); }
    static void add(VaultRepositoryProviding& v, const Item& i) { v.addAPIKey(i); }
    static void remove(VaultRepositoryProviding& v, const APIKeyMetadata& r) { v.deleteAPIKey(r); }
};

template <>
struct WriteKind<CertificateMetadata> {
    using Item = CertificateItem;
    using Payload = CertificateWritePayload;
    static constexpr VaultItemType type = VaultItemType::certificate;
    static constexpr const char* noun = "certificate";
    static constexpr const char* updated = "Certificate updated";
    static constexpr const char* deleted = "Certificate deleted";
    static QString name(const CertificateMetadata& r) { return r.name; }
    static const QList<CertificateMetadata>& list(VaultRepositoryProviding& v) { return v.certificates(); }
    static Item load(VaultRepositoryProviding& v, const CertificateMetadata& r) { return v.loadCertificate(r); }
    static void update(VaultRepositoryProviding& v, const Item& i) { v.updateCertificate(i); }
    static void add(VaultRepositoryProviding& v, const Item& i) { v.addCertificate(i); }
    static void remove(VaultRepositoryProviding& v, const CertificateMetadata& r) { v.deleteCertificate(r); }
};

template <>
struct WriteKind<SecureNoteMetadata> {
    using Item = SecureNoteItem;
    using Payload = NoteWritePayload;
    static constexpr VaultItemType type = VaultItemType::secureNote;
    static constexpr const char* noun = "note";
    static constexpr const char* updated = "Note updated";
    static constexpr const char* deleted = "Note deleted";
    // A note has a title where the other kinds have a name. Mapping it here lets generic code ask
    // for a name without treating notes as a special case.
    static QString name(const SecureNoteMetadata& r) { return r.title; }
    static const QList<SecureNoteMetadata>& list(VaultRepositoryProviding& v) { return v.notes(); }
    static Item load(VaultRepositoryProviding& v, const SecureNoteMetadata& r) { return v.loadNote(r); }
    static void update(VaultRepositoryProviding& v, const Item& i) { v.updateNote(i); }
    static void add(VaultRepositoryProviding& v, const Item& i) { v.addNote(i); }
    static void remove(VaultRepositoryProviding& v, const SecureNoteMetadata& r) { v.deleteNote(r); }
};

template <>
struct WriteKind<SSHKeyMetadata> {
    using Item = SSHKeyItem;
    using Payload = SSHKeyWritePayload;
    static constexpr VaultItemType type = VaultItemType::sshKey;
    static constexpr const char* noun = "SSH key";
    static constexpr const char* updated = "SSH key updated";
    static constexpr const char* deleted = "SSH key deleted";
    static QString name(const SSHKeyMetadata& r) { return r.name; }
    static const QList<SSHKeyMetadata>& list(VaultRepositoryProviding& v) { return v.sshKeys(); }
    static Item load(VaultRepositoryProviding& v, const SSHKeyMetadata& r) { return v.loadSSHKey(r); }
    static void update(VaultRepositoryProviding& v, const Item& i) { v.updateSSHKey(i); }
    // Takes the key item alone. The add request saves a passphrase in a second step, through the
    // vault keychain and under the item's id, so code that adds a key with a passphrase has to do
    // both.
    static void add(VaultRepositoryProviding& v, const Item& i) { v.addSSHKey(i); }
    static void remove(VaultRepositoryProviding& v, const SSHKeyMetadata& r) { v.deleteSSHKey(r); }
};

// The record of `id` in the kind's current list, copied (the repository replaces its lists):
// read where the kind's index places it, else looked for in the list.
template <typename Metadata>
std::optional<Metadata> currentRecord(VaultRepositoryProviding& vault, const QUuid& id)
{
    // May be null, in which case the list alone answers.
    const BridgeItemIndex* index = vault.itemIndex(WriteKind<Metadata>::type);
    const QList<Metadata>& records = WriteKind<Metadata>::list(vault);
    if (index)
        if (const Metadata* record = index->recordIn(records, id))
            return *record;
    // Also reached when an index exists but cannot place the id, so an index that lags behind the
    // list costs a linear search, not a wrong "not found".
    for (const Metadata& record : records)
        if (record.id == id)
            return record;
    // The id is in neither place, for example because the item was deleted after the caller first
    // looked it up. Callers must handle the empty result.
    return std::nullopt;
}

} // namespace kestrow

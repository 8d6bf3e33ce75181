#pragma once

#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "core/APIKeyItem.h"
#include "core/CertificateItem.h"
#include "core/PasswordItem.h"
#include "core/SSHKeyItem.h"
#include "core/SecureNoteItem.h"
#include "core/VaultItemType.h"
#include "platform/Error.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class BridgeItemIndex;
class VaultExternalChangeNotifier;
class VaultRepository;

enum class VaultRepositoryProvidingErrorCode { folderDeletionUnsupported = 1 };

// The failure of a repository that cannot do what was asked of it. Its domain and code are fixed
// so a peer that reports them can be told apart from the vault's own failures.
class VaultRepositoryProvidingError final : public CodedError<VaultRepositoryProvidingErrorCode> {
public:
    static inline const QString kDomain = QStringLiteral("VaultRepositoryProviding");

    explicit VaultRepositoryProvidingError(VaultRepositoryProvidingErrorCode code);

    const QString& domain() const { return kDomain; }
    int errorCode() const { return static_cast<int>(code()); }
};

// The request handler's only way to the vault. Every member is used on the main thread and
// throws what the vault throws. The production form forwards to the process's VaultRepository;
// tests give the handler a vault of their own.
class VaultRepositoryProviding {
public:
    // Called on the main thread when an asynchronous operation ends; null on success.
    using Completion = std::function<void(std::exception_ptr error)>;

    virtual ~VaultRepositoryProviding() = default;

    virtual const QList<PasswordMetadata>& passwords() const = 0;
    virtual const QList<APIKeyMetadata>& apiKeys() const = 0;
    virtual const QList<CertificateMetadata>& certificates() const = 0;
    virtual const QList<SecureNoteMetadata>& notes() const = 0;
    virtual const QList<SSHKeyMetadata>& sshKeys() const = 0;
    // False until the vault state was loaded from the keychain.
    virtual bool hasLoadedVaultState() const = 0;
    // Reloads the vault state as of now.
    virtual void loadVaultState() = 0;
    // Brings the loaded state up to what is stored, reading only what changed where the
    // repository can tell; this default reloads it whole.
    virtual void refreshVaultState() { loadVaultState(); }
    // The equality index of one kind's current records (BridgeItemIndex), valid until the next
    // call of any other member; null: the handler matches over the list itself.
    virtual const BridgeItemIndex* itemIndex(VaultItemType /*type*/) { return nullptr; }

    // Holds what the next changes announce (the command-line snapshot standing, the change
    // notices) until settleAnnouncements(), which waits for the snapshot, announces, and throws
    // what the snapshot failed with (then nothing is announced). One hold at a time: a second
    // settles the first. These defaults hold nothing.
    virtual void holdAnnouncements() {}
    virtual void settleAnnouncements() {}

    virtual void addPassword(const PasswordItem& item) = 0;
    virtual void updatePassword(const PasswordItem& item) = 0;
    virtual void deletePassword(const PasswordMetadata& metadata) = 0;
    // A new API key in the password's place; none when the password is gone.
    virtual std::optional<APIKeyItem> convertPasswordToAPIKey(const PasswordMetadata& metadata,
                                                              const QDateTime& date) = 0;
    virtual PasswordItem loadPassword(const PasswordMetadata& metadata) = 0;

    virtual void addAPIKey(const APIKeyItem& item) = 0;
    virtual void updateAPIKey(const APIKeyItem& item) = 0;
    virtual void deleteAPIKey(const APIKeyMetadata& metadata) = 0;
    virtual APIKeyItem loadAPIKey(const APIKeyMetadata& metadata) = 0;

    virtual void addCertificate(const CertificateItem& item) = 0;
    virtual void updateCertificate(const CertificateItem& item) = 0;
    // Removes the certificate's private key only.
    virtual void deleteCertificatePrivateKey(const CertificateItem& item) = 0;
    virtual void deleteCertificate(const CertificateMetadata& metadata) = 0;
    virtual CertificateItem loadCertificate(const CertificateMetadata& metadata) = 0;

    virtual void addNote(const SecureNoteItem& item) = 0;
    virtual void updateNote(const SecureNoteItem& item) = 0;
    virtual void deleteNote(const SecureNoteMetadata& metadata) = 0;
    virtual SecureNoteItem loadNote(const SecureNoteMetadata& metadata) = 0;

    virtual void addSSHKey(const SSHKeyItem& item) = 0;
    virtual void updateSSHKey(const SSHKeyItem& item) = 0;
    virtual void deleteSSHKey(const SSHKeyMetadata& metadata) = 0;
    virtual SSHKeyItem loadSSHKey(const SSHKeyMetadata& metadata) = 0;

    // Adds a normalised folder path for an item kind.
    virtual void createFolder(const QString& path, VaultItemType type) = 0;
    // Deletes a folder with its items. This default, for repositories without folder deletion,
    // completes on the main thread's next turn with VaultRepositoryProvidingError
    // (folderDeletionUnsupported): "Folder deletion is not supported by this repository.".
    virtual void deleteFolder(const QString& path, VaultItemType type, Completion completion);
};

// The production form: every member forwards to the VaultRepository of the same name, and the
// loaded state is kept current from the repository's own change notices instead of being loaded
// whole for every request. A refresh reads the lists again only when the keychain's change
// counter moved (any commit of another process, including one that died before it could post
// its notice) or another process's notice came, and then only the records other writers changed,
// whose secrets it checks; it loads the vault whole, checking every record's secret and retiring
// expired items, at the first request, at the next calendar day, when an auto-destroying item's
// expiry day has passed, and when the store cannot tell which records changed or one of them has
// lost its secret. The items' equality indexes follow the writes made here and the records
// changed elsewhere record by record, and with them where each record stands in its list, so a
// record named by a request is read without a walk over the list; any other change of a kind
// (the window's, in the same process, or a list read whole) makes that kind's index be built
// afresh when the state is next brought up to date, with the lists it reads, not by the first
// change that needs it.
class DefaultVaultRepositoryProvider final : public VaultRepositoryProviding {
public:
    struct Options {
        // Other processes' notices; null: none are heard, and only the change counter tells.
        VaultExternalChangeNotifier* external = nullptr;
        // The current time, which decides when expired items are due; empty: the system clock.
        std::function<QDateTime()> clock;
    };

    explicit DefaultVaultRepositoryProvider(VaultRepository& repository);
    DefaultVaultRepositoryProvider(VaultRepository& repository, Options options);
    ~DefaultVaultRepositoryProvider() override;

    const QList<PasswordMetadata>& passwords() const override;
    const QList<APIKeyMetadata>& apiKeys() const override;
    const QList<CertificateMetadata>& certificates() const override;
    const QList<SecureNoteMetadata>& notes() const override;
    const QList<SSHKeyMetadata>& sshKeys() const override;
    bool hasLoadedVaultState() const override;
    void loadVaultState() override;
    void refreshVaultState() override;
    const BridgeItemIndex* itemIndex(VaultItemType type) override;
    void holdAnnouncements() override;
    void settleAnnouncements() override;

    void addPassword(const PasswordItem& item) override;
    void updatePassword(const PasswordItem& item) override;
    void deletePassword(const PasswordMetadata& metadata) override;
    std::optional<APIKeyItem> convertPasswordToAPIKey(const PasswordMetadata& metadata, const QDateTime& date) override;
    PasswordItem loadPassword(const PasswordMetadata& metadata) override;

    void addAPIKey(const APIKeyItem& item) override;
    void updateAPIKey(const APIKeyItem& item) override;
    void deleteAPIKey(const APIKeyMetadata& metadata) override;
    APIKeyItem loadAPIKey(const APIKeyMetadata& metadata) override;

    void addCertificate(const CertificateItem& item) override;
    void updateCertificate(const CertificateItem& item) override;
    void deleteCertificatePrivateKey(const CertificateItem& item) override;
    void deleteCertificate(const CertificateMetadata& metadata) override;
    CertificateItem loadCertificate(const CertificateMetadata& metadata) override;

    void addNote(const SecureNoteItem& item) override;
    void updateNote(const SecureNoteItem& item) override;
    void deleteNote(const SecureNoteMetadata& metadata) override;
    SecureNoteItem loadNote(const SecureNoteMetadata& metadata) override;

    void addSSHKey(const SSHKeyItem& item) override;
    void updateSSHKey(const SSHKeyItem& item) override;
    void deleteSSHKey(const SSHKeyMetadata& metadata) override;
    SSHKeyItem loadSSHKey(const SSHKeyMetadata& metadata) override;

    void createFolder(const QString& path, VaultItemType type) override;
    void deleteFolder(const QString& path, VaultItemType type, Completion completion) override;

private:
    QDateTime now() const;
    void fullLoad(const QDateTime& now);
    // Starts over when the repository replaced its lists since they were last followed.
    void follow();
    // Builds every kind's index that a change of its lists let go, while the lists are being
    // brought up to date, so the first change after a load finds its item at once.
    void indexAll();
    // Brings the lists and indexes up to what is stored, record by record where the repository
    // can tell what changed; false when only a full load can.
    bool caughtUp(bool elsewhere);
    // When the next full load is due, from the current lists.
    void scheduleFullLoad();
    // Runs a write of one record of `type` here, then applies it to the kind's index. `sortName`
    // is the name the written record sorts by in the list; null for a removal.
    void changing(VaultItemType type, const QUuid& id, const QString* sortName, const std::function<void()>& write);
    // `before`: where the record stood before the write, if it did; `sizeBefore`: the list's size.
    void applied(VaultItemType type, const QUuid& id, const QString* sortName, std::optional<qsizetype> before,
                 qsizetype sizeBefore);
    void noticed(const QString& name);

    VaultRepository& m_repository;
    Options m_options;
    std::array<std::unique_ptr<BridgeItemIndex>, 5> m_indexes;
    std::uint64_t m_followedReads = 0;
    std::optional<VaultItemType> m_writing;
    bool m_holding = false;
    // The kinds written here under the hold (one bit per kind's index slot), whose notices come
    // at its settling and are already applied; and those of the settling under way.
    std::uint8_t m_heldWrites = 0;
    std::uint8_t m_settling = 0;
    bool m_changedElsewhere = false;
    bool m_expiriesUnknown = true;
    std::optional<QDateTime> m_dayEnds;     // the start of the day after the last full load
    std::optional<QDateTime> m_firstExpiry; // the earliest moment an auto-destroying item is due
    std::unique_ptr<QObject> m_observer;    // owns the notice connections
};

} // namespace kestrow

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
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace kestrow {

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

// The production form: every member forwards to the VaultRepository of the same name.
class DefaultVaultRepositoryProvider final : public VaultRepositoryProviding {
public:
    explicit DefaultVaultRepositoryProvider(VaultRepository& repository) : m_repository(repository) {}

    const QList<PasswordMetadata>& passwords() const override;
    const QList<APIKeyMetadata>& apiKeys() const override;
    const QList<CertificateMetadata>& certificates() const override;
    const QList<SecureNoteMetadata>& notes() const override;
    const QList<SSHKeyMetadata>& sshKeys() const override;
    bool hasLoadedVaultState() const override;
    void loadVaultState() override;

    void addPassword(const PasswordItem& item) override;
    void updatePassword(const PasswordItem& item) override;
    void deletePassword(const PasswordMetadata& metadata) override;
    std::optional<APIKeyItem> convertPasswordToAPIKey(const PasswordMetadata& metadata,
                                                      const QDateTime& date) override;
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
    VaultRepository& m_repository;
};

} // namespace kestrow

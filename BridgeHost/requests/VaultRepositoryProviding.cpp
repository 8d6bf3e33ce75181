#include "BridgeHost/requests/VaultRepositoryProviding.h"

#include "AuthenticatorData/VaultRepository.h"

#include <QCoreApplication>
#include <QTimer>

namespace kestrow {

VaultRepositoryProvidingError::VaultRepositoryProvidingError(VaultRepositoryProvidingErrorCode code)
    : CodedError(code, QStringLiteral("Folder deletion is not supported by this repository."))
{
}

void VaultRepositoryProviding::deleteFolder(const QString& /*path*/, VaultItemType /*type*/, Completion completion)
{
    // Always answered on the main thread's next turn, never inside the call, like the real one.
    QTimer::singleShot(0, QCoreApplication::instance(), [completion = std::move(completion)] {
        completion(std::make_exception_ptr(
            VaultRepositoryProvidingError(VaultRepositoryProvidingErrorCode::folderDeletionUnsupported)));
    });
}

const QList<PasswordMetadata>& DefaultVaultRepositoryProvider::passwords() const { return m_repository.passwords(); }
const QList<APIKeyMetadata>& DefaultVaultRepositoryProvider::apiKeys() const { return m_repository.apiKeys(); }
const QList<CertificateMetadata>& DefaultVaultRepositoryProvider::certificates() const
{
    return m_repository.certificates();
}
const QList<SecureNoteMetadata>& DefaultVaultRepositoryProvider::notes() const { return m_repository.notes(); }
const QList<SSHKeyMetadata>& DefaultVaultRepositoryProvider::sshKeys() const { return m_repository.sshKeys(); }
bool DefaultVaultRepositoryProvider::hasLoadedVaultState() const { return m_repository.hasLoadedVaultState(); }
void DefaultVaultRepositoryProvider::loadVaultState() { m_repository.loadVaultState(); }

void DefaultVaultRepositoryProvider::addPassword(const PasswordItem& item) { m_repository.addPassword(item); }
void DefaultVaultRepositoryProvider::updatePassword(const PasswordItem& item) { m_repository.updatePassword(item); }
void DefaultVaultRepositoryProvider::deletePassword(const PasswordMetadata& metadata)
{
    m_repository.deletePassword(metadata.id);
}
std::optional<APIKeyItem> DefaultVaultRepositoryProvider::convertPasswordToAPIKey(const PasswordMetadata& metadata,
                                                                                  const QDateTime& date)
{
    return m_repository.convertPasswordToAPIKey(metadata.id, date);
}
PasswordItem DefaultVaultRepositoryProvider::loadPassword(const PasswordMetadata& metadata)
{
    return m_repository.loadPassword(metadata);
}

void DefaultVaultRepositoryProvider::addAPIKey(const APIKeyItem& item) { m_repository.addAPIKey(item); }
void DefaultVaultRepositoryProvider::updateAPIKey(const APIKeyItem& item) { m_repository.updateAPIKey(item); }
void DefaultVaultRepositoryProvider::deleteAPIKey(const APIKeyMetadata& metadata)
{
    m_repository.deleteAPIKey(metadata.id);
}
APIKeyItem DefaultVaultRepositoryProvider::loadAPIKey(const APIKeyMetadata& metadata)
{
    return m_repository.loadAPIKey(metadata);
}

void DefaultVaultRepositoryProvider::addCertificate(const CertificateItem& item) { m_repository.addCertificate(item); }
void DefaultVaultRepositoryProvider::updateCertificate(const CertificateItem& item)
{
    m_repository.updateCertificate(item);
}
void DefaultVaultRepositoryProvider::deleteCertificatePrivateKey(const CertificateItem& item)
{
    m_repository.deleteCertificatePrivateKey(item.id);
}
void DefaultVaultRepositoryProvider::deleteCertificate(const CertificateMetadata& metadata)
{
    m_repository.deleteCertificate(metadata.id);
}
CertificateItem DefaultVaultRepositoryProvider::loadCertificate(const CertificateMetadata& metadata)
{
    return m_repository.loadCertificate(metadata);
}

void DefaultVaultRepositoryProvider::addNote(const SecureNoteItem& item) { m_repository.addNote(item); }
void DefaultVaultRepositoryProvider::updateNote(const SecureNoteItem& item) { m_repository.updateNote(item); }
void DefaultVaultRepositoryProvider::deleteNote(const SecureNoteMetadata& metadata)
{
    m_repository.deleteNote(metadata.id);
}
SecureNoteItem DefaultVaultRepositoryProvider::loadNote(const SecureNoteMetadata& metadata)
{
    return m_repository.loadNote(metadata);
}

void DefaultVaultRepositoryProvider::addSSHKey(const SSHKeyItem& item) { m_repository.addSSHKey(item); }
void DefaultVaultRepositoryProvider::updateSSHKey(const SSHKeyItem& item) { m_repository.updateSSHKey(item); }
void DefaultVaultRepositoryProvider::deleteSSHKey(const SSHKeyMetadata& metadata)
{
    m_repository.deleteSSHKey(metadata.id);
}
SSHKeyItem DefaultVaultRepositoryProvider::loadSSHKey(const SSHKeyMetadata& metadata)
{
    return m_repository.loadSSHKey(metadata);
}

void DefaultVaultRepositoryProvider::createFolder(const QString& path, VaultItemType type)
{
    m_repository.createFolder(path, type);
}
void DefaultVaultRepositoryProvider::deleteFolder(const QString& path, VaultItemType type, Completion completion)
{
    m_repository.deleteFolder(path, type, std::move(completion));
}

} // namespace kestrow

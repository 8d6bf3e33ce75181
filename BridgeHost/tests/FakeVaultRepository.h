/*
 * Gives the request handler a vault whose state is plain public members. Tests fill the lists and
 * flags directly, the handler reads them through the interface, and loadVaultState() counts
 * reloads or fails on demand. Calls that would read or change a secret throw, so a test that
 * strays into them fails loudly.
 */
#pragma once

// A vault the request handler can be given in tests: five metadata lists held in memory, a count
// of reloads, and a reload that can be made to fail.

#include "BridgeHost/requests/VaultRepositoryProviding.h"

#include <exception>
#include <stdexcept>

namespace kestrow::testing {

class FakeVaultRepository final : public VaultRepositoryProviding {
public:
    QList<PasswordMetadata> passwordList;
    QList<APIKeyMetadata> apiKeyList;
    QList<CertificateMetadata> certificateList;
    QList<SecureNoteMetadata> noteList;
    QList<SSHKeyMetadata> sshKeyList;
    // Starts true, so a test that wants the handler to load the vault first has to clear it.
    bool loaded = true;
    int loadCount = 0;
    // Null means the reload succeeds. Set it with std::make_exception_ptr; it stays set, so later
    // reloads fail as well.
    std::exception_ptr loadFailure;

    // The getters return the live lists, so a change made by a test shows at the next call without
    // a reload.
    const QList<PasswordMetadata>& passwords() const override { return passwordList; }
    const QList<APIKeyMetadata>& apiKeys() const override { return apiKeyList; }
    const QList<CertificateMetadata>& certificates() const override { return certificateList; }
    const QList<SecureNoteMetadata>& notes() const override { return noteList; }
    const QList<SSHKeyMetadata>& sshKeys() const override { return sshKeyList; }
    bool hasLoadedVaultState() const override { return loaded; }
    void loadVaultState() override
    {
        // Counted before the failure is thrown, so failed attempts are included. A failed reload
        // leaves loaded as it was: false stays false, with loadCount at 1 after the first try.
        ++loadCount;
        if (loadFailure)
            std::rethrow_exception(loadFailure);
        loaded = true;
    }

    // The handler's core never writes or reads secrets through the vault.
    [[noreturn]] static void unused() { throw std::logic_error("not used by these tests"); }
    // As unused() is [[noreturn]], overrides with a result, such as loadPassword(), need no return
    // statement.
    void addPassword(const PasswordItem&) override { unused(); }
    void updatePassword(const PasswordItem&) override { unused(); }
    void deletePassword(const PasswordMetadata&) override { unused(); }
    std::optional<APIKeyItem> convertPasswordToAPIKey(const PasswordMetadata&, const QDateTime&) override { unused(); }
    PasswordItem loadPassword(const PasswordMetadata&) override { unused(); }
    void addAPIKey(const APIKeyItem&) override { unused(); }
    void updateAPIKey(const APIKeyItem&) override { unused(); }
    void deleteAPIKey(const APIKeyMetadata&) override { unused(); }
    APIKeyItem loadAPIKey(const APIKeyMetadata&) override { unused(); }
    void addCertificate(const CertificateItem&) override { unused(); }
    void updateCertificate(const CertificateItem&) override { unused(); }
    void deleteCertificatePrivateKey(const CertificateItem&) override { unused(); }
    void deleteCertificate(const CertificateMetadata&) override { unused(); }
    CertificateItem loadCertificate(const CertificateMetadata&) override { unused(); }
    void addNote(const SecureNoteItem&) override { unused(); }
    void updateNote(const SecureNoteItem&) override { unused(); }
    void deleteNote(const SecureNoteMetadata&) override { unused(); }
    SecureNoteItem loadNote(const SecureNoteMetadata&) override { unused(); }
    void addSSHKey(const SSHKeyItem&) override { unused(); }
    void updateSSHKey(const SSHKeyItem&) override { unused(); }
    void deleteSSHKey(const SSHKeyMetadata&) override { unused(); }
    SSHKeyItem loadSSHKey(const SSHKeyMetadata&) override { unused(); }
    void createFolder(const QString&, VaultItemType) override { unused(); }
};

} // namespace kestrow::testing

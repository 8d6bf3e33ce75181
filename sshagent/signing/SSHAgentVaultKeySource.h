#pragma once

#include "sshagent/protocol/SSHAgentRequestHandler.h"

#include "AuthenticatorData/VaultKeychainStoring.h"
#include "AuthenticatorData/VaultMetadataStoring.h"

#include <memory>

namespace kestrow {

// The agent's view of the vault: SSH key metadata from the metadata store, the key pair and the
// passphrase ("sshpass-") from the secret store, each read on the connection's thread.
class SSHAgentVaultKeySource final : public SSHAgentKeySource {
public:
    SSHAgentVaultKeySource(std::shared_ptr<VaultMetadataStoring> metadata,
                           std::shared_ptr<VaultKeychainStoring> secrets);

    QList<SSHKeyMetadata> loadSSHKeys() override;
    bool hasSSHKeyPair(const QUuid& id) override;
    // One question to the secret store for every key; should it fail, each key is asked alone.
    QList<bool> hasSSHKeyPairs(const QList<QUuid>& ids) override;
    std::pair<QByteArray, QByteArray> loadSSHKeyPair(const QUuid& id) override;
    std::optional<QString> loadPassphrase(const QUuid& id) override;
    void savePassphrase(const QUuid& id, const QString& passphrase) override;

private:
    std::shared_ptr<VaultMetadataStoring> m_metadata;
    std::shared_ptr<VaultKeychainStoring> m_secrets;
};

// Peer facts from /proc, read only while the peer's pid still names the process that connected
// (its start time unchanged), so a pid reused after the peer exited tells us nothing.
class SSHAgentProcessPeerFacts final : public SSHAgentPeerFacts {
public:
    explicit SSHAgentProcessPeerFacts(QString homeDirectory);

    SSHAgentRequester requester(const SSHAgentPeer& peer) override;
    QHash<QString, QString> environment(const SSHAgentPeer& peer) override;
    std::optional<QString> targetHost(const SSHAgentPeer& peer) override;
    bool hasUnmanagedKeyFile(const SSHKeyMetadata& key) override;

private:
    QString m_home;
};

} // namespace kestrow

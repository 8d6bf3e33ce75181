#pragma once

// SSH keys put into a temporary home's vault stores the way the application stores them, for the
// tests that run the SSH agent over that home.
#include "AuthenticatorData/VaultRepository.h"
#include "BridgeHost/policy/BridgeSettings.h"
#include "sshagent/tests/SSHAgentTestSupport.h"
#include "platform/Keychain.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <memory>

namespace kestrow::testing {

// Adds a new ed25519 key to `keys` and writes the whole list with the key pair. The private key
// file is removed, so that only the agent can sign with the key; its public half stays for
// ssh-keygen -Y sign to name it.
inline GeneratedKey addVaultSSHKey(const TempHome& home, const std::shared_ptr<Keychain>& keychain,
                                   QList<SSHKeyMetadata>& keys, const QString& name, SSHKeyApprovalPolicy policy,
                                   int minute)
{
    const QString directory = home.path() + QStringLiteral("/keys");
    QDir().mkpath(directory);
    const GeneratedKey key = generateKey(directory, name, {QStringLiteral("-t"), QStringLiteral("ed25519")});
    SSHKeyMetadata m;
    m.id = QUuid::createUuid();
    m.name = name;
    m.publicKey = key.publicKey;
    m.modifiedAt = QDateTime(QDate(2026, 4, 1), QTime(9, minute, 0), QTimeZone::utc());
    m.createdAt = m.modifiedAt;
    m.approvalPolicy = policy;
    keys.append(m);
    const VaultRepository::Collaborators vault =
        VaultRepository::defaultCollaborators(home.paths(), keychain, BridgeSettings::currentDefaults(home.paths()));
    vault.metadataStore->writeSSHKeys(keys);
    vault.keychain->saveSSHKeyPair(key.publicKey.toUtf8(), key.privateKey, m.id);
    QFile::remove(key.privateKeyPath);
    return key;
}

// The key's public line as `ssh-add -L` prints it: the agent names a key by its vault name.
inline QString agentListLine(const GeneratedKey& key, const QString& name)
{
    const QStringList fields = key.publicKey.split(u' ');
    return fields[0] + u' ' + fields[1] + u' ' + name;
}

} // namespace kestrow::testing

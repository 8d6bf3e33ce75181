/*
 * Connects the agent to the vault's stores and to facts about the process at the other end of a
 * connection. Key lists come from the metadata store, key pairs and passphrases from the secrets
 * store, and a failing secrets store mostly turns into false or nothing. Questions about a peer's
 * process first check that its pid still means the same process, then go to the process inspector.
 */
#include "sshagent/signing/SSHAgentVaultKeySource.h"

#include "sshagent/signing/SSHAgentKeyFiles.h"
#include "sshagent/socket/SSHAgentProcessInspector.h"

#include "platform/Crypto.h"
#include "platform/ProcessInfo.h"

namespace kestrow {

namespace {

// A pid can be reused after its process ends, so a recorded start time must equal the current one
// for that pid. A peer without a recorded start time is accepted on its pid alone.
bool stillThePeer(const SSHAgentPeer& peer)
{
    if (peer.pid < 1)
        return false;
    return !peer.startTime || ProcessInfo::startTime(peer.pid) == peer.startTime;
}

} // namespace

SSHAgentVaultKeySource::SSHAgentVaultKeySource(std::shared_ptr<VaultMetadataStoring> metadata,
                                               std::shared_ptr<VaultKeychainStoring> secrets)
    : m_metadata(std::move(metadata)), m_secrets(std::move(secrets))
{}

QList<SSHKeyMetadata> SSHAgentVaultKeySource::loadSSHKeys()
{
    return m_metadata->loadSSHKeys();
}

bool SSHAgentVaultKeySource::hasSSHKeyPair(const QUuid& id)
{
    try {
        return m_secrets->hasSSHKeyPair(id);
    } catch (const std::exception&) {
        return false;
    }
}

QList<bool> SSHAgentVaultKeySource::hasSSHKeyPairs(const QList<QUuid>& ids)
{
    try {
        return m_secrets->hasSSHKeyPairs(ids);
    } catch (const std::exception&) {
        // One key's failure is that key's false, not every key's.
        return SSHAgentKeySource::hasSSHKeyPairs(ids);
    }
}

std::pair<QByteArray, QByteArray> SSHAgentVaultKeySource::loadSSHKeyPair(const QUuid& id)
{
    // Unlike the lookups above, a failure here is not caught: an exception from the store reaches
    // the caller.
    return m_secrets->loadSSHKeyPair(id);
}

std::optional<QString> SSHAgentVaultKeySource::loadPassphrase(const QUuid& id)
{
    QByteArray bytes;
    try {
        bytes = m_secrets->loadSSHKeyPassphrase(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Ill-formed UTF-8 gives nothing, just as a store failure does. The raw bytes are wiped once
    // decoded, but the returned text still holds the passphrase.
    std::optional<QString> text = SSHAgentKeyFiles::decodeUtf8(bytes);
    crypto::secureWipe(bytes);
    return text;
}

void SSHAgentVaultKeySource::savePassphrase(const QUuid& id, const QString& passphrase)
{
    QByteArray bytes = passphrase.toUtf8();
    try {
        m_secrets->saveSSHKeyPassphrase(bytes, id);
    } catch (const std::exception&) {}
    // Outside the try block, so the copy is wiped whether or not the save succeeded; the caller is
    // not told of a failed save.
    crypto::secureWipe(bytes);
}

SSHAgentProcessPeerFacts::SSHAgentProcessPeerFacts(QString homeDirectory) : m_home(std::move(homeDirectory)) {}

SSHAgentRequester SSHAgentProcessPeerFacts::requester(const SSHAgentPeer& peer)
{
    if (!stillThePeer(peer))
        return {};
    return SSHAgentProcessInspector::requester(peer.pid);
}

QHash<QString, QString> SSHAgentProcessPeerFacts::environment(const SSHAgentPeer& peer)
{
    if (!stillThePeer(peer))
        return {};
    const std::optional<SSHAgentProcessArguments> arguments = SSHAgentProcessInspector::processArguments(peer.pid);
    // An empty result can mean a changed peer, unreadable process arguments or an environment with
    // no entries.
    return arguments ? arguments->environment : QHash<QString, QString>{};
}

std::optional<QString> SSHAgentProcessPeerFacts::targetHost(const SSHAgentPeer& peer)
{
    if (!stillThePeer(peer))
        return std::nullopt;
    const std::optional<SSHAgentProcessArguments> arguments = SSHAgentProcessInspector::processArguments(peer.pid);
    return arguments ? SSHAgentProcessInspector::targetHost(arguments->arguments) : std::nullopt;
}

bool SSHAgentProcessPeerFacts::hasUnmanagedKeyFile(const SSHKeyMetadata& key)
{
    return SSHAgentKeyFiles::hasUnmanagedKeyFile(key, m_home);
}

} // namespace kestrow

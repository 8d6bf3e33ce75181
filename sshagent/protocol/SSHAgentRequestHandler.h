#pragma once

#include "sshagent/approval/SSHAgentApprovalProviding.h"
#include "sshagent/approval/SSHAgentAutomationAuthorization.h"

#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/VaultKeychainStoring.h"

#include "bridge/BridgeAuditRecord.h"

#include "core/SSHAgentMessage.h"
#include "core/SSHAgentResponse.h"
#include "core/SSHKeyItem.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrow {

// The process at the other end of one agent connection, from SO_PEERCRED at accept.
struct SSHAgentPeer {
    std::int32_t pid = 0;
    std::uint32_t uid = 0;
    // The peer's start time at accept: facts are read only while the pid still names it.
    std::optional<std::uint64_t> startTime;

    bool operator==(const SSHAgentPeer&) const = default;
};

// The vault as the agent reads it: key metadata, both secrets, the stored passphrase.
class SSHAgentKeySource {
public:
    virtual ~SSHAgentKeySource() = default;
    // Store order. Throws when the metadata cannot be loaded.
    virtual QList<SSHKeyMetadata> loadSSHKeys() = 0;
    // Both the public and the private key are stored; a keychain error is false.
    virtual bool hasSSHKeyPair(const QUuid& id) = 0;
    // hasSSHKeyPair of each id, in order. A source may answer them together; this default asks
    // one by one.
    virtual QList<bool> hasSSHKeyPairs(const QList<QUuid>& ids)
    {
        return VaultKeychainStoring::askedOneByOne(ids, [this](const QUuid& id) { return hasSSHKeyPair(id); });
    }
    // (public, private); throws when either cannot be read.
    virtual std::pair<QByteArray, QByteArray> loadSSHKeyPair(const QUuid& id) = 0;
    // The stored passphrase as UTF-8 text; nothing on any failure.
    virtual std::optional<QString> loadPassphrase(const QUuid& id) = 0;
    // Failures are ignored: a passphrase not saved is asked for again next time.
    virtual void savePassphrase(const QUuid& id, const QString& passphrase) = 0;
};

// What the agent learns about a peer process (Linux /proc); a seam so tests can name any peer.
class SSHAgentPeerFacts {
public:
    virtual ~SSHAgentPeerFacts() = default;
    virtual SSHAgentRequester requester(const SSHAgentPeer& peer) = 0;
    virtual QHash<QString, QString> environment(const SSHAgentPeer& peer) = 0;
    virtual std::optional<QString> targetHost(const SSHAgentPeer& peer) = 0;
    // Whether a scraped key still has an unmanaged private key file in ~/.ssh.
    virtual bool hasUnmanagedKeyFile(const SSHKeyMetadata& key) = 0;
};

// Writes one audit record; throws when it cannot.
using SSHAgentAuditRecorder = std::function<void(const BridgeAuditRecord&)>;
using SSHAgentSigner = std::function<std::optional<QByteArray>(
    const QByteArray& privateKey, const std::optional<QString>& passphrase, const QByteArray& keyBlob,
    const QByteArray& data, std::uint32_t flags, const QList<QByteArray>& sessionBinds)>;

struct SSHAgentRequestHandlerDependencies {
    std::shared_ptr<SSHAgentKeySource> keys;
    std::shared_ptr<SSHAgentPeerFacts> peerFacts;
    std::shared_ptr<SSHAgentApprovalProviding> approvalProvider;
    std::shared_ptr<SSHKeyPassphraseProviding> passphraseProvider;
    SSHAgentSigner signer;
    SSHAgentAuditRecorder auditRecorder;
    SSHAgentAutomationInputs::CredentialLookup credentialLookup;
    SSHAgentAutomationInputs::GrantLookup grantLookup;
    std::function<std::optional<QString>()> machineID;
    std::function<QDateTime()> clock;
};

// The SSH agent's protocol core: one parsed request in, one reply frame out. It lists the vault's
// CLI-enabled keys, signs with them after the automation check or the user's approval, keeps the
// connection's session-bind requests for the nested agent, and refuses everything else with the
// protocol's failure reply (the reason goes only to the log). No sockets: the listener, the tests
// and the fuzzer all feed it the same way. Safe to use from several connection threads at once.
class SSHAgentRequestHandler final {
public:
    static constexpr const char* kSessionBindExtension = "session-bind@openssh.com";

    explicit SSHAgentRequestHandler(SSHAgentRequestHandlerDependencies dependencies);

    // One whole frame (length prefix included): the reply frame. A frame that does not parse is
    // answered with failure.
    QByteArray handleFrame(QByteArrayView frame, const SSHAgentPeer& peer, QList<QByteArray>& sessionBinds);
    QByteArray handleMessage(const SSHAgentMessage& message, QByteArrayView frame, const SSHAgentPeer& peer,
                             QList<QByteArray>& sessionBinds);

    // Keys offered to a client: CLI-enabled keys with both secrets and a decodable public key,
    // newest first, each with the key's name as comment; none at all while the target host is
    // one a bound key with an unmanaged file in ~/.ssh serves.
    QList<SSHAgentResponse::Key> identities(const std::optional<QString>& targetHost);
    std::optional<SSHKeyMetadata> findKeyMetadata(const QByteArray& keyBlob);
    // The wire blob of an OpenSSH public key line (its second field, base64), or nothing.
    static std::optional<QByteArray> publicKeyBlob(const QString& publicKeyLine);

private:
    QByteArray handleSign(const SSHAgentMessage::SignRequest& request, const SSHAgentPeer& peer,
                          const QList<QByteArray>& sessionBinds);
    // The signature and its audit attribution, or nothing.
    std::optional<std::pair<QByteArray, QString>> approveAndSign(const SSHKeyItem& key,
                                                                 const SSHAgentApprovalRequest& request,
                                                                 const SSHAgentAutomationDecision& automation,
                                                                 const SSHAgentMessage::SignRequest& sign,
                                                                 const QList<QByteArray>& sessionBinds);
    // False when the record could not be appended (logged here).
    bool recordAudit(const SSHKeyItem& key, const SSHAgentRequester& requester, const QString& attribution);
    QDateTime now() const;

    SSHAgentRequestHandlerDependencies m_deps;
};

} // namespace kestrow

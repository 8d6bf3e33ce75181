// The SSH agent's message handling as one client connection sees it: any bytes, split anywhere,
// give whole reply frames or a closed connection, never a crash, a read past the input or a
// signature for a key the vault does not hold.
#include "sshagent/protocol/SSHAgentConnection.h"
#include "sshagent/protocol/SSHAgentRequestHandler.h"

#include "core/SSHAgentWireReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace kestrow;

namespace {

// The one key the fuzzed vault holds; seeds sign with its blob.
const QByteArray kBlob = QByteArray("\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x04"
                                    "FUZZ",
                                    23);

class Keys final : public SSHAgentKeySource {
public:
    QList<SSHKeyMetadata> loadSSHKeys() override
    {
        SSHKeyMetadata key;
        key.id = QUuid::fromString(QStringLiteral("11111111-1111-1111-1111-111111111111"));
        key.name = QStringLiteral("fuzz");
        key.publicKey = QStringLiteral("ssh-ed25519 ") + QString::fromLatin1(kBlob.toBase64());
        key.boundHosts = {QStringLiteral("*.example.com")};
        SSHKeyMetadata unbound = key;
        unbound.id = QUuid::fromString(QStringLiteral("22222222-2222-2222-2222-222222222222"));
        unbound.boundHosts.clear();
        return {key, unbound};
    }
    bool hasSSHKeyPair(const QUuid&) override { return true; }
    std::pair<QByteArray, QByteArray> loadSSHKeyPair(const QUuid&) override
    {
        return {QByteArray(), QByteArray("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n")};
    }
    std::optional<QString> loadPassphrase(const QUuid&) override { return std::nullopt; }
    void savePassphrase(const QUuid&, const QString&) override {}
};

class Peer final : public SSHAgentPeerFacts {
public:
    SSHAgentRequester requester(const SSHAgentPeer&) override
    {
        SSHAgentRequester r;
        r.targetHost = QStringLiteral("git.example.com");
        r.sessionScope = QStringLiteral("tty:/dev/pts/1");
        return r;
    }
    QHash<QString, QString> environment(const SSHAgentPeer&) override { return {}; }
    std::optional<QString> targetHost(const SSHAgentPeer&) override { return QStringLiteral("git.example.com"); }
    bool hasUnmanagedKeyFile(const SSHKeyMetadata&) override { return false; }
};

class Approver final : public SSHAgentApprovalProviding {
public:
    SSHAgentApprovalOutcome approve(const SSHAgentApprovalRequest&) override
    {
        return SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::panel);
    }
    void clearSessions() override {}
};

class Passphrases final : public SSHKeyPassphraseProviding {
public:
    std::optional<QString> requestPassphrase(const SSHKeyPassphraseRequest&) override { return std::nullopt; }
};

SSHAgentRequestHandler& handler()
{
    static SSHAgentRequestHandler instance([] {
        SSHAgentRequestHandlerDependencies d;
        d.keys = std::make_shared<Keys>();
        d.peerFacts = std::make_shared<Peer>();
        d.approvalProvider = std::make_shared<Approver>();
        d.passphraseProvider = std::make_shared<Passphrases>();
        d.signer = [](const QByteArray&, const std::optional<QString>&, const QByteArray& blob, const QByteArray& data,
                      std::uint32_t, const QList<QByteArray>&) -> std::optional<QByteArray> {
            if (blob != kBlob)
                std::abort(); // only a key the vault holds may reach the signer
            return "sig:" + data.left(16);
        };
        return d;
    }());
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks where the input is split, so torn frames are explored too.
    const std::size_t split = 1 + data[0] % 7;
    const QByteArrayView input(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    SSHAgentConnection connection(handler(), SSHAgentPeer{});
    for (qsizetype offset = 0; offset < input.size(); offset += qsizetype(split)) {
        const SSHAgentConnection::Output output =
            connection.receive(input.sliced(offset, std::min<qsizetype>(qsizetype(split), input.size() - offset)));
        // Every reply is whole frames.
        SSHAgentWireReader reader(output.replies);
        while (!reader.atEnd()) {
            if (!reader.readString())
                std::abort();
        }
        if (output.close)
            break;
    }
    return 0;
}

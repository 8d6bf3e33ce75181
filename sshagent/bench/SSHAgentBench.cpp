// The agent's two answers beside their yardsticks, in one run:
// - the identities answer against OpenSSH's ssh-agent holding the same keys;
// - one signature (ssh-keygen -Y sign through the agent, approval excluded) against its floor, a
//   plain script that starts a fresh ssh-agent, loads the key with ssh-add - and signs the same
//   way.
#include "sshagent/socket/SSHAgentListener.h"
#include "sshagent/signing/SSHAgentNestedSigner.h"
#include "sshagent/socket/SSHAgentSocketIO.h"

#include "core/SSHAgentWireReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

using namespace kestrow;
using namespace std::chrono_literals;

namespace {

const QByteArray kIdentities("\x00\x00\x00\x01\x0b", 5);

struct Key {
    QByteArray privateKey;
    QString publicKey;
    QString publicPath;
    QString privatePath;
};

int run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        const QByteArray& input = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForStarted();
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30'000);
    return process.exitCode();
}

Key makeKey(const QString& directory, const QString& name)
{
    const QString path = directory + u'/' + name;
    run(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                                                QStringLiteral("-q"), QStringLiteral("-C"), name, QStringLiteral("-f"), path});
    QFile priv(path), pub(path + QStringLiteral(".pub"));
    priv.open(QIODevice::ReadOnly);
    pub.open(QIODevice::ReadOnly);
    return {priv.readAll(), QString::fromUtf8(pub.readAll()).trimmed(), path + QStringLiteral(".pub"), path};
}

class Keys final : public SSHAgentKeySource {
public:
    QList<Key> keys;
    QList<SSHKeyMetadata> loadSSHKeys() override
    {
        QList<SSHKeyMetadata> list;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            SSHKeyMetadata m;
            m.id = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-00000000000%1").arg(i + 1));
            m.name = QStringLiteral("key-%1").arg(i);
            m.publicKey = keys[i].publicKey;
            m.approvalPolicy = SSHKeyApprovalPolicy::autoApprove;
            list.append(m);
        }
        return list;
    }
    bool hasSSHKeyPair(const QUuid&) override { return true; }
    std::pair<QByteArray, QByteArray> loadSSHKeyPair(const QUuid& id) override
    {
        const int index = id.toString(QUuid::WithoutBraces).right(1).toInt() - 1;
        return {keys[index].publicKey.toUtf8(), keys[index].privateKey};
    }
    std::optional<QString> loadPassphrase(const QUuid&) override { return std::nullopt; }
    void savePassphrase(const QUuid&, const QString&) override {}
};

class NoPeerFacts final : public SSHAgentPeerFacts {
public:
    SSHAgentRequester requester(const SSHAgentPeer&) override { return {}; }
    QHash<QString, QString> environment(const SSHAgentPeer&) override { return {}; }
    std::optional<QString> targetHost(const SSHAgentPeer&) override { return std::nullopt; }
    bool hasUnmanagedKeyFile(const SSHKeyMetadata&) override { return false; }
};

class AutoApprover final : public SSHAgentApprovalProviding {
public:
    SSHAgentApprovalOutcome approve(const SSHAgentApprovalRequest&) override
    {
        return SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::autoApprove);
    }
    void clearSessions() override {}
};

class NoPassphrase final : public SSHKeyPassphraseProviding {
public:
    std::optional<QString> requestPassphrase(const SSHKeyPassphraseRequest&) override { return std::nullopt; }
};

struct World {
    QTemporaryDir dir;
    std::shared_ptr<Keys> keys = std::make_shared<Keys>();
    std::unique_ptr<SSHAgentListener> listener;
    QProcess openSSHAgent;
    QString openSSHSocket;

    World()
    {
        for (int i = 0; i < 3; ++i)
            keys->keys.append(makeKey(dir.path(), QStringLiteral("key-%1").arg(i)));
        QDir().mkpath(dir.path() + QStringLiteral("/pub"));
        SSHAgentNestedSignerOptions options;
        options.runtimeDirectory = dir.path() + QStringLiteral("/run");
        options.environment = QProcessEnvironment::systemEnvironment().toStringList();
        auto signer = std::make_shared<SSHAgentNestedSigner>(options);
        SSHAgentRequestHandlerDependencies d;
        d.keys = keys;
        d.peerFacts = std::make_shared<NoPeerFacts>();
        d.approvalProvider = std::make_shared<AutoApprover>();
        d.passphraseProvider = std::make_shared<NoPassphrase>();
        d.signer = [signer](const QByteArray& k, const std::optional<QString>& p, const QByteArray& b, const QByteArray& data,
                            std::uint32_t f, const QList<QByteArray>& s) { return signer->sign(k, p, b, data, f, s); };
        listener = std::make_unique<SSHAgentListener>(std::make_shared<SSHAgentRequestHandler>(std::move(d)),
                                                      SSHAgentListenerOptions{dir.path() + QStringLiteral("/agent.sock")});
        listener->bindSocket();

        openSSHSocket = dir.path() + QStringLiteral("/openssh.sock");
        openSSHAgent.start(QStringLiteral("/usr/bin/ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), openSSHSocket});
        for (int i = 0; i < 500 && !QFile::exists(openSSHSocket); ++i)
            QThread::msleep(10);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), openSSHSocket);
        for (const Key& key : keys->keys)
            run(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-q"), key.privatePath}, environment);
    }
    ~World()
    {
        listener.reset();
        openSSHAgent.terminate();
        openSSHAgent.waitForFinished();
    }
};

World& world()
{
    static World instance;
    return instance;
}

void identities(benchmark::State& state, const QString& socket)
{
    SSHAgentSocketIO::FileDescriptor fd(SSHAgentSocketIO::connectUnix(socket));
    for (auto _ : state) {
        const auto reply = SSHAgentSocketIO::exchange(fd.get(), kIdentities, 0xFFFFF, std::chrono::steady_clock::now() + 5s);
        if (!reply || reply->front() != char(12))
            state.SkipWithError("no identities answer");
        benchmark::DoNotOptimize(reply);
    }
}

void BM_IdentitiesKestrow(benchmark::State& state) { identities(state, world().listener->socketPath()); }
void BM_IdentitiesOpenSSHAgent(benchmark::State& state) { identities(state, world().openSSHSocket); }

void BM_SignKestrow(benchmark::State& state)
{
    World& w = world();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), w.listener->socketPath());
    const QString pub = w.dir.path() + QStringLiteral("/pub/key.pub");
    QFile::remove(pub);
    QFile::copy(w.keys->keys[0].publicPath, pub);
    for (auto _ : state) {
        if (run(QStringLiteral("/usr/bin/ssh-keygen"), {QStringLiteral("-Y"), QStringLiteral("sign"), QStringLiteral("-f"), pub,
                                                         QStringLiteral("-n"), QStringLiteral("git")},
                environment, "data") != 0)
            state.SkipWithError("sign failed");
    }
}

// The floor: what any nested-agent signature costs, done by the shell alone.
void BM_SignFloorScript(benchmark::State& state)
{
    World& w = world();
    const QString pub = w.dir.path() + QStringLiteral("/pub/key.pub");
    QFile::remove(pub);
    QFile::copy(w.keys->keys[0].publicPath, pub);
    const QString script = QStringLiteral(
        "d=$(mktemp -d); ssh-agent -D -a \"$d/s\" >/dev/null 2>&1 & a=$!\n"
        "while [ ! -S \"$d/s\" ]; do sleep 0.005; done\n"
        "SSH_AUTH_SOCK=\"$d/s\" ssh-add -q - < \"$1\"\n"
        "echo data | SSH_AUTH_SOCK=\"$d/s\" ssh-keygen -Y sign -f \"$2\" -n git >/dev/null\n"
        "kill $a; wait $a; rm -rf \"$d\"\n");
    for (auto _ : state) {
        if (run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), w.keys->keys[0].privatePath, pub}) != 0)
            state.SkipWithError("floor failed");
    }
}

BENCHMARK(BM_IdentitiesKestrow);
BENCHMARK(BM_IdentitiesOpenSSHAgent);
BENCHMARK(BM_SignKestrow)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SignFloorScript)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

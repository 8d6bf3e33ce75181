// The agent's two answers beside their yardsticks, in one run:
// - the identities answer against OpenSSH's ssh-agent holding the same keys;
// - one signature (ssh-keygen -Y sign through the agent, approval excluded) against its floor, a
//   plain script that starts a fresh ssh-agent, loads the key with ssh-add - and signs the same
//   way;
// - `ssh-add -L` with 100 keys, the whole command, through the agent as its role composes it (the
//   vault's key source over the on-disk SQLite keychain) against OpenSSH's ssh-agent holding the
//   same keys, taking turns, with the ratio of their medians as a counter.
#include "sshagent/socket/SSHAgentListener.h"
#include "sshagent/signing/SSHAgentNestedSigner.h"
#include "sshagent/socket/SSHAgentSocketIO.h"

#include "sshagent/signing/SSHAgentVaultKeySource.h"

#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "core/SSHAgentWireReader.h"
#include "platform/Paths.h"
#include "platform/SqliteKeychain.h"
#include "platform/bench/Sampling.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace kestrow;
using namespace std::chrono_literals;

namespace {

// The explicit length is needed because the bytes begin with zeros; without it the constructor
// would stop at the first one and give an empty array.
const QByteArray kIdentities("\x00\x00\x00\x01\x0b", 5);

// One generated key pair, kept both as contents and as file paths: the contents feed the key
// sources of our agent, the paths go to ssh-add and ssh-keygen.
struct Key {
    QByteArray privateKey;
    QString publicKey;
    QString publicPath;
    QString privatePath;
};

// Runs a program with input on its standard input and waits up to 30 seconds. Its output is not
// returned; callers use the exit code or the files the program wrote.
int run(const QString& program, const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(), const QByteArray& input = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForStarted();
    process.write(input);
    // A child that reads its input to the end would otherwise keep waiting for more until the time
    // limit.
    process.closeWriteChannel();
    process.waitForFinished(30'000);
    return process.exitCode();
}

Key makeKey(const QString& directory, const QString& name)
{
    const QString path = directory + u'/' + name;
    run(QStringLiteral("/usr/bin/ssh-keygen"),
        {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"), QString(), QStringLiteral("-q"),
         QStringLiteral("-C"), name, QStringLiteral("-f"), path});
    QFile priv(path), pub(path + QStringLiteral(".pub"));
    priv.open(QIODevice::ReadOnly);
    pub.open(QIODevice::ReadOnly);
    // Trimming removes the newline that ends the .pub file, so the public key is stored as one
    // bare line.
    return {priv.readAll(), QString::fromUtf8(pub.readAll()).trimmed(), path + QStringLiteral(".pub"), path};
}

// Serves the small key set from memory, so the three-key benchmarks do not include the cost of a
// vault. The ids encode the position in the list, which lets loadSSHKeyPair() find a key without a
// map.
class Keys final : public SSHAgentKeySource {
public:
    QList<Key> keys;
    QList<SSHKeyMetadata> loadSSHKeys() override
    {
        QList<SSHKeyMetadata> list;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            SSHKeyMetadata m;
            // The last digit is the index plus one, so key 0 gets an id ending in 1. The template
            // leaves room for a single digit, which limits this source to nine keys.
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
        // Reverses the numbering of loadSSHKeys(): an id ending in 3 gives index 2. There is no
        // range check, so only ids handed out by that method may be passed.
        const int index = id.toString(QUuid::WithoutBraces).right(1).toInt() - 1;
        return {keys[index].publicKey.toUtf8(), keys[index].privateKey};
    }
    std::optional<QString> loadPassphrase(const QUuid&) override { return std::nullopt; }
    void savePassphrase(const QUuid&, const QString&) override {}
};

// Answers with no facts at all, which keeps process inspection out of the three-key timings and
// gives the agent no automation marker to follow.
class NoPeerFacts final : public SSHAgentPeerFacts {
public:
    SSHAgentRequester requester(const SSHAgentPeer&) override { return {}; }
    QHash<QString, QString> environment(const SSHAgentPeer&) override { return {}; }
    std::optional<QString> targetHost(const SSHAgentPeer&) override { return std::nullopt; }
    bool hasUnmanagedKeyFile(const SSHKeyMetadata&) override { return false; }
};

// Consents at once, so that no waiting for a user enters a measurement.
class AutoApprover final : public SSHAgentApprovalProviding {
public:
    SSHAgentApprovalOutcome approve(const SSHAgentApprovalRequest&) override
    {
        return SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::autoApprove);
    }
    void clearSessions() override {}
};

// Replies as a cancelled prompt would, without blocking.
class NoPassphrase final : public SSHKeyPassphraseProviding {
public:
    std::optional<QString> requestPassphrase(const SSHKeyPassphraseRequest&) override { return std::nullopt; }
};

// OpenSSH's ssh-agent on a socket in `directory`, holding the keys at `privatePaths`.
struct OpenSSHAgent {
    QProcess process;
    QString socket;

    OpenSSHAgent(const QString& directory, const QStringList& privatePaths)
        : socket(directory + QStringLiteral("/openssh.sock"))
    {
        // With -D the agent stays in the foreground and remains this object's child. Otherwise it
        // would detach itself, and the destructor's terminate() would not reach it.
        process.start(QStringLiteral("/usr/bin/ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
        // ssh-add can connect only once the socket exists, so this polls for it, at most 500 times
        // 10 ms, or about 5 seconds.
        for (int i = 0; i < 500 && !QFile::exists(socket); ++i)
            QThread::msleep(10);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
        run(QStringLiteral("/usr/bin/ssh-add"), QStringList{QStringLiteral("-q")} + privatePaths, environment);
    }
    ~OpenSSHAgent()
    {
        process.terminate();
        // Waits for the exit, so the QProcess is not destroyed while its child is still running.
        process.waitForFinished();
    }
};

// The agent's listener over `d`, bound on a socket in `directory`.
std::unique_ptr<SSHAgentListener> listening(SSHAgentRequestHandlerDependencies d, const QString& directory)
{
    // The socket is named agent.sock and that of OpenSSHAgent openssh.sock, so both agents can
    // share one directory.
    auto listener =
        std::make_unique<SSHAgentListener>(std::make_shared<SSHAgentRequestHandler>(std::move(d)),
                                           SSHAgentListenerOptions{directory + QStringLiteral("/agent.sock")});
    listener->bindSocket();
    return listener;
}

// Three keys held by our agent and by OpenSSH's at once, for the identities and signing
// benchmarks.
struct World {
    // Declared first and therefore destroyed last: both agents are gone before the directory with
    // their sockets and keys is removed.
    QTemporaryDir dir;
    std::shared_ptr<Keys> keys = std::make_shared<Keys>();
    std::unique_ptr<SSHAgentListener> listener;
    std::unique_ptr<OpenSSHAgent> openSSH;

    World()
    {
        for (int i = 0; i < 3; ++i)
            keys->keys.append(makeKey(dir.path(), QStringLiteral("key-%1").arg(i)));
        QDir().mkpath(dir.path() + QStringLiteral("/pub"));
        SSHAgentNestedSignerOptions options;
        options.runtimeDirectory = dir.path() + QStringLiteral("/run");
        options.environment = QProcessEnvironment::systemEnvironment().toStringList();
        // Shared ownership matters here, because the lambda below keeps the signer alive after the
        // constructor has returned.
        auto signer = std::make_shared<SSHAgentNestedSigner>(options);
        SSHAgentRequestHandlerDependencies d;
        d.keys = keys;
        d.peerFacts = std::make_shared<NoPeerFacts>();
        d.approvalProvider = std::make_shared<AutoApprover>();
        d.passphraseProvider = std::make_shared<NoPassphrase>();
        d.signer = [signer](const QByteArray& k, const std::optional<QString>& p, const QByteArray& b,
                            const QByteArray& data, std::uint32_t f,
                            const QList<QByteArray>& s) { return signer->sign(k, p, b, data, f, s); };
        listener = listening(std::move(d), dir.path());
        QStringList privatePaths;
        for (const Key& key : keys->keys)
            privatePaths.append(key.privatePath);
        openSSH = std::make_unique<OpenSSHAgent>(dir.path(), privatePaths);
    }
};

// Built on first use and then shared. The benchmarks call it before their timing loop, so
// generating keys and starting agents is not measured, and a run that selects none of them does
// not pay for it.
World& world()
{
    static World instance;
    return instance;
}

// Times the bare request and reply. One connection is opened before the loop and reused, so
// connecting is not counted, and both agents go through the same code so that only the socket
// differs.
void identities(benchmark::State& state, const QString& socket)
{
    SSHAgentSocketIO::FileDescriptor fd(SSHAgentSocketIO::connectUnix(socket));
    for (auto _ : state) {
        // The deadline is computed anew for each exchange, so a long run does not use it up.
        const auto reply =
            SSHAgentSocketIO::exchange(fd.get(), kIdentities, 0xFFFFF, std::chrono::steady_clock::now() + 5s);
        // Checks that a reply exists before looking at its first byte. A wrong reply marks the
        // benchmark as failed, so a quick refusal is not reported as a quick answer.
        if (!reply || reply->front() != char(12))
            state.SkipWithError("no identities answer");
        benchmark::DoNotOptimize(reply);
    }
}

void BM_IdentitiesKestrow(benchmark::State& state)
{
    identities(state, world().listener->socketPath());
}
void BM_IdentitiesOpenSSHAgent(benchmark::State& state)
{
    identities(state, world().openSSH->socket);
}

// The public key file ssh-keygen -Y sign names, beside the world's keys.
QString signingKeyFile(World& w)
{
    // The copy lies in a directory of its own, away from the private key, so ssh-keygen cannot
    // pick up the private half from a neighbouring file and has to get the signature from an
    // agent.
    const QString pub = w.dir.path() + QStringLiteral("/pub/key.pub");
    // QFile::copy() does not overwrite, and several benchmarks call this on the same world, so an
    // earlier copy has to go first.
    QFile::remove(pub);
    QFile::copy(w.keys->keys[0].publicPath, pub);
    return pub;
}

// One signature through the agent; true when ssh-keygen signed.
bool signThroughAgent(World& w, const QString& pub)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // This variable is how ssh-keygen finds its agent; it replaces any agent of the user's own
    // session for this one child.
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), w.listener->socketPath());
    return run(QStringLiteral("/usr/bin/ssh-keygen"),
               {QStringLiteral("-Y"), QStringLiteral("sign"), QStringLiteral("-f"), pub, QStringLiteral("-n"),
                QStringLiteral("git")},
               environment, "data") == 0;
}

// The floor: what any nested-agent signature costs, done by the shell alone.
bool signByFloorScript(World& w, const QString& pub)
{
    // The agent runs in the background with -D, so $! is its own PID and kill and wait end exactly
    // that process. Starting it, polling for its socket every 5 ms and cleaning up are all part of
    // the measured floor.
    const QString script =
        QStringLiteral("d=$(mktemp -d); ssh-agent -D -a \"$d/s\" >/dev/null 2>&1 & a=$!\n"
                       "while [ ! -S \"$d/s\" ]; do sleep 0.005; done\n"
                       "SSH_AUTH_SOCK=\"$d/s\" ssh-add -q - < \"$1\"\n"
                       "echo data | SSH_AUTH_SOCK=\"$d/s\" ssh-keygen -Y sign -f \"$2\" -n git >/dev/null\n"
                       "kill $a; wait $a; rm -rf \"$d\"\n");
    // With sh -c the first argument after the script becomes $0, so "sh" fills that place, the
    // private key path becomes $1 and the public one $2.
    return run(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), script, QStringLiteral("sh"), w.keys->keys[0].privatePath, pub}) == 0;
}

void BM_SignKestrow(benchmark::State& state)
{
    World& w = world();
    const QString pub = signingKeyFile(w);
    for (auto _ : state) {
        if (!signThroughAgent(w, pub))
            state.SkipWithError("sign failed");
    }
}

void BM_SignFloorScript(benchmark::State& state)
{
    World& w = world();
    const QString pub = signingKeyFile(w);
    for (auto _ : state) {
        if (!signByFloorScript(w, pub))
            state.SkipWithError("floor failed");
    }
}

// The two taking turns, so a shared machine's load falls on both alike, with the ratio of their
// medians as a counter.
void BM_SignVersusFloorScript(benchmark::State& state)
{
    World& w = world();
    const QString pub = signingKeyFile(w);
    const int rounds = bench::trips(20);
    std::vector<double> agent, floor;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                // Swaps the order from round to round: round 0 runs the agent and then the floor,
                // round 1 the floor and then the agent, so neither side always goes first.
                const bool ours = (round + turn) % 2 == 0;
                const auto start = std::chrono::steady_clock::now();
                if (!(ours ? signThroughAgent(w, pub) : signByFloorScript(w, pub))) {
                    state.SkipWithError(ours ? "sign failed" : "floor failed");
                    // Leaves before the time is stored and before the counters are set, so a run
                    // reported as failed does not enter the medians.
                    return;
                }
                (ours ? agent : floor)
                    .push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
        }
    }
    state.counters["sign_p50_ms"] = bench::percentile(agent, 0.50);
    state.counters["floor_p50_ms"] = bench::percentile(floor, 0.50);
    // Above 1 the agent is slower than the script: medians of 30 ms and 20 ms would give 1.5.
    state.counters["sign_over_floor_p50"] = bench::percentile(agent, 0.50) / bench::percentile(floor, 0.50);
}

// 100 keys in the vault as the agent role reads them, and in an OpenSSH agent.
struct HundredKeys {
    static constexpr int kKeys = 100;
    // Must stay ahead of paths, which is initialised from it; being first also means it is removed
    // only after both agents have stopped.
    QTemporaryDir dir;
    Paths paths = Paths::forHome(dir.path());
    std::unique_ptr<SSHAgentListener> listener;
    std::unique_ptr<OpenSSHAgent> openSSH;

    HundredKeys()
    {
        QDir().mkpath(paths.kestrowDir());
        // The lambda is called on the spot to build the options in place. With secretService null,
        // the keychain is given no secret service to work with.
        auto keychain = std::make_shared<SqliteKeychain>(paths, [] {
            SqliteKeychain::Options options;
            options.secretService = nullptr;
            return options;
        }());
        // The policy always answers false, and the secret store and the metadata store share both
        // it and the keychain.
        const KeychainSyncPolicy policy{[] { return false; }};
        auto secrets = std::make_shared<VaultKeychainStore>(keychain, policy);
        auto metadata = std::make_shared<VaultMetadataStore>(
            std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy));
        QList<SSHKeyMetadata> records;
        QStringList privatePaths;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < kKeys; ++i) {
            const Key key = makeKey(dir.path(), QStringLiteral("vault-key-%1").arg(i));
            SSHKeyMetadata m;
            m.id = QUuid::createUuid();
            m.name = QStringLiteral("vault-key-%1").arg(i);
            m.publicKey = key.publicKey;
            // Each record is dated one second after the previous one, from now up to now plus 99
            // seconds, so no two keys tie on their times.
            m.createdAt = m.modifiedAt = now.addSecs(i);
            m.approvalPolicy = SSHKeyApprovalPolicy::autoApprove;
            records.append(m);
            // The pair is stored under the same id as its metadata record; that id is the only
            // link between the two stores.
            secrets->saveSSHKeyPair(key.publicKey.toUtf8(), key.privateKey, m.id);
            privatePaths.append(key.privatePath);
        }
        // The records are written in one call after the loop, when all the key pairs they refer to
        // have been saved.
        metadata->writeSSHKeys(records);
        SSHAgentRequestHandlerDependencies d;
        d.keys = std::make_shared<SSHAgentVaultKeySource>(metadata, secrets);
        // Unlike the three-key world, this one uses the process-based facts and not the empty
        // stub, so whatever they cost is part of the listing time.
        d.peerFacts = std::make_shared<SSHAgentProcessPeerFacts>(paths.home());
        d.approvalProvider = std::make_shared<AutoApprover>();
        d.passphraseProvider = std::make_shared<NoPassphrase>();
        // An empty signature is enough, because the benchmarks on this setup only list keys.
        d.signer = [](const QByteArray&, const std::optional<QString>&, const QByteArray&, const QByteArray&,
                      std::uint32_t, const QList<QByteArray>&) -> QByteArray { return {}; };
        listener = listening(std::move(d), dir.path());
        openSSH = std::make_unique<OpenSSHAgent>(dir.path(), privatePaths);
    }
};

// `ssh-add -L` through `socket`: how long the whole command took (ms), and how many keys it listed.
std::pair<double, qsizetype> listKeys(const QString& socket)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
    QProcess process;
    process.setProcessEnvironment(environment);
    // The clock starts before the process is launched, so starting and ending ssh-add count
    // towards the time.
    const auto start = std::chrono::steady_clock::now();
    process.start(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-L")});
    process.closeWriteChannel();
    process.waitForFinished(30'000);
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // ssh-add -L prints one line per key, so the number of newlines is the number of keys. The
    // output is read after the clock has stopped.
    return {elapsed, process.readAllStandardOutput().count('\n')};
}

void BM_ListHundredKeysVersusOpenSSHAgent(benchmark::State& state)
{
    // A setup of its own, separate from the shared hundredKeys(), built before the loop and torn
    // down when the benchmark returns.
    HundredKeys keys;
    const int rounds = bench::trips(60);
    std::vector<double> kestrow, openSSH;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool ours = (round + turn) % 2 == 0;
                const auto [elapsed, listed] = listKeys(ours ? keys.listener->socketPath() : keys.openSSH->socket);
                // A short or failed listing would look fast, so any count other than 100 ends the
                // benchmark before its time is recorded.
                if (listed != HundredKeys::kKeys) {
                    state.SkipWithError(ours ? "the agent did not list every key" : "ssh-agent did not list every key");
                    return;
                }
                (ours ? kestrow : openSSH).push_back(elapsed);
            }
        }
    }
    // Needs at least one sample, since min_element() and max_element() are dereferenced without a
    // check; the rounds above must have run.
    const auto report = [&](const std::string& name, const std::vector<double>& times) {
        state.counters[name + "_p50_ms"] = bench::percentile(times, 0.50);
        state.counters[name + "_min_ms"] = *std::min_element(times.begin(), times.end());
        state.counters[name + "_max_ms"] = *std::max_element(times.begin(), times.end());
    };
    report("kestrow", kestrow);
    report("openssh", openSSH);
    state.counters["kestrow_over_openssh_p50"] = bench::percentile(kestrow, 0.50) / bench::percentile(openSSH, 0.50);
}

// One iteration is enough, as the rounds are repeated inside the body. Real time is used because
// most of the work happens in child processes, which the benchmark thread's own CPU time does not
// include.
BENCHMARK(BM_ListHundredKeysVersusOpenSSHAgent)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The agent's own part of that answer, the socket exchange alone, beside ssh-agent's.
HundredKeys& hundredKeys()
{
    // Created when one of the two benchmarks below first asks for it and then shared, so the 100
    // keys are generated once for both.
    static HundredKeys instance;
    return instance;
}
void BM_HundredKeysIdentitiesKestrow(benchmark::State& state)
{
    identities(state, hundredKeys().listener->socketPath());
}
void BM_HundredKeysIdentitiesOpenSSHAgent(benchmark::State& state)
{
    identities(state, hundredKeys().openSSH->socket);
}
BENCHMARK(BM_HundredKeysIdentitiesKestrow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HundredKeysIdentitiesOpenSSHAgent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdentitiesKestrow);
BENCHMARK(BM_IdentitiesOpenSSHAgent);
// A fixed count keeps the run short, as each iteration starts at least one new process.
BENCHMARK(BM_SignKestrow)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SignFloorScript)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SignVersusFloorScript)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

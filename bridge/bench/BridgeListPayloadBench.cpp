// Encoding and decoding the list reply of a large vault: 10,000 summaries, 2,000 of each of the
// five item kinds, each with a folder, dates and two environment tags.
#include "bridge/BridgeCoder.h"
#include "bridge/BridgeListPayload.h"

#include <benchmark/benchmark.h>

using namespace kestrow;

namespace {

// Summaries of each kind. The "items" counter below multiplies this by five, so adding a kind to
// the payload means changing that factor too.
constexpr int kPerKind = 2'000;

// Builds the payload the three benchmarks share. Only the ids are random, and a UUID's text has a
// fixed length, so results from separate runs stay comparable.
BridgeListPayload largePayload()
{
    // A fixed UTC instant instead of the current time keeps the date values the same on each run,
    // whatever the machine's time zone.
    const QDateTime created = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);
    const VaultEnvironmentTagList tags({QStringLiteral("prod"), QStringLiteral("staging")});
    BridgeListPayload payload;
    for (int i = 0; i < kPerKind; ++i) {
        const QString name = QStringLiteral("item-%1").arg(i);
        // The remainder spreads the items over 40 folders: items 1 and 41 both land in "Work/Team
        // 1/API". Each folder gets 50 items of a kind, 250 over the five kinds.
        const QString folder = QStringLiteral("Work/Team %1/API").arg(i % 40);
        BridgePassword password;
        password.id = QUuid::createUuid();
        password.name = name;
        password.username = QStringLiteral("user%1@example.com").arg(i);
        password.website = QStringLiteral("https://service%1.example.com").arg(i);
        password.folderPath = folder;
        password.isCliEnabled = true;
        password.createdAt = password.updatedAt = created;
        password.hasSecret = true;
        password.environments = tags;
        payload.passwords.append(password);
        BridgeAPIKey key;
        key.id = QUuid::createUuid();
        key.name = name;
        key.folderPath = folder;
        key.createdAt = key.updatedAt = created;
        key.expiresAt = created.addDays(90);
        key.environments = tags;
        payload.apiKeys.append(key);
        BridgeCertificate certificate;
        certificate.id = QUuid::createUuid();
        certificate.name = name;
        certificate.issuer = QStringLiteral("CN=Example CA");
        certificate.subject = QStringLiteral("CN=host%1.example.com").arg(i);
        certificate.expirationDate = created.addYears(1);
        certificate.folderPath = folder;
        certificate.createdAt = certificate.updatedAt = created;
        certificate.environments = tags;
        payload.certificates.append(certificate);
        BridgeNote note;
        note.id = QUuid::createUuid();
        note.title = name;
        note.folderPath = folder;
        note.createdAt = note.updatedAt = created;
        note.environments = tags;
        payload.notes.append(note);
        BridgeSSHKey ssh;
        ssh.id = QUuid::createUuid();
        ssh.name = name;
        ssh.comment = QStringLiteral("deploy@host%1").arg(i);
        // 43 characters is what a 32-byte SHA-256 digest takes in unpadded base64: 256 bits at 6
        // per character, rounded up.
        ssh.fingerprint = QStringLiteral("SHA256:") + QString(43, u'a');
        ssh.publicKey = QStringLiteral("ssh-ed25519 ") + QString(68, u'A');
        ssh.folderPath = folder;
        ssh.createdAt = ssh.updatedAt = created;
        ssh.boundHosts = {QStringLiteral("github.com")};
        ssh.environments = tags;
        payload.sshKeys.append(ssh);
    }
    return payload;
}

// Times a full round trip, decoding in each pass the bytes just encoded. The payload is built
// before the loop, so its cost is not measured.
void BM_ListPayloadEncodeDecode(benchmark::State& state)
{
    const BridgeListPayload payload = largePayload();
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray encoded = BridgeCoder::encode(payload);
        const auto decoded = BridgeCoder::decode<BridgeListPayload>(encoded);
        // Nothing else uses the decoded value, so without this the compiler could drop work whose
        // result is unused.
        benchmark::DoNotOptimize(decoded);
        // Overwritten on each pass, which loses nothing, as the same payload is encoded every
        // time.
        bytes = encoded.size();
    }
    state.counters["items"] = 5 * kPerKind;
    state.counters["json_bytes"] = double(bytes);
    // The reply's size counts once per iteration though it is both written and read, so the
    // reported rate is that of the pair of steps.
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ListPayloadEncodeDecode)->Unit(benchmark::kMillisecond);

// Encoding alone. The result is a temporary, so freeing its bytes is part of the measured time.
void BM_ListPayloadEncode(benchmark::State& state)
{
    const BridgeListPayload payload = largePayload();
    for (auto _ : state)
        benchmark::DoNotOptimize(BridgeCoder::encode(payload));
}
BENCHMARK(BM_ListPayloadEncode)->Unit(benchmark::kMillisecond);

// Decoding alone. The reply is encoded once before the loop, and the payload it came from is
// already destroyed when timing starts.
void BM_ListPayloadDecode(benchmark::State& state)
{
    const QByteArray encoded = BridgeCoder::encode(largePayload());
    for (auto _ : state)
        benchmark::DoNotOptimize(BridgeCoder::decode<BridgeListPayload>(encoded));
}
BENCHMARK(BM_ListPayloadDecode)->Unit(benchmark::kMillisecond);

} // namespace

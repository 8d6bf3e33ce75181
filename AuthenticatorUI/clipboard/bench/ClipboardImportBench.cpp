// The clipboard import panel, beside its yardstick measured in the same run:
//   parsing 131,072 bytes of `.env` lines, classifying them against the vault and building the
//   panel's candidate rows  vs  the core parser alone on the same text (target: at most 2x).
#include "AuthenticatorUI/clipboard/ClipboardSecretImportViewModel.h"
#include "AuthenticatorUI/clipboard/tests/FakeSystemClipboard.h"

#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "core/SecretTextImportParser.h"
#include "platform/MemoryKeychain.h"

#include <QElapsedTimer>

#include <algorithm>
#include <ctime>

#include <benchmark/benchmark.h>

using namespace kestrow;

namespace {

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// As many "NAME_n_KEY=value" lines as fit in the parser's limit.
QString clipboardText()
{
    QString text;
    for (int n = 0;; ++n) {
        const QString line =
            QStringLiteral("SERVICE_%1_API_KEY=sk-live-%2\n").arg(n).arg(n * 7919, 24, 16, QLatin1Char('0'));
        if ((text + line).toUtf8().size() > qsizetype(SecretTextImportParser::kMaximumInputBytes))
            return text;
        text += line;
    }
}

struct BenchVault {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    KeychainSyncPolicy policy{[] { return false; }};
    std::shared_ptr<SecurityVaultMetadataKeychainStore> blobs =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    VaultChangeNotificationCenter center;
    std::unique_ptr<VaultRepository> repository;

    BenchVault()
    {
        VaultRepository::Collaborators c;
        c.keychain = std::make_shared<VaultKeychainStore>(keychain, policy);
        c.metadataStore = std::make_shared<VaultMetadataStore>(blobs);
        c.transaction = [this](const std::function<void()>& body) { blobs->transaction(body); };
        c.notificationCenter = &center;
        repository = std::make_unique<VaultRepository>(std::move(c));
    }
};

// Wall time and this thread's CPU time of one run of `body`, in milliseconds.
struct Timing {
    double wallMs;
    double cpuMs;
};

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

template <typename Body>
Timing timed(Body&& body)
{
    QElapsedTimer timer;
    const double cpuStart = threadCpuMs();
    timer.start();
    body();
    return {elapsedMs(timer), threadCpuMs() - cpuStart};
}

// The machine is shared, so each side keeps its fastest run: the one least disturbed by other
// work. The ratio is given over wall time and over this thread's CPU time, which other
// processes cannot inflate.
void BM_PanelCandidatesVersusParser(benchmark::State& state)
{
    const QString text = clipboardText();
    BenchVault vault;
    Timing parser{1e300, 1e300};
    Timing panel{1e300, 1e300};
    kestrow::testing::FakeSystemClipboard clipboard;
    for (auto _ : state) {
        qsizetype parsedCount = 0;
        const Timing p = timed([&] {
            const SecretTextImportResult parsed = SecretTextImportParser::parse(text);
            benchmark::DoNotOptimize(parsed);
            parsedCount = parsed.candidates.size();
        });
        qsizetype rowCount = 0;
        const Timing q = timed([&] {
            ClipboardSecretImportViewModel model(text, std::nullopt, {}, *vault.repository, clipboard, nullptr);
            model.loadVaultContext();
            const QVariantList rows = model.candidates();
            benchmark::DoNotOptimize(rows);
            rowCount = rows.size();
        });
        if (rowCount != parsedCount)
            state.SkipWithError("the panel did not list every candidate");
        parser = {std::min(parser.wallMs, p.wallMs), std::min(parser.cpuMs, p.cpuMs)};
        panel = {std::min(panel.wallMs, q.wallMs), std::min(panel.cpuMs, q.cpuMs)};
    }
    state.counters["candidates"] = double(SecretTextImportParser::parse(text).candidates.size());
    state.counters["parser_ms"] = parser.wallMs;
    state.counters["panel_ms"] = panel.wallMs;
    state.counters["ratio"] = panel.wallMs / parser.wallMs;
    state.counters["parser_cpu_ms"] = parser.cpuMs;
    state.counters["panel_cpu_ms"] = panel.cpuMs;
    state.counters["cpu_ratio"] = panel.cpuMs / parser.cpuMs;
}
BENCHMARK(BM_PanelCandidatesVersusParser)->Unit(benchmark::kMillisecond)->Iterations(15);

} // namespace

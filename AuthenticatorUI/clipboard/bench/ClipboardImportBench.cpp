// The clipboard import panel, beside its yardstick measured in the same run:
//   parsing 131,072 bytes of `.env` lines, classifying them against the vault and building the
//   panel's candidate rows  vs  the core parser alone on the same text (target: at most 2x).
#include "AuthenticatorUI/clipboard/ClipboardSecretImportViewModel.h"

#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/VaultRepository.h"
#include "core/SecretTextImportParser.h"
#include "platform/MemoryKeychain.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

using namespace kestrow;

namespace {

double elapsedMs(const QElapsedTimer& timer) { return double(timer.nsecsElapsed()) / 1e6; }

// As many "NAME_n_KEY=value" lines as fit in the parser's limit.
QString clipboardText()
{
    QString text;
    for (int n = 0;; ++n) {
        const QString line = QStringLiteral("SERVICE_%1_API_KEY=sk-live-%2\n").arg(n).arg(n * 7919, 24, 16, QLatin1Char('0'));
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

void BM_PanelCandidatesVersusParser(benchmark::State& state)
{
    const QString text = clipboardText();
    BenchVault vault;
    double panelMs = 0;
    double parserMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const SecretTextImportResult parsed = SecretTextImportParser::parse(text);
        benchmark::DoNotOptimize(parsed);
        parserMs = elapsedMs(timer);

        timer.restart();
        ClipboardSecretImportViewModel model(text, std::nullopt, {}, *vault.repository, nullptr);
        model.loadVaultContext();
        const QVariantList rows = model.candidates();
        benchmark::DoNotOptimize(rows);
        panelMs = elapsedMs(timer);
        if (rows.size() != parsed.candidates.size())
            state.SkipWithError("the panel did not list every candidate");
    }
    state.counters["candidates"] = double(SecretTextImportParser::parse(text).candidates.size());
    state.counters["panel_ms"] = panelMs;
    state.counters["parser_ms"] = parserMs;
    state.counters["ratio"] = parserMs > 0 ? panelMs / parserMs : 0;
}
BENCHMARK(BM_PanelCandidatesVersusParser)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

// The item detail pane, each figure beside its yardstick measured in the same run:
//   opening a pane with 10,000 items stored  vs one reload of the stored lists plus one read of
//                                             the item's secret (target: at most that one
//                                             metadata load and one keychain read, and under the
//                                             placeholder's 0.12 s delay)
//   decoding a 4 KB certificate               vs OpenSSL's d2i_X509 plus X509_NAME_oneline of
//                                             its subject and issuer (target: at most 2x)
#include "core/DecodedCertificate.h"
#include "AuthenticatorUI/vault/VaultItemDetailViewModel.h"
#include "AuthenticatorUI/vault/bench/VaultBenchVault.h"

#include "platform/bench/Sampling.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <openssl/x509.h>

#include <benchmark/benchmark.h>

using namespace kestrow;

namespace {

void BM_VaultItemDetail_OpenWith10000ItemsVsOneListReloadAndSecretRead(benchmark::State& state)
{
    bench::Vault& v = bench::vault();
    const PasswordMetadata target = v.repository->passwords()[7'000];
    std::vector<double> open;
    std::vector<double> yardstick;
    double secretReads = 0, otherCalls = 0, yardstickCalls = 0;
    int rounds = 0;
    for (auto _ : state) {
        v.keychain->clearCalls();
        QElapsedTimer timer;
        timer.start();
        v.repository->reload();
        PasswordItem item = v.repository->loadPassword(target);
        yardstick.push_back(bench::elapsedMs(timer));
        benchmark::DoNotOptimize(item);
        yardstickCalls += double(v.keychain->calls().size());

        v.keychain->clearCalls();
        VaultItemDetailViewModel detail;
        timer.restart();
        detail.setVault(v.model.get());
        detail.setItemId(target.id.toString(QUuid::WithoutBraces));
        detail.load();
        open.push_back(bench::elapsedMs(timer));
        if (!detail.hasItem())
            state.SkipWithError("the pane did not load its item");
        for (const auto& call : v.keychain->calls()) {
            if (call.query.account &&
                call.query.account->startsWith(QLatin1String(VaultKeychainStore::kPasswordPrefix)))
                ++secretReads;
            else
                ++otherCalls;
        }
        ++rounds;
    }
    const double openMs = bench::percentile(open, 0.5);
    const double yardstickMs = bench::percentile(yardstick, 0.5);
    state.counters["open_ms"] = openMs;
    state.counters["open_p99_ms"] = bench::percentile(open, 0.99);
    state.counters["reload_and_read_ms"] = yardstickMs;
    state.counters["ratio"] = yardstickMs > 0 ? openMs / yardstickMs : 0;
    state.counters["secret_reads_per_open"] = rounds ? secretReads / rounds : 0;
    // Equal to the yardstick's calls minus its one secret read: one metadata load, no more.
    state.counters["metadata_calls_per_open"] = rounds ? otherCalls / rounds : 0;
    state.counters["yardstick_metadata_calls"] = rounds ? yardstickCalls / rounds - 1 : 0;
}
BENCHMARK(BM_VaultItemDetail_OpenWith10000ItemsVsOneListReloadAndSecretRead)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::trips(20));

// A self-signed RSA certificate of about 4 KB (DER), made by openssl once per run: a 4096-bit
// key and enough alternative names to reach the size.
QByteArray fourKilobyteCertificate()
{
    static const QByteArray pem = [] {
        QTemporaryDir dir;
        QStringList names;
        for (int i = 0; i < 90; ++i)
            names.append(QStringLiteral("DNS:service-%1.internal.example.net").arg(i));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-nodes", "-newkey", "rsa:4096", "-keyout", dir.filePath("k.pem"), "-out",
                       dir.filePath("c.pem"), "-days", "365", "-subj",
                       "/C=DE/ST=Berlin/L=Berlin/O=Example Tools/OU=Platform/CN=edge.example.net", "-addext",
                       "subjectAltName=" + names.join(QLatin1Char(','))});
        openssl.waitForFinished(120'000);
        QFile file(dir.filePath("c.pem"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return pem;
}

void BM_DecodedCertificate_4KBVsOpenSSLParseAndNames(benchmark::State& state)
{
    const QByteArray pem = fourKilobyteCertificate();
    const QStringList lines = QString::fromLatin1(pem).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QByteArray der = QByteArray::fromBase64(lines.mid(1, lines.size() - 2).join(QString()).toLatin1());
    if (der.size() < 3500 || !DecodedCertificate::decode(pem)) {
        state.SkipWithError("no 4 KB certificate");
        return;
    }
    std::vector<double> ours;
    std::vector<double> openssl;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 100; ++i)
            benchmark::DoNotOptimize(DecodedCertificate::decode(pem));
        ours.push_back(bench::elapsedMs(timer) / 100);
        timer.restart();
        for (int i = 0; i < 100; ++i) {
            const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
            X509* certificate = d2i_X509(nullptr, &cursor, long(der.size()));
            char subject[512];
            char issuer[512];
            X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
            X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof issuer);
            benchmark::DoNotOptimize(subject);
            benchmark::DoNotOptimize(issuer);
            X509_free(certificate);
        }
        openssl.push_back(bench::elapsedMs(timer) / 100);
    }
    const double oursMs = bench::percentile(ours, 0.5);
    const double opensslMs = bench::percentile(openssl, 0.5);
    state.counters["der_bytes"] = double(der.size());
    state.counters["decode_us"] = oursMs * 1000;
    state.counters["openssl_parse_and_names_us"] = opensslMs * 1000;
    state.counters["ratio"] = opensslMs > 0 ? oursMs / opensslMs : 0;
}
BENCHMARK(BM_DecodedCertificate_4KBVsOpenSSLParseAndNames)->Unit(benchmark::kMillisecond)->Iterations(bench::trips(20));

} // namespace

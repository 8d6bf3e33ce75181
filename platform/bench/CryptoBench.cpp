// Yardsticks for the crypto layer: HMAC-SHA256 and AES-256-GCM sealing throughput at three
// message sizes (one value at a time, and many through one sealer), and the one-time-code MAC
// (HMAC-SHA1, 20-byte key, 8-byte counter) through hmacInto against OpenSSL's own one-shot
// HMAC() over the same inputs.
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <benchmark/benchmark.h>

using namespace kestrow::crypto;

namespace {

const QByteArray kHmacKey(32, '\x42');
const QByteArray kOtpKey = QByteArrayLiteral("12345678901234567890"); // 20 bytes, as in RFC 4226
const QByteArray kOtpCounter("\0\0\0\0\x03\x1a\xe4\x5b", 8);

void setThroughputArguments(benchmark::internal::Benchmark* bench)
{
    bench->Arg(64)->Arg(1024)->Arg(16 * 1024);
}

void BM_HmacSha256(benchmark::State& state)
{
    const QByteArray message(qsizetype(state.range(0)), 'm');
    for (auto _ : state)
        benchmark::DoNotOptimize(hmac(HashAlgorithm::sha256, kHmacKey, message));
    state.SetBytesProcessed(qint64(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmacSha256)->Apply(setThroughputArguments);

void BM_HmacIntoSha256(benchmark::State& state)
{
    const QByteArray message(qsizetype(state.range(0)), 'm');
    unsigned char out[32];
    for (auto _ : state) {
        hmacInto(HashAlgorithm::sha256, kHmacKey, message, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HmacIntoSha256)->Apply(setThroughputArguments);

void BM_AesGcmSeal(benchmark::State& state)
{
    const QByteArray key(qsizetype(kSymmetricKeyLength), '\x17');
    const QByteArray plaintext(qsizetype(state.range(0)), 'p');
    const QByteArray aad = QByteArrayLiteral("service\0account");
    for (auto _ : state)
        benchmark::DoNotOptimize(aesGcmSeal(key, plaintext, aad));
    state.SetBytesProcessed(qint64(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesGcmSeal)->Apply(setThroughputArguments);

// The same seals through one sealer, as a keychain batch makes them: the key expanded once,
// nonces drawn in blocks; beside BM_AesGcmSeal of the same sizes.
void BM_AesGcmSealerSeal(benchmark::State& state)
{
    const QByteArray key(qsizetype(kSymmetricKeyLength), '\x17');
    const QByteArray plaintext(qsizetype(state.range(0)), 'p');
    const QByteArray aad = QByteArrayLiteral("service\0account");
    AesGcmSealer sealer(key);
    for (auto _ : state)
        benchmark::DoNotOptimize(sealer.sealCombined(plaintext, aad));
    state.SetBytesProcessed(qint64(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesGcmSealerSeal)->Apply(setThroughputArguments);

// The one-time-code MAC: hmacInto against OpenSSL's one-shot HMAC() on identical inputs.
void BM_OtpMac_HmacInto(benchmark::State& state)
{
    unsigned char out[20];
    for (auto _ : state) {
        hmacInto(HashAlgorithm::sha1, kOtpKey, kOtpCounter, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_OtpMac_HmacInto);

void BM_OtpMac_OpensslOneShotHmac(benchmark::State& state)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        HMAC(EVP_sha1(), kOtpKey.constData(), int(kOtpKey.size()),
             reinterpret_cast<const unsigned char*>(kOtpCounter.constData()), std::size_t(kOtpCounter.size()), out,
             &length);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_OtpMac_OpensslOneShotHmac);

// A second's worth of work: one code MAC for each of 10,000 accounts, each with its own key.
void BM_OtpMac_TenThousandAccounts(benchmark::State& state)
{
    std::vector<QByteArray> keys;
    for (int i = 0; i < 10'000; ++i)
        keys.push_back(randomBytes(20));
    unsigned char out[20];
    for (auto _ : state) {
        for (const QByteArray& key : keys) {
            hmacInto(HashAlgorithm::sha1, key, kOtpCounter, out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(qint64(state.iterations()) * qint64(keys.size()));
}
BENCHMARK(BM_OtpMac_TenThousandAccounts)->Unit(benchmark::kMillisecond);

} // namespace

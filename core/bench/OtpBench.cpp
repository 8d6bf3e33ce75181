// The account list refreshes every code once a second: the TOTP codes of 10,000 accounts,
// measured beside a bare OpenSSL one-shot HMAC() over the same keys and counter in the same run.
// The yardstick does only the MAC; the generator also truncates and formats each code.
#include "core/Account.h"
#include "core/OTPGenerator.h"
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <benchmark/benchmark.h>

#include <vector>

using namespace kestrow;

namespace {

constexpr int kAccountCount = 10'000;
const QDateTime kRefreshTime = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Range 0: every account SHA-1 with a 20-byte key (the default nearly all services use).
// Range 1: a third each of SHA-1, SHA-256 and SHA-512, with keys of the hash's length.
std::vector<Account> makeAccounts(int mix)
{
    std::vector<Account> accounts;
    accounts.reserve(kAccountCount);
    for (int i = 0; i < kAccountCount; ++i) {
        Account account;
        account.algorithm = mix == 0 ? OTPAlgorithm::sha1 : kAllOTPAlgorithms[std::size_t(i % 3)];
        account.secret = crypto::randomBytes(crypto::digestLength(hashAlgorithm(account.algorithm)));
        account.digits = 6;
        account.period = 30;
        accounts.push_back(std::move(account));
    }
    return accounts;
}

const EVP_MD* evpDigest(OTPAlgorithm algorithm)
{
    switch (algorithm) {
    case OTPAlgorithm::sha1:
        return EVP_sha1();
    case OTPAlgorithm::sha256:
        return EVP_sha256();
    case OTPAlgorithm::sha512:
        return EVP_sha512();
    }
    return EVP_sha1();
}

void BM_RefreshTenThousandCodes(benchmark::State& state)
{
    const std::vector<Account> accounts = makeAccounts(int(state.range(0)));
    for (auto _ : state) {
        for (const Account& account : accounts) {
            QString code = OTPGenerator::generateTOTP(account.secret, kRefreshTime, account.digits, account.algorithm,
                                                      account.period);
            benchmark::DoNotOptimize(code);
        }
    }
    state.SetItemsProcessed(state.iterations() * kAccountCount);
}
BENCHMARK(BM_RefreshTenThousandCodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Yardstick_OpensslOneShotHmac(benchmark::State& state)
{
    const std::vector<Account> accounts = makeAccounts(int(state.range(0)));
    // The counter of kRefreshTime's 30-second step, big-endian: the message every code MACs.
    const std::uint64_t counter = std::uint64_t(kRefreshTime.toSecsSinceEpoch() / 30);
    unsigned char message[8];
    for (int i = 0; i < 8; ++i)
        message[i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        for (const Account& account : accounts) {
            HMAC(evpDigest(account.algorithm), account.secret.constData(), int(account.secret.size()), message,
                 sizeof message, out, &length);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kAccountCount);
}
BENCHMARK(BM_Yardstick_OpensslOneShotHmac)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

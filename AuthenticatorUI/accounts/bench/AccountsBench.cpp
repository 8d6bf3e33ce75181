// The account list's once-a-second refresh beside the bare code computation it is built on, and
// the QR reader beside zxing-cpp's own call on the same full-HD screenshot.
#include "AuthenticatorUI/accounts/AccountListViewModel.h"
#include "AuthenticatorUI/accounts/QRDecoder.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/SystemICloudIdentitySource.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "core/OTPGenerator.h"
#include "platform/MemoryKeychain.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTemporaryDir>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <benchmark/benchmark.h>

namespace kestrow::accounts {
namespace {

constexpr int kAccounts = 1000;

QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "AccountsBench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    return app;
}

QList<Account> fixtureAccounts()
{
    QList<Account> accounts;
    for (int i = 0; i < kAccounts; ++i) {
        Account account;
        account.id = QUuid::createUuid();
        account.issuer = QStringLiteral("Issuer %1").arg(i);
        account.label = QStringLiteral("user%1@example.com").arg(i);
        account.secret = QByteArray::number(i).leftJustified(20, 'k');
        account.createdAt = QDateTime::currentDateTimeUtc();
        account.lastUsed = account.createdAt;
        accounts.append(account);
    }
    return accounts;
}

void BM_TotpCodesAlone(benchmark::State& state)
{
    const QList<Account> accounts = fixtureAccounts();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (auto _ : state)
        for (const Account& account : accounts)
            benchmark::DoNotOptimize(
                OTPGenerator::generateTOTP(account.secret, now, account.digits, account.algorithm, account.period));
}
BENCHMARK(BM_TotpCodesAlone)->Unit(benchmark::kMicrosecond);

void BM_ListRefreshOfThousandAccounts(benchmark::State& state)
{
    application();
    QTemporaryDir home;
    auto keychain = std::make_shared<MemoryKeychain>();
    auto secrets = std::make_shared<AccountKeychainStore>(keychain, KeychainSyncPolicy{[] { return false; }});
    VaultChangeNotificationCenter center;
    AccountRepository repository({secrets, std::make_shared<AccountMetadataStore>(secrets), {}, nullptr, &center});
    repository.addAccounts(fixtureAccounts());
    auto defaults = std::make_shared<SettingsStore>(home.filePath(QStringLiteral("s.conf")), SettingsStore::ReadMode::cached);
    AccountListViewModel model(repository, {defaults, std::make_shared<SystemICloudIdentitySource>(), &center,
                                            std::chrono::milliseconds(0), {}});
    model.reload();
    while (model.accounts().size() < kAccounts)
        QCoreApplication::processEvents();
    qint64 second = QDateTime::currentSecsSinceEpoch();
    for (auto _ : state) {
        // Each tick is a new second, as the timer's are.
        model.refreshCodes(QDateTime::fromSecsSinceEpoch(++second));
    }
}
BENCHMARK(BM_ListRefreshOfThousandAccounts)->Unit(benchmark::kMicrosecond);

QImage screenshot()
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    const ZXing::BitMatrix matrix = writer.encode(
        std::wstring(L"otpauth://totp/ACME:jane@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME"), 0, 0);
    QImage screen(1920, 1080, QImage::Format_ARGB32);
    screen.fill(QColor(0x2b, 0x30, 0x3b));
    QPainter painter(&screen);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            painter.fillRect(1300 + x * 4, 500 + y * 4, 4, 4, matrix.get(x, y) ? Qt::black : Qt::white);
    return screen;
}

void BM_QRDecoderOnScreenshot(benchmark::State& state)
{
    const QImage image = screenshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(QRDecoder::decode(image));
}
BENCHMARK(BM_QRDecoderOnScreenshot)->Unit(benchmark::kMillisecond);

// The same image handed to zxing-cpp directly, with the same options.
void BM_ZXingReadBarcodesOnScreenshot(benchmark::State& state)
{
    const QImage image = screenshot();
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    for (auto _ : state) {
        const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::BGRX,
                                    int(image.bytesPerLine()));
        benchmark::DoNotOptimize(ZXing::ReadBarcodes(view, hints));
    }
}
BENCHMARK(BM_ZXingReadBarcodesOnScreenshot)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kestrow::accounts

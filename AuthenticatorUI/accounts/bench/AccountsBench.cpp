// The account list's once-a-second refresh beside the bare code computation it is built on (the
// model alone, and the browser with its list on screen, where only the rows in view exist to be
// updated and drawn), and the QR reader beside zxing-cpp's own call on the same full-HD screenshot.
#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"
#include "AuthenticatorUI/accounts/AccountListViewModel.h"
#include "AuthenticatorUI/accounts/QRDecoder.h"
#include "AuthenticatorUI/vault/VaultModule.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/SystemICloudIdentitySource.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "core/OTPGenerator.h"
#include "platform/MemoryKeychain.h"

#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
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
    // The list on screen is drawn without a display, by the software renderer.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    static int argc = 1;
    static char name[] = "AccountsBench";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit Qt's own clean-up runs after the windows' statics are gone, and a
    // destroyed application then reads freed state.
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return *app;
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

// The 1,000 fixture accounts in a store in memory, and a list view model over them.
struct ThousandAccounts {
    QTemporaryDir home;
    std::shared_ptr<AccountKeychainStore> secrets = std::make_shared<AccountKeychainStore>(
        std::make_shared<MemoryKeychain>(), KeychainSyncPolicy{[] { return false; }});
    VaultChangeNotificationCenter center;
    AccountRepository repository{{secrets, std::make_shared<AccountMetadataStore>(secrets), {}, nullptr, &center}};

    ThousandAccounts() { repository.addAccounts(fixtureAccounts()); }
    std::unique_ptr<AccountListViewModel> listModel()
    {
        auto defaults =
            std::make_shared<SettingsStore>(home.filePath(QStringLiteral("s.conf")), SettingsStore::ReadMode::cached);
        return std::make_unique<AccountListViewModel>(
            repository,
            AccountListViewModel::Environment{
                defaults, std::make_shared<SystemICloudIdentitySource>(), &center, std::chrono::milliseconds(0), {}});
    }
};

void BM_ListRefreshOfThousandAccounts(benchmark::State& state)
{
    application();
    ThousandAccounts fixture;
    std::unique_ptr<AccountListViewModel> list = fixture.listModel();
    AccountListViewModel& model = *list;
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

int countRows(const QQuickItem* item)
{
    int count = item->objectName().startsWith(QLatin1String("accountRow-")) ? 1 : 0;
    for (const QQuickItem* child : item->childItems())
        count += countRows(child);
    return count;
}

// One tick as the window has it: the codes of 1,000 unfiled accounts computed and published,
// the browser's lines told and the rows in view rebinding (argument 0); the same and the frame
// that follows drawn (1); that frame alone, with nothing changed (2). The counters say how many
// rows exist to be updated and drawn (those in view) out of how many accounts.
void BM_BrowserTickOfThousandAccountsOnScreen(benchmark::State& state)
{
    application();
    ThousandAccounts fixture;
    AccountBrowserViewModel browser(fixture.listModel(), false);
    QQmlEngine engine;
    prepareVaultEngine(engine);
    QQmlComponent component(&engine,
                            QUrl::fromLocalFile(QStringLiteral(KESTROW_ACCOUNTS_QML_DIR "/AccountListScreen.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(&browser))}}));
    auto* screen = qobject_cast<QQuickItem*>(object.get());
    if (!screen) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    QQuickWindow window;
    screen->setParentItem(window.contentItem());
    screen->setSize(QSizeF(1000, 900));
    window.resize(1000, 900);
    window.show();
    while (browser.list().accounts().size() < kAccounts || browser.rowsModel().rowCount() < kAccounts)
        QCoreApplication::processEvents();
    browser.list().stopTimer(); // the ticks below are the only ones
    window.grabWindow();
    const bool ticks = state.range(0) != 2;
    const bool draws = state.range(0) != 0;
    qint64 second = QDateTime::currentSecsSinceEpoch();
    for (auto _ : state) {
        if (ticks)
            browser.list().refreshCodes(QDateTime::fromSecsSinceEpoch(++second));
        if (draws)
            benchmark::DoNotOptimize(window.grabWindow());
    }
    state.counters["accounts"] = kAccounts;
    state.counters["rows_in_view"] = countRows(window.contentItem());
}
BENCHMARK(BM_BrowserTickOfThousandAccountsOnScreen)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

QImage screenshot()
{
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    const ZXing::BitMatrix matrix =
        writer.encode(std::wstring(L"otpauth://totp/ACME:jane@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME"), 0, 0);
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

#include "AuthenticatorUI/accounts/AddAccountViewModel.h"

#include "AuthenticatorUI/accounts/AccountCodes.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/tests/AccountTestSupport.h"

#include "QRTestImages.h"

#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kestrow::accounts {
namespace {

using kestrow::testing::utc;

class AddAccountViewModelTest : public kestrow::testing::AccountStoreFixture {
protected:
    QDateTime clock = utc(2026, 3, 1, 9, 41, 13);
    VaultChangeNotificationCenter center;
    AccountRepository repository{{store, metadataStore, [this] { return clock; }, &logger, &center}};

    std::unique_ptr<AddAccountViewModel> form(std::optional<QString> folder = std::nullopt)
    {
        return std::make_unique<AddAccountViewModel>(repository, folder, [this] { return clock; });
    }
    QList<Account> saved() { return repository.loadAllAccounts(); }
    QString pngOf(const QString& uri, const QString& name)
    {
        const QString path = home.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(qrfixtures::onScreen(qrfixtures::qrImage(uri)).save(path, "PNG"));
        return path;
    }
};

TEST_F(AddAccountViewModelTest, AManualKeyIsCleanedDecodedAndSavedWithTheFormsFields)
{
    auto add = form(QStringLiteral(" Team / API /"));
    QSignalSpy finished(add.get(), &AddAccountViewModel::finished);
    add->setIssuer(QStringLiteral("ACME"));
    add->setSecret(QStringLiteral("jbsw y3dp-ehpk 3pxp"));
    EXPECT_FALSE(add->canSave()) << "a label is required";
    add->setLabel(QStringLiteral("jane"));
    EXPECT_TRUE(add->canSave());
    EXPECT_FALSE(add->secretRevealed()) << "the key is masked until revealed";
    EXPECT_EQ(add->secretWarning(), QString()) << "exactly 80 bits";
    add->saveManualEntry();
    ASSERT_EQ(finished.count(), 1);
    ASSERT_EQ(saved().size(), 1);
    const Account account = saved().front();
    EXPECT_EQ(account.secret, QByteArray::fromHex("48656c6c6f21deadbeef"));
    EXPECT_EQ(account.folderPath, QStringLiteral("Team/API"));
    EXPECT_EQ(account.issuer, QStringLiteral("ACME"));
    EXPECT_EQ(account.digits, 6);
    EXPECT_EQ(account.period, 30.0);
    EXPECT_FALSE(account.isCliEnabled);

    auto shorter = form();
    shorter->setSecret(QStringLiteral("JBSWY3DPEHPK3PX"));
    EXPECT_EQ(shorter->secretWarning(), QStringLiteral("This key is shorter than 80 bits. Check that you copied all of it."));
}

TEST_F(AddAccountViewModelTest, KeysThatGiveNoSecretAreRefusedWithAMessage)
{
    const struct {
        const char* secret;
        const char* message;
    } rows[] = {
        {"JBSW1890", "Invalid Base32 secret key. Please check the format."},
        {"  - = ", "The secret key is empty. Please enter the key the service gave you."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.secret);
        auto add = form();
        add->setLabel(QStringLiteral("x"));
        add->setSecret(QString::fromLatin1(row.secret));
        add->saveManualEntry();
        EXPECT_EQ(add->error(), QLatin1String(row.message));
        EXPECT_TRUE(saved().isEmpty());
    }
}

TEST_F(AddAccountViewModelTest, AQrImageFileAddsTheAccountItDescribesAndBadCodesSayWhy)
{
    auto add = form(QStringLiteral("Ignored"));
    add->importFile(pngOf(QStringLiteral("otpauth://hotp/Corp:vpn?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Corp&"
                                         "algorithm=SHA512&digits=8&counter=7"),
                          QStringLiteral("code.png")));
    EXPECT_EQ(add->error(), QString());
    ASSERT_EQ(saved().size(), 1);
    const Account account = saved().front();
    EXPECT_EQ(account.type, OTPType::hotp);
    EXPECT_EQ(account.algorithm, OTPAlgorithm::sha512);
    EXPECT_EQ(account.digits, 8);
    EXPECT_EQ(account.counter, 7u);
    EXPECT_EQ(account.folderPath, std::nullopt) << "a scanned account takes no folder from the form";
    EXPECT_TRUE(account.isCliEnabled);

    const struct {
        const char* uri;
        const char* error;
    } refused[] = {
        {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&period=0",
         "Invalid QR Code: The 'period' parameter must be a positive number of seconds."},
        {"otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=19",
         "Invalid QR Code: The 'digits' parameter must be a whole number from 1 to 10."},
        {"otpauth://totp/x?secret=", "Invalid QR Code: The 'secret' parameter is missing."},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.uri);
        add->importFile(pngOf(QString::fromLatin1(row.uri), QStringLiteral("bad.png")));
        EXPECT_EQ(add->error(), QLatin1String(row.error));
    }
    const QString text = home.path() + QStringLiteral("/notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();
    add->importFile(text);
    EXPECT_EQ(add->error(), QStringLiteral("Failed to load image from file."));
    QImage blank(300, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    add->processImage(blank);
    EXPECT_EQ(add->error(), QStringLiteral("Error detecting QR code: No QR code found on screen."));
    EXPECT_EQ(saved().size(), 1);
}

TEST_F(AddAccountViewModelTest, ADuplicateWaitsForAddAnywayOrCancel)
{
    const QString uri = QStringLiteral("otpauth://totp/GitHub:octo?secret=JBSWY3DPEHPK3PXP&issuer=GitHub");
    auto add = form();
    add->processImage(qrfixtures::qrImage(uri));
    ASSERT_EQ(saved().size(), 1);
    auto again = form();
    QSignalSpy finished(again.get(), &AddAccountViewModel::finished);
    again->processImage(qrfixtures::qrImage(uri));
    EXPECT_TRUE(again->showsDuplicateAlert());
    again->cancelDuplicate();
    EXPECT_EQ(saved().size(), 1);
    EXPECT_EQ(finished.count(), 0);
    again->processImage(qrfixtures::qrImage(uri));
    again->addAnyway();
    EXPECT_EQ(saved().size(), 2);
    EXPECT_EQ(finished.count(), 1);
}

// What a user types, saved and read back, gives oathtool's code for the same key.
TEST_F(AddAccountViewModelTest, AManuallyAddedAccountsCodeEqualsOathtools)
{
    auto add = form();
    add->setIssuer(QStringLiteral("Example"));
    add->setLabel(QStringLiteral("me"));
    add->setSecret(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    add->saveManualEntry();
    ASSERT_EQ(saved().size(), 1);
    QProcess oathtool;
    oathtool.start(QStringLiteral("oathtool"), {QStringLiteral("--totp"), QStringLiteral("-b"), QStringLiteral("--now"),
                                                QStringLiteral("2026-03-01 09:41:13 UTC"),
                                                QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ")});
    ASSERT_TRUE(oathtool.waitForFinished(10000));
    EXPECT_EQ(currentCode(saved().front(), clock), QString::fromLatin1(oathtool.readAllStandardOutput()).trimmed());
}

} // namespace
} // namespace kestrow::accounts

/*
 * Exercises the add form's logic without any QML, from typed fields or a picture through to the
 * account in the repository. Typed entries are saved or refused within the call, while pictures
 * are decoded on a worker, so those tests wait for settled before they look at the error or the
 * saved accounts. All forms of a test share one repository, which is how duplicates come about.
 * One table checks which property notifications each change sends, and the last test compares a
 * resulting code with oathtool's.
 */
#include "AuthenticatorUI/accounts/AddAccountViewModel.h"

#include "AuthenticatorUI/accounts/AccountCodes.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/tests/AccountTestSupport.h"
#include "testing/NotifySignals.h"

#include "QRTestImages.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <functional>

namespace kestrow::accounts {
namespace {

using kestrow::testing::utc;

// Each test gets its own repository with a fixed clock and creates as many forms on it as it
// needs.
class AddAccountViewModelTest : public kestrow::testing::AccountStoreFixture {
protected:
    // Repository and forms read this member through their lambdas, so they agree on the time. The
    // oathtool test names the same instant.
    QDateTime clock = utc(2026, 3, 1, 9, 41, 13);
    VaultChangeNotificationCenter center;
    // Declared after center, because the repository is given its address and must be destroyed
    // first.
    AccountRepository repository{{store, metadataStore, [this] { return clock; }, &logger, &center}};

    // Returned by pointer so that a test can destroy a form while its image is still being
    // decoded.
    std::unique_ptr<AddAccountViewModel> form(std::optional<QString> folder = std::nullopt)
    {
        return std::make_unique<AddAccountViewModel>(repository, folder, [this] { return clock; });
    }
    QList<Account> saved() { return repository.loadAllAccounts(); }
    // Images are decoded on a worker; the form has its answer once it stops decoding.
    static bool settled(const AddAccountViewModel& add)
    {
        // The wait runs the event loop, through which the worker's answer arrives. A form that is
        // not decoding counts as settled at once, so the call must come after the image was handed
        // over.
        return QTest::qWaitFor([&add] { return !add.decoding(); }, 20'000);
    }
    QString pngOf(const QString& uri, const QString& name)
    {
        // A name used again overwrites the earlier file, which the refused codes below rely on
        // with bad.png.
        const QString path = home.path() + QLatin1Char('/') + name;
        EXPECT_TRUE(qrfixtures::onScreen(qrfixtures::qrImage(uri)).save(path, "PNG"));
        return path;
    }
};

TEST_F(AddAccountViewModelTest, AManualKeyIsCleanedDecodedAndSavedWithTheFormsFields)
{
    // Stray spaces and the trailing slash are part of the input: the path is expected back as
    // Team/API, each part trimmed and the empty last one dropped.
    auto add = form(QStringLiteral(" Team / API /"));
    QSignalSpy finished(add.get(), &AddAccountViewModel::finished);
    add->setIssuer(QStringLiteral("ACME"));
    // Without space and hyphen, and in upper case, this is JBSWY3DPEHPK3PXP: 16 characters of 5
    // bits make 80 bits, the 10 bytes expected below and just enough to avoid the warning.
    add->setSecret(QStringLiteral("jbsw y3dp-ehpk 3pxp"));
    EXPECT_FALSE(add->canSave()) << "a label is required";
    add->setLabel(QStringLiteral("jane"));
    EXPECT_TRUE(add->canSave());
    EXPECT_FALSE(add->secretRevealed()) << "the key is masked until revealed";
    EXPECT_EQ(add->secretWarning(), QString()) << "exactly 80 bits";
    add->saveManualEntry();
    // A typed entry is saved within the call, so the signal has already come and no wait is
    // needed.
    ASSERT_EQ(finished.count(), 1);
    ASSERT_EQ(saved().size(), 1);
    const Account account = saved().front();
    EXPECT_EQ(account.secret, QByteArray::fromHex("482e311b19f1873d4a09"));
    EXPECT_EQ(account.folderPath, QStringLiteral("Team/API"));
    EXPECT_EQ(account.issuer, QStringLiteral("ACME"));
    EXPECT_EQ(account.digits, 6);
    EXPECT_EQ(account.period, 30.0);
    EXPECT_FALSE(account.isCliEnabled);

    auto shorter = form();
    // One character less gives 15 times 5, or 75 bits, which is below the limit of 80.
    shorter->setSecret(QStringLiteral("JBSWY3DPEHPK3PX"));
    EXPECT_EQ(shorter->secretWarning(),
              QStringLiteral("This key is shorter than 80 bits. Check that you copied all of it."));
}

TEST_F(AddAccountViewModelTest, KeysThatGiveNoSecretAreRefusedWithAMessage)
{
    // The digits 1, 8, 9 and 0 are not in the Base32 alphabet. The second key consists of
    // separators and padding, so nothing is left after cleaning, and it gets a message of its own.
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
        // With the label filled in, the key is the one thing that can stop the save.
        add->setLabel(QStringLiteral("x"));
        add->setSecret(QString::fromLatin1(row.secret));
        add->saveManualEntry();
        EXPECT_EQ(add->error(), QLatin1String(row.message));
        EXPECT_TRUE(saved().isEmpty());
    }
}

// The manual tab offers what an account holds: type, algorithm, digits, period and the tool's
// access; a period that is no whole number of seconds is named beside its field and keeps Save off.
TEST_F(AddAccountViewModelTest, AManualAccountTakesItsTypeAlgorithmDigitsPeriodAndCliAccess)
{
    auto add = form();
    add->setLabel(QStringLiteral("vpn"));
    add->setSecret(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    EXPECT_EQ(add->algorithmTitles(), (QStringList{"SHA1", "SHA256", "SHA512"}));
    EXPECT_EQ(add->digitChoices(), (QStringList{"6", "7", "8"}));
    EXPECT_FALSE(add->cliEnabled()) << "a typed account starts without the tool's access";
    // Zero, negative, not a number, empty, one second more than the 86400 of a day, and a
    // fraction: each has to set the error and block saving.
    for (const char* bad : {"0", "-5", "abc", "", "86401", "2.5"}) {
        add->setPeriod(QString::fromLatin1(bad));
        EXPECT_FALSE(add->periodError().isEmpty()) << bad;
        EXPECT_FALSE(add->canSave()) << bad;
    }
    // The field still holds 2.5 from the loop, so the error goes away because of the type and not
    // because of a new value.
    add->setCounterBased(true);
    EXPECT_EQ(add->periodError(), QString()) << "a counter-based account has no period";
    add->setCounterBased(false);
    // Surrounding spaces are accepted and saved as 45.
    add->setPeriod(QStringLiteral(" 45 "));
    EXPECT_EQ(add->periodError(), QString());
    // The indexes point into the lists checked above: 2 is SHA512 among the algorithms and 8 among
    // the digit choices.
    add->setAlgorithmIndex(2);
    add->setDigitsIndex(2);
    // The saved account has to show SHA512, so the earlier choice must survive this call rather
    // than be reset or clamped.
    add->setAlgorithmIndex(7); // out of range: ignored
    add->setCliEnabled(true);
    add->saveManualEntry();
    ASSERT_EQ(saved().size(), 1);
    Account account = saved().front();
    EXPECT_EQ(account.type, OTPType::totp);
    EXPECT_EQ(account.algorithm, OTPAlgorithm::sha512);
    EXPECT_EQ(account.digits, 8);
    EXPECT_EQ(account.period, 45.0);
    EXPECT_TRUE(account.isCliEnabled);

    auto counter = form();
    counter->setLabel(QStringLiteral("token"));
    counter->setSecret(QStringLiteral("JBFHX9CSUMMI2IFV"));
    counter->setCounterBased(true);
    counter->setDigitsIndex(1);
    counter->saveManualEntry();
    ASSERT_EQ(saved().size(), 2);
    // The accounts are told apart by label, so the test does not depend on the order in which the
    // repository lists them.
    account = saved().back().label == QStringLiteral("token") ? saved().back() : saved().front();
    EXPECT_EQ(account.type, OTPType::hotp);
    // The form offers no start value for the counter; a new counter-based account begins at zero.
    EXPECT_EQ(account.counter, 0u);
    EXPECT_EQ(account.digits, 7);
    // The first form's SHA512 does not carry over: a new form starts from the defaults.
    EXPECT_EQ(account.algorithm, OTPAlgorithm::sha1);
}

// Decoding runs on a worker: the form is busy meanwhile, and of two images the later one is
// the one whose answer counts.
TEST_F(AddAccountViewModelTest, ImagesAreDecodedOffTheMainThreadAndTheLatestOneCounts)
{
    auto add = form();
    QImage blank(300, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    add->processImage(blank);
    // Checked before any event is processed. The answer is delivered through the event loop, so
    // the form must still be busy here, however fast the worker is.
    EXPECT_TRUE(add->decoding()) << "the answer has not come back yet";
    // Handed over while the blank image is still pending. If the blank one's answer counted, the
    // form would report that no code was found.
    add->processImage(
        qrfixtures::qrImage(QStringLiteral("otpauth://totp/Later:x?secret=JBFHX9CSUMMI2IFV&issuer=Later")));
    ASSERT_TRUE(settled(*add));
    EXPECT_EQ(add->error(), QString()) << "the blank image's answer was superseded";
    ASSERT_EQ(saved().size(), 1);
    EXPECT_EQ(saved().front().issuer, QStringLiteral("Later"));

    // A form that goes while its image is decoded takes the answer with it.
    auto gone = form();
    // Issuer and key differ from the account already saved, so a stray save would show up as a
    // second account and not as a duplicate alert.
    gone->processImage(
        qrfixtures::qrImage(QStringLiteral("otpauth://totp/Gone:x?secret=JBJSF1KNJFDB6CCI&issuer=Gone")));
    gone.reset();
    // First the worker finishes, then the events it queued are delivered. Without both steps the
    // count below could be read before a late answer had its chance to save.
    QThreadPool::globalInstance()->waitForDone(20'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(saved().size(), 1);
}

TEST_F(AddAccountViewModelTest, AQrImageFileAddsTheAccountItDescribesAndBadCodesSayWhy)
{
    // The folder is given so that the test can show it is left out for scanned accounts.
    auto add = form(QStringLiteral("Ignored"));
    // The type, algorithm, digits and counter all differ from the form's defaults, so each must
    // have been read from the code.
    add->importFile(pngOf(QStringLiteral("otpauth://hotp/Corp:vpn?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Corp&"
                                         "algorithm=SHA512&digits=8&counter=7"),
                          QStringLiteral("code.png")));
    ASSERT_TRUE(settled(*add));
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
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=0",
         "Invalid QR Code: The 'period' parameter must be a positive number of seconds."},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=19",
         "Invalid QR Code: The 'digits' parameter must be a whole number from 1 to 10."},
        {"otpauth://totp/x?secret=", "Invalid QR Code: The 'secret' parameter is missing."},
    };
    // All rows go through the same form, so an error must be replaced by the next one and must not
    // keep the form from taking another file.
    for (const auto& row : refused) {
        SCOPED_TRACE(row.uri);
        add->importFile(pngOf(QString::fromLatin1(row.uri), QStringLiteral("bad.png")));
        ASSERT_TRUE(settled(*add));
        EXPECT_EQ(add->error(), QLatin1String(row.error));
    }
    const QString text = home.path() + QStringLiteral("/notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();
    // This file fails at loading, before there is an image to search, so its message differs from
    // that of the blank image below, which loads but holds no code.
    add->importFile(text);
    ASSERT_TRUE(settled(*add));
    EXPECT_EQ(add->error(), QStringLiteral("Failed to load image from file."));
    QImage blank(300, 300, QImage::Format_RGB32);
    blank.fill(Qt::white);
    add->processImage(blank);
    ASSERT_TRUE(settled(*add));
    EXPECT_EQ(add->error(), QStringLiteral("Error detecting QR code: No QR code found on screen."));
    // Still the one account from the first import; none of the refused inputs added anything.
    EXPECT_EQ(saved().size(), 1);
}

TEST_F(AddAccountViewModelTest, ADuplicateWaitsForAddAnywayOrCancel)
{
    const QString uri = QStringLiteral("otpauth://totp/GitHub:octo?secret=JBFHX9CSUMMI2IFV&issuer=GitHub");
    // The first form saves without asking, since the repository is empty. It stands for the
    // account the second form then collides with.
    auto add = form();
    add->processImage(qrfixtures::qrImage(uri));
    ASSERT_TRUE(settled(*add));
    ASSERT_EQ(saved().size(), 1);
    auto again = form();
    QSignalSpy finished(again.get(), &AddAccountViewModel::finished);
    again->processImage(qrfixtures::qrImage(uri));
    ASSERT_TRUE(settled(*again));
    EXPECT_TRUE(again->showsDuplicateAlert());
    // Cancelling drops the pending account but does not finish the form, so it can be used again.
    again->cancelDuplicate();
    EXPECT_EQ(saved().size(), 1);
    EXPECT_EQ(finished.count(), 0);
    // The picture is handed over once more because the cancelled account is gone; the alert has to
    // be raised anew before addAnyway has something to add.
    again->processImage(qrfixtures::qrImage(uri));
    ASSERT_TRUE(settled(*again));
    again->addAnyway();
    EXPECT_EQ(saved().size(), 2);
    EXPECT_EQ(finished.count(), 1);
}

// Each change tells the properties it moved and no other: typing in one field re-evaluates that
// field's bindings, and Save's and the warnings' only when they moved.
TEST_F(AddAccountViewModelTest, EachChangeTellsOnlyThePropertiesItMoved)
{
    // The secret's 20 ASCII bytes are GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ in Base32, the key typed in
    // the duplicate row below. Issuer and label match as well, so that row raises the alert.
    repository.addAccount(testing::makeAccount("GitHub", "octo", "12345678901234567890"));
    using Form = AddAccountViewModel;
    const auto nothing = [](Form&) {};
    // Leaves the key as the one missing field, so that setting it also moves canSave.
    const auto labelled = [](Form& add) { add.setLabel(QStringLiteral("octo")); };
    const auto blank = [] {
        QImage image(300, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    };
    // No file is created under this name. Its row expects an error without a decoding notice: a
    // file that cannot be loaded does not make the form busy.
    const QString missing = home.path() + QStringLiteral("/missing.png");
    struct Case {
        const char* what;
        // Brings the form into its starting state without being observed; the notifications are
        // recorded while change runs.
        std::function<void(Form&)> before;
        std::function<void(Form&)> change;
        // Compared in order as well as content, so the rows with several names list them
        // alphabetically.
        QStringList told;
    };
    const Case cases[] = {
        {"issuer", nothing, [](Form& add) { add.setIssuer(QStringLiteral("ACME")); }, {"issuer"}},
        {"the same empty issuer", nothing, [](Form& add) { add.setIssuer(QString()); }, {}},
        {"a label without a key", nothing, labelled, {"label"}},
        {"the key that completes the form",
         labelled,
         [](Form& add) { add.setSecret(QStringLiteral("JBFHX9CSUMMI2IFV")); },
         {"canSave", "secret"}},
        {"a short key",
         labelled,
         [](Form& add) { add.setSecret(QStringLiteral("JBSWY3DPEHPK3PX")); },
         {"canSave", "secret", "secretWarning"}},
        {"folder", nothing, [](Form& add) { add.setFolderPath(QStringLiteral("Ops")); }, {"folderPath"}},
        {"reveal", nothing, [](Form& add) { add.setSecretRevealed(true); }, {"secretRevealed"}},
        {"counter-based", nothing, [](Form& add) { add.setCounterBased(true); }, {"counterBased"}},
        {"an algorithm", nothing, [](Form& add) { add.setAlgorithmIndex(1); }, {"algorithmIndex"}},
        {"an algorithm out of range", nothing, [](Form& add) { add.setAlgorithmIndex(7); }, {}},
        {"digits", nothing, [](Form& add) { add.setDigitsIndex(2); }, {"digitsIndex"}},
        {"a bad period", nothing, [](Form& add) { add.setPeriod(QStringLiteral("0")); }, {"period", "periodError"}},
        {"a bad period on a counter-based account",
         [](Form& add) { add.setCounterBased(true); },
         [](Form& add) { add.setPeriod(QStringLiteral("0")); },
         {"period"}},
        {"tool access", nothing, [](Form& add) { add.setCliEnabled(true); }, {"cliEnabled"}},
        {"the same tool access", nothing, [](Form& add) { add.setCliEnabled(false); }, {}},
        {"a key that does not decode",
         [](Form& add) {
             // A key can be present and still not decode; the error appears on saving, not while
             // typing.
             add.setLabel(QStringLiteral("x"));
             add.setSecret(QStringLiteral("!!!!"));
         },
         [](Form& add) { add.saveManualEntry(); },
         {"error"}},
        {"an image file that is not there", nothing, [&](Form& add) { add.importFile(missing); }, {"error"}},
        {"the error dismissed",
         [&](Form& add) { add.importFile(missing); },
         [](Form& add) { add.dismissError(); },
         {"error"}},
        {"no error to dismiss", nothing, [](Form& add) { add.dismissError(); }, {}},
        {"a duplicate",
         [](Form& add) {
             add.setIssuer(QStringLiteral("GitHub"));
             add.setLabel(QStringLiteral("octo"));
             add.setSecret(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
         },
         [](Form& add) { add.saveManualEntry(); },
         {"showsDuplicateAlert"}},
        {"an image being decoded", nothing, [&](Form& add) { add.processImage(blank()); }, {"decoding"}},
        {"its answer",
         [&](Form& add) { add.processImage(blank()); },
         [](Form& add) { ASSERT_TRUE(settled(add)); },
         {"decoding", "error"}},
        {"another viewfinder",
         nothing,
         [](Form& add) {
             add.setScanner(std::make_unique<ScreenScanViewModel>(ScreenScanViewModel::Environment::forThisSession()));
         },
         {"scanner"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new form for each row, so no state or pending notification carries over from the row
        // before.
        auto add = form();
        c.before(*add);
        EXPECT_EQ(kestrow::testing::notifiedProperties(add.get(), [&] { c.change(*add); }), c.told);
        // The row that stops while an image is being decoded leaves work behind. Waiting here lets
        // that form take its answer before it is destroyed and the next row starts.
        ASSERT_TRUE(settled(*add));
    }
    // The one account is the GitHub entry added at the start; the duplicate row stops at its
    // alert.
    EXPECT_EQ(saved().size(), 1) << "no row saved an account";
}

// What a user types, saved and read back, gives oathtool's code for the same key.
TEST_F(AddAccountViewModelTest, AManuallyAddedAccountsCodeEqualsOathtools)
{
    auto add = form();
    add->setIssuer(QStringLiteral("Example"));
    add->setLabel(QStringLiteral("me"));
    // Algorithm, digits and period stay at the form's SHA1, 6 and 30, which are also what oathtool
    // uses when not told otherwise.
    add->setSecret(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    add->saveManualEntry();
    ASSERT_EQ(saved().size(), 1);
    QProcess oathtool;
    // The option -b marks the key as Base32, and --now is the fixture's clock. At 09:41:13 the
    // 30-second step running from 09:41:00 to 09:41:30 is in force, so both sides compute the code
    // for the same step.
    oathtool.start(QStringLiteral("oathtool"),
                   {QStringLiteral("--totp"), QStringLiteral("-b"), QStringLiteral("--now"),
                    QStringLiteral("2026-03-01 09:41:13 UTC"), QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ")});
    // Also fails when oathtool could not be started, so a missing tool is not mistaken for a wrong
    // code.
    ASSERT_TRUE(oathtool.waitForFinished(10000));
    // The tool ends its output with a line feed, which is trimmed before the comparison.
    EXPECT_EQ(currentCode(saved().front(), clock), QString::fromLatin1(oathtool.readAllStandardOutput()).trimmed());
}

} // namespace
} // namespace kestrow::accounts

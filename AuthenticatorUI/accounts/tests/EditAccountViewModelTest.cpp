/*
 * Checks the model behind the account editing sheet: what its fields show on opening, how typed
 * text becomes a saved Account, and which property changes it announces. Apart from the
 * parsePeriod table, the tests open an editor on a freshly built stored account and drive it
 * through its setters and save(), while a callback records what a save hands over. A save that
 * passes runs the callback once and asks for the sheet to close. A save refused for a bad value
 * leaves the fields as typed and raises an error that stands until it is dismissed.
 */
#include "AuthenticatorUI/accounts/EditAccountViewModel.h"

#include "AuthenticatorData/tests/AccountTestSupport.h"
#include "testing/NotifySignals.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

namespace kestrow::accounts {
namespace {

using testing::utc;

// "Hello!" followed by de ad be ef: 80 bits, JBSWY3DPEHPK3PXP in Base32.
const QByteArray kKey = QByteArray::fromHex("48656c6c6f21deadbeef");

// The id and creation time are fixed, so a test can call this again to get the state before an
// edit. Type, algorithm, digits and counter have no setter in these tests; they are filled in so
// that a save which dropped one of them would show.
Account storedAccount()
{
    Account account = testing::makeAccount("ACME", "jane@example.com", kKey, utc(2025, 1, 1), QStringLiteral("Team"),
                                           QUuid(QStringLiteral("{6f0c1d2e-3b4a-4c5d-8e9f-0a1b2c3d4e5f}")));
    account.type = OTPType::hotp;
    account.algorithm = OTPAlgorithm::sha512;
    account.digits = 8;
    account.counter = 41;
    // A fraction that the whole-number period field cannot show: the editor opens with 30, and
    // 30.5 typed in by hand is refused.
    account.period = 30.5;
    account.isFavorite = true;
    account.isScraped = true;
    account.hosts = QStringList{QStringLiteral("acme.test")};
    return account;
}

// Keeps an editor together with the record of its saves. The callback captures this, so an Editing
// must stay at the address where it was built. The record is declared before the editor, so it
// exists before the callback can run.
struct Editing {
    std::optional<Account> saved;
    int calls = 0;
    EditAccountViewModel editor{storedAccount(), [this](const Account& account) {
                                    saved = account;
                                    ++calls;
                                }};
};

TEST(EditAccountViewModel, OpensWithTheStoredValuesInTheirCanonicalForms)
{
    Editing editing;
    const EditAccountViewModel& editor = editing.editor;
    EXPECT_EQ(editor.issuer(), QStringLiteral("ACME"));
    EXPECT_EQ(editor.label(), QStringLiteral("jane@example.com"));
    EXPECT_EQ(editor.folderPath(), QStringLiteral("Team"));
    EXPECT_EQ(editor.icon(), QString());
    EXPECT_EQ(editor.secretText(), QStringLiteral("JBFHX9CSUMMI2IFV"));
    EXPECT_EQ(editor.period(), QStringLiteral("30")) << "30.5 s shows its whole seconds";
    EXPECT_EQ(editor.hostsText(), QStringLiteral("acme.test"));
    EXPECT_FALSE(editor.secretRevealed()) << "the key starts masked";
    EXPECT_EQ(editor.title(), QStringLiteral("Edit Account"));
    EXPECT_EQ(editor.subtitle(), QStringLiteral("Update account details, OTP settings, and access policy."));
}

TEST(EditAccountViewModel, PeriodTextsParseAsSignedDecimalIntegersAboveZero)
{
    // A plus sign and leading zeros are accepted, so +30 and 030 both give 30, while blanks,
    // fractions and values below 1 give no number. 2147483647 is the largest 32-bit int, so
    // 2147483648 has to be refused rather than wrap round to a negative period. The last row holds
    // full-width digits, which Unicode counts as digits but this parser does not.
    const struct {
        const char* text;
        std::optional<int> period;
    } cases[] = {
        {"30", 30},
        {"+30", 30},
        {"030", 30},
        {"1", 1},
        {"2147483647", 2147483647},
        {"", std::nullopt},
        {" 30", std::nullopt},
        {"30 ", std::nullopt},
        {"30.5", std::nullopt},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"+", std::nullopt},
        {"-0", std::nullopt},
        {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"３０", std::nullopt},
    };
    // The texts are read as UTF-8 because the full-width digits of the last row take three bytes
    // each.
    for (const auto& c : cases)
        EXPECT_EQ(EditAccountViewModel::parsePeriod(QString::fromUtf8(c.text)), c.period) << c.text;
}

TEST(EditAccountViewModel, HostsFoldersIconsAndNamesAreSavedAsTheRulesSay)
{
    // The hosts, folder and icon of a row do not depend on each other; they share a row only to
    // save on editors.
    const struct {
        const char* hosts;
        // No list and an empty list are different results: an empty text saves nullopt, three
        // spaces save a list without hosts. Otherwise the text is cut at commas and empty pieces
        // are dropped, so "a.test,, b.test" gives two hosts. Tabs and spaces around a piece go,
        // but the newline before b stays, and so does the case of A.Test.
        std::optional<QStringList> expectedHosts;
        const char* folder;
        // The path is cut at slashes, its parts are trimmed and empty parts dropped: " Team / API/
        // " becomes Team/API, while " / / " has no part left and saves no folder.
        std::optional<QString> expectedFolder;
        const char* icon;
        // The icon text is not trimmed, so a single space is saved as it is; the empty text saves
        // no icon.
        std::optional<QString> expectedIcon;
    } cases[] = {
        {"a.test,, b.test  ", QStringList{"a.test", "b.test"}, " Team / API/ ", QStringLiteral("Team/API"), " ",
         QStringLiteral(" ")},
        {"   ", QStringList{}, " / / ", std::nullopt, "", std::nullopt},
        {"", std::nullopt, "", std::nullopt, "acme.test", QStringLiteral("acme.test")},
        {"\tA.Test ,\nb", QStringList{"A.Test", "\nb"}, "Ops", QStringLiteral("Ops"), "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Each row needs its own editor, since a sheet saves just once.
        Editing editing;
        editing.editor.setHostsText(QString::fromUtf8(c.hosts));
        editing.editor.setFolderPath(QString::fromUtf8(c.folder));
        editing.editor.setIcon(QString::fromUtf8(c.icon));
        editing.editor.setIssuer(QStringLiteral("  Spaced "));
        ASSERT_TRUE(editing.editor.save()) << c.hosts;
        // Asserted rather than expected, because the lines below dereference saved.
        ASSERT_TRUE(editing.saved);
        EXPECT_EQ(editing.saved->hosts, c.expectedHosts) << c.hosts;
        EXPECT_EQ(editing.saved->folderPath, c.expectedFolder) << c.folder;
        EXPECT_EQ(editing.saved->icon, c.expectedIcon) << c.icon;
        EXPECT_EQ(editing.saved->issuer, QStringLiteral("  Spaced ")) << "names are kept as typed";
    }
}

TEST(EditAccountViewModel, ASaveKeepsWhatTheEditorCannotChangeAndCallsOnSaveOnce)
{
    Editing editing;
    QSignalSpy closing(&editing.editor, &EditAccountViewModel::closeRequested);
    // Lower case, spaces, a hyphen and trailing padding are all accepted in a key. What remains is
    // 32 Base32 characters of 5 bits, 160 bits in all, which are the 20 ASCII digits expected
    // below.
    editing.editor.setSecretText(QStringLiteral("gezd gnbv-gy3t qojq gezd gnbv gy3t qojq=="));
    editing.editor.setPeriod(QStringLiteral("+60"));
    editing.editor.setExcludedFromWatch(true);
    editing.editor.setCliEnabled(false);
    ASSERT_TRUE(editing.editor.save());
    // The second call has to fail before it reaches the callback and the close request, which is
    // why both counts below stay at one.
    EXPECT_FALSE(editing.editor.save()) << "one save per sheet";
    EXPECT_EQ(editing.calls, 1);
    EXPECT_EQ(closing.count(), 1);
    const Account& saved = *editing.saved;
    const Account before = storedAccount();
    // The first four checks cover what was edited above; those after them cover what the save must
    // carry over from the stored account.
    EXPECT_EQ(saved.secret, QByteArray("12345678901234567890"));
    EXPECT_EQ(saved.period, 60.0);
    EXPECT_TRUE(saved.isExcludedFromWatch);
    EXPECT_FALSE(saved.isCliEnabled);
    EXPECT_EQ(saved.id, before.id);
    EXPECT_EQ(saved.type, OTPType::hotp);
    EXPECT_EQ(saved.algorithm, OTPAlgorithm::sha512);
    EXPECT_EQ(saved.digits, 8);
    EXPECT_EQ(saved.counter, 41u);
    EXPECT_EQ(saved.createdAt, before.createdAt);
    EXPECT_EQ(saved.lastUsed, before.lastUsed);
    EXPECT_TRUE(saved.isFavorite);
    EXPECT_TRUE(saved.isScraped);

    // Only a switch is moved here, so the key must come through the save unchanged although the
    // sheet shows it as Base32 text.
    Editing switchesOnly;
    switchesOnly.editor.setCliEnabled(false);
    ASSERT_TRUE(switchesOnly.editor.save());
    EXPECT_EQ(switchesOnly.saved->secret, kKey) << "the unchanged key text is the account's own key";
}

TEST(EditAccountViewModel, BadValuesAreRefusedWithTheirMessagesAndTheSheetStaysOpen)
{
    // The first row has two bad values and settles which one is reported. In the last row the key
    // field is not empty, but it holds only separators and padding, so no key is left once they
    // are dropped; that has its own message, apart from the one for malformed Base32.
    const struct {
        const char* secret;
        const char* period;
        const char* message;
    } cases[] = {
        {"JBSWY3DP!", "0", "Invalid Base32 secret key. Please check the format."}, // the key's fault is told first
        {"JBFHX9CSUMMI2IFV", "30.5", "Period must be a positive number."},
        {"JBFHX9CSUMMI2IFV", "", "Period must be a positive number."},
        {"JBFHX9CSUMMI2IFV", "-5", "Period must be a positive number."},
        {" - = ", "30", "The secret key is empty. Please enter the key the service gave you."},
    };
    for (const auto& c : cases) {
        Editing editing;
        QSignalSpy closing(&editing.editor, &EditAccountViewModel::closeRequested);
        editing.editor.setSecretText(QString::fromUtf8(c.secret));
        editing.editor.setPeriod(QString::fromUtf8(c.period));
        // A bad period is named beside its field before Save is even tried.
        const bool goodPeriod = QByteArray(c.period) == "30";
        // Only the last row has a good period. Its save still fails, on the key alone, so
        // periodError must be empty there.
        EXPECT_EQ(editing.editor.periodError(),
                  goodPeriod ? QString() : QStringLiteral("Period must be a positive number."))
            << c.period;
        EXPECT_FALSE(editing.editor.save()) << c.secret << " " << c.period;
        EXPECT_TRUE(editing.editor.showError());
        EXPECT_EQ(editing.editor.errorTitle(), QStringLiteral("Validation Error"));
        EXPECT_EQ(editing.editor.errorMessage(), QString::fromUtf8(c.message));
        EXPECT_EQ(editing.calls, 0);
        EXPECT_EQ(closing.count(), 0);
        EXPECT_EQ(editing.editor.secretText(), QString::fromUtf8(c.secret)) << "fields stay as typed";
        editing.editor.dismissError();
        EXPECT_FALSE(editing.editor.showError());
    }

    // A missing label is caught sooner than a bad value: canSave is already false, and calling
    // save() regardless does not reach the callback. The rule looks for empty text and not for
    // blanks, in keeping with names being saved untrimmed.
    Editing empty;
    empty.editor.setLabel(QString());
    EXPECT_FALSE(empty.editor.canSave());
    EXPECT_FALSE(empty.editor.save());
    EXPECT_EQ(empty.calls, 0);
    empty.editor.setLabel(QStringLiteral(" "));
    EXPECT_TRUE(empty.editor.canSave()) << "a space counts as filled";
}

// The steps build on each other, so their order matters. Locking drops the reveal for good instead
// of suspending it, and after unlocking the key has to be asked for again.
TEST(EditAccountViewModel, TheKeyIsRevealedOnlyWhileUnlockedAndLockingMasksItAgain)
{
    Editing editing;
    EditAccountViewModel& editor = editing.editor;
    editor.setSecretRevealed(true);
    EXPECT_TRUE(editor.secretRevealed());
    editor.setLocked(true);
    EXPECT_FALSE(editor.secretRevealed());
    EXPECT_FALSE(editor.canReveal());
    editor.setSecretRevealed(true);
    EXPECT_FALSE(editor.secretRevealed()) << "no reveal while locked";
    editor.setLocked(false);
    EXPECT_FALSE(editor.secretRevealed()) << "unlocking does not reveal by itself";
    editor.setSecretRevealed(true);
    EXPECT_TRUE(editor.secretRevealed());
}

// Each change tells the properties it moved and no other: typing in one field re-evaluates that
// field's bindings, and Save's only when whether it can save moved.
TEST(EditAccountViewModel, EachChangeTellsOnlyThePropertiesItMoved)
{
    // The before step sets the scene unwatched, and only change is watched. The told lists are
    // compared element by element, so a new row needs its names in alphabetical order like the
    // rest.
    struct Case {
        const char* what;
        std::function<void(EditAccountViewModel&)> before;
        std::function<void(EditAccountViewModel&)> change;
        QStringList told;
    };
    const auto nothing = [](EditAccountViewModel&) {};
    // The rows show when a second property joins in. Emptying the issuer also turns canSave off,
    // and a period of abc also brings up periodError, but going from 30 to 60 moves period alone
    // because the error stays empty.
    const Case cases[] = {
        {"issuer", nothing, [](EditAccountViewModel& e) { e.setIssuer(QStringLiteral("ACME Corp")); }, {"issuer"}},
        {"the same issuer", nothing, [](EditAccountViewModel& e) { e.setIssuer(QStringLiteral("ACME")); }, {}},
        {"issuer emptied", nothing, [](EditAccountViewModel& e) { e.setIssuer(QString()); }, {"canSave", "issuer"}},
        {"label emptied", nothing, [](EditAccountViewModel& e) { e.setLabel(QString()); }, {"canSave", "label"}},
        {"folder", nothing, [](EditAccountViewModel& e) { e.setFolderPath(QStringLiteral("Ops")); }, {"folderPath"}},
        {"icon", nothing, [](EditAccountViewModel& e) { e.setIcon(QStringLiteral("star")); }, {"icon"}},
        {"hosts", nothing, [](EditAccountViewModel& e) { e.setHostsText(QStringLiteral("b.test")); }, {"hostsText"}},
        {"key emptied", nothing, [](EditAccountViewModel& e) { e.setSecretText(QString()); }, {"canSave", "secretText"}},
        {"period not a number",
         nothing,
         [](EditAccountViewModel& e) { e.setPeriod(QStringLiteral("abc")); },
         {"period", "periodError"}},
        {"another period", nothing, [](EditAccountViewModel& e) { e.setPeriod(QStringLiteral("60")); }, {"period"}},
        {"left out of the watch",
         nothing,
         [](EditAccountViewModel& e) { e.setExcludedFromWatch(true); },
         {"excludedFromWatch"}},
        {"tool access off", nothing, [](EditAccountViewModel& e) { e.setCliEnabled(false); }, {"cliEnabled"}},
        {"reveal", nothing, [](EditAccountViewModel& e) { e.setSecretRevealed(true); }, {"secretRevealed"}},
        {"lock while revealed",
         [](EditAccountViewModel& e) { e.setSecretRevealed(true); },
         [](EditAccountViewModel& e) { e.setLocked(true); },
         {"canReveal", "locked", "secretRevealed"}},
        {"lock while masked", nothing, [](EditAccountViewModel& e) { e.setLocked(true); }, {"canReveal", "locked"}},
        {"reveal refused while locked",
         [](EditAccountViewModel& e) { e.setLocked(true); },
         [](EditAccountViewModel& e) { e.setSecretRevealed(true); },
         {}},
        {"a save refused",
         [](EditAccountViewModel& e) { e.setSecretText(QStringLiteral("!!!")); },
         [](EditAccountViewModel& e) { e.save(); },
         {"errorMessage", "showError"}},
        {"the error dismissed",
         [](EditAccountViewModel& e) {
             // The bad key and the refused save belong to the setup, so that the signals counted
             // are those of the dismissal, which clears the message along with the flag.
             e.setSecretText(QStringLiteral("!!!"));
             e.save();
         },
         [](EditAccountViewModel& e) { e.dismissError(); },
         {"errorMessage", "showError"}},
        {"no error to dismiss", nothing, [](EditAccountViewModel& e) { e.dismissError(); }, {}},
        {"a save that passes", nothing, [](EditAccountViewModel& e) { e.save(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Editing editing;
        c.before(editing.editor);
        // The change is handed over as a callable because it has to run while the helper is
        // listening; whatever before() announced has passed by then.
        EXPECT_EQ(kestrow::testing::notifiedProperties(&editing.editor, [&] { c.change(editing.editor); }), c.told);
    }
}

} // namespace
} // namespace kestrow::accounts

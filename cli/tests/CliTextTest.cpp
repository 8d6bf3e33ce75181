/*
 * Checks the parts of the tool that turn text into decisions, by calling its classes directly with
 * no host or child process. Most tests walk a table of input and expected result, with a trace
 * naming the row that failed. Bad command lines and item references must throw a CliError with
 * exit status 2, and host refusals are mapped to statuses of their own. The remaining tests cover
 * the terminal question and the session token files, which alone need a temporary home. Many
 * expected strings are exact, so a change of wording in the tool must be made here as well.
 */
#include "cli/CliBridge.h"
#include "cli/CliCommandLine.h"
#include "cli/CliError.h"
#include "cli/CliSessionTokenStore.h"
#include "cli/CliItemReference.h"
#include "cli/ShellText.h"
#include "cli/TerminalApprovalPrompt.h"

#include "testing/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestrow;

namespace {

// One item name and the shell variable that must come out of it.
struct NameCase {
    const char* label;
    QString name;
    QString variable;
};

// A run of characters that cannot stand in a variable name becomes one underscore, and underscores
// at the ends are dropped. So "db - prod" gives db_prod, and in "Café key" the é and the blank
// together give Caf_key. A leading digit gets an underscore in front, which must survive the
// trimming: 9lives gives _9lives. When nothing is left, the name is KESTROW_SECRET.
TEST(ShellTextTest, SecretVariableNamesFollowTheExampleCommands)
{
    const NameCase cases[] = {
        {"initial starter password", QStringLiteral("First API Password"), QStringLiteral("First_API_Password")},
        {"blank and hyphen in a row give one underscore", QStringLiteral("db - prod"), QStringLiteral("db_prod")},
        {"only symbols", QStringLiteral("!!! ???"), QStringLiteral("KESTROW_SECRET")},
        {"leading digit", QStringLiteral("9lives"), QStringLiteral("_9lives")},
        {"surrounding blanks and underscores trimmed", QStringLiteral("  _token_  "), QStringLiteral("token")},
        {"newline inside", QStringLiteral("a\nb"), QStringLiteral("a_b")},
        {"shell metacharacters", QStringLiteral("x;$(rm -rf ~)`y`"), QStringLiteral("x_rm_rf_y")},
        {"letters beyond ASCII become _, so bash takes the name", QStringLiteral("Café key"),
         QStringLiteral("Caf_key")},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ShellText::secretVariableName(c.name), c.variable);
    }
}

TEST(ShellTextTest, QuotingAndDisplay)
{
    // Nothing can be escaped inside single quotes, so the quote is closed, the apostrophe is put
    // in double quotes, and a new single-quoted part begins: 'it' then "'" then 's'.
    EXPECT_EQ(ShellText::quote(u"it's"), QStringLiteral("'it'\"'\"'s'"));
    // A slash needs no quoting, so a folder path stays readable in a command that is shown.
    EXPECT_EQ(ShellText::quoteIfNeeded(u"Personal/Kestrow"), QStringLiteral("Personal/Kestrow"));
    EXPECT_EQ(ShellText::quoteIfNeeded(u"First API Password"), QStringLiteral("'First API Password'"));
    // Without the quotes an empty argument would vanish from the command line and the words after
    // it would move up.
    EXPECT_EQ(ShellText::quoteIfNeeded(u""), QStringLiteral("''"));
    // The line is meant for eval, so $HOME must reach the variable as five plain characters and
    // not as a directory.
    EXPECT_EQ(ShellText::exportLine(QStringLiteral("V"), u"a'b $HOME"), QStringLiteral("export V='a'\"'\"'b $HOME'"));
    EXPECT_EQ(ShellText::displayText(QStringLiteral("a\nb\x1b[2J\tc\u200bd")),
              QStringLiteral("a\\nb\\x1b[2J\\tc\\u{200b}d"));
    // Printable text passes unchanged, including accents, Chinese and an emoji that takes two
    // UTF-16 units. Delete, the soft hyphen and U+0085 fit in two hex digits; the line and
    // paragraph separators take the braced form.
    const struct {
        const char16_t* text;
        const char16_t* shown;
    } cases[] = {
        {u"Team 3/Project 7 ~", u"Team 3/Project 7 ~"},
        {u"del\x7f", u"del\\x7f"},
        {u"Caf\u00e9 \U0001F511 \u4e2d", u"Caf\u00e9 \U0001F511 \u4e2d"},
        {u"line\u2028para\u2029", u"line\\u{2028}para\\u{2029}"},
        {u"\u00ad\u0085", u"\\xad\\x85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(ShellText::displayText(QString::fromUtf16(c.text)), QString::fromUtf16(c.shown));
        // The same text given as a view must come out the same as given as a QString.
        EXPECT_EQ(ShellText::displayText(QStringView(c.text)), QString::fromUtf16(c.shown));
    }
}

// A row either has an expected reference or a refusal, not both: when expected is empty, refusal
// must be set, as it is then compared with the message.
struct ReferenceCase {
    const char* label;
    const char* text;
    std::optional<KestrowItemReference> expected;
    const char* refusal = nullptr; // what the tool says is wrong, after "Invalid item reference <text>: "
};

TEST(CliItemReferenceTest, ReadsTheReferencesTheApplicationCopiesAndNamesWhatIsWrong)
{
    using Kind = ItemReferenceKind;
    // The reasons that several rows share; a reason used for a single kind of mistake stands in
    // its row.
    const char* const shape = "it must read kestrow://<type>/<name>/<field>";
    const char* const name = "its name is empty or not well percent-encoded UTF-8";
    // The scheme and the type are matched with case, and percent escapes are decoded strictly: a
    // cut escape, a sign in place of a digit, bad UTF-8 and NUL are all refused. In the normalised
    // row the folder decodes to " Team / Ops//"; its pieces are " Team ", " Ops" and two empty
    // ones, which leaves Team/Ops. A folder of one blank has no piece left and counts as no
    // folder.
    const ReferenceCase cases[] = {
        {"password", "kestrow://password/First%20API%20Password/password",
         KestrowItemReference{Kind::password, QStringLiteral("First API Password"), QStringLiteral("password"),
                              std::nullopt}},
        {"with folder", "kestrow://api-key/stripe/key?folder=Team%2FOps",
         KestrowItemReference{Kind::apiKey, QStringLiteral("stripe"), QStringLiteral("key"),
                              QStringLiteral("Team/Ops")}},
        // The one folder rule of the system: each piece trimmed, empty pieces dropped (the tool
        // once only trimmed the whole, and read "Team / Ops" here).
        {"folder normalised", "kestrow://api-key/stripe/key?folder=%20Team%20%2F%20Ops%2F%2F",
         KestrowItemReference{Kind::apiKey, QStringLiteral("stripe"), QStringLiteral("key"),
                              QStringLiteral("Team/Ops")}},
        {"otp code", "kestrow://otp/GitHub/code",
         KestrowItemReference{Kind::otp, QStringLiteral("GitHub"), QStringLiteral("code"), std::nullopt}},
        {"metacharacters stay text", "kestrow://note/a%3B%24%28id%29%60x%60/content",
         KestrowItemReference{Kind::note, QStringLiteral("a;$(id)`x`"), QStringLiteral("content"), std::nullopt}},
        {"blank folder dropped", "kestrow://cert/c/certificate?folder=%20",
         KestrowItemReference{Kind::certificate, QStringLiteral("c"), QStringLiteral("certificate"), std::nullopt}},
        {"no scheme", "Kestrow://password/x/password", std::nullopt, "it does not start with kestrow://"},
        {"other parameter", "kestrow://password/x/password?env=prod", std::nullopt,
         "the only parameter it may carry is folder="},
        {"two parameters", "kestrow://password/x/password?folder=a&env=prod", std::nullopt,
         "the only parameter it may carry is folder="},
        {"folder escape broken", "kestrow://password/x/password?folder=a%2", std::nullopt,
         "its folder is not well percent-encoded UTF-8"},
        {"missing field", "kestrow://password/x", std::nullopt, shape},
        {"extra segment", "kestrow://password/a/b/password", std::nullopt, shape},
        {"unknown type", "kestrow://passwords/x/password?folder=a", std::nullopt, "unknown type 'passwords'"},
        {"type in upper case", "kestrow://Password/x/password", std::nullopt, "unknown type 'Password'"},
        {"broken escape", "kestrow://password/a%2/password", std::nullopt, name},
        {"sign in escape", "kestrow://password/a%+1/password", std::nullopt, name},
        {"invalid UTF-8", "kestrow://password/%ff/password", std::nullopt, name},
        {"NUL", "kestrow://password/a%00b/password", std::nullopt, name},
        {"empty name", "kestrow://password//password", std::nullopt, name},
        {"field not a word", "kestrow://password/x/pass;word", std::nullopt, "its field must be a word of letters"},
    };
    for (const ReferenceCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.expected) {
            // An unexpected refusal throws out of the test body, which GoogleTest reports as a
            // failure under this row's label.
            EXPECT_EQ(CliItemReference::parse(QString::fromUtf8(c.text)), *c.expected);
            continue;
        }
        try {
            CliItemReference::parse(QString::fromUtf8(c.text));
            ADD_FAILURE() << "accepted";
        } catch (const CliError& error) {
            EXPECT_EQ(error.exitStatus(), 2);
            // Both values go into one arg call, which fills the places in a single pass. Some of
            // these references contain "%2" themselves, as in a%2/password, and a second chained
            // arg would put the reason there.
            EXPECT_EQ(error.message(), QStringLiteral("Invalid item reference %1: %2")
                                           .arg(QString::fromUtf8(c.text), QString::fromUtf8(c.refusal)));
        }
    }
}

// An empty literal becomes an empty argument and is kept, which the rows with --folder "" rely on.
QStringList words(std::initializer_list<const char*> list)
{
    QStringList result;
    for (const char* word : list)
        result.append(QString::fromUtf8(word));
    return result;
}

// Guards the commands users are told to copy: a change to the parser that refuses one of these
// lines breaks what the application displays. Only acceptance is checked here; the parsed fields
// have their own test.
TEST(CliCommandLineTest, AcceptsEveryCommandLineTheApplicationShows)
{
    // The first-run guide's rows, their fallbacks, and the command generator's forms.
    const std::initializer_list<const char*> shown[] = {
        {"get", "password", "First API Password", "--folder", "Personal/Kestrow"},
        {"load", "password", "First API Password", "--folder", "Personal/Kestrow"},
        {"exec", "password", "First API Password", "--folder", "Personal/Kestrow", "--shell",
         "echo $First_API_Password"},
        {"list", "passwords"},
        {"load", "password", "--folder", "Personal/Kestrow"},
        {"exec", "password", "--folder", "Personal/Kestrow", "--shell", "echo $KESTROW_SECRET"},
        {"list", "api-keys", "--folder", "Team/Ops", "--all-machines", "--format", "table"},
        {"list", "certs", "--folder", "", "--format", "table"},
        {"get", "otp", "GitHub", "--copy"},
        {"get", "cert", "tls", "--folder", "Team/Ops"},
        {"load", "note", "n", "--folder", "A", "--all-machines"},
        {"exec", "api-key", "stripe", "--folder", "A", "--all-machines", "--", "<command>"},
        {"exec", "note", "--folder", "A", "--", "<command>"},
        {"exec", "--", "env"},
        {"load", "--silent"},
        {"audit", "verify"},
        {"unlock"},
        {"lock"},
        {"status"},
        {"setup", "--status"},
        {"setup", "--repair"},
        {"init", "zsh"},
        {"init", "bash"},
        {"completion", "zsh"},
        {"completion", "bash"},
        {"--version"},
        {"--help"},
    };
    for (const auto& line : shown) {
        const QStringList arguments = words(line);
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        try {
            // The result is dropped, as a line counts as accepted when nothing is thrown.
            CliCommandLine::parse(arguments);
        } catch (const CliError& error) {
            // An empty --folder is the one the generator can produce for an item scope: it is
            // accepted as a command line and refused as a folder.
            if (arguments.contains(QStringLiteral("")))
                EXPECT_EQ(error.message(), QStringLiteral("--folder needs a folder path"));
            else
                ADD_FAILURE() << error.what();
        }
    }
}

TEST(CliCommandLineTest, FieldsOfParsedLines)
{
    // The folder is given in its joined form, --folder=value, while the table above uses two
    // words; both must be understood.
    const auto exec = CliCommandLine::parse(
        words({"exec", "password", "First API Password", "--folder=Personal/Kestrow", "--shell", "echo $X"}));
    EXPECT_EQ(exec.verb, CliVerb::exec);
    EXPECT_EQ(exec.kind, ItemReferenceKind::password);
    EXPECT_EQ(exec.name, QStringLiteral("First API Password"));
    EXPECT_EQ(exec.folder, QStringLiteral("Personal/Kestrow"));
    EXPECT_EQ(exec.shellCommand, QStringLiteral("echo $X"));
    EXPECT_EQ(exec.requestedCommand, QStringLiteral("exec"));
    // The full command is rebuilt from the arguments with quotes only where the shell needs them.
    // The joined --folder option therefore stays bare, and the two arguments with blanks are
    // quoted.
    EXPECT_EQ(exec.fullCommand,
              QStringLiteral("kestrow exec password 'First API Password' --folder=Personal/Kestrow --shell 'echo $X'"));

    // Everything after -- belongs to the command to run. Its --folder x must reach make untouched
    // and must not set the tool's own folder.
    const auto run = CliCommandLine::parse(words({"exec", "--", "make", "--folder", "x"}));
    EXPECT_FALSE(run.kind);
    EXPECT_EQ(run.commandArguments, words({"make", "--folder", "x"}));
    EXPECT_FALSE(run.folder);

    const auto list = CliCommandLine::parse(words({"list", "--format", "json"}));
    EXPECT_TRUE(list.json);
    // A verb with a subcommand reports both words, unlike exec above, which leaves out its type
    // and name.
    EXPECT_EQ(CliCommandLine::parse(words({"audit", "verify"})).requestedCommand, QStringLiteral("audit verify"));
}

TEST(CliCommandLineTest, RefusesWhatItCannotServe)
{
    // Many rows differ by one word from a line accepted above. --copy goes with otp but not with
    // password, load password needs a name or a folder, and exec takes either --shell or a command
    // after --, but not both and not neither. exec with a folder also needs a type. The first row
    // is the tool run with no arguments at all.
    const std::initializer_list<const char*> bad[] = {
        {},
        {"frob"},
        {"get"},
        {"get", "password"},
        {"get", "passwd", "x"},
        {"get", "password", "x", "y"},
        {"get", "password", "x", "--copy"},
        {"get", "otp", "x", "--folder", "A"},
        {"get", "password", "  "},
        {"get", "password", "x", "--folder"},
        {"get", "password", "x", "--bogus"},
        {"get", "password", "x", "--json=1"},
        {"load", "otp", "x"},
        {"load", "ssh", "x"},
        {"load", "password"},
        {"exec", "password", "x"},
        {"exec", "password", "x", "--shell", "a", "--", "b"},
        {"exec", "--"},
        {"exec", "--folder", "A", "--", "x"},
        {"list", "passwords", "extra"},
        {"list", "--format", "yaml"},
        {"audit"},
        {"audit", "check"},
        {"unlock", "now"},
        {"setup"},
        {"setup", "--status", "--repair"},
        {"init"},
        {"init", "fish"},
        {"completion", "bash", "zsh"},
        {"get", "password", "x", "--", "y"},
    };
    for (const auto& line : bad) {
        const QStringList arguments = words(line);
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        try {
            CliCommandLine::parse(arguments);
            ADD_FAILURE() << "accepted";
        } catch (const CliError& error) {
            EXPECT_EQ(error.exitStatus(), 2);
            // A refusal stays on one line.
            EXPECT_FALSE(error.message().contains(QLatin1Char('\n')));
        }
    }
}

// What each refusal of the host becomes: a store the host could not read is a failure of the
// bridge (exit 7), never an item that is not there (exit 6).
TEST(CliBridgeErrorTest, EachHostRefusalHasItsExitStatus)
{
    // The code alone does not settle the status. notFound gives 6 for "No matching note found" but
    // 7 when the message starts with "Failed to retrieve", so the host's wording is part of the
    // contract and must not change on one side only.
    const struct {
        BridgeErrorCode code;
        const char* message;
        int exitStatus;
    } rows[] = {
        {BridgeErrorCode::notFound, "No matching note found", 6},
        {BridgeErrorCode::multipleMatches, "More than one item matches; name it by its folder or its id", 8},
        {BridgeErrorCode::notFound,
         "Failed to retrieve note: The vault's master key could not be read: unlock your login keyring and try again.",
         7},
        {BridgeErrorCode::notFound, "Failed to retrieve password: The vault's keychain does not hold this item.", 7},
        {BridgeErrorCode::appUnavailable, "Failed to list items: x", 7},
        {BridgeErrorCode::invalidRequest, "Invalid request", 7},
        {BridgeErrorCode::notAuthorized, "Access denied", 5},
        {BridgeErrorCode::requiresApproval, "Approval required", 5},
        {BridgeErrorCode::policyDenied, "CLI access is disabled", 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        const CliError error = CliBridge::errorFor(row.code, QString::fromLatin1(row.message));
        EXPECT_EQ(error.exitStatus(), row.exitStatus);
        // The host's message reaches the user unchanged, whatever the status.
        EXPECT_EQ(error.message(), QString::fromLatin1(row.message));
    }
}

TEST(TerminalApprovalPromptTest, AnswersAndQuestionText)
{
    // Case and surrounding blanks are ignored, but the whole answer must be y or yes. Anything
    // else declines, including a bare Enter, a half-typed "ye" and the bytes an arrow key sends.
    for (const char* yes : {"y", "Y", "yes", " YES "})
        EXPECT_TRUE(TerminalApprovalPrompt::approves(yes)) << yes;
    for (const char* no : {"", "n", "no", "yes please", "ye", "\x1b[A"})
        EXPECT_FALSE(TerminalApprovalPrompt::approves(no)) << no;
    // The item name comes out escaped, so a line feed in it cannot add a line that looks like part
    // of the question. The absent last argument adds no line of its own.
    EXPECT_EQ(TerminalApprovalPrompt::questionText(QStringLiteral("Confirm Direct CLI approval."),
                                                   QStringLiteral("getPassword"), QStringLiteral("git\nhub\x1b[2J"),
                                                   std::nullopt),
              QStringLiteral("kestrow: Confirm Direct CLI approval.\n  request: getPassword\n  item:    "
                             "git\\nhub\\x1b[2J\nApprove? [y/N] "));
    // No terminal: declined at once, and exactly once.
    TerminalApprovalPrompt prompt(QStringLiteral("/nonexistent/tty"));
    // Both start at values that would fail the checks, so a callback that is not run cannot pass.
    // They are read right after the call, so the answer must arrive before requestApproval
    // returns.
    int answers = 0;
    bool answer = true;
    prompt.requestApproval(QStringLiteral("p"), QStringLiteral("unlock"), std::nullopt, std::nullopt,
                           [&](bool approved) {
                               ++answers;
                               answer = approved;
                           });
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(answer);
}

// Adds nothing to the base; the name groups the tests and the base supplies the runtime directory.
class CliSessionTokenStoreTest : public kestrow::testing::TempHomeTest {};

TEST_F(CliSessionTokenStoreTest, KeepsTokensPrivatelyPerScope)
{
    CliSessionTokenStore store(paths().runtimeDir());
    // 32 bytes in Base64, the form that save accepts; the last part of this test shows another
    // form being dropped.
    const QString token = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    // The time is handed to load as an argument, so expiry is tested without waiting and without
    // the system clock.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QString scope = QStringLiteral("tty:/dev/pts/3:sid:42");
    store.save(scope, {token, now.addSecs(15)});
    EXPECT_EQ(store.load(scope, now), (CliSessionTokenStore::Entry{token, now.addSecs(15)}));
    // Another terminal and session must not find the token, although the store and its directory
    // are the same.
    EXPECT_FALSE(store.load(QStringLiteral("tty:/dev/pts/4:sid:43"), now));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(store.filePath(scope)).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The scope holds the terminal's path, and no part of it may show in a file name that a
    // directory listing reveals.
    EXPECT_FALSE(QFile::encodeName(store.filePath(scope)).contains("pts"));
    // A file others may read is not trusted; an expired token is dropped with its file.
    ::chmod(QFile::encodeName(store.filePath(scope)).constData(), 0644);
    // The token has 15 seconds left at this time, so the file's mode is the only reason to refuse
    // it.
    EXPECT_FALSE(store.load(scope, now));
    ::chmod(QFile::encodeName(store.filePath(scope)).constData(), 0600);
    // Asked at exactly the expiry time, not after it: a token is valid strictly before its expiry,
    // and the boundary itself counts as expired.
    EXPECT_FALSE(store.load(scope, now.addSecs(15)));
    EXPECT_FALSE(QFile::exists(store.filePath(scope)));
    // Only the bridge's token form is kept.
    store.save(scope, {QStringLiteral("not-a-token"), now.addSecs(15)});
    // The expired load above already removed the file, so its absence here shows that save wrote
    // nothing.
    EXPECT_FALSE(QFile::exists(store.filePath(scope)));
}

TEST_F(CliSessionTokenStoreTest, NamesEachScopesFileByTheSha256OfTheScope)
{
    // Pinned with sha256sum, so a token kept by an older tool is found by a newer one.
    CliSessionTokenStore store(QStringLiteral("/run/user/1000"));
    // The path is the runtime directory, then cli-sessions, then the digest in lower-case hex with
    // .json. A change to any of these, or to how the scope is encoded before hashing, would orphan
    // the tokens already stored.
    EXPECT_EQ(store.filePath(QStringLiteral("tty:/dev/pts/3:sid:4242")),
              QStringLiteral(
                  "/run/user/1000/cli-sessions/2621ee619f490d549f1b6e2a2a7feb85bca2f28b692dfab253b8cc86767f65d0.json"));
}

} // namespace

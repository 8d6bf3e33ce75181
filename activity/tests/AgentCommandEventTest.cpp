#include "activity/AgentCommandEvent.h"
#include "activity/AgentCommandRedaction.h"
#include "activity/internal/ActivityJson.h"
#include "core/JsonDecoding.h"

#include "ActivityTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <tuple>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const char* kId = "0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E";

struct RedactionCase {
    const char* name;
    QStringList input;
    QStringList expected;
    QStringList secrets; // texts that must appear nowhere in the result
};

const QString kR = QStringLiteral("[REDACTED]");

QList<RedactionCase> argumentCases()
{
    return {
        {"sensitive option last", {"--password"}, {"--password"}, {}},
        {"negated option still hides the next", {"--no-password", "notes.txt"}, {"--no-password", kR}, {"notes.txt"}},
        {"assignment of a marker name", {"--max-tokens=100"}, {"--max-tokens=" + kR}, {"100"}},
        {"seed hides a number", {"--seed", "42"}, {"--seed", kR}, {"42"}},
        {"output is not otp", {"--output", "file.txt"}, {"--output", "file.txt"}, {}},
        {"flag from the whole option", {"--format=token", "next"}, {"--format=token", kR}, {"next"}},
        {"hidden argument sets no flag", {"--password", "--verbose", "file"}, {"--password", kR, "file"}, {"--verbose"}},
        {"api key assignment", {"--api-key=abc123"}, {"--api-key=" + kR}, {"abc123"}},
        {"environment token", {"GITHUB_TOKEN=ghp_abc"}, {"GITHUB_TOKEN=" + kR}, {"ghp_abc"}},
        {"single-dash -p", {"mysql", "-p", "hunter2"}, {"mysql", "-p", kR}, {"hunter2"}},
        {"single-dash -u user:pass", {"curl", "-u", "bob:hunter2"}, {"curl", "-u", "bob:" + kR}, {"hunter2"}},
        {"--user=user:pass", {"--user=bob:hunter2"}, {"--user=bob:" + kR}, {"hunter2"}},
        {"authorization header", {"-H", "Authorization: Bearer abc"}, {"-H", "Authorization: " + kR}, {"abc", "Bearer"}},
        {"cookie header", {"-H", "Cookie: session=abc"}, {"-H", "Cookie: " + kR}, {"session=abc"}},
        {"api key header", {"--header", "X-Api-Key: abc"}, {"--header", "X-Api-Key: " + kR}, {"abc"}},
        {"URL user and password",
         {"https://bob:hunter2@example.com/x"},
         {"https://bob:" + kR + "@example.com/x"},
         {"hunter2"}},
        {"URL token as user", {"https://ghp_abc@github.com/o/r"}, {"https://" + kR + "@github.com/o/r"}, {"ghp_abc"}},
        {"--pass", {"--pass", "hunter2"}, {"--pass", kR}, {"hunter2"}},
        {"--key", {"--key", "k3y"}, {"--key", kR}, {"k3y"}},
        {"--token", {"--token", "t0k"}, {"--token", kR}, {"t0k"}},
        {"--pass=", {"--pass=hunter2"}, {"--pass=" + kR}, {"hunter2"}},
        {"--key=", {"--key=k3y"}, {"--key=" + kR}, {"k3y"}},
        {"--token=", {"--token=t0k"}, {"--token=" + kR}, {"t0k"}},
        {"password with a space", {"--password=my secret"}, {"--password=" + kR}, {"secret"}},
        {"MYSQL_PWD", {"MYSQL_PWD=hunter2"}, {"MYSQL_PWD=" + kR}, {"hunter2"}},
        {"secret key name", {"AWS_SECRET_ACCESS_KEY=abc"}, {"AWS_SECRET_ACCESS_KEY=" + kR}, {"abc"}},
        {"key-ending name", {"STRIPE_KEY=sk_live"}, {"STRIPE_KEY=" + kR}, {"sk_live"}},
        {"plain arguments stay", {"ls", "-la", "/tmp", "NAME=value"}, {"ls", "-la", "/tmp", "NAME=value"}, {}},
        {"blank argument stays as empty", {"a", "  ", "b"}, {"a", "", "b"}, {}},
    };
}

QList<std::pair<QString, QString>> commandCases()
{
    return {
        {"env  API_TOKEN=X deploy --secret Y", "env API_TOKEN=[REDACTED] deploy --secret [REDACTED]"},
        {"mysql --password \"my secret\" db", "mysql --password [REDACTED] db"},
        {"curl -H \"Authorization: Bearer abc def\" https://x", "curl -H \"Authorization: [REDACTED]\" https://x"},
        {"curl -H Authorization: Bearer abc https://x", "curl -H Authorization: [REDACTED] [REDACTED] https://x"},
        {"PASSWORD='a b' ./run", "PASSWORD=[REDACTED] ./run"},
        {"git clone https://bob:hunter2@example.com/r.git", "git clone https://bob:[REDACTED]@example.com/r.git"},
        {"mysql -u root -p hunter2", "mysql -u root -p [REDACTED]"},
        {"openssl enc -pass pass:hunter2", "openssl enc -pass [REDACTED]"},
    };
}

// A line as an agent hook writes it: nothing redacted.
QByteArray hookLine(const QStringList& arguments, const QString& command)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), QString::fromLatin1(kId));
    object.insert(QStringLiteral("recordedAt"), QStringLiteral("2026-03-01T12:00:00Z"));
    object.insert(QStringLiteral("captureSource"), QStringLiteral("hook"));
    object.insert(QStringLiteral("arguments"), json::toJsonArray(arguments));
    object.insert(QStringLiteral("command"), command);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void expectNoSecret(const QString& text, const QStringList& secrets)
{
    for (const QString& secret : secrets)
        EXPECT_FALSE(text.contains(secret)) << text.toStdString() << " shows " << secret.toStdString();
}

TEST(AgentCommandRedactionTest, ArgumentsAreRedactedWhenBuiltAndWhenAHookLineIsRead)
{
    for (const RedactionCase& c : argumentCases()) {
        SCOPED_TRACE(c.name);
        const auto built = AgentCommandEvent::make(uuid(kId), at("2026-03-01T12:00:00Z"), {}, {}, {}, {}, {}, {}, {},
                                                   AgentCommandCaptureSource::hook, {}, {}, {}, {}, c.input,
                                                   AgentCommandRedaction::joinedCommandLine(c.input), {});
        EXPECT_EQ(built.arguments, c.expected);
        expectNoSecret(built.arguments.join(u' '), c.secrets);
        expectNoSecret(built.command.value_or(QString()), c.secrets);

        const auto read =
            AgentCommandEvent::fromLine(hookLine(c.input, AgentCommandRedaction::joinedCommandLine(c.input)));
        EXPECT_EQ(read.arguments, c.expected);
        expectNoSecret(read.command.value_or(QString()), c.secrets);
        // What was redacted once stays as it is.
        EXPECT_EQ(AgentCommandEvent::redactedArguments(built.arguments), built.arguments);
        EXPECT_EQ(AgentCommandEvent::redactedCommand(built.command), built.command);
    }
}

// The words that cannot hold a secret nor hide the next argument are passed over unread; over
// every row of the table and many vectors made of words near each rule, that gives just what
// putting every word through every rule gives, with the texts' limits and without them; and so
// does remembering what each word became (after what stood before it) from vector to vector.
TEST(AgentCommandRedactionTest, PassingOverPlainWordsChangesNoRedaction)
{
    using AgentCommandRedaction::Limits;
    // One memo of words for everything below, as one read keeps it.
    AgentCommandRedaction::WordMemo memo;
    for (const RedactionCase& c : argumentCases()) {
        SCOPED_TRACE(c.name);
        for (const Limits limits : {Limits::applied, Limits::none}) {
            const QStringList full = AgentCommandRedaction::redactedArgumentsInFull(c.input, limits);
            EXPECT_EQ(AgentCommandRedaction::redactedArguments(c.input, limits), full);
            EXPECT_EQ(AgentCommandRedaction::redactedArguments(c.input, limits, memo), full);
        }
    }
    const QStringList words{"git",
                            "status",
                            "a b",
                            " lead",
                            "trail ",
                            "",
                            "-",
                            "--",
                            "-p",
                            "-u",
                            "-H",
                            "-x",
                            "--password",
                            "--user",
                            "--header",
                            "--token=abc",
                            "TOKEN=abc",
                            "name=value",
                            "user:secret",
                            "Authorization:",
                            "Authorization: Bearer x",
                            "Cookie: a=b",
                            "Bearer",
                            "tok123",
                            "https://user:pw@example.com/x",
                            "https://example.com/a",
                            "a@b",
                            "\"quoted",
                            "'q'",
                            "\"--password\"",
                            "caf\u00e9",
                            "tab\there",
                            "ctl\u0001x",
                            "x\u200by",
                            "src/file-1.test.ts",
                            QString(4097, u'a'),
                            QString(4096, u'b'),
                            "key",
                            "pass",
                            "-passin",
                            "pass:hunter2",
                            "@"};
    std::uint32_t state = 12345;
    const auto next = [&](std::uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    int differing = 0;
    for (int n = 0; n < 20'000; ++n) {
        QStringList arguments;
        const std::uint32_t count = 1 + next(6);
        for (std::uint32_t i = 0; i < count; ++i)
            arguments.append(words.at(qsizetype(next(std::uint32_t(words.size())))));
        for (const Limits limits : {Limits::applied, Limits::none}) {
            const QStringList fast = AgentCommandRedaction::redactedArguments(arguments, limits);
            const QStringList full = AgentCommandRedaction::redactedArgumentsInFull(arguments, limits);
            const QStringList remembered = AgentCommandRedaction::redactedArguments(arguments, limits, memo);
            if ((fast != full || remembered != full) && ++differing <= 5)
                ADD_FAILURE() << arguments.join(u'|').left(200).toStdString() << " -> "
                              << fast.join(u'|').left(200).toStdString() << " and "
                              << remembered.join(u'|').left(200).toStdString() << " vs "
                              << full.join(u'|').left(200).toStdString();
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(AgentCommandRedactionTest, CommandLinesAreSplitWithTheirQuotesAndRedactedOnWriteAndRead)
{
    for (const auto& [input, expected] : commandCases()) {
        SCOPED_TRACE(input.toStdString());
        EXPECT_EQ(AgentCommandEvent::redactedCommand(input), expected);
        EXPECT_EQ(AgentCommandEvent::fromLine(hookLine({}, input)).command, expected);
        EXPECT_EQ(AgentCommandEvent::redactedCommand(expected), expected);
    }
}

// A command line read back that is its arguments joined is redacted as they were; any other
// line is split and redacted on its own, and both ways give the same text.
TEST(AgentCommandRedactionTest, ACommandLineThatIsItsArgumentsJoinedIsRedactedAsTheyWere)
{
    struct Case {
        const char* name;
        QStringList arguments;
        QString command;
        bool joined; // the line is the arguments joined, each plain
        QString expected;
    };
    const Case cases[] = {
        {"user and password", {"curl", "-u", "me:secret", "https://h/x"}, "curl -u me:secret https://h/x", true,
         "curl -u me:[REDACTED] https://h/x"},
        {"URL user", {"git", "push", "https://tok@github.com/a/b"}, "git push https://tok@github.com/a/b", true,
         "git push https://[REDACTED]@github.com/a/b"},
        {"long option", {"mysql", "--password", "hunter2"}, "mysql --password hunter2", true,
         "mysql --password [REDACTED]"},
        {"assignment", {"env", "API_TOKEN=abc", "node"}, "env API_TOKEN=abc node", true, "env API_TOKEN=[REDACTED] node"},
        {"other arguments", {"echo", "hi"}, "curl --token abc", false, "curl --token [REDACTED]"},
        {"a quote joins words", {"a", "\"b", "--password", "c\""}, "a \"b --password c\"", false,
         "a \"b --password c\""},
        {"a backslash joins words", {"a", "\\", "--password", "c"}, "a \\ --password c", false,
         "a \\ --password c"},
        {"two spaces", {"ls", "-la"}, "ls  -la", false, "ls -la"},
        {"a tab, a control character", {"ls", "-la"}, "ls\t-la", false, "ls-la"},
        {"a trailing space", {"ls", "-la"}, "ls -la ", false, "ls -la"},
        {"beyond ASCII", {"echo", "h\u00e9llo"}, "echo h\u00e9llo", false, "echo h\u00e9llo"},
        {"more than the arguments", {"ls"}, "ls -la", false, "ls -la"},
        {"fewer than the arguments", {"ls", "-la", "/"}, "ls -la", false, "ls -la"},
        {"an empty argument", {"ls", "", "-la"}, "ls  -la", false, "ls -la"},
    };
    using AgentCommandRedaction::Limits;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentCommandEvent::fromLine(hookLine(c.arguments, c.command)).command, c.expected);
        EXPECT_EQ(AgentCommandRedaction::redactedCommand(c.command, Limits::none), c.expected);
        const auto joined = AgentCommandRedaction::redactedCommandOfArguments(
            c.command, c.arguments, AgentCommandRedaction::redactedArguments(c.arguments, Limits::none));
        EXPECT_EQ(joined.has_value(), c.joined);
        EXPECT_EQ(joined.value_or(c.expected), c.expected);
    }
}

// A history's strings: plain ASCII with escaped slashes is read on a short way, every other
// string strictly; both give the text JSON means, and refuse what is not JSON.
TEST(AgentCommandEventTest, HistoryStringsReadAsJsonMeansThem)
{
    struct Case {
        const char* name;
        QByteArray json;
        std::optional<QString> expected; // none: refused
        const char* rest;                // what follows the string, left for the reader
    };
    const Case cases[] = {
        {"plain", R"("git status",)", QStringLiteral("git status"), ","},
        {"empty", R"(""])", QString(), "]"},
        {"escaped slashes, quote and backslash", R"("\/w\/p \"x\" a\\b"})", QStringLiteral("/w/p \"x\" a\\b"), "}"},
        {"an escaped line feed", R"("a\nb")", QStringLiteral("a\nb"), ""},
        {"a \\u escape", R"("\u002fw")", QStringLiteral("/w"), ""},
        {"a surrogate pair", R"("\ud83d\ude00")", QStringLiteral("\U0001F600"), ""},
        {"raw UTF-8", "\"h\xc3\xa9llo\"", QStringLiteral("h\u00e9llo"), ""},
        {"DEL", "\"a\x7f\"", QStringLiteral("a\x7f"), ""},
        {"a lone high surrogate", R"("\ud800")", std::nullopt, ""},
        {"a lone low surrogate", R"("\udc00x")", std::nullopt, ""},
        {"an unknown escape", R"("\x")", std::nullopt, ""},
        {"a raw tab", "\"a\tb\"", std::nullopt, ""},
        {"invalid UTF-8", "\"a\xff\"", std::nullopt, ""},
        {"unterminated", R"("abc)", std::nullopt, ""},
        {"a cut-off escape", R"("abc\)", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StrictJsonScanner scanner(c.json);
        try {
            const QString text = activityJson::scanString(scanner);
            ASSERT_TRUE(c.expected);
            EXPECT_EQ(text, *c.expected);
            EXPECT_EQ(QByteArrayView(scanner.position(), scanner.left()), QByteArrayView(c.rest));
        } catch (const StrictJsonError&) {
            EXPECT_FALSE(c.expected);
        }
    }
}

// The same for longer strings, whatever place the escape or the byte that is not plain ASCII
// stands at: before, across and after each run of sixteen bytes, and in a string that runs on
// past the end of the text.
TEST(AgentCommandEventTest, LongHistoryStringsReadAsJsonMeansThemWhereverTheirEscapesStand)
{
    struct Piece {
        const char* name;
        QByteArray json;
        std::optional<QString> means; // none: the string is refused
    };
    const Piece pieces[] = {
        {"an escaped slash", R"(\/)", QStringLiteral("/")},
        {"an escaped quote", R"(\")", QStringLiteral("\"")},
        {"an escaped backslash", R"(\\)", QStringLiteral("\\")},
        {"an escaped line feed", R"(\n)", QStringLiteral("\n")},
        {"raw UTF-8", "\xc3\xa9", QStringLiteral("\u00e9")},
        {"DEL", "\x7f", QStringLiteral("\x7f")},
        {"a raw tab", "\t", std::nullopt},
        {"a raw control byte", "\x01", std::nullopt},
        {"invalid UTF-8", "\xff", std::nullopt},
    };
    for (const Piece& piece : pieces) {
        for (int before = 0; before <= 40; ++before) {
            const int after = 40 - before;
            const QByteArray json = '"' + QByteArray(before, 'a') + piece.json + QByteArray(after, 'b') + R"(","x")";
            SCOPED_TRACE(std::string(piece.name) + " after " + std::to_string(before) + " bytes");
            StrictJsonScanner scanner(json);
            try {
                const QString text = activityJson::scanString(scanner);
                ASSERT_TRUE(piece.means);
                EXPECT_EQ(text, QString(before, u'a') + *piece.means + QString(after, u'b'));
                EXPECT_EQ(QByteArrayView(scanner.position(), scanner.left()), QByteArrayView(R"(,"x")"));
            } catch (const StrictJsonError&) {
                EXPECT_FALSE(piece.means);
            }
        }
    }
    for (int length = 0; length <= 40; ++length) {
        SCOPED_TRACE("unterminated after " + std::to_string(length) + " bytes");
        const QByteArray json = '"' + QByteArray(length, 'a') + R"(\/)";
        StrictJsonScanner scanner(json);
        EXPECT_THROW(activityJson::scanString(scanner), StrictJsonError);
    }
}

// Ids are read in place when written plainly, strictly otherwise; either way as the text means.
TEST(AgentCommandEventTest, HistoryIdsReadAsTheirTextMeansThem)
{
    const QUuid id(0x0B6F7A52, 0x8A0E, 0x4C3B, 0x9D, 0x5E, 0x2F, 0x1A, 0x3B, 0x4C, 0x5D, 0x6E);
    const struct {
        const char* name;
        QByteArray json;
        bool read;
    } cases[] = {
        {"upper case", R"("0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E",)", true},
        {"lower case", R"("0b6f7a52-8a0e-4c3b-9d5e-2f1a3b4c5d6e",)", true},
        {"an escaped digit", R"("\u00300B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E",)", false},
        {"an escaped first digit", R"("\u0030B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E",)", true},
        {"a hyphen out of place", R"("0B6F7A528-A0E-4C3B-9D5E-2F1A3B4C5D6E",)", false},
        {"a letter beyond hex", R"("0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6G",)", false},
        {"one digit short", R"("0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6",)", false},
        {"in braces", R"("{0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E}",)", false},
        {"cut off", R"("0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E)", false},
        {"a first digit beyond hex", R"("gB6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E",)", false},
        {"a second digit beyond hex", R"("0:6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E",)", false},
        {"a last digit beyond hex", R"("0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6@",)", false},
        {"a digit after a hyphen beyond hex", R"("0B6F7A52-8A0E-4C3B-9D5E-/F1A3B4C5D6E",)", false},
        {"a byte beyond ASCII", "\"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D\xc3\xa9\",", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StrictJsonScanner scanner(c.json);
        try {
            EXPECT_EQ(activityJson::scanUuid(scanner), id);
            EXPECT_TRUE(c.read);
            EXPECT_EQ(QByteArrayView(scanner.position(), scanner.left()), QByteArrayView(","));
        } catch (const StrictJsonError&) {
            EXPECT_FALSE(c.read);
        }
    }

    // Every place of the text given each byte of a few: a digit of either case where a digit
    // stands reads as Qt's parser reads the text, anything else there (and anything but a
    // hyphen where one stands) is refused.
    const QByteArray plain = "0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E";
    const QByteArray bytes = "0123456789abcdefABCDEF-/:@`gG \x7f\x80\xff";
    int compared = 0;
    for (qsizetype place = 0; place < plain.size(); ++place) {
        for (const char byte : bytes) {
            QByteArray text = plain;
            text[place] = byte;
            SCOPED_TRACE(text.toStdString());
            const bool hyphenPlace = place == 8 || place == 13 || place == 18 || place == 23;
            const bool hexDigit = QByteArrayView("0123456789abcdefABCDEF").contains(byte);
            const bool valid = hyphenPlace ? byte == '-' : hexDigit;
            const QByteArray json = '"' + text + "\",";
            StrictJsonScanner scanner{QByteArrayView(json)};
            try {
                EXPECT_EQ(activityJson::scanUuid(scanner), QUuid::fromString(QLatin1String(text)));
                EXPECT_TRUE(valid);
            } catch (const StrictJsonError&) {
                EXPECT_FALSE(valid);
            }
            ++compared;
        }
    }
    EXPECT_EQ(compared, 36 * 33);
}

// A date is read as the full date reader reads it: the writer's own form in place, anything else
// (a fraction, an offset, a field out of its range) the long way, each to the same instant.
TEST(AgentCommandEventTest, HistoryDatesReadAsTheirTextMeansThem)
{
    const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    const struct {
        const char* json;
        std::optional<QDateTime> date;
    } cases[] = {
        {R"("2026-03-01T12:34:56Z",)", utc(2026, 3, 1, 12, 34, 56)},
        {R"("1970-01-01T00:00:00Z",)", utc(1970, 1, 1, 0, 0, 0)},
        {R"("0001-01-01T00:00:00Z",)", utc(1, 1, 1, 0, 0, 0)},
        {R"("9999-12-31T23:59:59Z",)", utc(9999, 12, 31, 23, 59, 59)},
        {R"("1969-12-31T23:59:59Z",)", utc(1969, 12, 31, 23, 59, 59)},
        {R"("2024-02-29T08:00:00Z",)", utc(2024, 2, 29, 8, 0, 0)},
        {R"("2000-02-29T08:00:00Z",)", utc(2000, 2, 29, 8, 0, 0)},
        {R"("2026-03-01T12:00:00.250Z",)", utc(2026, 3, 1, 12, 0, 0, 250)},
        {R"("2026-03-01T14:00:00+02:00",)", utc(2026, 3, 1, 12, 0, 0)},
        {R"("\u0032026-03-01T12:00:00Z",)", utc(2026, 3, 1, 12, 0, 0)},
        {R"("2023-02-29T08:00:00Z",)", std::nullopt},
        {R"("1900-02-29T08:00:00Z",)", std::nullopt},
        {R"("2026-04-31T08:00:00Z",)", std::nullopt},
        {R"("0000-01-01T00:00:00Z",)", std::nullopt},
        {R"("2026-00-01T00:00:00Z",)", std::nullopt},
        {R"("2026-13-01T00:00:00Z",)", std::nullopt},
        {R"("2026-01-00T00:00:00Z",)", std::nullopt},
        {R"("2026-01-32T00:00:00Z",)", std::nullopt},
        {R"("2026-01-01T24:00:00Z",)", std::nullopt},
        {R"("2026-01-01T23:60:00Z",)", std::nullopt},
        {R"("2026-01-01T23:59:60Z",)", std::nullopt},
        {R"("2026-01-01t12:00:00Z",)", std::nullopt},
        {R"("2026-01-01T12:00:00z",)", std::nullopt},
        {R"("2026-01-01 12:00:00Z",)", std::nullopt},
        {R"("2026/01/01T12:00:00Z",)", std::nullopt},
        {R"("2026-01-01T12:00:00",)", std::nullopt},
        {R"("2026-01-01T12:00:0AZ",)", std::nullopt},
        {R"(" 2026-01-01T12:00:00Z",)", std::nullopt},
        {R"("2026-01-01T12:00:00Z)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        StrictJsonScanner scanner{QByteArrayView(c.json)};
        try {
            const QDateTime date = activityJson::scanDate(scanner);
            ASSERT_TRUE(c.date);
            EXPECT_EQ(date, *c.date);
            EXPECT_EQ(date.timeSpec(), Qt::UTC);
            EXPECT_EQ(QByteArrayView(scanner.position(), scanner.left()), QByteArrayView(","));
        } catch (const StrictJsonError&) {
            EXPECT_FALSE(c.date);
        }
    }

    // Every field from just below its range to just beyond it, against the full date reader.
    int compared = 0;
    for (const int year : {0, 1, 1582, 1900, 1970, 2000, 2023, 2024, 2100, 9999})
        for (int month = 0; month <= 13; ++month)
            for (const int day : {0, 1, 28, 29, 30, 31, 32})
                for (const auto& [hour, minute, second] : {std::tuple{0, 0, 0}, std::tuple{23, 59, 59},
                                                           std::tuple{24, 0, 0}, std::tuple{0, 60, 0},
                                                           std::tuple{0, 0, 60}, std::tuple{12, 30, 45}}) {
                    const QString text = QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, hour,
                                                           minute, second);
                    SCOPED_TRACE(text.toStdString());
                    const QByteArray json = '"' + text.toLatin1() + "\"";
                    StrictJsonScanner scanner{QByteArrayView(json)};
                    std::optional<QDateTime> read;
                    try {
                        read = activityJson::scanDate(scanner);
                    } catch (const StrictJsonError&) {
                    }
                    const auto full = json::decodeDate(text);
                    ASSERT_EQ(read.has_value(), full.has_value());
                    if (read) {
                        EXPECT_EQ(*read, *full);
                        EXPECT_EQ(read->timeSpec(), full->timeSpec());
                    }
                    ++compared;
                }
    EXPECT_EQ(compared, 10 * 14 * 7 * 6);
}

// Events come by time, equal times in the order they were given; a list in order stays as it is.
TEST(AgentCommandEventTest, EventsSortByTimeKeepingEqualTimesInOrder)
{
    const auto event = [](const char* id, const char* time) {
        return AgentCommandEvent::make(uuid(id), at(time), {}, {}, {}, {}, {}, {}, {}, AgentCommandCaptureSource::hook,
                                       {}, {}, {}, {}, {"ls"}, QStringLiteral("ls"), {});
    };
    const auto a = event("10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:03Z");
    const auto b = event("10000000-0000-0000-0000-000000000002", "2026-03-01T12:00:01Z");
    const auto c = event("10000000-0000-0000-0000-000000000003", "2026-03-01T12:00:02Z");
    const auto d = event("10000000-0000-0000-0000-000000000004", "2026-03-01T12:00:01Z");
    QList<AgentCommandEvent> events{a, b, c, d};
    sortByRecordedAt(events);
    EXPECT_EQ(events, (QList<AgentCommandEvent>{b, d, c, a}));
    QList<AgentCommandEvent> inOrder{b, d, c, a};
    sortByRecordedAt(inOrder);
    EXPECT_EQ(inOrder, (QList<AgentCommandEvent>{b, d, c, a}));
}

TEST(AgentCommandEventTest, FieldsAreTrimmedStrippedOfControlCharactersAndCappedInGraphemes)
{
    EXPECT_FALSE(AgentCommandEvent::sanitizedValue(QStringLiteral(" \n\t "), 10));
    EXPECT_FALSE(AgentCommandEvent::sanitizedValue(std::nullopt, 10));
    // Trimming runs first, so the space behind the bell stays.
    EXPECT_EQ(AgentCommandEvent::sanitizedValue(QStringLiteral("\a x"), 10), QStringLiteral(" x"));
    EXPECT_EQ(AgentCommandEvent::sanitizedValue(QStringLiteral("a\u200Bb\u202Ec"), 10), QStringLiteral("abc"));
    const QString thumb = QStringLiteral("\U0001F44D\U0001F3FD");
    EXPECT_EQ(AgentCommandEvent::sanitizedValue(thumb + thumb + thumb, 2), thumb + thumb);
    EXPECT_EQ(AgentCommandEvent::sanitizedValue(QString(600, u'p'), 512)->size(), 512);
    EXPECT_EQ(AgentCommandEvent::redactedCommand(QStringLiteral("\a \a")), QString());
    EXPECT_TRUE(AgentCommandEvent::redactedArguments({}).isEmpty());
    EXPECT_EQ(AgentCommandEvent::removingControlCharacters(QStringView(u"a\u0000b\u001Bc\u2066d", 7)),
              QStringLiteral("abcd"));
}

TEST(AgentCommandEventTest, LineFormIsCompactSortedWithEscapedSlashesAndReadsBack)
{
    auto event = AgentCommandEvent::make(uuid(kId), at("2026-03-01T12:00:00Z"), QStringLiteral("codex"), {}, {}, {}, {},
                                         {}, uuid("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"),
                                         AgentCommandCaptureSource::process, at("2026-03-01T13:00:00Z"),
                                         QStringLiteral("/work"), QStringLiteral("tty:/dev/pts/3:sid:42"),
                                         QStringLiteral("ls"), {"ls", "/tmp"}, QStringLiteral("ls /tmp"), 0);
    event.processID = 4242;
    event.processStartTime = 123456;
    const QByteArray line =
        R"({"agentJITGrantID":"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE","agentPlatform":"codex","arguments":["ls","\/tmp"],)"
        R"("captureSource":"process","command":"ls \/tmp","contextExpiresAt":"2026-03-01T13:00:00Z","executable":"ls",)"
        R"("exitStatus":0,"id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","processID":4242,"processStartTime":123456,)"
        R"("recordedAt":"2026-03-01T12:00:00Z","terminalSessionScope":"tty:\/dev\/pts\/3:sid:42","workingDirectory":"\/work"})";
    EXPECT_EQ(event.toLine(), line);
    EXPECT_EQ(AgentCommandEvent::fromLine(line), event);

    const QByteArray minimal = R"({"arguments":[],"captureSource":"hook","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E",)"
                               R"("recordedAt":"2026-03-01T12:00:00Z"})";
    EXPECT_EQ(AgentCommandEvent::fromLine(minimal).toLine(), minimal);
}

// A hook may write an empty text: it is kept as written, told apart from a text that is not
// there, and written back as it was, with or without the memo of a read. (An empty command line
// is none: redaction leaves nothing of it.)
TEST(AgentCommandEventTest, AnEmptyTextIsKeptApartFromAnAbsentOne)
{
    const QByteArray absent = R"({"arguments":[],"captureSource":"hook","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E",)"
                              R"("recordedAt":"2026-03-01T12:00:00Z"})";
    const QByteArray empty =
        R"({"agentID":"","agentPlatform":"","agentType":"","arguments":[],"captureSource":"hook","executable":"",)"
        R"("id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"2026-03-01T12:00:00Z",)"
        R"("sessionID":"","terminalSessionScope":"","toolUseID":"","turnID":"","workingDirectory":""})";
    AgentCommandEvent::RedactionMemo memo;
    const AgentCommandEvent none = AgentCommandEvent::fromLine(absent);
    for (const AgentCommandEvent& read :
         {AgentCommandEvent::fromLine(empty), AgentCommandEvent::fromLine(empty, memo),
          AgentCommandEvent::fromLine(empty, memo)}) {
        EXPECT_EQ(read.toLine(), empty);
        EXPECT_NE(read, none);
        const auto presentAndEmpty = [](const auto& text) {
            ASSERT_TRUE(text.has_value());
            EXPECT_TRUE(text->isEmpty());
            EXPECT_EQ(text, std::optional<QString>(QString()));
            EXPECT_NE(text, std::nullopt);
            EXPECT_EQ(text.value_or(QStringLiteral("none")), QString());
        };
        std::apply([&](const auto&... text) { (presentAndEmpty(text), ...); },
                   std::tie(read.agentPlatform, read.sessionID, read.turnID, read.agentID, read.agentType,
                            read.toolUseID, read.workingDirectory, read.terminalSessionScope, read.executable));
    }
    EXPECT_EQ(none.toLine(), absent);
    EXPECT_FALSE(none.turnID.has_value());
    EXPECT_EQ(none.turnID, std::nullopt);
    EXPECT_NE(none.turnID, std::optional<QString>(QString()));
    EXPECT_EQ(none.turnID.value_or(QStringLiteral("none")), QStringLiteral("none"));

    // A null text set as present is present too, as it is in a std::optional.
    AgentCommandEvent set = none;
    set.turnID = QString();
    set.toolUseID = std::optional<QString>(QString());
    EXPECT_TRUE(set.turnID && set.toolUseID);
    EXPECT_TRUE(set.toLine().contains(R"("toolUseID":"")") && set.toLine().contains(R"("turnID":"")"));
    EXPECT_NE(set, none);
    set.turnID = std::nullopt;
    set.toolUseID.reset();
    EXPECT_EQ(set, none);
}

TEST(AgentCommandEventTest, ReadingAcceptsWhatHooksWriteAndRefusesBrokenRecords)
{
    // Keys in any order, unescaped slashes, nulls, unknown keys, a lower-case id, a fraction.
    const QByteArray hook = R"({"recordedAt":"2026-03-01T12:00:00.250Z","id":"0b6f7a52-8a0e-4c3b-9d5e-2f1a3b4c5d6e",)"
                            R"("captureSource":"hook","arguments":["/bin/ls"],"turnID":null,"extra":{"a":[1]}})";
    const auto event = AgentCommandEvent::fromLine(hook);
    EXPECT_EQ(event.id, uuid(kId));
    EXPECT_EQ(event.recordedAt.toMSecsSinceEpoch() % 1000, 250);
    EXPECT_EQ(event.arguments, QStringList{"/bin/ls"});
    EXPECT_FALSE(event.turnID);
    // Written back at whole seconds.
    EXPECT_TRUE(event.toLine().contains(R"("recordedAt":"2026-03-01T12:00:00Z")"));

    for (
        const char* bad : {
            R"({"captureSource":"hook","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"2026-03-01T12:00:00Z"})",
            R"({"arguments":[],"captureSource":"Hook","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"2026-03-01T12:00:00Z"})",
            R"({"arguments":[],"captureSource":"hook","id":"not-a-uuid","recordedAt":"2026-03-01T12:00:00Z"})",
            R"({"arguments":[],"captureSource":"hook","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"yesterday"})",
            R"({"arguments":[1],"captureSource":"hook","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"2026-03-01T12:00:00Z"})",
            R"({"arguments":[],"captureSource":"hook","exitStatus":1.5,"id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"2026-03-01T12:00:00Z"})",
            R"({"arguments":[],"captureSource":"hook","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"2026-03-01T12:00:00Z"} x)",
            R"({"arguments":[],"captureSource":"hook","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":null})",
            "{\"arguments\":[\"\xff\"],\"captureSource\":\"hook\",\"id\":\"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E\","
            "\"recordedAt\":\"2026-03-01T12:00:00Z\"}",
        }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(AgentCommandEvent::fromLine(QByteArray(bad)), JsonDecodingError);
    }
}

// What one read remembers of earlier lines must never change what a line decodes to: each line of
// the table read with a memo that every line has already filled decodes as it does alone.
TEST(AgentCommandEventTest, ALineReadsTheSameWithTheMemoOfEarlierLinesAsAlone)
{
    const QByteArray head =
        R"({"arguments":["git","status"],"captureSource":"hook","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E",)"
        R"("recordedAt":"2026-03-01T12:00:00Z")";
    const QList<QByteArray> fields = {
        // Texts that share a long beginning, and ones that differ only in an escape.
        R"("workingDirectory":"/home/dev/src/project-1")",
        R"("workingDirectory":"/home/dev/src/project-12")",
        R"("workingDirectory":"\/home\/dev\/src\/project-1")",
        R"("workingDirectory":"/home/dev/src/project-\u0031")",
        R"("executable":"g\u00e9t","terminalSessionScope":"tty:\/dev\/pts\/3")",
        R"("executable":"gét","terminalSessionScope":"tty:/dev/pts/3")",
        R"("executable":"a\"b\\","sessionID":"s\t1")",
        R"("executable":"a\\\"b","sessionID":"s\\t1")",
        // Beyond the basic plane, as a surrogate pair and as UTF-8.
        R"("agentPlatform":"\ud83d\ude00","agentType":"日本語")",
        R"("agentPlatform":"😀","agentType":"\u65e5\u672c\u8a9e")",
        // Unknown keys (of every kind) and nulls.
        R"("extra":{"executable":"nope","arguments":["x"]},"more":[1,2,{"a":null}],"turnID":null)",
        R"("agentID":null,"toolUseID":"toolu_1","z":true)",
        // A key written twice.
        R"("executable":"git","executable":"ls")",
        R"("command":"curl -H \"Authorization: Bearer abc\" https:\/\/x","command":"ls")",
        // Redacted on read: the same words as arguments and as a command line, escaped or not.
        R"("command":"mysql -p hunter2 --password=s3cret")",
        R"("command":"mysql -p hunter2 --password\u003ds3cret")",
        // A lone surrogate, which no decoding accepts, and broken values after remembered ones.
        R"("executable":"\ud800")",
        R"("workingDirectory":"/home/dev/src/project-1)",
        R"("captureSource":"hook")",
        // Runs of backslashes before a quote: an even run ends the string, an odd one escapes it.
        R"("executable":"\\\\\\","sessionID":"\\\\")",
        R"("executable":"\"\\\"","sessionID":"q\\\\\"")",
    };
    QList<QByteArray> lines;
    for (const QByteArray& field : fields)
        lines.append(head + ',' + field + '}');
    // Whole argument vectors that share beginnings, or differ by an escape.
    const QByteArray tail =
        R"(,"captureSource":"process","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"2026-03-01T12:00:01Z"})";
    for (const char* arguments : {R"(["npm","run"])", R"(["npm","run","test"])", R"(["npm","r\u0075n"])",
                                  R"(["npm", "run"])", R"(["curl","-u","dev:pw"])", R"(["curl","-u","dev:pw2"])",
                                  R"(["x\",\"y"])", R"(["x","y"])", R"([])", R"([ ])"})
        lines.append(QByteArray(R"({"arguments":)") + arguments + tail);

    const auto decoded = [](const QByteArray& line,
                            AgentCommandEvent::RedactionMemo* memo) -> std::optional<AgentCommandEvent> {
        try {
            return memo ? AgentCommandEvent::fromLine(line, *memo) : AgentCommandEvent::fromLine(line);
        } catch (const JsonDecodingError&) {
            return std::nullopt;
        }
    };
    AgentCommandEvent::RedactionMemo memo;
    for (int pass = 0; pass < 2; ++pass) {
        for (const QByteArray& line : lines) {
            SCOPED_TRACE(line.toStdString());
            const auto alone = decoded(line, nullptr);
            const auto remembered = decoded(line, &memo);
            EXPECT_EQ(remembered.has_value(), alone.has_value());
            if (alone && remembered) {
                EXPECT_EQ(*remembered, *alone);
            }
        }
    }

    // A few of the values, known apart from any decoder.
    const auto at = [&](int index) { return AgentCommandEvent::fromLine(lines.at(index), memo); };
    EXPECT_EQ(at(1).workingDirectory, QStringLiteral("/home/dev/src/project-12"));
    EXPECT_EQ(at(2).workingDirectory, QStringLiteral("/home/dev/src/project-1"));
    EXPECT_EQ(at(4).executable, QString::fromUtf8("g\xc3\xa9t"));
    EXPECT_EQ(at(6).executable, QStringLiteral("a\"b\\"));
    EXPECT_EQ(at(7).executable, QStringLiteral("a\\\"b"));
    EXPECT_EQ(at(9).agentPlatform, QString::fromUtf8("\xf0\x9f\x98\x80"));
    EXPECT_EQ(at(11).toolUseID, QStringLiteral("toolu_1"));
    EXPECT_FALSE(at(15).command->contains(u"s3cret"));
    EXPECT_EQ(at(fields.size() - 2).executable, QStringLiteral("\\\\\\"));
    EXPECT_EQ(at(fields.size() - 2).sessionID, QStringLiteral("\\\\"));
    EXPECT_EQ(at(fields.size() - 1).executable, QStringLiteral("\"\\\""));
    EXPECT_EQ(at(fields.size() - 1).sessionID, QStringLiteral("q\\\\\""));
    EXPECT_EQ(at(fields.size() + 2).arguments, (QStringList{"npm", "run"}));
    EXPECT_EQ(at(fields.size() + 6).arguments, (QStringList{"x\",\"y"}));
    EXPECT_EQ(at(fields.size() + 7).arguments, (QStringList{"x", "y"}));
}

} // namespace

// A read far longer than what its memo keeps: the memo turns its texts over, and a text seen
// long before, then again, still reads as it does alone.
TEST(AgentCommandEventTest, AMemoThatTurnsItsTextsOverStillReadsEachLineAsAlone)
{
    const auto line = [](int n) {
        // Every line its own command, arguments and directory, and every fifth one of a few that
        // keep coming back, with a secret to hide.
        const bool recurring = n % 5 == 0;
        const QByteArray number = QByteArray::number(recurring ? n % 3 : n);
        const QByteArray secret = recurring ? "hunter" + number : "s" + number;
        return R"({"arguments":["mysql","-p",")" + secret + R"(","db)" + number +
               R"("],"captureSource":"process",)"
               R"("command":"mysql -p )" +
               secret + " db" + number +
               R"(","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E",)"
               R"("recordedAt":"2026-03-01T12:00:00Z","workingDirectory":"\/src\/p)" +
               number + R"("})";
    };
    AgentCommandEvent::RedactionMemo memo;
    for (int pass = 0; pass < 2; ++pass) {
        for (int n = 0; n < 9'000; ++n) {
            const QByteArray text = line(n);
            const AgentCommandEvent remembered = AgentCommandEvent::fromLine(text, memo);
            ASSERT_EQ(remembered, AgentCommandEvent::fromLine(text)) << text.toStdString();
        }
    }
    const AgentCommandEvent late = AgentCommandEvent::fromLine(line(8'990), memo);
    EXPECT_EQ(late.arguments, (QStringList{"mysql", "-p", "[REDACTED]", "db2"}));
    EXPECT_EQ(late.command, QStringLiteral("mysql -p [REDACTED] db2"));
    EXPECT_EQ(late.workingDirectory, QStringLiteral("/src/p2"));
}

namespace {

// Reads a line with the plain JSON text `value` (quotes included) in every field the memo
// remembers, through `memo`, and checks that each field holds that text.
void expectEveryRememberedFieldReads(const QByteArray& value, AgentCommandEvent::RedactionMemo& memo)
{
    const QByteArray line = R"({"arguments":[)" + value + R"(],"captureSource":"process","command":)" + value +
                            R"(,"executable":)" + value +
                            R"(,"id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"2026-03-01T12:00:00Z")" +
                            R"(,"workingDirectory":)" + value + "}";
    SCOPED_TRACE(line.toStdString());
    const QString expected = QString::fromLatin1(value.mid(1, value.size() - 2));
    const AgentCommandEvent event = AgentCommandEvent::fromLine(line, memo);
    EXPECT_EQ(event.arguments, QStringList{expected});
    EXPECT_EQ(event.command, expected);
    EXPECT_EQ(event.executable, expected);
    EXPECT_EQ(event.workingDirectory, expected);
}

} // namespace

// The memo finds a remembered value by a few bytes of its JSON text and then compares it whole:
// texts of one length that agree at the start, middle and end but not between are told apart,
// in every field it remembers, taking turns in one slot.
TEST(AgentCommandEventTest, AMemoTellsApartTextsThatDifferOnlyBetweenTheBytesItLooksUpBy)
{
    // 40-byte JSON texts (quotes included) that differ at their 11th and 27th bytes only.
    const auto text = [](char first, char second) {
        QByteArray value = "\"/src/aaaa-aaaa-aaaa-aaaa-aaaa-aaaa-aaa\"";
        value[10] = first;
        value[26] = second;
        return value;
    };
    const QByteArray texts[] = {text('a', 'a'), text('b', 'a'), text('a', 'b'), text('c', 'c')};
    AgentCommandEvent::RedactionMemo memo;
    for (int round = 0; round < 3; ++round) {
        for (const QByteArray& value : texts) {
            ASSERT_EQ(value.size(), 40);
            expectEveryRememberedFieldReads(value, memo);
        }
    }
}

// Two texts of one length that differ in a single byte share every byte the memo finds a slot
// by, wherever that byte is, so they take turns in one slot: at each length (shorter than a word,
// a few words, and one past each multiple of a word) and at every place in it, each line reads as
// itself.
TEST(AgentCommandEventTest, AMemoTellsApartTextsOfOneLengthThatDifferInAnyOneByte)
{
    for (const int length : {5, 12, 16, 17, 23, 24, 25, 31, 33, 40, 41, 57, 64, 65}) {
        for (int place = 1; place < length - 1; ++place) {
            // A JSON text of `length` bytes, quotes included, and the same with one byte changed.
            QByteArray plain = '"' + QByteArray(length - 2, 'a') + '"';
            QByteArray changed = plain;
            changed[place] = 'b';
            AgentCommandEvent::RedactionMemo memo;
            for (int round = 0; round < 2; ++round)
                for (const QByteArray& value : {plain, changed})
                    expectEveryRememberedFieldReads(value, memo);
        }
    }
}

// Whole numbers as writers give them are read in place, every other spelling by the full number
// reader: both give the same integers and refuse the same texts.
TEST(AgentCommandEventTest, NumbersReadAsTheirIntegersOrAreRefused)
{
    const struct {
        const char* key;
        const char* text;
        std::optional<std::int64_t> value; // none: the line is refused
    } cases[] = {
        {"exitStatus", "0", 0},
        {"exitStatus", "-0", 0},
        {"exitStatus", "7", 7},
        {"exitStatus", "-2147483648", -2147483648LL},
        {"exitStatus", "2147483647", 2147483647},
        {"exitStatus", "2147483648", std::nullopt},
        {"exitStatus", "-2147483649", std::nullopt},
        {"exitStatus", "007", std::nullopt},
        {"exitStatus", "-", std::nullopt},
        {"exitStatus", "1e3", 1000},
        {"exitStatus", "1.0", 1},
        {"exitStatus", "1.5", std::nullopt},
        {"exitStatus", "12x", std::nullopt},
        {"exitStatus", "\"1\"", std::nullopt},
        {"processID", "-1", std::nullopt},
        {"processID", "4242", 4242},
        {"processStartTime", "999999999999999", 999999999999999LL},
        {"processStartTime", "9007199254740992", 9007199254740992LL},
        {"processStartTime", "1234567890123456789", std::nullopt},
    };
    for (const auto& c : cases) {
        const QByteArray line = QByteArray(R"({"arguments":[],"captureSource":"process",")") + c.key + "\":" + c.text +
                                R"(,"id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"2026-03-01T12:00:00Z"})";
        SCOPED_TRACE(line.toStdString());
        std::optional<AgentCommandEvent> event;
        try {
            event = AgentCommandEvent::fromLine(line);
        } catch (const JsonDecodingError&) {
        }
        ASSERT_EQ(event.has_value(), c.value.has_value());
        if (!event)
            continue;
        const std::string key = c.key;
        const std::optional<std::int64_t> read = key == "exitStatus"  ? std::optional<std::int64_t>(event->exitStatus)
                                                 : key == "processID" ? std::optional<std::int64_t>(event->processID)
                                                                      : std::optional<std::int64_t>(event->processStartTime);
        EXPECT_EQ(read, c.value);
    }
}

namespace {

// Reads line `lineOf(i)` of `count` three times over with one memo (forwards, backwards, then
// forwards again) and alone, and hands `check` the index and what each read gave (none where
// the line was refused).
template <typename LineOf, typename Check>
void readThereAndBackWithOneMemo(std::size_t count, LineOf&& lineOf, Check&& check)
{
    AgentCommandEvent::RedactionMemo memo;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t index = round == 1 ? count - 1 - i : i;
            const QByteArray line = lineOf(index);
            SCOPED_TRACE(line.toStdString());
            std::optional<AgentCommandEvent> alone;
            std::optional<AgentCommandEvent> remembered;
            try {
                alone = AgentCommandEvent::fromLine(line);
            } catch (const JsonDecodingError&) {
            }
            try {
                remembered = AgentCommandEvent::fromLine(line, memo);
            } catch (const JsonDecodingError&) {
            }
            check(index, alone, remembered);
        }
    }
}

} // namespace

// Lines come some a minute: the memo reads a time of the minute it read last by its seconds, and
// a line reads as alone whatever the lines before it were recorded at.
TEST(AgentCommandEventTest, TimesOfOneMinuteReadWithTheMemoAsAlone)
{
    const struct {
        const char* text;
        std::optional<qint64> msecs; // none: the line is refused
    } cases[] = {
        {R"("2026-03-01T12:34:00Z")", 1772368440000LL},
        {R"("2026-03-01T12:34:59Z")", 1772368499000LL},
        {R"("2026-03-01T12:34:07Z")", 1772368447000LL},
        {R"("2026-03-01T12:34:60Z")", std::nullopt},
        {R"("2026-03-01T12:34:5aZ")", std::nullopt},
        {R"("2026-03-01T12:34:/9Z")", std::nullopt},
        {R"("2026-03-01T12:34:07.5Z")", 1772368447500LL},
        {R"("2026-03-01T12:34:07z")", std::nullopt},
        {R"("2026-03-01T12:34:07+01:00")", 1772364847000LL},
        {R"("2026-03-01T12:34:0\u0037Z")", 1772368447000LL},
        {R"("2026-03-01T12:35:07Z")", 1772368507000LL},
        {R"("2026-03-01T11:34:07Z")", 1772364847000LL},
        {R"("2026-02-29T12:34:07Z")", std::nullopt},
        {R"("2024-02-29T12:34:07Z")", 1709210047000LL},
    };
    readThereAndBackWithOneMemo(
        std::size(cases),
        [&](std::size_t i) {
            return QByteArray(R"({"arguments":[],"captureSource":"hook","id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E",)"
                              R"("recordedAt":)") +
                   cases[i].text + "}";
        },
        [&](std::size_t i, const std::optional<AgentCommandEvent>& alone,
            const std::optional<AgentCommandEvent>& remembered) {
            const auto& c = cases[i];
            ASSERT_EQ(remembered.has_value(), c.msecs.has_value());
            ASSERT_EQ(alone.has_value(), c.msecs.has_value());
            if (!c.msecs)
                return;
            EXPECT_EQ(*remembered, *alone);
            EXPECT_EQ(remembered->recordedAt.toMSecsSinceEpoch(), *c.msecs);
            EXPECT_EQ(remembered->recordedAt.timeSpec(), Qt::UTC);
        });
}

// A grant's end is written on line after line: the memo reads each spelling of it once, and a
// line reads as alone whatever the lines before it wrote there.
TEST(AgentCommandEventTest, RepeatedEndsOfAccessReadWithTheMemoAsAlone)
{
    const struct {
        const char* text;
        std::optional<qint64> msecs; // none: the line is refused
    } cases[] = {
        {R"("2026-03-01T13:00:00Z")", 1772370000000LL},
        {R"("2026-03-01T13:00:01Z")", 1772370001000LL},
        {R"("2026-03-01T13:00:00.250Z")", 1772370000250LL},
        {R"("2026-03-01T14:00:00+01:00")", 1772370000000LL},
        {R"("2026-03-01T13:00:00\u005a")", 1772370000000LL},
        {R"(null)", std::nullopt},
        {R"("2026-02-30T13:00:00Z")", std::nullopt},
        {R"("2026-03-01T13:00:00")", std::nullopt},
        {R"(1772370000)", std::nullopt},
    };
    readThereAndBackWithOneMemo(
        std::size(cases),
        [&](std::size_t i) {
            return QByteArray(R"({"arguments":[],"captureSource":"hook","contextExpiresAt":)") + cases[i].text +
                   R"(,"id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","recordedAt":"2026-03-01T12:00:00Z"})";
        },
        [&](std::size_t i, const std::optional<AgentCommandEvent>& alone,
            const std::optional<AgentCommandEvent>& remembered) {
            const auto& c = cases[i];
            ASSERT_EQ(alone.has_value(), remembered.has_value());
            if (!alone)
                return;
            EXPECT_EQ(*remembered, *alone);
            const bool isNull = std::string_view(c.text) == "null";
            ASSERT_EQ(remembered->contextExpiresAt.has_value(), !isNull);
            if (!isNull) {
                ASSERT_TRUE(c.msecs);
                EXPECT_EQ(remembered->contextExpiresAt->toMSecsSinceEpoch(), *c.msecs);
            }
        });
}

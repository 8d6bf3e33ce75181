#include "core/KestrowItemReference.h"

#include "core/ShellWords.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrow;
using Kind = ItemReferenceKind;
using Failure = KestrowItemReference::ParseFailure;

namespace {

std::optional<QString> none()
{
    return std::nullopt;
}

// What bash itself makes of a line: the value of `variable` after it ran, or why it did not run.
QString valueBashReads(const QString& line, const QString& variable, const QString& workingDirectory)
{
    QProcess bash;
    bash.setWorkingDirectory(workingDirectory);
    // The line under test and a printf are joined by a newline into one script; for the variable X
    // the second command is `printf '%s' "$X"`. The double quotes prevent word splitting and
    // globbing, and %s adds no newline, so the output is exactly the value. Leaving out the
    // profile and rc files keeps the user's settings from changing the outcome.
    bash.start(QStringLiteral("bash"), {QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("-c"),
                                        line + QStringLiteral("\nprintf '%s' \"$") + variable + u'"'});
    // A bash that does not start, takes over 30 seconds or exits with an error gives a marked text
    // with its error output. No row expects such a text, so the comparison fails and shows the
    // reason.
    if (!bash.waitForFinished(30'000) || bash.exitCode() != 0)
        return QStringLiteral("<bash failed: ") + QString::fromUtf8(bash.readAllStandardError()) + u'>';
    return QString::fromUtf8(bash.readAllStandardOutput());
}

} // namespace

TEST(ItemReferenceKinds, OneTableOfWords)
{
    struct Row {
        Kind kind;
        const char* segment;
        const char* listNoun;
        const char* field;
        std::optional<VaultItemType> vaultType;
    };
    // The order has to match kAllItemReferenceKinds, because the loop pairs the two by index. For
    // otp and ssh the segment and the list noun are the same word; for the others they differ.
    const Row rows[] = {
        {Kind::otp, "otp", "otp", "code", std::nullopt},
        {Kind::password, "password", "passwords", "password", VaultItemType::password},
        {Kind::apiKey, "api-key", "api-keys", "key", VaultItemType::apiKey},
        {Kind::certificate, "cert", "certs", "certificate", VaultItemType::certificate},
        {Kind::note, "note", "notes", "content", VaultItemType::secureNote},
        {Kind::ssh, "ssh", "ssh", "privateKey", VaultItemType::sshKey},
    };
    // Fatal, since the loop uses one index for both tables. A kind added without a row here stops
    // the test at this point.
    ASSERT_EQ(std::size(rows), kAllItemReferenceKinds.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.segment);
        EXPECT_EQ(kAllItemReferenceKinds[i], row.kind);
        EXPECT_EQ(ItemReferenceKinds::typeSegment(row.kind), QLatin1String(row.segment));
        EXPECT_EQ(ItemReferenceKinds::listNoun(row.kind), QLatin1String(row.listNoun));
        EXPECT_EQ(ItemReferenceKinds::secretField(row.kind), QLatin1String(row.field));
        EXPECT_EQ(ItemReferenceKinds::fromTypeSegment(QString::fromLatin1(row.segment)), row.kind);
        EXPECT_EQ(ItemReferenceKinds::fromNoun(QString::fromLatin1(row.listNoun)), row.kind);
        EXPECT_EQ(ItemReferenceKinds::vaultItemType(row.kind), row.vaultType);
        // otp has no vault item type, so there is nothing to map back from.
        if (row.vaultType) {
            EXPECT_EQ(ItemReferenceKinds::of(*row.vaultType), row.kind);
        }
    }
    EXPECT_EQ(ItemReferenceKinds::fromTypeSegment(u"passwords"), std::nullopt) << "a list noun is no type segment";
    EXPECT_EQ(ItemReferenceKinds::fromNoun(u"Password"), std::nullopt) << "letter case matters";
    // `certificate` is the field of a cert reference, neither its type segment nor its list noun.
    EXPECT_EQ(ItemReferenceKinds::fromNoun(u"certificate"), std::nullopt);
    EXPECT_EQ(ItemReferenceKinds::of(SecretTextImportKind::apiKey), Kind::apiKey);
    EXPECT_EQ(ItemReferenceKinds::of(SecretTextImportKind::password), Kind::password);
    EXPECT_EQ(ItemReferenceKinds::of(SecretTextImportKind::secureNote), Kind::note);
}

// Every row is written by the builder, compared with the text written here by hand, and read
// back by the parser: the name comes back as given, the folder in its normalised form.
TEST(KestrowItemReference, BuilderAndParserRoundTrip)
{
    struct Row {
        const char* title;
        Kind kind;
        QString name;
        std::optional<QString> folder;
        const char* written;
        std::optional<QString> folderRead;
    };
    // Letters, digits, `-`, `.`, `_` and `~` stay as they are; other characters are written as %XX
    // for each byte of their UTF-8 form, so ü, the bytes C3 BC, becomes %C3%BC. A slash inside a
    // name becomes %2F and cannot be taken for a separator. A name keeps its outer spaces, whereas
    // a folder is normalised first, and one with nothing left drops the whole query.
    const Row rows[] = {
        {"plain", Kind::password, "GitHub", none(), "kestrow://password/GitHub/password", none()},
        {"space and folder", Kind::password, "My Mail", "Team/API",
         "kestrow://password/My%20Mail/password?folder=Team%2FAPI", "Team/API"},
        {"unreserved kept, tilde too", Kind::apiKey, "a-b.c_d~e", "~/x", "kestrow://api-key/a-b.c_d~e/key?folder=~%2Fx",
         "~/x"},
        {"quotes", Kind::note, "it's \"x\"", none(), "kestrow://note/it%27s%20%22x%22/content", none()},
        {"command substitution", Kind::certificate, "$(touch pwned)`id`", "$(rm -rf ~)",
         "kestrow://cert/%24%28touch%20pwned%29%60id%60/certificate?folder=%24%28rm%20-rf%20~%29", "$(rm -rf ~)"},
        {"newline", Kind::ssh, "a\nb", "x\ny", "kestrow://ssh/a%0Ab/privateKey?folder=x%0Ay", "x\ny"},
        {"name not trimmed", Kind::password, "  2fa key ", none(), "kestrow://password/%20%202fa%20key%20/password",
         none()},
        {"non-ASCII", Kind::password, QString::fromUtf8("Zürich \xF0\x9F\x94\x91"), QString::fromUtf8("Büro"),
         "kestrow://password/Z%C3%BCrich%20%F0%9F%94%91/password?folder=B%C3%BCro", QString::fromUtf8("Büro")},
        {"shape characters", Kind::password, "a/b?c#d%", "a&b=c+d",
         "kestrow://password/a%2Fb%3Fc%23d%25/password?folder=a%26b%3Dc%2Bd", "a&b=c+d"},
        {"folder trimmed", Kind::password, "x", " Team / Ops \n", "kestrow://password/x/password?folder=Team%2FOps",
         "Team/Ops"},
        {"folder normalised", Kind::password, "x", "/Work//api/", "kestrow://password/x/password?folder=Work%2Fapi",
         "Work/api"},
        {"blank folder", Kind::password, "x", " \t\n ", "kestrow://password/x/password", none()},
        {"empty folder", Kind::password, "x", "", "kestrow://password/x/password", none()},
        {"slashes only", Kind::password, "x", " / / ", "kestrow://password/x/password", none()},
        {"otp", Kind::otp, "Git Hub", none(), "kestrow://otp/Git%20Hub/code", none()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const QString written = makeVaultItemURI(row.kind, row.name, row.folder);
        // Comparing with the handwritten text catches a mistake that the builder and the parser
        // share, which a round trip alone would let through.
        EXPECT_EQ(written, QString::fromLatin1(row.written));
        // The record holds the folder as given, not normalised, so text() has to normalise it to
        // arrive at the builder's text.
        const KestrowItemReference reference{row.kind, row.name, ItemReferenceKinds::secretField(row.kind), row.folder};
        EXPECT_EQ(reference.text(), written) << "the record writes the same text";
        KestrowItemReference::ParseFailure failure{};
        const std::optional<KestrowItemReference> read = KestrowItemReference::parse(written, &failure);
        // Fatal, because `read` is dereferenced below; the failure code is printed as a number to
        // show which part was refused.
        ASSERT_TRUE(read.has_value()) << static_cast<int>(failure);
        EXPECT_EQ(read->kind, row.kind);
        EXPECT_EQ(read->name, row.name);
        EXPECT_EQ(read->field, ItemReferenceKinds::secretField(row.kind));
        EXPECT_EQ(read->folderPath, row.folderRead);
        EXPECT_EQ(read->text(), written) << "what is read writes the same text again";
    }
}

TEST(KestrowItemReference, OTPReferencesUseTheTrimmedIssuerElseTheLabel)
{
    EXPECT_EQ(makeOTPCodeURI(u" Git Hub ", u"me"), QStringLiteral("kestrow://otp/Git%20Hub/code"));
    EXPECT_EQ(makeOTPCodeURI(u" \n ", u" me@x.org "), QStringLiteral("kestrow://otp/%20me%40x.org%20/code"))
        << "the label is used as stored";
    // The builder does not fail when both issuer and label are empty: it writes an empty segment
    // between the slashes and leaves the refusal to the reader.
    EXPECT_EQ(makeOTPCodeURI(u"   ", u""), QStringLiteral("kestrow://otp//code"));
    EXPECT_EQ(otpReferenceName(u"\tBank\n", u"me"), QStringLiteral("Bank"));
    EXPECT_EQ(KestrowItemReference::parse(makeOTPCodeURI(u"", u"me@x.org"))->name, QStringLiteral("me@x.org"));
    // The name the builder writes for an account with nothing to go by is no reference.
    Failure failure{};
    // The label of one space is written as %20, and the reader judges the decoded name, so a blank
    // one is refused like an empty one.
    EXPECT_FALSE(KestrowItemReference::parse(makeOTPCodeURI(u"", u" "), &failure));
    EXPECT_EQ(failure, Failure::name);
}

TEST(KestrowItemReference, WhatTheReaderRefusesAndHowItReadsAFolder)
{
    struct Row {
        const char* text;
        Failure failure;
    };
    // The rows are grouped by the part that is refused. %00 is a well-formed escape, but the NUL
    // it stands for is not accepted, and %C3 alone is an incomplete UTF-8 sequence. A raw é in the
    // name is refused as well: non-ASCII text must come percent-encoded. Type segments are matched
    // exactly, so the list noun `passwords` and the capitalised `Password` both fail.
    const Row rows[] = {
        {"", Failure::scheme},
        {"KESTROW://password/x/password", Failure::scheme},
        {" kestrow://password/x/password", Failure::scheme},
        {"kestrow://password/x/password?Folder=a", Failure::query},
        {"kestrow://password/x/password?folder=a&folder=b", Failure::query},
        {"kestrow://password/x/password?folder=%ZZ", Failure::folderEncoding},
        {"kestrow://password/x/password?folder=%00", Failure::folderEncoding},
        {"kestrow://password/x/password?folder=a%", Failure::folderEncoding},
        {"kestrow://password/x", Failure::shape},
        {"kestrow://password/a/b/password", Failure::shape},
        {"kestrow://passwords/x/password", Failure::type},
        {"kestrow://Password/x/password", Failure::type},
        {"kestrow://certificate/x/certificate", Failure::type},
        {"kestrow://workspace-folder/Work%2Fapi/x", Failure::type},
        {"kestrow://password//password", Failure::name},
        {"kestrow://password/%20%0A/password", Failure::name},
        {"kestrow://password/%C3/password", Failure::name},
        {"kestrow://password/caf\xC3\xA9/password", Failure::name},
        {"kestrow://password/x/", Failure::field},
        {"kestrow://password/x/pass-word", Failure::field},
        {"kestrow://password/x/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", Failure::field},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Starts from a code other than the expected one, so a parser that refuses without setting
        // the reason cannot pass by chance: rows expecting scheme start from field, the rest from
        // scheme.
        Failure failure = Failure::scheme == row.failure ? Failure::field : Failure::scheme;
        EXPECT_FALSE(KestrowItemReference::parse(QString::fromUtf8(row.text), &failure).has_value());
        EXPECT_EQ(failure, row.failure);
    }
    // A folder written by hand is read in its normalised form, as the vault names folders.
    const auto handWritten =
        KestrowItemReference::parse(u"kestrow://password/x/password?folder=%20Work%20%2F%2Fapi%2F");
    ASSERT_TRUE(handWritten.has_value());
    // The query decodes to ` Work //api/`; the pieces are trimmed and the empty ones fall away,
    // which leaves Work/api.
    EXPECT_EQ(handWritten->folderPath, QStringLiteral("Work/api"));
    const auto folderOnlyBlank = KestrowItemReference::parse(u"kestrow://note/n/body?folder=%20");
    ASSERT_TRUE(folderOnlyBlank.has_value())
        << "any word of letters is a field here; the tool checks it against the item";
    // A folder of one encoded space normalises to nothing and reads as no folder, not as an error.
    EXPECT_EQ(folderOnlyBlank->folderPath, std::nullopt);
}

TEST(ShellExportLine, VariableNames)
{
    struct Row {
        QString name;
        const char* variable;
    };
    // The name is trimmed, then each character other than an ASCII letter, digit or underscore
    // becomes one underscore, and runs are not merged: `a  b` gives a__b. A leading digit gets an
    // underscore in front, and a name with nothing left falls back to KESTROW_REF. The emoji takes
    // two UTF-16 units but yields one underscore; the space after it yields the second in `__key`.
    const Row rows[] = {
        {"My Bank", "My_Bank"},
        {"  GitHub\n", "GitHub"},
        {"a  b", "a__b"},
        {"9 lives.db-x", "_9_lives_db_x"},
        {"   ", "KESTROW_REF"},
        {" \n ", "KESTROW_REF"},
        {"", "KESTROW_REF"},
        {"O'Brien", "O_Brien"},
        {"$(id)", "__id_"},
        {QString::fromUtf8("Zürich-Ops"), "Z_rich_Ops"},
        {QString::fromUtf8("\xF0\x9F\x94\x91 key"), "__key"},
        {"a-b.c_d~e", "a_b_c_d_e"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.variable);
        const QString variable = makeShellVariableName(row.name);
        EXPECT_EQ(variable, QLatin1String(row.variable));
        EXPECT_TRUE(shell::isVariableName(variable)) << "bash takes it";
    }
}

// The export line is handed to a real bash: the variable holds exactly the text, and nothing in
// the text runs.
TEST(ShellExportLine, BashReadsTheValueBack)
{
    // Bash runs in this empty directory, so a `touch` that did run would leave a file for the last
    // check to find.
    QTemporaryDir workingDirectory;
    ASSERT_TRUE(workingDirectory.isValid());
    struct Row {
        const char* value;
        const char* line;
    };
    // Inside single quotes bash takes all characters literally up to the next single quote. A
    // quote in the value is therefore written as `'\''`: close, an escaped quote, open again. The
    // value `''` has two of them, giving `''\'''\'''`. A line break stays a real line break within
    // the quotes.
    const Row rows[] = {
        {"kestrow://password/GitHub/password", "export X='kestrow://password/GitHub/password'"},
        {"kestrow://password/it's/password", "export X='kestrow://password/it'\\''s/password'"},
        {"$(touch pwned)`touch pwned2`", "export X='$(touch pwned)`touch pwned2`'"},
        {"''", "export X=''\\'''\\'''"},
        {"a\nb \"c\" \\d", "export X='a\nb \"c\" \\d'"},
        {"", "export X=''"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const QString value = QString::fromUtf8(row.value);
        const QString line = shellExportLine(u"X", value);
        EXPECT_EQ(line, QString::fromUtf8(row.line));
        EXPECT_EQ(valueBashReads(line, QStringLiteral("X"), workingDirectory.path()), value);
        // Here the value bash reads is compared, not the text of the command, so shell::quote()
        // may spell its quoting differently.
        EXPECT_EQ(valueBashReads(QStringLiteral("export X=") + shell::quote(value), QStringLiteral("X"),
                                 workingDirectory.path()),
                  value)
            << "the command quoting says the same";
    }
    EXPECT_TRUE(QDir(workingDirectory.path()).isEmpty()) << "nothing in a value ran";
}

TEST(ShellWords, VariableNameTest)
{
    for (const char* good : {"API_KEY", "_token2", "apiKey", "_", "a1"})
        EXPECT_TRUE(shell::isVariableName(QString::fromLatin1(good))) << good;
    // `2FA_CODE` fails for its leading digit alone. `KEY\n` catches a pattern whose end anchor
    // also matches before a final newline, and é is refused because only ASCII letters count.
    for (const char* bad : {"", "2FA_CODE", "my-key", "my key", " KEY", "KEY\n", "caf\xC3\xA9"})
        EXPECT_FALSE(shell::isVariableName(QString::fromUtf8(bad))) << bad;
}

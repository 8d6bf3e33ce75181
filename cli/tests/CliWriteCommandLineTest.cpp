// The write commands' command lines, each command's --help, the one output convention, the
// secrets they never take as options and the order in which they ask (in-process, no bridge).
#include "cli/CliApplication.h"
#include "cli/CliCommandLine.h"
#include "cli/CliCommandSpec.h"
#include "cli/CliError.h"
#include "cli/commands/CliWriteSupport.h"

#include "testing/TempHome.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Builds an argument list as the parser receives it: program name left out, one entry per shell
// word, so a value with spaces or an "=" stays a single entry.
QStringList words(std::initializer_list<const char*> list)
{
    QStringList result;
    for (const char* word : list)
        result.append(QString::fromUtf8(word));
    return result;
}

// The usage message of a refused line; empty when it parses.
QString refusal(const QStringList& arguments)
{
    // The parsed result is dropped, since this helper cares only whether parse throws. Just
    // CliError is caught; an exception of another type escapes and fails the calling test.
    try {
        CliCommandLine::parse(arguments);
    } catch (const CliError& error) {
        // Every refusal that goes through this helper is also checked for exit status 2, so the
        // case tables below need no status column. EXPECT rather than ASSERT is needed here,
        // because gtest's ASSERT macros return void and this function returns a QString.
        EXPECT_EQ(error.exitStatus(), 2);
        return error.message();
    }
    // An accepted line gives an empty string, so a case that expects a message fails when the
    // parser wrongly accepts its line.
    return QString();
}

// Starts with a space because the test puts the option name in front of it: "--password" + " is
// refused: ...". The text is compared in full, so a change of wording in the parser has to be made
// here too.
const QString kSecretRefusal = QStringLiteral(
    " is refused: a secret on the command line is seen by ps and kept in shell history. Pipe it on standard input "
    "(printf '%s' \"$VALUE\" | kestrow ...) or run the command on a terminal to be asked for it");

// The refusal has to come whichever way the option is written: with a separate value, with
// "=value", as the last word without a value, and before any command word.
TEST(CliWriteCommandLineTest, NoOptionTakesASecretWhateverTheCommand)
{
    struct Case {
        QStringList arguments;
        // The option as the message must name it, without a value: "--password=hunter2" is
        // reported as "--password".
        const char* option;
    };
    const Case cases[] = {
        {words({"add", "password", "github", "--password", "hunter2"}), "--password"},
        {words({"add", "password", "github", "--password=hunter2"}), "--password"},
        {words({"add", "api-key", "stripe", "--key", "sk_live"}), "--key"},
        {words({"edit", "note", "n", "--secret=x"}), "--secret"},
        {words({"get", "password", "github", "--secret"}), "--secret"},
        {words({"export", "accounts", "--output", "f", "--password", "p"}), "--password"},
        {words({"--password", "x"}), "--password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // Comparing the whole message also proves that the secret is not echoed: nothing of
        // "hunter2" may appear between or after the expected parts.
        EXPECT_EQ(refusal(c.arguments), QString::fromLatin1(c.option) + kSecretRefusal);
    }
    // What follows "--" is the command exec runs, with its own options.
    EXPECT_EQ(refusal(words({"exec", "--", "mysql", "--password", "x"})), QString());
}

TEST(CliWriteCommandLineTest, WriteLinesParseIntoTheirFields)
{
    // The line mixes the two ways of giving a value on purpose, "--website=..." joined and the
    // others as separate words, and repeats --env to show that its values collect in the order
    // given.
    const CliCommandLine add =
        CliCommandLine::parse(words({"add",        "password",   "deploy",    "--folder",
                                     "Work/CI",    "--username", "ci",        "--website=https://ci.example",
                                     "--notes",    "n",          "--env",     "prod",
                                     "--env",      "staging",    "--expires", "2030-01-31",
                                     "--generate", "--length",   "32",        "--format",
                                     "json"}));
    EXPECT_EQ(add.verb, CliVerb::add);
    EXPECT_EQ(add.kind, ItemReferenceKind::password);
    EXPECT_EQ(add.name, QStringLiteral("deploy"));
    // For add, the folder and the output format land in the command line itself and not in its
    // write options, which is why they are checked apart from the struct comparison below.
    EXPECT_EQ(add.folder, QStringLiteral("Work/CI"));
    EXPECT_TRUE(add.json);
    // Starts from the defaults and sets just what the line gave. Comparing the whole struct
    // therefore also catches an option that spills into a field it should leave alone, which
    // field-by-field checks would miss.
    CliWriteOptions expected;
    expected.username = QStringLiteral("ci");
    expected.website = QStringLiteral("https://ci.example");
    expected.notes = QStringLiteral("n");
    expected.environments = QStringList{QStringLiteral("prod"), QStringLiteral("staging")};
    // The date is still the typed text at this stage; turning it into a time is a separate step,
    // tested with expiryDate at the end.
    expected.expires = QStringLiteral("2030-01-31");
    expected.generate = true;
    expected.length = 32;
    EXPECT_EQ(add.write, expected);
    EXPECT_EQ(add.requestedCommand, QStringLiteral("add"));

    // Here --folder may be repeated and fills write.folders, while add takes it once and refuses a
    // second one with "--folder is given twice".
    const CliCommandLine access =
        CliCommandLine::parse(words({"access", "create", "deploy", "--folder", "Work", "--folder", "Ops", "--allow",
                                     "exec", "--allow", "list", "--ttl", "900", "--env-scope", "default"}));
    // Two words make up this verb, so the name is the third word, and requestedCommand keeps both
    // words.
    EXPECT_EQ(access.verb, CliVerb::accessCreate);
    EXPECT_EQ(access.name, QStringLiteral("deploy"));
    EXPECT_EQ(access.write.folders, (QStringList{QStringLiteral("Work"), QStringLiteral("Ops")}));
    EXPECT_EQ(access.write.allowedCommands, (QStringList{QStringLiteral("exec"), QStringLiteral("list")}));
    EXPECT_EQ(access.write.ttlSeconds, 900);
    EXPECT_EQ(access.write.environmentScope, QStringLiteral("default"));
    EXPECT_EQ(access.requestedCommand, QStringLiteral("access create"));

    const CliCommandLine folder = CliCommandLine::parse(words({"folder", "delete", "Work/Keys", "--yes"}));
    EXPECT_EQ(folder.verb, CliVerb::folderDelete);
    // The path stays in one piece in name, with its slash; the parser does not split it into a
    // parent and a child.
    EXPECT_EQ(folder.name, QStringLiteral("Work/Keys"));
    EXPECT_TRUE(folder.write.yes);

    EXPECT_EQ(CliCommandLine::parse(words({"delete", "cert", "tls", "--folder", "Work"})).verb, CliVerb::remove);
    EXPECT_EQ(CliCommandLine::parse(words({"export", "accounts", "--output", "backup.kestrow"})).write.output,
              QStringLiteral("backup.kestrow"));
    const CliCommandLine edit =
        CliCommandLine::parse(words({"edit", "ssh", "k", "--comment", "me@host", "--rename", "k2"}));
    EXPECT_EQ(edit.write.comment, QStringLiteral("me@host"));
    EXPECT_EQ(edit.write.rename, QStringLiteral("k2"));
}

// These lines are turned down by the parser alone, before any prompt, file or bridge is involved.
// They cover wrong kinds, missing words, options of another kind, options that need or exclude one
// another, and values out of range.
TEST(CliWriteCommandLineTest, RefusesWriteLinesItCannotServe)
{
    struct Case {
        QStringList arguments;
        const char* message;
    };
    // Numeric limits are quoted in the message with the offending text: a length of 4 lies below
    // the range 8 to 128, and a ttl of 0 below 1 to 31536000. An unknown second word after
    // "folder" is answered with the usage of folder delete.
    const Case cases[] = {
        {words({"add", "otp", "github"}), "kestrow add takes the kinds password, api-key, cert, note, ssh, not 'otp'"},
        {words({"add", "passwords", "github"}),
         "kestrow add takes the kinds password, api-key, cert, note, ssh, not 'passwords'"},
        {words({"add", "password"}), "Usage: kestrow add <kind> <name> [options]"},
        {words({"add", "note", "n", "--username", "u"}), "--username is not an option of note items"},
        {words({"add", "api-key", "k", "--generate"}), "--generate is not an option of api-key items"},
        {words({"add", "password", "p", "--length", "30"}),
         "--length sets the length of a generated password: add --generate"},
        {words({"add", "password", "p", "--generate", "--length", "4"}),
         "--length takes a whole number from 8 to 128, not '4'"},
        {words({"add", "ssh", "k", "--public-key-file", "id.pub"}),
         "kestrow add ssh needs --public-key-file and --private-key-file"},
        {words({"add", "password", "p", "--folder", "a", "--folder", "b"}), "--folder is given twice"},
        {words({"add", "password", "p", "--shell", "x"}), "Unknown option '--shell' for kestrow add"},
        {words({"add", "password", "p", "--json=yes"}), "--json takes no value"},
        {words({"add", "password", "p", "--format", "xml"}), "--format must be table or json, not 'xml'"},
        {words({"edit", "password", "p"}),
         "kestrow edit changes only what it is given: name at least one field to change"},
        {words({"edit", "password", "p", "--generate", "--new-secret"}),
         "Give either --generate or --new-secret, not both"},
        {words({"convert", "api-key", "k"}), "kestrow convert takes the kinds password, not 'api-key'"},
        {words({"folder", "delete"}), "Usage: kestrow folder delete <path> [options]"},
        {words({"folder", "rename", "a"}), "Usage: kestrow folder delete <path> [options]"},
        {words({"access", "create", "x", "--allow", "rm"}),
         "--allow takes exec, load, read, get, inject, ssh or list, not 'rm'"},
        {words({"access", "create", "x", "--ttl", "0"}), "--ttl takes a whole number from 1 to 31536000, not '0'"},
        {words({"export", "accounts"}), "Usage: kestrow export accounts --output FILE [options]"},
        {words({"delete", "note", "n", "--", "x"}), "kestrow delete runs no command; remove '--'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        EXPECT_EQ(refusal(c.arguments), QString::fromUtf8(c.message));
    }
}

TEST(CliWriteCommandLineTest, EveryPrintingCommandTakesJsonAndFormatJson)
{
    // Each line must parse by itself, because the loop first checks it without any format option.
    // That is why edit carries --new-secret (an edit without a change is refused) and export
    // carries --output.
    const QStringList lines[] = {
        words({"get", "password", "p"}),
        words({"list"}),
        words({"audit", "verify"}),
        words({"unlock"}),
        words({"lock"}),
        words({"status"}),
        words({"add", "note", "n"}),
        words({"edit", "note", "n", "--new-secret"}),
        words({"delete", "note", "n"}),
        words({"convert", "password", "p"}),
        words({"folder", "delete", "W"}),
        words({"access", "create", "a"}),
        words({"export", "accounts", "--output", "f"}),
    };
    for (const QStringList& line : lines) {
        SCOPED_TRACE(line.join(u' ').toStdString());
        // Without a format option the output is the table, so json must start out false; otherwise
        // the three checks that follow would prove nothing.
        EXPECT_FALSE(CliCommandLine::parse(line).json);
        EXPECT_TRUE(CliCommandLine::parse(line + words({"--json"})).json);
        EXPECT_TRUE(CliCommandLine::parse(line + words({"--format", "json"})).json);
        EXPECT_TRUE(CliCommandLine::parse(line + words({"--format=json"})).json);
        EXPECT_FALSE(CliCommandLine::parse(line + words({"--format", "table"})).json);
        // find is given the whole line, so it has to recognise the command from its leading words
        // and ignore the kind, name and options behind them.
        const CliCommandSpec* spec = CliCommandSpecs::find(line);
        // ASSERT and not EXPECT, since the next statement dereferences the pointer.
        ASSERT_NE(spec, nullptr);
        EXPECT_TRUE(
            spec->helpText().contains(QStringLiteral("print the result as JSON (--format json is the same)\n")));
    }
}

// What one in-process run left behind: its exit status, its two output streams and the questions
// it put to the user.
struct ToolRun {
    int status = -1;
    // Counts calls of the facts callback. The tests use it as a marker for how far a run got: it
    // must still be 0 for help and for requests refused before the bridge is asked.
    int factReads = 0;
    QByteArray out;
    QByteArray err;
    // Hidden prompts and yes/no questions go into the same list in the order they were shown, so a
    // test can check wording and order together.
    QStringList asked;
};

// The user's side of a run. The default value stands for a run with nothing piped in, nothing
// typed and nobody to confirm, which is the strictest setting for a command that wants an answer.
struct Terminal {
    // An empty byte array is not the same as none: it means input was piped but held nothing. For
    // add note the first gives status 1 and "Standard input gave no note", the second status 2 and
    // a hint to pipe the note.
    std::optional<QByteArray> standardInput; // none: standard input is a terminal
    QList<QByteArray> typed;                 // answers to the hidden prompts, in order
    // false is an answer, none is the lack of one: a declined delete ends with status 5, a delete
    // that cannot ask ends with status 2.
    std::optional<bool> confirmation;        // none: no terminal to confirm on
};

ToolRun runTool(const kestrow::testing::TempHome& home, const QStringList& arguments, const Terminal& terminal = {})
{
    // The callbacks below hold a reference to this object, so it has to outlive the application;
    // that one is a temporary, gone before the function returns.
    ToolRun run;
    CliEnvironment environment;
    environment.environment = home.environment();
    environment.paths = home.paths();
    environment.socketPath = home.path() + QStringLiteral("/.kestrow/bridge.sock"); // nothing listens
    environment.facts = [&run] {
        ++run.factReads;
        return CliProcessFacts{};
    };
    environment.out = [&run](const QByteArray& bytes) { run.out += bytes; };
    environment.err = [&run](const QByteArray& bytes) { run.err += bytes; };
    environment.systemHostName = QStringLiteral("bench-host");
    environment.readStandardInput = [terminal] { return terminal.standardInput; };
    // Copies of the lambda share this one queue, so an answer taken through one copy is not handed
    // out again by another. The pointer also lets the lambda take from the list without being
    // mutable.
    auto typed = std::make_shared<QList<QByteArray>>(terminal.typed);
    environment.askHidden = [&run, typed](const QString& prompt) -> std::optional<QByteArray> {
        // Recorded before the answer is looked up, so a prompt that gets no answer still shows in
        // asked.
        run.asked.append(prompt);
        // Once the prepared answers run out, the prompt reports that nothing was typed; takeFirst
        // must not be called on an empty list.
        if (typed->isEmpty())
            return std::nullopt;
        return typed->takeFirst();
    };
    environment.confirm = [&run, terminal](const QString& question) {
        run.asked.append(question);
        return terminal.confirmation;
    };
    // The environment is moved away here, so every callback has to be set before this line.
    run.status = CliApplication(std::move(environment)).run(arguments);
    return run;
}

TEST(CliWriteCommandsTest, EachCommandsHelpPrintsItsUsageAndOptions)
{
    kestrow::testing::TempHome home;
    // Walks the full table of commands, so a command added there is checked without touching this
    // test.
    for (const CliCommandSpec& command : CliCommandSpecs::all()) {
        // A command may have several words: "folder delete" splits into two arguments, giving both
        // "folder delete --help" and "help folder delete" in the loop below.
        const QStringList commandWords = QString::fromLatin1(command.words).split(u' ');
        for (const QStringList& arguments : {commandWords + words({"--help"}), words({"help"}) + commandWords}) {
            SCOPED_TRACE(arguments.join(u' ').toStdString());
            const ToolRun run = runTool(home, arguments);
            EXPECT_EQ(run.status, 0) << run.err.toStdString();
            EXPECT_TRUE(run.out.startsWith("Usage: kestrow " + QByteArray(command.usage) + "\n\n"))
                << run.out.toStdString();
            EXPECT_TRUE(run.out.contains("show this help\n"));
            // Help is answered without reading any process facts.
            EXPECT_EQ(run.factReads, 0);
        }
    }
    // One whole text, as a user reads it.
    EXPECT_EQ(runTool(home, words({"delete", "--help"})).out,
              QByteArray("Usage: kestrow delete <kind> <name> [options]\n"
                         "\n"
                         "Delete one item after you confirm it.\n"
                         "\n"
                         "Kinds: password, api-key, cert, note, ssh\n"
                         "\n"
                         "Options:\n"
                         "  --folder F       the item in this folder (exactly this folder, not a look-alike)\n"
                         "  --yes            do not ask for confirmation (needed without a terminal)\n"
                         "  --json           print the result as JSON (--format json is the same)\n"
                         "  --format FORMAT  table (the default) or json\n"
                         "  --help           show this help\n"));
    // --help anywhere before "--", but not as the value of an option or after "--".
    EXPECT_EQ(runTool(home, words({"get", "password", "x", "--help"})).status, 0);
    // What follows "--" belongs to the command that exec runs, so this --help is meant for ls.
    EXPECT_EQ(CliCommandLine::parse(words({"exec", "--", "ls", "--help"})).verb, CliVerb::exec);
    // --folder has already taken W as its value, so --help stands alone and turns the line into a
    // help request.
    EXPECT_EQ(CliCommandLine::parse(words({"add", "note", "n", "--folder", "W", "--help"})).verb, CliVerb::commandHelp);
    // --website takes the next word whatever it looks like, so "--help" becomes its value and the
    // verb stays add.
    EXPECT_EQ(CliCommandLine::parse(words({"add", "password", "n", "--website", "--help"})).verb, CliVerb::add);
    EXPECT_EQ(runTool(home, words({"help", "nothing"})).status, 2);
}

TEST(CliWriteCommandsTest, SecretsComeFromStandardInputOrTwoMatchingPromptsBeforeTheBridgeIsAsked)
{
    kestrow::testing::TempHome home;
    // Two prompts that differ: nothing reaches the bridge.
    ToolRun run = runTool(home, words({"add", "password", "p"}), {std::nullopt, {"one", "two"}, std::nullopt});
    // A mismatch is status 1, and both prompts must have been shown by then, since the comparison
    // needs both answers.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "kestrow: The two passwords do not match; nothing was changed\n");
    EXPECT_EQ(run.asked, (QStringList{QStringLiteral("Password: "), QStringLiteral("Type the password again: ")}));
    EXPECT_EQ(run.factReads, 0);
    // Matching prompts, or standard input: the request goes out (and finds no bridge here).
    run = runTool(home, words({"add", "password", "p"}), {std::nullopt, {"same", "same"}, std::nullopt});
    // Status 3 is how a run ends when nothing listens on the socket. Here it is the sign of
    // success: the secret was accepted and the command went on to the bridge.
    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    // The newline at the end does not count as a second line, unlike "a\nb\n" in the cases below,
    // which is refused as several lines.
    run = runTool(home, words({"add", "api-key", "k"}), {QByteArray("sk-line\n"), {}, std::nullopt});
    EXPECT_EQ(run.status, 3) << run.err.toStdString();
    // With the key piped in, no prompt may appear.
    EXPECT_TRUE(run.asked.isEmpty());

    struct Case {
        const char* label;
        QStringList arguments;
        Terminal terminal;
        int status;
        const char* err;
    };
    // The statuses follow a pattern: 2 when the command has no way to get an answer it needs, 1
    // when the input or file it was given is unusable, 5 when the user says no. The export case
    // names ".", which exists in whatever directory the test runs, so no file has to be prepared.
    const Case cases[] = {
        {"nothing typed",
         words({"add", "password", "p"}),
         {std::nullopt, {}, std::nullopt},
         2,
         "kestrow: No password was typed; give it on standard input or at the prompt\n"},
        {"empty input",
         words({"add", "note", "n"}),
         {QByteArray(), {}, std::nullopt},
         1,
         "kestrow: Standard input gave no note\n"},
        {"two lines for a key",
         words({"add", "api-key", "k"}),
         {QByteArray("a\nb\n"), {}, std::nullopt},
         1,
         "kestrow: The API key on standard input spans several lines; give one line\n"},
        {"a note is not typed",
         words({"add", "note", "n"}),
         {std::nullopt, {}, std::nullopt},
         2,
         "kestrow: Give the note on standard input: kestrow ... < FILE\n"},
        {"delete without a terminal",
         words({"delete", "note", "n"}),
         {},
         2,
         "kestrow: kestrow delete asks before it deletes, and there is no terminal to ask on; add --yes to delete "
         "without asking\n"},
        {"delete declined",
         words({"delete", "note", "n"}),
         {std::nullopt, {}, false},
         5,
         "kestrow: Nothing was deleted\n"},
        {"folder delete declined",
         words({"folder", "delete", "Work"}),
         {std::nullopt, {}, false},
         5,
         "kestrow: Nothing was deleted\n"},
        {"export over a file",
         words({"export", "accounts", "--output", "."}),
         {},
         1,
         "kestrow: . already exists; name a new file\n"},
        {"a missing key file",
         words({"add", "cert", "c", "--key-file", "/nonexistent/k"}),
         {QByteArray("PEM"), {}, std::nullopt},
         1,
         "kestrow: --key-file /nonexistent/k does not exist\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each call returns a new ToolRun, so neither counts nor prompts carry over from the case
        // before.
        run = runTool(home, c.arguments, c.terminal);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, QByteArray(c.err));
        EXPECT_EQ(run.factReads, 0) << "refused before the bridge is asked";
    }
    // A confirmed delete goes on to the bridge; --yes asks nothing.
    run = runTool(home, words({"delete", "note", "n"}), {std::nullopt, {}, true});
    EXPECT_EQ(run.status, 3);
    // The question names the kind and the item, so the user sees what is about to be deleted.
    EXPECT_EQ(run.asked, QStringList{QStringLiteral("Delete the note 'n'? [y/N] ")});
    // This terminal cannot confirm: the same line without --yes ends with status 2 in the cases
    // above. Reaching status 3 shows that --yes replaces the question.
    run = runTool(home, words({"delete", "note", "n", "--yes"}));
    EXPECT_EQ(run.status, 3);
    EXPECT_TRUE(run.asked.isEmpty());
}

TEST(CliWriteCommandsTest, FingerprintsAndExpiryDates)
{
    // ssh-keygen -l -f of this public key says SHA256:9RQs/fwqftCTSZDfzjXEqzS/4gvnjtZhO+6KXv2YCvg.
    EXPECT_EQ(CliWriteCommands::publicKeyFingerprint(QStringLiteral(
                  "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAII6wC0DzLKQe+TZ4mhfomH9VUcZFP+hssCCpDQXFc75r deploy@ci")),
              QStringLiteral("SHA256:9RQs/fwqftCTSZDfzjXEqzS/4gvnjtZhO+6KXv2YCvg"));
    // Text that is not a public key gives no fingerprint instead of an error, and so does a key
    // type with no key data after it.
    EXPECT_EQ(CliWriteCommands::publicKeyFingerprint(QStringLiteral("not a key")), std::nullopt);
    EXPECT_EQ(CliWriteCommands::publicKeyFingerprint(QStringLiteral("ssh-ed25519")), std::nullopt);
    // A date without a time means midnight UTC at the start of that day, so the result does not
    // depend on the time zone of the machine.
    EXPECT_EQ(CliWriteCommands::expiryDate(QStringLiteral("2030-01-31")),
              QDateTime(QDate(2030, 1, 31), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(CliWriteCommands::expiryDate(QStringLiteral("2030-01-31T12:30:00Z")),
              QDateTime(QDate(2030, 1, 31), QTime(12, 30), Qt::UTC));
    // Unlike the fingerprint, an unreadable date is thrown as a CliError and not returned as an
    // empty value.
    EXPECT_THROW(CliWriteCommands::expiryDate(QStringLiteral("next week")), CliError);
}

} // namespace

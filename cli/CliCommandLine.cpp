/*
 * Turns the tool's arguments into a CliCommandLine or throws a usage error. parse() first refuses
 * options that would carry a secret, then looks for a request for help, then for --version, and
 * only then runs parseCommand(), so help can be had on a line that would not parse. parseCommand()
 * finds the command and its options in the CliCommandSpecs table, lets take() store each value,
 * and leaves rules that span several options to the command's own check. The text of the whole
 * command line is added last, whichever branch was taken.
 */
#include "cli/CliCommandLine.h"

#include "bridge/CapabilityCommand.h"
#include "cli/CliCommandSpec.h"
#include "cli/CliError.h"
#include "cli/ShellText.h"
#include "core/Text.h"

namespace kestrow {

namespace {

// fullCommand travels in every request and into audit records; a command line longer than this
// is cut, so a huge argument list cannot blow up the request frame.
constexpr qsizetype kMaxFullCommandLength = 4096;

// The bounds for --length, both included: 8 and 128 pass, 7 and 129 are usage errors.
constexpr std::int64_t kMinLength = 8;
constexpr std::int64_t kMaxLength = 128;
// Comes to 31,536,000 seconds, which fits an int, so the product cannot overflow before it is
// widened.
constexpr std::int64_t kMaxTtlSeconds = 365 * 24 * 3600;

// Being noreturn, it lets callers go on without a return of their own: parseCommand() uses spec
// right after the branch that found it null.
[[noreturn]] void usage(const QString& message)
{
    throw CliError(CliErrorCode::usage, message);
}

// For words the user typed, before they are quoted in a message. Option names that matched the
// table are printed as they are.
QString shown(const QString& word)
{
    return ShellText::displayText(word);
}

// Options that would carry a secret, anywhere before "--", whatever the command: refused with
// the way to pass the secret instead.
void refuseSecretOptions(const QStringList& arguments)
{
    // Looks at each word without knowing which ones are values, so a secret option's name is
    // refused even where it stands as another option's value.
    for (const QString& argument : arguments) {
        if (argument == QStringLiteral("--"))
            return;
        if (CliCommandSpecs::isSecretOption(argument))
            usage(CliCommandSpecs::secretOptionRefusal(argument));
    }
}

// The help asked for: "" for the tool's own (--help, help), the command's words for
// `kestrow <command> ... --help` or `kestrow help <command>`; none when no help is asked.
std::optional<QString> helpRequest(const QStringList& arguments)
{
    // Not a request for help: parseCommand() then reports the missing command.
    if (arguments.isEmpty())
        return std::nullopt;
    const QString& first = arguments.front();
    if (first == QStringLiteral("--help") || first == QStringLiteral("-h"))
        return QString();
    if (first == QStringLiteral("help")) {
        if (arguments.size() == 1)
            return QString();
        if (arguments[1] == QStringLiteral("--help") || arguments[1] == QStringLiteral("-h"))
            return QStringLiteral("help");
        const CliCommandSpec* spec = CliCommandSpecs::find(arguments.mid(1));
        // Only a single word falls back to its group: "help folder" can show a command of that
        // group, while "help folder" with an unknown second word is an error and not help for
        // something else.
        if (!spec && arguments.size() == 2)
            spec = CliCommandSpecs::firstOf(arguments[1]);
        if (!spec)
            usage(QStringLiteral("No help for '%1'; run kestrow --help").arg(shown(arguments.mid(1).join(u' '))));
        return QString::fromLatin1(spec->words);
    }
    // May be null without being an error yet: the loop can still find --help after a group's first
    // word, and otherwise parseCommand() reports the unknown command.
    const CliCommandSpec* spec = CliCommandSpecs::find(arguments);
    // Up to "--": what follows belongs to the command exec runs. A value of an option is not
    // an option of its own.
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        if (argument == QStringLiteral("--"))
            break;
        if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            // A group's first word without its command ("folder --help", "audit --help"): the
            // help of its command.
            if (!spec)
                spec = CliCommandSpecs::firstOf(first);
            if (!spec)
                usage(QStringLiteral("Unknown command '%1'; run kestrow --help").arg(shown(first)));
            return QString::fromLatin1(spec->words);
        }
        // Steps over the value of an option that takes one. In "--folder --help" the second word
        // is the folder's value, so no help is shown and parseCommand() stores it as such.
        const CliOptionSpec* option = spec ? spec->option(argument) : nullptr;
        if (option && option->takesValue())
            ++index;
    }
    return std::nullopt;
}

// Both bounds are allowed values. Text that is empty, not a number or too big for 64 bits leaves
// ok false and ends in the same message as a number out of range.
std::int64_t number(const QString& option, const QString& text, std::int64_t low, std::int64_t high)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < low || value > high)
        usage(QStringLiteral("%1 takes a whole number from %2 to %3, not '%4'")
                  .arg(option)
                  .arg(low)
                  .arg(high)
                  .arg(shown(text)));
    return value;
}

// Stores one option's value in the line; the command's check looks at them together.
void take(CliCommandLine& line, const QString& option, const QString& value)
{
    // The caller must have set line.verb already, since --folder is stored by verb. Options arrive
    // in the order typed, and a value is judged here only on its own.
    CliWriteOptions& w = line.write;
    if (option == QStringLiteral("--folder")) {
        if (text::isBlank(value))
            usage(QStringLiteral("--folder needs a folder path"));
        // Creating access collects a list of folders; for the other verbs a later value would
        // replace the earlier one.
        if (line.verb == CliVerb::accessCreate)
            w.folders.append(value);
        else
            line.folder = value;
    } else if (option == QStringLiteral("--json")) {
        line.json = true;
    } else if (option == QStringLiteral("--format")) {
        if (value != QStringLiteral("table") && value != QStringLiteral("json"))
            usage(QStringLiteral("--format must be table or json, not '%1'").arg(shown(value)));
        // Writes the same field as --json, so for a command that takes both, the later one counts
        // here: "--json --format table" leaves json false.
        line.json = value == QStringLiteral("json");
    } else if (option == QStringLiteral("--copy")) {
        line.copy = true;
    } else if (option == QStringLiteral("--silent")) {
        line.silent = true;
    } else if (option == QStringLiteral("--all-machines")) {
        line.allMachines = true;
    } else if (option == QStringLiteral("--shell")) {
        line.shellCommand = value;
    } else if (option == QStringLiteral("--username")) {
        // Stored as typed, even when empty: "--username=" gives an empty name and no error at this
        // point.
        w.username = value;
    } else if (option == QStringLiteral("--website")) {
        w.website = value;
    } else if (option == QStringLiteral("--notes")) {
        w.notes = value;
    } else if (option == QStringLiteral("--env")) {
        if (text::isBlank(value))
            usage(QStringLiteral("--env needs an environment tag"));
        // The list is created with the first tag, so having no --env at all stays distinct from
        // having a list.
        if (!w.environments)
            w.environments.emplace();
        w.environments->append(value);
    } else if (option == QStringLiteral("--expires")) {
        w.expires = value;
    } else if (option == QStringLiteral("--generate")) {
        w.generate = true;
    } else if (option == QStringLiteral("--length")) {
        w.length = number(option, value, kMinLength, kMaxLength);
    } else if (option == QStringLiteral("--key-file")) {
        w.keyFile = value;
    } else if (option == QStringLiteral("--public-key-file")) {
        w.publicKeyFile = value;
    } else if (option == QStringLiteral("--private-key-file")) {
        w.privateKeyFile = value;
    } else if (option == QStringLiteral("--comment")) {
        w.comment = value;
    } else if (option == QStringLiteral("--rename")) {
        if (text::isBlank(value))
            usage(QStringLiteral("--rename needs a name"));
        w.rename = value;
    } else if (option == QStringLiteral("--new-secret")) {
        w.newSecret = true;
    } else if (option == QStringLiteral("--yes")) {
        w.yes = true;
    } else if (option == QStringLiteral("--env-scope")) {
        if (text::isBlank(value))
            usage(QStringLiteral("--env-scope needs an environment, or 'default'"));
        w.environmentScope = value;
    } else if (option == QStringLiteral("--ttl")) {
        w.ttlSeconds = number(option, value, 1, kMaxTtlSeconds);
    } else if (option == QStringLiteral("--allow")) {
        // The conversion serves only as a test of the word; what is stored is the text itself.
        if (!capabilityCommandFromRawValue(value))
            usage(
                QStringLiteral("--allow takes exec, load, read, get, inject, ssh or list, not '%1'").arg(shown(value)));
        // Repeats are dropped and the first mention keeps its place: read, list, read gives read,
        // list.
        if (!w.allowedCommands.contains(value))
            w.allowedCommands.append(value);
    } else if (option == QStringLiteral("--plan-json")) {
        line.workspace.planJson = true;
    } else if (option == QStringLiteral("--local-preview")) {
        line.workspace.localPreview = true;
    } else if (option == QStringLiteral("--dry-run")) {
        line.workspace.dryRun = true;
    } else if (option == QStringLiteral("--print-env")) {
        line.workspace.printEnv = true;
    } else if (option == QStringLiteral("--default")) {
        line.workspace.useDefault = true;
    } else if (option == QStringLiteral("--apply-json")) {
        // Tests for empty and not for blank, so a file name made of spaces is let through.
        if (value.isEmpty())
            usage(QStringLiteral("--apply-json needs a file name"));
        line.workspace.applyJson = value;
    } else if (option == QStringLiteral("--agent")) {
        line.workspace.agent = value;
    } else if (option == QStringLiteral("--output")) {
        if (value.isEmpty())
            usage(QStringLiteral("--output needs a file name"));
        w.output = value;
    }
    // --status and --repair (setup) are read from the options given.
}

// The one parser: the command from the table, its options as the table names them, then the
// command's own check of what is left.
CliCommandLine parseCommand(const QStringList& arguments)
{
    if (arguments.isEmpty())
        usage(QStringLiteral("No command given; run kestrow --help"));
    const CliCommandSpec* spec = CliCommandSpecs::find(arguments);
    // A group's name without a valid second word gets a usage line as its error; only a first word
    // that starts no command is called unknown.
    if (!spec) {
        // "folder", "access", "export" and "audit" alone or with another word: their usage says
        // what they take.
        if (const CliCommandSpec* group = CliCommandSpecs::firstOf(arguments.front()))
            usage(QStringLiteral("Usage: kestrow ") + QLatin1String(group->usage));
        usage(QStringLiteral("Unknown command '%1'; run kestrow --help").arg(shown(arguments.front())));
    }
    CliCommandLine line;
    line.verb = spec->verb;
    line.requestedCommand = QString::fromLatin1(spec->words);
    CliParsedWords parsed;
    // Skips the command's own words: "folder delete Work" starts at index 2 with Work, a one-word
    // command starts at index 1.
    for (qsizetype index = spec->secondWord() ? 2 : 1; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        if (argument == QStringLiteral("--")) {
            if (!spec->takesCommand)
                usage(QStringLiteral("kestrow %1 runs no command; remove '--'").arg(line.requestedCommand));
            // Recorded apart from the arguments, so the check can tell a "--" with nothing after
            // it from no "--" at all. The rest is copied unread: in "exec -- env --json" the
            // --json belongs to env.
            parsed.separator = true;
            line.commandArguments = arguments.mid(index + 1);
            break;
        }
        // Only two dashes start an option. A word such as "-x" or "-" counts as a plain word.
        if (!argument.startsWith(QStringLiteral("--"))) {
            parsed.words.append(argument);
            continue;
        }
        // Splits at the first equals sign, so "--notes=a=b" is the option --notes with the value
        // "a=b".
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = equals < 0 ? argument : argument.first(equals);
        const CliOptionSpec* option = spec->option(name);
        if (!option)
            usage(QStringLiteral("Unknown option '%1' for kestrow %2").arg(shown(name), line.requestedCommand));
        // Compares names without their values, so "--ttl=5 --ttl 9" counts as the same option
        // given twice.
        if (parsed.options.contains(name) && !option->repeatable)
            usage(QStringLiteral("%1 is given twice").arg(name));
        parsed.options.append(name);
        QString value;
        // The next word is taken even when it looks like an option: "--notes --json" stores
        // "--json" as the notes. Only a bare "--" is not taken, and "--notes=--" is the way to
        // pass that as a value.
        if (option->takesValue()) {
            if (equals >= 0)
                value = argument.sliced(equals + 1);
            else if (index + 1 < arguments.size() && arguments[index + 1] != QStringLiteral("--"))
                value = arguments[++index];
            else
                usage(QStringLiteral("%1 needs a value").arg(name));
        } else if (equals >= 0) {
            // A switch with a value is refused and not ignored, since "--json=false" would
            // otherwise turn json on.
            usage(QStringLiteral("%1 takes no value").arg(name));
        }
        take(line, name, value);
    }
    // Has to wait until the loop is done, because it judges the options together. It also receives
    // the plain words, which nothing above copies into the line.
    spec->check(line, parsed);
    return line;
}

} // namespace

CliCommandLine CliCommandLine::parse(const QStringList& arguments)
{
    // Comes before the help branch, so adding --help does not let a secret option through, and
    // before the full command line is put together.
    refuseSecretOptions(arguments);
    CliCommandLine line;
    // Tests whether help was asked for, not whether the text is empty: an empty string still
    // enters this branch and means the tool's own help.
    if (const std::optional<QString> help = helpRequest(arguments)) {
        line.verb = help->isEmpty() ? CliVerb::help : CliVerb::commandHelp;
        line.helpCommand = *help;
    } else if (!arguments.isEmpty() && arguments.front() == QStringLiteral("--version")) {
        // Only the first word is compared; words after --version are not examined here.
        line.verb = CliVerb::version;
        line.requestedCommand = arguments.front();
    } else {
        line = parseCommand(arguments);
    }
    // Built after the branches because parseCommand() replaces the whole line object, which would
    // discard a text set earlier. A line of 5000 characters is cut to 4093 plus three dots, 4096
    // in all.
    QString full = ShellText::joinCommandLine(QStringList{QStringLiteral("kestrow")} + arguments);
    if (full.size() > kMaxFullCommandLength)
        full = full.first(kMaxFullCommandLength - 3) + QStringLiteral("...");
    line.fullCommand = full;
    return line;
}

namespace CliShells {
QString name(CliShell shell)
{
    // Whatever is not bash is named zsh, so a third shell in the enum needs its own case here.
    return shell == CliShell::bash ? QStringLiteral("bash") : QStringLiteral("zsh");
}
} // namespace CliShells

} // namespace kestrow

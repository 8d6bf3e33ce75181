/*
 * Parses the commands that add, change, delete or export things into a CliCommandLine, and reports
 * bad input by throwing a CliError with the usage code. Which options and kinds a command takes
 * comes from CliCommandSpecs; the table here selects the specs this parser accepts. parse() walks
 * the arguments once, hands each option to take(), and then checks the words and the combinations
 * of options. It calls none of the other public functions, so a caller that wants secret options
 * refused or help answered does that first.
 */
#include "cli/CliWriteCommandLine.h"

#include "bridge/CapabilityCommand.h"
#include "cli/CliCommandSpec.h"
#include "cli/CliError.h"
#include "cli/ShellText.h"
#include "core/Text.h"

#include <string_view>

namespace kestrow::CliWriteCommandLine {

namespace {

[[noreturn]] void usage(const QString& message) { throw CliError(CliErrorCode::usage, message); }

QString shown(const QString& word) { return ShellText::displayText(word); }

constexpr std::int64_t kMinLength = 8;
constexpr std::int64_t kMaxLength = 128;
constexpr std::int64_t kMaxTtlSeconds = 365 * 24 * 3600;

// Ties a command's words to its verb. The words must equal those of the spec exactly, or
// writeVerb() does not find the entry; takesKind means that an item kind stands before the name.
struct WriteVerb {
    const char* words;
    CliVerb verb;
    bool takesKind;
};

constexpr WriteVerb kWriteVerbs[] = {
    {"add", CliVerb::add, true},
    {"edit", CliVerb::edit, true},
    {"delete", CliVerb::remove, true},
    {"convert", CliVerb::convert, true},
    {"folder delete", CliVerb::folderDelete, false},
    {"access create", CliVerb::accessCreate, false},
    {"export accounts", CliVerb::exportAccounts, false},
};

// Null means that the spec exists but is not in kWriteVerbs; handles() and parse() both branch on
// that.
const WriteVerb* writeVerb(const CliCommandSpec& spec)
{
    for (const WriteVerb& verb : kWriteVerbs)
        if (std::string_view(verb.words) == spec.words)
            return &verb;
    return nullptr;
}

// Both limits are included: --length accepts 8 and 128 and refuses 7 and 129. Empty text, trailing
// letters and numbers too large for 64 bits clear ok and end in the same message.
std::int64_t number(const QString& option, const QString& text, std::int64_t low, std::int64_t high)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < low || value > high)
        usage(QStringLiteral("%1 takes a whole number from %2 to %3, not '%4'").arg(option).arg(low).arg(high).arg(shown(text)));
    return value;
}

// Stores one option's value in the line.
void take(CliCommandLine& line, const QString& option, const QString& value)
{
    // A name without a branch below is dropped without an error, so an option added to the spec of
    // a write command needs a branch here too.
    CliWriteOptions& w = line.write;
    if (option == QStringLiteral("--folder")) {
        if (text::isBlank(value))
            usage(QStringLiteral("--folder needs a folder path"));
        // access create collects its folders in a list; the other commands hold a single path.
        if (line.verb == CliVerb::accessCreate)
            w.folders.append(value);
        else
            line.folder = value;
    } else if (option == QStringLiteral("--json")) {
        line.json = true;
    } else if (option == QStringLiteral("--format")) {
        if (value != QStringLiteral("table") && value != QStringLiteral("json"))
            usage(QStringLiteral("--format must be table or json, not '%1'").arg(shown(value)));
        // This sets the same field as --json, so where both are given the later one wins: --json
        // --format table ends as a table.
        line.json = value == QStringLiteral("json");
    } else if (option == QStringLiteral("--username")) {
        w.username = value;
    } else if (option == QStringLiteral("--website")) {
        w.website = value;
    } else if (option == QStringLiteral("--notes")) {
        // Like --username and --website, this may be empty: the field is then present with empty
        // text, and changesSomething() still counts it as a change.
        w.notes = value;
    } else if (option == QStringLiteral("--env")) {
        if (text::isBlank(value))
            usage(QStringLiteral("--env needs an environment tag"));
        // The list is made on the first --env, so a line without the option stays distinct from
        // one that names tags.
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
        if (!capabilityCommandFromRawValue(value))
            usage(QStringLiteral("--allow takes exec, load, read, get, inject, ssh or list, not '%1'").arg(shown(value)));
        // A repeated command is kept once, at its first place: exec, read, exec is stored as exec,
        // read.
        if (!w.allowedCommands.contains(value))
            w.allowedCommands.append(value);
    } else if (option == QStringLiteral("--output")) {
        if (value.isEmpty())
            usage(QStringLiteral("--output needs a file name"));
        w.output = value;
    }
}

// What only one kind of item has, given to another: refused rather than silently dropped.
void requireKindOptions(const CliCommandSpec& spec, const QString& kind, const QStringList& given)
{
    for (const QString& option : given) {
        const CliOptionSpec* known = spec.option(option);
        if (known && !known->appliesTo(kind))
            usage(QStringLiteral("%1 is not an option of %2 items").arg(option, kind));
    }
}

// Whether an edit names anything to change.
bool changesSomething(const CliWriteOptions& w)
{
    // Options such as --folder, --json and --yes do not count, so an edit with nothing else is
    // refused by parse(). A new option that changes a field has to be added here, or an edit
    // giving it alone is refused as well.
    return w.username || w.website || w.notes || w.expires || w.environments || w.generate || w.keyFile ||
           w.publicKeyFile || w.privateKeyFile || w.comment || w.rename || w.newSecret;
}

} // namespace

// Looks at the arguments without parsing them, so a secret option is refused even where another
// option would have taken it as its value. The search ends at "--".
void refuseSecretOptions(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument == QStringLiteral("--"))
            return;
        if (CliCommandSpecs::isSecretOption(argument))
            usage(CliCommandSpecs::secretOptionRefusal(argument));
    }
}

// None means that no help was asked for, an empty string means the general help, and other text is
// the words of the command to explain. Asking for help on an unknown command throws.
std::optional<QString> helpRequest(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return std::nullopt;
    const QString& first = arguments.front();
    if (first == QStringLiteral("--help") || first == QStringLiteral("-h"))
        return QString();
    if (first == QStringLiteral("help")) {
        if (arguments.size() == 1)
            return QString();
        // Must come before the lookup, which would otherwise be given --help as a command word.
        if (arguments[1] == QStringLiteral("--help") || arguments[1] == QStringLiteral("-h"))
            return QStringLiteral("help");
        const CliCommandSpec* spec = CliCommandSpecs::find(arguments.mid(1));
        if (!spec)
            usage(QStringLiteral("No help for '%1'; run kestrow --help").arg(shown(arguments.mid(1).join(u' '))));
        return QString::fromLatin1(spec->words);
    }
    // A null spec is not an error yet: an unknown command without --help gives none here, and only
    // one with --help is refused below.
    const CliCommandSpec* spec = CliCommandSpecs::find(arguments);
    // Up to "--": what follows belongs to the command exec runs. A value of an option is not
    // an option of its own.
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        if (argument == QStringLiteral("--"))
            break;
        if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            if (!spec)
                usage(QStringLiteral("Unknown command '%1'; run kestrow --help").arg(shown(first)));
            return QString::fromLatin1(spec->words);
        }
        // With --notes --help the index moves past --help, which is then the text of the notes.
        // For an unknown command no option is known, so nothing is skipped.
        const CliOptionSpec* option = spec ? spec->option(argument) : nullptr;
        if (option && option->takesValue())
            ++index;
    }
    return std::nullopt;
}

// True does not mean that the line is valid: "folder" alone is accepted here so that parse() can
// answer it with a usage message.
bool handles(const QStringList& arguments)
{
    const CliCommandSpec* spec = CliCommandSpecs::find(arguments);
    if (spec && writeVerb(*spec))
        return true;
    // "folder", "access" and "export" alone or with another word: their usage says what they take.
    return !arguments.isEmpty() &&
           (arguments.front() == QStringLiteral("folder") || arguments.front() == QStringLiteral("access") ||
            arguments.front() == QStringLiteral("export"));
}

// The arguments must not be empty, since the first one is read when no write command matches. The
// result is complete or the call throws; a partly filled line never gets out.
CliCommandLine parse(const QStringList& arguments)
{
    const CliCommandSpec* spec = CliCommandSpecs::find(arguments);
    const WriteVerb* verb = spec ? writeVerb(*spec) : nullptr;
    if (!verb) {
        // The loop does not stop at a match, so among specs sharing the first word the last one
        // supplies the usage text. Without a match the message points to --help. usage() does not
        // return, so verb and spec are set from here on.
        const CliCommandSpec* group = nullptr;
        for (const CliCommandSpec& candidate : CliCommandSpecs::all())
            if (candidate.firstWord() == arguments.front())
                group = &candidate;
        usage(QStringLiteral("Usage: kestrow ") + QLatin1String(group ? group->usage : "--help"));
    }
    CliCommandLine line;
    line.verb = verb->verb;
    line.requestedCommand = QString::fromLatin1(verb->words);
    // Passes over the command itself: two arguments for "folder delete", one for "add".
    const qsizetype skip = spec->secondWord() ? 2 : 1;
    QStringList words;
    QStringList given;
    for (qsizetype index = skip; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        if (argument == QStringLiteral("--"))
            usage(QStringLiteral("kestrow %1 runs no command; remove '--'").arg(line.requestedCommand));
        // Only two dashes make an option. An argument such as -x is kept as a word, so a name may
        // begin with a single dash.
        if (!argument.startsWith(QStringLiteral("--"))) {
            words.append(argument);
            continue;
        }
        // Splits at the first equals sign only: --notes=a=b gives the name --notes and the value
        // a=b.
        const qsizetype equals = argument.indexOf(u'=');
        const QString name = equals < 0 ? argument : argument.first(equals);
        const CliOptionSpec* option = spec->option(name);
        if (!option)
            usage(QStringLiteral("Unknown option '%1' for kestrow %2").arg(shown(name), line.requestedCommand));
        // The bare name is compared, so --username=a followed by --username b counts as the same
        // option twice. Options that the spec marks repeatable are let through.
        if (given.contains(name) && !option->repeatable)
            usage(QStringLiteral("%1 is given twice").arg(name));
        given.append(name);
        QString value;
        if (option->takesValue()) {
            // An attached value may be empty, as in --notes=. The separate form takes the next
            // argument whatever it looks like: --notes --yes stores "--yes" as the notes, and
            // moving the index keeps it from being read as an option too.
            if (equals >= 0)
                value = argument.sliced(equals + 1);
            else if (index + 1 < arguments.size())
                value = arguments[++index];
            else
                usage(QStringLiteral("%1 needs a value").arg(name));
        } else if (equals >= 0) {
            // Without this, --yes=no would be taken as a yes.
            usage(QStringLiteral("%1 takes no value").arg(name));
        }
        take(line, name, value);
    }

    const QString usageText = QStringLiteral("Usage: kestrow ") + QLatin1String(spec->usage);
    if (verb->takesKind) {
        // Exactly the kind and the name, so a name containing spaces has to arrive as one quoted
        // argument.
        if (words.size() != 2)
            usage(usageText);
        const auto kind = CliItemKinds::fromNoun(words[0]);
        // The word has to be a known kind and also one that this command's spec lists.
        if (!kind || !spec->kindWords().contains(words[0]))
            usage(QStringLiteral("kestrow %1 takes the kinds %2, not '%3'")
                      .arg(line.requestedCommand, spec->kindWords().join(QStringLiteral(", ")), shown(words[0])));
        line.kind = kind;
        // Options may stand before the kind, so they can be checked against it only after the
        // whole line has been read.
        requireKindOptions(*spec, words[0], given);
    } else if (words.size() != (line.verb == CliVerb::exportAccounts ? 0 : 1)) {
        // export accounts takes no further word; folder delete and access create take exactly one.
        usage(usageText);
    }
    // The name is the last word both with and without a kind. Only export accounts arrives here
    // without words, and its line.name stays unset.
    if (!words.isEmpty()) {
        line.name = words.back();
        if (text::isBlank(*line.name))
            usage(line.verb == CliVerb::folderDelete ? QStringLiteral("A folder path must not be empty")
                                                     : QStringLiteral("An item name must not be empty"));
    }

    // These checks compare options with each other and so wait until all are stored; --length 20
    // --generate is as good as the reverse order.
    const CliWriteOptions& w = line.write;
    if (w.length && !w.generate)
        usage(QStringLiteral("--length sets the length of a generated password: add --generate"));
    if (w.generate && w.newSecret)
        usage(QStringLiteral("Give either --generate or --new-secret, not both"));
    // Only add insists on both files; an edit that gives just one of them passes these checks.
    if (line.verb == CliVerb::add && line.kind == CliItemKind::ssh && (!w.publicKeyFile || !w.privateKeyFile))
        usage(QStringLiteral("kestrow add ssh needs --public-key-file and --private-key-file"));
    if (line.verb == CliVerb::edit && !changesSomething(w))
        usage(QStringLiteral("kestrow edit changes only what it is given: name at least one field to change"));
    if (line.verb == CliVerb::exportAccounts && !w.output)
        usage(usageText);
    return line;
}

} // namespace kestrow::CliWriteCommandLine

#include "cli/CliCommandSpec.h"

#include <array>
#include <string_view>

namespace kestrow {

namespace {

constexpr const char* kJsonHelp = "print the result as JSON (--format json is the same)";
constexpr const char* kFormatHelp = "table (the default) or json";
constexpr const char* kFolderHelp = "the item in this folder (exactly this folder, not a look-alike)";

constexpr CliOptionSpec kGetOptions[] = {
    {"--folder", "F", kFolderHelp, "password api-key cert note ssh"},
    {"--copy", nullptr, "copy the code to the clipboard instead of printing it", "otp"},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
constexpr CliOptionSpec kListOptions[] = {
    {"--folder", "F", "only items in this folder and the folders below it"},
    {"--all-machines", nullptr, "items captured on other machines too"},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
constexpr CliOptionSpec kLoadOptions[] = {
    {"--folder", "F", "every item of the kind in this folder tree, or the named item in this folder"},
    {"--all-machines", nullptr, "items captured on other machines too"},
    {"--silent", nullptr, "the shell hook: print nothing but export lines"},
};
constexpr CliOptionSpec kExecOptions[] = {
    {"--folder", "F", "every item of the kind in this folder tree, or the named item in this folder"},
    {"--all-machines", nullptr, "items captured on other machines too"},
    {"--shell", "COMMAND", "run COMMAND with sh -c"},
    {"--", nullptr, "run the command and arguments that follow directly"},
};
constexpr CliOptionSpec kJsonOnly[] = {
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
constexpr CliOptionSpec kSetupOptions[] = {
    {"--status", nullptr, "check that the bridge answers"},
    {"--repair", nullptr, "create ~/.kestrow, start the bridge service, then check"},
};

// The fields of an item as add and edit give them; each kind takes its own.
#define KESTROW_ITEM_FIELDS                                                                                        \
    {"--username", "U", "the account's user name", "password"},                                                    \
        {"--website", "W", "the site or service it belongs to", "password api-key"},                               \
        {"--notes", "N", "free text kept with the item (not secret)", "password api-key cert"},                    \
        {"--env", "TAG", "an environment tag (repeat for several)", "", true},                                     \
        {"--expires", "DATE", "when it expires: YYYY-MM-DD (midnight UTC) or an ISO-8601 time", "password api-key"}, \
        {"--generate", nullptr, "generate the password instead of reading it", "password"},                        \
        {"--length", "N", "length of a generated password (8 to 128, default 24)", "password"},                    \
        {"--key-file", "FILE", "the certificate's private key, read from FILE", "cert"},                           \
        {"--public-key-file", "FILE", "the public key line, read from FILE (ssh-keygen's .pub)", "ssh"},           \
        {"--private-key-file", "FILE", "the private key, read from FILE", "ssh"},                                  \
        {"--comment", "C", "the key's comment (default: the public key line's)", "ssh"},                           \
        {"--json", nullptr, kJsonHelp}, {"--format", "FORMAT", kFormatHelp}

constexpr CliOptionSpec kAddOptions[] = {
    {"--folder", "F", "file the item in this vault folder"},
    KESTROW_ITEM_FIELDS,
};
constexpr CliOptionSpec kEditOptions[] = {
    {"--folder", "F", kFolderHelp},
    {"--rename", "NEW", "give the item a new name"},
    {"--new-secret", nullptr, "replace the secret, read like add reads it", "password api-key cert note"},
    KESTROW_ITEM_FIELDS,
};
#undef KESTROW_ITEM_FIELDS

constexpr CliOptionSpec kDeleteOptions[] = {
    {"--folder", "F", kFolderHelp},
    {"--yes", nullptr, "do not ask for confirmation (needed without a terminal)"},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
constexpr CliOptionSpec kConvertOptions[] = {
    {"--folder", "F", kFolderHelp},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
constexpr CliOptionSpec kFolderDeleteOptions[] = {
    {"--yes", nullptr, "do not ask for confirmation (needed without a terminal)"},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
constexpr CliOptionSpec kAccessOptions[] = {
    {"--folder", "F", "limit the credential to this folder tree (repeat for several; default: every folder)", "",
     true},
    {"--env-scope", "ENV", "limit it to one environment, or 'default' for untagged items"},
    {"--ttl", "SECONDS", "how long it lasts (default 3600, at most 31536000)"},
    {"--allow", "COMMAND", "a command it allows: exec, load, read, get, inject, ssh or list (repeat; default exec)",
     "", true},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
constexpr CliOptionSpec kExportOptions[] = {
    {"--output", "FILE", "write the sealed export to FILE (created 0600; an existing file is kept)"},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};

constexpr const char* kAllKinds = "otp password api-key cert note ssh";
constexpr const char* kEnvironmentKinds = "password api-key cert note";
constexpr const char* kWriteKinds = "password api-key cert note ssh";

const std::array<CliCommandSpec, 19> kCommands{{
    {"get", "get <kind> <name> [options]", "Print one secret of the vault, or a one-time code.", kAllKinds, kGetOptions},
    {"list", "list [kind] [options]", "List the items and accounts the vault holds, without their secrets.", kAllKinds,
     kListOptions, true},
    {"load", "load <kind> [<name>] [options]", "Print export lines for eval, one per item.", kEnvironmentKinds,
     kLoadOptions, true},
    {"exec", "exec [<kind> [<name>]] [options] (--shell \"<command>\" | -- <command> [args])",
     "Run a command with secrets in its environment; without a kind, the kestrow:// references in the "
     "environment are resolved.",
     kEnvironmentKinds, kExecOptions, true},
    {"add", "add <kind> <name> [options]",
     "Add an item to the vault. The secret is read from standard input when it is not a terminal, else asked "
     "twice without echo; no option takes a secret.",
     kWriteKinds, kAddOptions},
    {"edit", "edit <kind> <name> [options]",
     "Change the fields given and nothing else. --new-secret (or --generate) reads a new secret the way add "
     "does.",
     kWriteKinds, kEditOptions},
    {"delete", "delete <kind> <name> [options]", "Delete one item after you confirm it.", kWriteKinds, kDeleteOptions},
    {"convert", "convert password <name> [options]", "Turn a stored password into an API key.", "password",
     kConvertOptions},
    {"folder delete", "folder delete <path> [options]",
     "Delete a vault folder, the folders below it and the items filed in them, after you confirm it.", "",
     kFolderDeleteOptions},
    {"access create", "access create <name> [options]",
     "Create an automation credential once you approve it; jobs present it as KESTROW_ACCESS_CREDENTIAL.", "",
     kAccessOptions},
    {"export accounts", "export accounts --output FILE [options]",
     "Export every authenticator account, sealed with a password read from standard input or asked twice.", "",
     kExportOptions},
    {"audit verify", "audit verify [options]", "Check the audit log's hash chain.", "", kJsonOnly},
    {"unlock", "unlock [options]", "Open a CLI session for this terminal after one approval.", "", kJsonOnly},
    {"lock", "lock [options]", "End this terminal's CLI session.", "", kJsonOnly},
    {"status", "status [options]", "Show whether the bridge runs and this terminal's session.", "", kJsonOnly},
    {"setup", "setup --status | --repair", "Check or repair the tool's connection to Kestrow.", "", kSetupOptions},
    {"init", "init bash|zsh", "Print the shell integration to eval in your shell's start-up file.", "bash zsh", {}},
    {"completion", "completion bash|zsh", "Print the shell completion to eval.", "bash zsh", {}},
    {"help", "help [command]", "Show the help of the tool or of one command.", "", {}},
}};

QStringList wordsOf(const char* text) { return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts); }

} // namespace

bool CliOptionSpec::appliesTo(const QString& kind) const
{
    return kind.isEmpty() || *kinds == '\0' || wordsOf(kinds).contains(kind);
}

QString CliCommandSpec::firstWord() const { return wordsOf(words).front(); }

std::optional<QString> CliCommandSpec::secondWord() const
{
    const QStringList list = wordsOf(words);
    return list.size() > 1 ? std::optional<QString>(list[1]) : std::nullopt;
}

QStringList CliCommandSpec::kindWords() const { return wordsOf(kinds); }

const CliOptionSpec* CliCommandSpec::option(const QString& name) const
{
    for (const CliOptionSpec& candidate : options)
        if (name == QLatin1String(candidate.name))
            return &candidate;
    return nullptr;
}

QStringList CliCommandSpec::optionWords(const QString& kind) const
{
    QStringList names;
    for (const CliOptionSpec& candidate : options)
        if (candidate.appliesTo(kind))
            names.append(QString::fromLatin1(candidate.name));
    names.append(QStringLiteral("--help"));
    return names;
}

QString CliCommandSpec::helpText() const
{
    QString text = QStringLiteral("Usage: kestrow ") + QLatin1String(usage) + QStringLiteral("\n\n") +
                   QLatin1String(summary) + QLatin1Char('\n');
    if (*kinds != '\0' && firstWord() != QStringLiteral("init") && firstWord() != QStringLiteral("completion"))
        text += QStringLiteral("\nKinds: ") + kindWords().join(QStringLiteral(", ")) + QLatin1Char('\n');
    QList<std::pair<QString, QString>> rows;
    for (const CliOptionSpec& candidate : options) {
        QString name = QString::fromLatin1(candidate.name);
        if (candidate.takesValue())
            name += QLatin1Char(' ') + QLatin1String(candidate.value);
        QString help = QString::fromLatin1(candidate.help);
        if (*candidate.kinds != '\0' && candidate.kinds != std::string_view(kinds))
            help += QStringLiteral(" [") + wordsOf(candidate.kinds).join(QStringLiteral(", ")) + QLatin1Char(']');
        rows.append({name, help});
    }
    rows.append({QStringLiteral("--help"), QStringLiteral("show this help")});
    qsizetype width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    text += QStringLiteral("\nOptions:\n");
    for (const auto& [name, help] : rows)
        text += QStringLiteral("  ") + name.leftJustified(width + 2) + help + QLatin1Char('\n');
    return text;
}

namespace CliCommandSpecs {

std::span<const CliCommandSpec> all() { return kCommands; }

const CliCommandSpec* find(const QStringList& arguments)
{
    if (arguments.isEmpty())
        return nullptr;
    for (const CliCommandSpec& command : kCommands) {
        if (command.firstWord() != arguments.front())
            continue;
        const std::optional<QString> second = command.secondWord();
        if (!second || (arguments.size() > 1 && arguments[1] == *second))
            return &command;
    }
    return nullptr;
}

QStringList firstWords()
{
    QStringList words;
    for (const CliCommandSpec& command : kCommands)
        if (!words.contains(command.firstWord()))
            words.append(command.firstWord());
    return words + QStringList{QStringLiteral("--version"), QStringLiteral("--help")};
}

bool isSecretOption(const QString& option)
{
    const QString name = option.section(u'=', 0, 0);
    return name == QStringLiteral("--password") || name == QStringLiteral("--key") || name == QStringLiteral("--secret");
}

QString secretOptionRefusal(const QString& option)
{
    return QStringLiteral("%1 is refused: a secret on the command line is seen by ps and kept in shell history. "
                          "Pipe it on standard input (printf '%s' \"$VALUE\" | kestrow ...) or run the command on a "
                          "terminal to be asked for it")
        .arg(option.section(u'=', 0, 0));
}

} // namespace CliCommandSpecs
} // namespace kestrow

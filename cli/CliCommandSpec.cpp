/*
 * Holds the static table that describes the tool's commands, and the lookups that read it. An
 * argument list goes through find, which yields the matching entry; that entry then supplies its
 * options, its help text and the check and run functions to call. Lists of words are kept as plain
 * C strings separated by spaces, and wordsOf splits them again on each query, so nothing is cached
 * or changed after start-up. The pointers that find, firstOf and option hand out refer to this
 * static data and stay valid while the program runs.
 */
#include "cli/CliCommandSpec.h"

#include "cli/commands/CliCommands.h"

#include <array>
#include <string_view>

namespace kestrow {

namespace {

// Shared by the tables that offer both spellings, so --json and --format json are described alike
// in each command's help.
constexpr const char* kJsonHelp = "print the result as JSON (--format json is the same)";
constexpr const char* kFormatHelp = "table (the default) or json";
// Used by get, edit, delete and convert, where --folder picks out one existing item. The tables of
// list, load, exec and access create word theirs differently because there a folder can stand for
// a whole tree.
constexpr const char* kFolderHelp = "the item in this folder (exactly this folder, not a look-alike)";

// The kinds split this table: after "get otp" appliesTo drops --folder, so optionWords gives
// --copy, --json, --format and --help; after "get note" it drops --copy and keeps --folder.
// Without a kind all four entries are offered.
constexpr CliOptionSpec kGetOptions[] = {
    {"--folder", "F", kFolderHelp, "password api-key cert note ssh"},
    {"--copy", nullptr, "copy the code to the clipboard instead of printing it", "otp"},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
// No entry names kinds, so the same options hold whether or not a kind follows list, which may be
// left out.
constexpr CliOptionSpec kListOptions[] = {
    {"--folder", "F", "only items in this folder and the folders below it"},
    {"--all-machines", nullptr, "items captured on other machines too"},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
// Has no --json or --format, because load prints export lines for a shell to eval.
constexpr CliOptionSpec kLoadOptions[] = {
    {"--folder", "F", "every item of the kind in this folder tree, or the named item in this folder"},
    {"--all-machines", nullptr, "items captured on other machines too"},
    {"--silent", nullptr, "the shell hook: print nothing but export lines"},
};
// The "--" separator is listed like a flag, with a null value, so option finds it, helpText prints
// it and optionWords offers it beside the named options. --shell differs in taking its whole
// command as one value.
constexpr CliOptionSpec kExecOptions[] = {
    {"--folder", "F", "every item of the kind in this folder tree, or the named item in this folder"},
    {"--all-machines", nullptr, "items captured on other machines too"},
    {"--shell", "COMMAND", "run COMMAND with sh -c"},
    {"--", nullptr, "run the command and arguments that follow directly"},
};
// Shared by audit verify, unlock, lock and status: an entry added here shows up in the help and
// completion of all four.
constexpr CliOptionSpec kJsonOnly[] = {
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
constexpr CliOptionSpec kSetupOptions[] = {
    {"--status", nullptr, "check that the bridge answers"},
    {"--repair", nullptr, "create ~/.kestrow, start the bridge service, then check"},
};

// The fields of an item as add and edit give them; each kind takes its own.
#define KESTROW_ITEM_FIELDS                                                                                            \
    {"--username", "U", "the account's user name", "password"},                                                        \
        {"--website", "W", "the site or service it belongs to", "password api-key"},                                   \
        {"--notes", "N", "free text kept with the item (not secret)", "password api-key cert"},                        \
        {"--env", "TAG", "an environment tag (repeat for several)", "", true},                                         \
        {"--expires", "DATE", "when it expires: YYYY-MM-DD (midnight UTC) or an ISO-8601 time", "password api-key"},   \
        {"--generate", nullptr, "generate the password instead of reading it", "password"},                            \
        {"--length", "N", "length of a generated password (8 to 128, default 24)", "password"},                        \
        {"--key-file", "FILE", "the certificate's private key, read from FILE", "cert"},                               \
        {"--public-key-file", "FILE", "the public key line, read from FILE (ssh-keygen's .pub)", "ssh"},               \
        {"--private-key-file", "FILE", "the private key, read from FILE", "ssh"},                                      \
        {"--comment", "C", "the key's comment (default: the public key line's)", "ssh"},                               \
        {"--json", nullptr, kJsonHelp},                                                                                \
    {                                                                                                                  \
        "--format", "FORMAT", kFormatHelp                                                                              \
    }

// Here --folder says where the new item goes, while in kEditOptions it says where to look for an
// existing one, so it stays outside the shared macro. The macro ends without a comma; the one
// after it belongs to this list.
constexpr CliOptionSpec kAddOptions[] = {
    {"--folder", "F", "file the item in this vault folder"},
    KESTROW_ITEM_FIELDS,
};
// Leaves ssh out of --new-secret, since an ssh item's keys come through --public-key-file and
// --private-key-file. As an example of the filtering, optionWords("cert") on this table gives
// --folder, --rename, --new-secret, --notes, --env, --key-file, --json, --format and --help.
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
// Names no kinds because convert accepts password alone, which leaves nothing to narrow.
constexpr CliOptionSpec kConvertOptions[] = {
    {"--folder", "F", kFolderHelp},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
// Has no --folder: the folder to delete is given as a plain word, the path in the usage line.
constexpr CliOptionSpec kFolderDeleteOptions[] = {
    {"--yes", nullptr, "do not ask for confirmation (needed without a terminal)"},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
// The fields are filled by position and repeatable comes after kinds, so a repeatable option has
// to spell out the empty kinds string first. Leaving it out would put true where a string is
// expected.
constexpr CliOptionSpec kAccessOptions[] = {
    {"--folder", "F", "limit the credential to this folder tree (repeat for several; default: every folder)", "", true},
    {"--env-scope", "ENV", "limit it to one environment, or 'default' for untagged items"},
    {"--ttl", "SECONDS", "how long it lasts (default 3600, at most 31536000)"},
    {"--allow", "COMMAND", "a command it allows: exec, load, read, get, inject, ssh or list (repeat; default exec)", "",
     true},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};
// CliOptionSpec has no field that marks an option as required; for --output only the command's
// usage line tells the user so.
constexpr CliOptionSpec kExportOptions[] = {
    {"--output", "FILE", "write the sealed export to FILE (created 0600; an existing file is kept)"},
    {"--json", nullptr, kJsonHelp},
    {"--format", "FORMAT", kFormatHelp},
};

// Shared by the setup and sync tables of workspace, which both split the work into a plan that is
// printed and a later --apply-json that writes.
constexpr const char* kPlanJsonHelp =
    "print the plan as JSON (what Kestrow's setup window reviews); nothing is written";
constexpr const char* kApplyJsonHelp = "apply the choices in FILE (a selection the window wrote; yours alone, 0600)";
// Serves workspace init and workspace update alike. Their entries also share the same check and
// run, so the verb is what tells the two apart, and a change here reaches both.
constexpr CliOptionSpec kWorkspaceSetupOptions[] = {
    {"--plan-json", nullptr, kPlanJsonHelp},
    {"--local-preview", nullptr, "plan from the project's files alone: ask nothing, read no secret"},
    {"--folder", "F", "the vault folder of the workspace (default: Workspaces/<directory name>)"},
    {"--agent", "A", "propose the agent rule of A: claude-code, codex, copilot, cursor or windsurf"},
    {"--apply-json", "FILE", kApplyJsonHelp},
};
constexpr CliOptionSpec kWorkspaceResetOptions[] = {
    {"--dry-run", nullptr, "print what the reset would do; change nothing"},
    {"--yes", nullptr, "reset without asking (needed without a terminal)"},
};
constexpr CliOptionSpec kWorkspaceSyncOptions[] = {
    {"--folder", "F", "the vault folder to compare with (default: the workspace's)"},
    {"--plan-json", nullptr, kPlanJsonHelp},
    {"--apply-json", "FILE", kApplyJsonHelp},
};
constexpr CliOptionSpec kWorkspaceGuardOptions[] = {
    {"--print-env", nullptr, "print the shell lines that mark this shell as the workspace's and unset its variables"},
};
// Unlike kExecOptions this has no --shell: the command is given as separate arguments after "--".
constexpr CliOptionSpec kWorkspaceRunOptions[] = {
    {"--dry-run", nullptr, "list the variables and their references; read no secret"},
    {"--", nullptr, "run the command and arguments that follow"},
};
// Shared by workspace env and env use. --default takes the place of a NAME, so it is a flag with
// no value.
constexpr CliOptionSpec kEnvUseOptions[] = {
    {"--default", nullptr, "use the Default environment (no tag)"},
};

// The kinds get and list accept. The order of the words is the order in which help prints them,
// and helpText compares these strings as text, so an option meant to cover the same kinds must
// list them in the same order.
constexpr const char* kAllKinds = "otp password api-key cert note ssh";
// The kinds load and exec accept. They leave out otp and ssh, the same two that
// CliItemKinds::servesEnvironment turns down, so a kind added to one belongs in the other as well.
constexpr const char* kEnvironmentKinds = "password api-key cert note";
// The kinds add, edit and delete accept: all of kAllKinds except otp.
constexpr const char* kWriteKinds = "password api-key cert note ssh";

using namespace CliCommands;

// The size must equal the number of entries. One too many fails to compile, but one too few leaves
// a last entry with null words, on which firstWord would ask an empty list for its front. Order
// matters too: find and firstOf take the first match, and firstWords and the completion follow it.
// A one-word command placed before a two-word one with the same first word would hide it from
// find. Designated initialisers must keep the order in which CliCommandSpec declares its members.
const std::array<CliCommandSpec, 29> kCommands{{
    {.words = "get",
     .usage = "get <kind> <name> [options]",
     .summary = "Print one secret of the vault, or a one-time code.",
     .kinds = kAllKinds,
     .options = kGetOptions,
     .namesItem = true,
     .verb = CliVerb::get,
     .check = Get::check,
     .run = Get::run},
    {.words = "list",
     .usage = "list [kind] [options]",
     .summary = "List the items and accounts the vault holds, without their secrets.",
     .kinds = kAllKinds,
     .options = kListOptions,
     .kindOptional = true,
     .verb = CliVerb::list,
     .check = List::check,
     .run = List::run},
    {.words = "load",
     .usage = "load <kind> [<name>] [options]",
     .summary = "Print export lines for eval, one per item.",
     .kinds = kEnvironmentKinds,
     .options = kLoadOptions,
     .kindOptional = true,
     .namesItem = true,
     .verb = CliVerb::load,
     .check = Load::check,
     .run = Load::run},
    {.words = "exec",
     .usage = "exec [<kind> [<name>]] [options] (--shell \"<command>\" | -- <command> [args])",
     .summary = "Run a command with secrets in its environment; without a kind, the kestrow:// references in the "
                "environment are resolved.",
     .kinds = kEnvironmentKinds,
     .options = kExecOptions,
     .kindOptional = true,
     .takesCommand = true,
     .namesItem = true,
     .verb = CliVerb::exec,
     .check = Exec::check,
     .run = Exec::run},
    {.words = "add",
     .usage = "add <kind> <name> [options]",
     .summary = "Add an item to the vault. The secret is read from standard input when it is not a terminal, else "
                "asked twice without echo; no option takes a secret.",
     .kinds = kWriteKinds,
     .options = kAddOptions,
     .verb = CliVerb::add,
     .check = Add::check,
     .run = Add::run},
    {.words = "edit",
     .usage = "edit <kind> <name> [options]",
     .summary = "Change the fields given and nothing else. --new-secret (or --generate) reads a new secret the way "
                "add does.",
     .kinds = kWriteKinds,
     .options = kEditOptions,
     .namesItem = true,
     .verb = CliVerb::edit,
     .check = Edit::check,
     .run = Edit::run},
    {.words = "delete",
     .usage = "delete <kind> <name> [options]",
     .summary = "Delete one item after you confirm it.",
     .kinds = kWriteKinds,
     .options = kDeleteOptions,
     .namesItem = true,
     .verb = CliVerb::remove,
     .check = Delete::check,
     .run = Delete::run},
    {.words = "convert",
     .usage = "convert password <name> [options]",
     .summary = "Turn a stored password into an API key.",
     .kinds = "password",
     .options = kConvertOptions,
     .namesItem = true,
     .verb = CliVerb::convert,
     .check = Convert::check,
     .run = Convert::run},
    {.words = "folder delete",
     .usage = "folder delete <path> [options]",
     .summary = "Delete a vault folder, the folders below it and the items filed in them, after you confirm it.",
     .kinds = "",
     .options = kFolderDeleteOptions,
     .verb = CliVerb::folderDelete,
     .check = FolderDelete::check,
     .run = FolderDelete::run},
    {.words = "access create",
     .usage = "access create <name> [options]",
     .summary = "Create an automation credential once you approve it; jobs present it as KESTROW_ACCESS_CREDENTIAL.",
     .kinds = "",
     .options = kAccessOptions,
     .verb = CliVerb::accessCreate,
     .check = AccessCreate::check,
     .run = AccessCreate::run},
    {.words = "export accounts",
     .usage = "export accounts --output FILE [options]",
     .summary = "Export every authenticator account, sealed with a password read from standard input or asked twice.",
     .kinds = "",
     .options = kExportOptions,
     .verb = CliVerb::exportAccounts,
     .check = ExportAccounts::check,
     .run = ExportAccounts::run},
    {.words = "audit verify",
     .usage = "audit verify [options]",
     .summary = "Check the audit log's hash chain.",
     .kinds = "",
     .options = kJsonOnly,
     .verb = CliVerb::auditVerify,
     .check = AuditVerify::check,
     .run = AuditVerify::run},
    {.words = "unlock",
     .usage = "unlock [options]",
     .summary = "Open a CLI session for this terminal after one approval.",
     .kinds = "",
     .options = kJsonOnly,
     .verb = CliVerb::unlock,
     .check = Unlock::check,
     .run = Unlock::run},
    {.words = "lock",
     .usage = "lock [options]",
     .summary = "End this terminal's CLI session.",
     .kinds = "",
     .options = kJsonOnly,
     .verb = CliVerb::lock,
     .check = Lock::check,
     .run = Lock::run},
    {.words = "status",
     .usage = "status [options]",
     .summary = "Show whether the bridge runs and this terminal's session.",
     .kinds = "",
     .options = kJsonOnly,
     .verb = CliVerb::status,
     .check = Status::check,
     .run = Status::run},
    {.words = "setup",
     .usage = "setup --status | --repair",
     .summary = "Check or repair the tool's connection to Kestrow.",
     .kinds = "",
     .options = kSetupOptions,
     .verb = CliVerb::setupStatus,
     .check = Setup::check,
     .run = Setup::run},
    {.words = "init",
     .usage = "init bash|zsh",
     .summary = "Print the shell integration to eval in your shell's start-up file.",
     .kinds = "bash zsh",
     .options = {},
     .verb = CliVerb::init,
     .check = Init::check,
     .run = Init::run},
    {.words = "completion",
     .usage = "completion bash|zsh",
     .summary = "Print the shell completion to eval.",
     .kinds = "bash zsh",
     .options = {},
     .verb = CliVerb::completion,
     .check = Completion::check,
     .run = Completion::run},
    {.words = "workspace init",
     .usage = "workspace init --plan-json --local-preview [--folder F] [--agent A] | --apply-json FILE",
     .summary = "Make the current directory a Kestrow workspace: plan which .env lines become vault items and "
                "kestrow:// references, or apply a reviewed plan. A secret whose item the folder holds already "
                "replaces that item's value when chosen, and the value it replaces is kept as a note in Kestrow "
                "Backups.",
     .kinds = "",
     .options = kWorkspaceSetupOptions,
     .verb = CliVerb::workspaceInit,
     .check = WorkspaceSetup::check,
     .run = WorkspaceSetup::run},
    {.words = "workspace update",
     .usage = "workspace update --plan-json --local-preview | --apply-json FILE",
     .summary = "Plan or apply changes to this workspace: new env files, new secrets, agent rules. A secret whose "
                "item the folder holds already replaces that item's value when chosen, and the value it replaces "
                "is kept as a note in Kestrow Backups.",
     .kinds = "",
     .options = kWorkspaceSetupOptions,
     .verb = CliVerb::workspaceUpdate,
     .check = WorkspaceSetup::check,
     .run = WorkspaceSetup::run},
    {.words = "workspace reset",
     .usage = "workspace reset --dry-run | --yes",
     .summary = "Remove this workspace's Kestrow configuration and agent rules; vault items stay.",
     .kinds = "",
     .options = kWorkspaceResetOptions,
     .verb = CliVerb::workspaceReset,
     .check = WorkspaceReset::check,
     .run = WorkspaceReset::run},
    {.words = "workspace sync",
     .usage = "workspace sync [--folder F] --plan-json | --apply-json FILE",
     .summary = "Compare the workspace's bindings and references with its vault folder, or apply the repairs chosen.",
     .kinds = "",
     .options = kWorkspaceSyncOptions,
     .verb = CliVerb::workspaceSync,
     .check = WorkspaceSync::check,
     .run = WorkspaceSync::run},
    {.words = "workspace status",
     .usage = "workspace status",
     .summary =
         "Show the workspace this directory belongs to: its folder, env files, bindings, agent rules and health.",
     .kinds = "",
     .options = {},
     .verb = CliVerb::workspaceStatus,
     .check = WorkspaceStatus::check,
     .run = WorkspaceStatus::run},
    {.words = "workspace guard",
     .usage = "workspace guard --print-env",
     .summary = "Print shell lines for eval that mark the shell as the workspace's and unset every variable it binds, "
                "so no plaintext copy lingers; secrets arrive only through kestrow workspace run.",
     .kinds = "",
     .options = kWorkspaceGuardOptions,
     .verb = CliVerb::workspaceGuard,
     .check = WorkspaceGuard::check,
     .run = WorkspaceGuard::run},
    {.words = "workspace run",
     .usage = "workspace run [--dry-run] -- <command> [args]",
     .summary = "Run a command with the workspace's kestrow:// references resolved into its environment.",
     .kinds = "",
     .options = kWorkspaceRunOptions,
     .takesCommand = true,
     .verb = CliVerb::workspaceRun,
     .check = WorkspaceRun::check,
     .run = WorkspaceRun::run},
    {.words = "workspace env",
     .usage = "workspace env add NAME REF | remove NAME | use NAME | use --default",
     .summary = "Bind a variable of the workspace to a kestrow:// reference, remove a binding, or choose the active "
                "environment.",
     .kinds = "",
     .options = kEnvUseOptions,
     .verb = CliVerb::workspaceEnv,
     .check = WorkspaceEnv::check,
     .run = WorkspaceEnv::run},
    {.words = "env use",
     .usage = "env use NAME | --default",
     .summary = "Choose the environment (a tag such as staging) whose items this workspace's references resolve to.",
     .kinds = "",
     .options = kEnvUseOptions,
     .verb = CliVerb::envUse,
     .check = EnvUse::check,
     .run = EnvUse::run},
    {.words = "help",
     .usage = "help [command]",
     .summary = "Show the help of the tool or of one command.",
     .kinds = "",
     .options = {},
     .verb = CliVerb::help,
     .check = Help::check,
     .run = Help::run},
    {.words = "__complete",
     .usage = "__complete names <kind> | __complete folders",
     .summary = "Print the item or folder names the shell completion offers, one a line, while this terminal's CLI "
                "session is open; nothing otherwise, and nothing is ever asked.",
     .kinds = "",
     .options = {},
     .hidden = true,
     .verb = CliVerb::complete,
     .check = Complete::check,
     .run = Complete::run},
}};

// Splits a table string into its words. Empty parts are skipped, so "" gives an empty list rather
// than a list with one empty word, and doubled spaces do no harm. Latin-1 is enough while the
// table holds plain ASCII; UTF-8 beyond that would come out garbled.
QStringList wordsOf(const char* text)
{
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

} // namespace

// An empty kind means that none has been given yet, so nothing is ruled out.
bool CliOptionSpec::appliesTo(const QString& kind) const
{
    // Compares whole words, not substrings: "key" does not match "api-key". The kinds pointer is
    // read without a null check, so an entry for every kind must use "", the default, and not
    // nullptr.
    return kind.isEmpty() || *kinds == '\0' || wordsOf(kinds).contains(kind);
}

// Needs at least one word in the entry, because front on an empty list is not allowed.
QString CliCommandSpec::firstWord() const
{
    return wordsOf(words).front();
}

// Gives "delete" for "folder delete" and nothing for "get". A third word would be ignored here and
// so by find as well, which limits command names to two words.
std::optional<QString> CliCommandSpec::secondWord() const
{
    const QStringList list = wordsOf(words);
    return list.size() > 1 ? std::optional<QString>(list[1]) : std::nullopt;
}

// For init and completion these are the shells, bash and zsh, and not kinds of item.
QStringList CliCommandSpec::kindWords() const
{
    return wordsOf(kinds);
}

// Looks for the exact, case-sensitive name, so the caller must cut off any "=value" first:
// "--format" is found, "--format=json" is not. The kind is not considered; appliesTo on the result
// answers that.
const CliOptionSpec* CliCommandSpec::option(const QString& name) const
{
    // Iterates by reference because the address is returned. With a copy the pointer would dangle
    // once the loop ends.
    for (const CliOptionSpec& candidate : options)
        if (name == QLatin1String(candidate.name))
            return &candidate;
    return nullptr;
}

// Keeps table order, so completion offers the options in the order in which help lists them.
QStringList CliCommandSpec::optionWords(const QString& kind) const
{
    QStringList names;
    for (const CliOptionSpec& candidate : options)
        if (candidate.appliesTo(kind))
            names.append(QString::fromLatin1(candidate.name));
    // --help is in no option table; it is added here and again in helpText, so that each command
    // has it.
    names.append(QStringLiteral("--help"));
    return names;
}

// Builds the text in two passes, because the column of descriptions can be placed only once the
// longest option is known.
QString CliCommandSpec::helpText() const
{
    QString text = QStringLiteral("Usage: kestrow ") + QLatin1String(usage) + QStringLiteral("\n\n") +
                   QLatin1String(summary) + QLatin1Char('\n');
    // init and completion keep shell names in kinds, which would be misleading under this heading;
    // their usage lines name the shells already. Commands with "" have no line to print.
    if (*kinds != '\0' && firstWord() != QStringLiteral("init") && firstWord() != QStringLiteral("completion"))
        text += QStringLiteral("\nKinds: ") + kindWords().join(QStringLiteral(", ")) + QLatin1Char('\n');
    QList<std::pair<QString, QString>> rows;
    for (const CliOptionSpec& candidate : options) {
        QString name = QString::fromLatin1(candidate.name);
        // A flag keeps its bare name, since its value is null and must not be read.
        if (candidate.takesValue())
            name += QLatin1Char(' ') + QLatin1String(candidate.value);
        QString help = QString::fromLatin1(candidate.help);
        // Adds the kinds only where the option covers other kinds than the command as a whole. In
        // edit's help --new-secret gets "[password, api-key, cert, note]", because edit takes ssh
        // too. The string_view makes this a comparison of the text; two plain char pointers would
        // be compared by address.
        if (*candidate.kinds != '\0' && candidate.kinds != std::string_view(kinds))
            help += QStringLiteral(" [") + wordsOf(candidate.kinds).join(QStringLiteral(", ")) + QLatin1Char(']');
        rows.append({name, help});
    }
    // Added before the widths are measured, so it lines up with the rest and a command without
    // options still has one row.
    rows.append({QStringLiteral("--help"), QStringLiteral("show this help")});
    // The longest name with its value sets the column. For lock that is "--format FORMAT" with 15
    // characters, so names are padded to 17 and, with the indent of 2, each description starts
    // after 19 characters.
    qsizetype width = 0;
    for (const auto& row : rows)
        width = std::max(width, row.first.size());
    text += QStringLiteral("\nOptions:\n");
    for (const auto& [name, help] : rows)
        text += QStringLiteral("  ") + name.leftJustified(width + 2) + help + QLatin1Char('\n');
    return text;
}

namespace CliCommandSpecs {

// A view of the whole table, hidden entries included; a caller that shows commands to the user has
// to check hidden itself.
std::span<const CliCommandSpec> all()
{
    return kCommands;
}

// Matches only the leading words and leaves what follows to the parser and check: "get password
// mail" finds get, "folder delete Work" finds folder delete. A lone "folder" finds nothing, and
// firstOf can then tell which command was begun. Hidden commands are found too, as the completion
// scripts need to run __complete.
const CliCommandSpec* find(const QStringList& arguments)
{
    // Must come first, because front is called on the arguments in the loop.
    if (arguments.isEmpty())
        return nullptr;
    for (const CliCommandSpec& command : kCommands) {
        if (command.firstWord() != arguments.front())
            continue;
        const std::optional<QString> second = command.secondWord();
        // The size is tested before the second argument is read, so a single word such as
        // "workspace" fails to match instead of reading past the end. The loop goes on after a
        // mismatch, which is how "workspace run" gets past the workspace entries above it.
        if (!second || (arguments.size() > 1 && arguments[1] == *second))
            return &command;
    }
    return nullptr;
}

// For "workspace" this gives workspace init, simply because it stands first among them in the
// table.
const CliCommandSpec* firstOf(const QString& word)
{
    for (const CliCommandSpec& command : kCommands)
        if (command.firstWord() == word)
            return &command;
    return nullptr;
}

// Commands that share a first word count once: the eight workspace entries add a single
// "workspace", at the place of the first. Hidden commands are left out.
QStringList firstWords()
{
    QStringList words;
    for (const CliCommandSpec& command : kCommands)
        if (!command.hidden && !words.contains(command.firstWord()))
            words.append(command.firstWord());
    // These two are handled as options and have no entry in the table, so they are appended by
    // hand.
    return words + QStringList{QStringLiteral("--version"), QStringLiteral("--help")};
}

// Recognises both ways of writing an option, "--key abc" and "--key=abc".
bool isSecretOption(const QString& option)
{
    // Takes the part before the first "=", or the whole text when there is none, so
    // "--password=a=b" gives "--password".
    const QString name = option.section(u'=', 0, 0);
    // Whole names are compared, so --key-file, which names a file and not the secret itself, is
    // not caught by --key.
    return name == QStringLiteral("--password") || name == QStringLiteral("--key") ||
           name == QStringLiteral("--secret");
}

// Only the option's name goes into the message. The part after "=" may be the secret itself and
// would otherwise be repeated on the terminal or in a log.
QString secretOptionRefusal(const QString& option)
{
    // Only %1 is a placeholder to QString::arg; the %s of the printf example stays in the text as
    // it is.
    return QStringLiteral("%1 is refused: a secret on the command line is seen by ps and kept in shell history. "
                          "Pipe it on standard input (printf '%s' \"$VALUE\" | kestrow ...) or run the command on a "
                          "terminal to be asked for it")
        .arg(option.section(u'=', 0, 0));
}

} // namespace CliCommandSpecs
} // namespace kestrow

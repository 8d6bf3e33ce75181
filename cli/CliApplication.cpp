/*
 * Runs one command line from its words to an exit status. run parses the words, dispatch hands the
 * parsed line to its command's spec, and errors that reach run become a sentence or a JSON object
 * on standard error. The other methods are what commands share: a bridge made on first use and
 * kept, lookups in the host's list, reads of single secrets, and the handover of the process to
 * another program. A lookup by folder turns a name into an id, and the secret is then read by that
 * id. Values meant for environment variables pass requireEnvironmentValue first.
 */
#include "cli/CliApplication.h"

#include "bridge/BridgeListPayload.h"
#include "cli/CliAgentPreflight.h"
#include "cli/CliBridge.h"
#include "cli/CliCommandSpec.h"
#include "cli/CliError.h"
#include "cli/CliItemKind.h"
#include "cli/CliItemReference.h"
#include "cli/ShellText.h"
#include "cli/commands/CliCommandSupport.h"
#include "core/JsonDecoding.h"
#include "platform/Files.h"

#include <QJsonObject>

#include <cstring>
#include <utility>

namespace kestrow {

using namespace CliCommandSupport;

CliApplication::CliApplication(CliEnvironment environment) : m_environment(std::move(environment)) {}
// Defined here because the header only forward-declares CliBridge, and the unique_ptr needs the
// complete type to delete it.
CliApplication::~CliApplication() = default;

QString CliApplication::versionText()
{
    return QStringLiteral("kestrow ") + QStringLiteral(KESTROW_VERSION);
}

// A fixed literal, not generated from the command specs: a new command, option or exit status has
// to be written in here by hand.
QString CliApplication::helpText()
{
    return QStringLiteral(
        "Usage: kestrow <command> [options]\n"
        "\n"
        "  get <kind> <name> [--folder F] [--json]     print one secret (kinds: otp password api-key cert note ssh)\n"
        "  get otp <name> --copy                        copy a one-time code to the clipboard\n"
        "  list [kind] [--folder F] [--all-machines] [--format table|json]\n"
        "  load <kind> [<name>] [--folder F]            print export lines for eval\n"
        "  load --silent                                the shell hook\n"
        "  exec <kind> <name> [--folder F] --shell \"<command>\"\n"
        "  exec <kind> [<name>] [--folder F] -- <command> [args]\n"
        "  exec -- <command> [args]                     resolve kestrow:// references in the environment\n"
        "  add <kind> <name> [options]                  add an item (kinds: password api-key cert note ssh)\n"
        "  edit <kind> <name> [options]                 change only the fields given\n"
        "  delete <kind> <name> [--folder F] [--yes]    delete an item after you confirm\n"
        "  convert password <name>                      turn a password into an API key\n"
        "  folder delete <path> [--yes]                 delete a vault folder and what is filed in it\n"
        "  access create <name> [options]               create an automation credential\n"
        "  export accounts --output FILE                export the accounts, sealed with a password\n"
        "  audit verify                                 check the audit log's hash chain\n"
        "  unlock | lock | status                       the terminal's CLI session\n"
        "  setup --status | --repair\n"
        "  init bash|zsh, completion bash|zsh           shell integration\n"
        "  workspace init|update|reset|sync|status|guard|run|env ...\n"
        "                                               this project as a Kestrow workspace (kestrow workspace "
        "<command> --help)\n"
        "  env use NAME | --default                     the workspace's active environment\n"
        "  --version, --help\n"
        "\n"
        "Every command that prints data takes --json (or --format json); kestrow <command> --help shows its\n"
        "options. Secrets are never options: they come on standard input, or are asked for without echo.\n"
        "\n"
        "Exit status: 0 done, 1 failed, 2 bad usage, 3 bridge not running, 4 refused, 5 denied,\n"
        "6 not found, 7 bridge failure, 8 a name several items share (or would); exec returns its\n"
        "command's status. Under --json an error is one object on standard error:\n"
        "{\"error\":{\"code\":\"notFound\",\"exitStatus\":6,\"message\":\"...\"}}.\n");
}

void CliApplication::print(const QString& text)
{
    // Adds no newline; the caller supplies it, as dispatch does after the version.
    m_environment.out(text.toUtf8());
}
void CliApplication::printError(const QString& text)
{
    m_environment.err(text.toUtf8());
}

namespace {

// Whether the words ask for JSON, read without the parser, for a line the parser refused: --json
// or --format json anywhere before "--".
bool asksForJson(const QStringList& arguments)
{
    // Words after "--" belong to the program being run, so in "exec -- tool --json" the flag does
    // not count.
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString& argument = arguments[index];
        if (argument == QStringLiteral("--"))
            break;
        // The index check keeps a trailing "--format" with no value from reading past the end of
        // the list.
        if (argument == QStringLiteral("--json") || argument == QStringLiteral("--format=json") ||
            (argument == QStringLiteral("--format") && index + 1 < arguments.size() &&
             arguments[index + 1] == QStringLiteral("json")))
            return true;
    }
    return false;
}

} // namespace

int CliApplication::run(const QStringList& arguments)
{
    // Until the line is parsed, silent is false and json is empty, so a parse error is reported
    // aloud and its format comes from asksForJson. After parsing, the line's own values take over.
    bool silent = false;
    std::optional<bool> json;
    const auto report = [&](CliErrorCode code, const QString& message) {
        // Silence drops the message only; the exit status still tells the caller what went wrong.
        if (silent)
            return CliError::exitStatusFor(code);
        // Under --json a script reads the error as JSON too: one object on standard error, the
        // same code and exit status as the sentence would have.
        if (json.value_or(asksForJson(arguments))) {
            const QJsonObject error{{QStringLiteral("code"), CliError::codeName(code)},
                                    {QStringLiteral("message"), message},
                                    {QStringLiteral("exitStatus"), CliError::exitStatusFor(code)}};
            m_environment.err(compact(QJsonObject{{QStringLiteral("error"), error}}));
        } else {
            printError(QStringLiteral("kestrow: ") + message + QLatin1Char('\n'));
        }
        return CliError::exitStatusFor(code);
    };
    try {
        const CliCommandLine line = CliCommandLine::parse(arguments);
        // Both are set before dispatch, so an error thrown inside the command is already reported
        // the way the line asked.
        silent = line.silent;
        json = line.json;
        return dispatch(line);
    } catch (const CliError& error) {
        return report(error.code(), error.message());
    } catch (const Error& error) {
        // An error without a CLI code counts as a plain failure. Its text goes through displayText
        // first, while a CliError's message is printed as it stands.
        return report(CliErrorCode::failed, ShellText::displayText(error.message()));
    }
}

int CliApplication::dispatch(const CliCommandLine& line)
{
    switch (line.verb) {
    case CliVerb::help:
        print(helpText());
        return 0;
    case CliVerb::version:
        print(versionText() + QLatin1Char('\n'));
        return 0;
    case CliVerb::commandHelp:
        // The help command's spec serves this too, and gets the whole line so that it can tell
        // which command was asked about.
        return CliCommandSpecs::find({QStringLiteral("help")})->run(*this, line);
    default:
        break;
    }
    // Specs are looked up by a list of words, so "folder delete" is split into two. The result is
    // used at once, which means each command the parser accepts and that has no case above needs a
    // spec.
    return CliCommandSpecs::find(line.requestedCommand.split(u' '))->run(*this, line);
}

void CliApplication::resetBridge()
{
    // References obtained from bridge() earlier are dangling after this; callers must fetch a new
    // one.
    m_bridge.reset();
}

QString CliApplication::machineFile() const
{
    return Paths::join(m_environment.paths.kestrowDir(), QStringLiteral("machine.json"));
}

CliBridge& CliApplication::bridge(const CliCommandLine& line)
{
    // The bridge is made once, with a request context built from the first line that gets here.
    // Later calls return the same object whatever line they pass, until resetBridge.
    if (!m_bridge) {
        // The host checks automation credentials against this machine's id, and the tool is
        // the file's one writer; a failure here leaves automation refused, never the command.
        try {
            CliMachineIdentity::writeIfMissing(machineFile(), m_environment.systemHostName, QUuid::createUuid());
        } catch (const Error&) {}
        CliBridge::Options options;
        options.socketPath = m_environment.socketPath;
        options.connectTimeout = m_environment.connectTimeout;
        options.callTimeout = m_environment.callTimeout;
        options.approval = m_environment.approval;
        options.tokens.emplace(m_environment.paths.runtimeDir());
        // The facts are gathered only when the bridge is made; an unset callback gives default
        // ones.
        const CliProcessFacts facts = m_environment.facts ? m_environment.facts() : CliProcessFacts{};
        m_bridge =
            std::make_unique<CliBridge>(options, CliRequestContext::make(line, m_environment.environment, facts));
    }
    return *m_bridge;
}

QJsonObject CliApplication::read(const CliCommandLine& line, ItemReferenceKind kind, const QString& query, bool copy)
{
    BridgeOptions options;
    // Names the kind's one secret field in the request, the same field environmentValues later
    // takes from the reply.
    options.field = ItemReferenceKinds::secretField(kind);
    options.copy = copy;
    return requestItem(line, kind, CliItemKinds::readRequestType(kind), query, options);
}

QJsonObject CliApplication::requestItem(const CliCommandLine& line, ItemReferenceKind kind, BridgeRequestType type,
                                        const QString& query, const BridgeOptions& options,
                                        const std::optional<QByteArray>& body)
{
    try {
        return bridge(line).request(type, query, options, body);
    } catch (const CliError& error) {
        // Only an ambiguous name is reworded; other errors pass through unchanged. Building the
        // better message costs a second request, for the list.
        if (error.code() != CliErrorCode::ambiguous)
            throw;
        throw ambiguity(line, kind, query);
    }
}

CliError CliApplication::ambiguity(const CliCommandLine& line, ItemReferenceKind kind, const QString& name)
{
    QStringList places;
    try {
        // Gathers one place per item of this kind whose name matches without regard to case; an
        // item filed nowhere is shown as "no folder".
        for (const CliListedItem& item : listedItems(line)) {
            if (item.kind == kind && item.name.compare(name, Qt::CaseInsensitive) == 0)
                places.append(item.folderPath ? QLatin1Char('\'') + shown(*item.folderPath) + QLatin1Char('\'')
                                              : QStringLiteral("no folder"));
        }
    } catch (const CliError&) {
        // Without the list (declined, or nobody to ask) the host's word and the way out remain.
        places.clear();
    }
    const QString noun = ItemReferenceKinds::typeSegment(kind);
    const QString ids = QStringLiteral("kestrow list %1 --json shows the ids").arg(ItemReferenceKinds::listNoun(kind));
    // With fewer than two places the list does not account for the ambiguity, or could not be had,
    // so the message names no folders.
    if (places.size() < 2)
        return CliError(
            CliErrorCode::ambiguous,
            QStringLiteral("More than one %1 matches '%2'; name it exactly, with --folder F, or by its id (%3)")
                .arg(noun, shown(name), ids));
    // Sorted so that the message does not depend on the order of the host's list.
    places.sort();
    // All the values go in through one arg call, so an item name that itself contains "%3" is not
    // substituted again.
    return CliError(
        CliErrorCode::ambiguous,
        QStringLiteral("Several %1 items are named '%2' (in %3); choose one with --folder F, or by its id (%4)")
            .arg(noun, shown(name), places.join(QStringLiteral(", ")), ids));
}

QString CliApplication::stringField(const QJsonObject& payload, const QString& field, const QString& itemName)
{
    const QJsonValue value = payload.value(field);
    // A missing field, a null and a number all end here, because none of them is a string. An
    // empty string passes.
    if (!value.isString())
        throw CliError(CliErrorCode::notFound,
                       QStringLiteral("'%1' has no field %2").arg(shown(itemName), shown(field)));
    return value.toString();
}

// Each call asks the host again; the list is not cached between calls.
QList<CliListedItem> CliApplication::listedItems(const CliCommandLine& line)
{
    // The reply's document goes as soon as it is decoded: a large vault's list is held once.
    const auto list =
        decodePayload<BridgeListPayload>(bridge(line).request(BridgeRequestType::list, QString()), "a list");
    // Loaded after the request on purpose: making the bridge writes this file when it is missing.
    const auto machine = CliMachineIdentity::load(machineFile(), m_environment.systemHostName);
    return CliListedItem::fromPayload(list, machine);
}

CliListedItem CliApplication::itemInFolder(const CliCommandLine& line, ItemReferenceKind kind, const QString& name,
                                           const QString& folder)
{
    const QString path = normalizedFolder(folder);
    QList<CliListedItem> exact;
    QList<CliListedItem> caseless;
    for (const CliListedItem& item : listedItems(line)) {
        // Only items directly in the folder match, not those in its subfolders. The path is
        // normalized first, so the comparison does not hang on how the user typed it.
        if (item.kind != kind || item.folderPath != path)
            continue;
        if (item.name == name)
            exact.append(item);
        else if (item.name.compare(name, Qt::CaseInsensitive) == 0)
            caseless.append(item);
    }
    // An exact name beats one that differs only in case. With "API" and "api" in the folder,
    // asking for "api" finds one item, while "Api" matches both without regard to case and is
    // ambiguous.
    const QList<CliListedItem>& found = exact.isEmpty() ? caseless : exact;
    const QString noun = ItemReferenceKinds::typeSegment(kind);
    if (found.isEmpty())
        throw CliError(CliErrorCode::notFound,
                       QStringLiteral("No %1 named '%2' in folder '%3'").arg(noun, shown(name), shown(path)));
    if (found.size() > 1)
        throw CliError(
            CliErrorCode::ambiguous,
            QStringLiteral("Several %1 items are named '%2' in folder '%3'; name one by its id (kestrow list %4 "
                           "--folder '%3' --json shows the ids)")
                .arg(noun, shown(name), shown(path), ItemReferenceKinds::listNoun(kind)));
    return found.front();
}

// The line must carry a kind, and a folder when it has no name, since both are dereferenced
// without a test. The result holds at least one item; finding none in a folder is an error.
QList<CliListedItem> CliApplication::selectItems(const CliCommandLine& line)
{
    const ItemReferenceKind kind = *line.kind;
    if (line.name) {
        CliListedItem item;
        item.kind = kind;
        item.name = *line.name;
        item.id = *line.name; // the bridge matches the name
        // A name alone needs no list request, as the host does the matching. With a folder the
        // placeholder is replaced by the listed item and its real id.
        if (line.folder)
            item = itemInFolder(line, kind, *line.name, *line.folder);
        return {item};
    }
    const QString path = normalizedFolder(*line.folder);
    QList<CliListedItem> selected;
    for (const CliListedItem& item : listedItems(line)) {
        // Takes in subfolders as well. Items from another machine are left out unless the line
        // asks for all machines, a filter that does not apply to an item given by name.
        if (item.kind == kind && item.isInFolderTree(path) && (line.allMachines || !item.fromOtherMachine))
            selected.append(item);
    }
    if (selected.isEmpty())
        throw CliError(
            CliErrorCode::notFound,
            QStringLiteral("No %1 items in folder '%2'").arg(ItemReferenceKinds::typeSegment(kind), shown(path)));
    return selected;
}

bool CliApplication::requireAgentGrant(const CliCommandLine& line, QList<AgentJITPreflightReference> batch)
{
    // The bridge object is made even for an empty batch, though requireGrant then sends nothing.
    return CliAgentPreflight::requireGrant(bridge(line), line, std::move(batch), m_environment.agentAncestry);
}

QList<std::pair<QString, QString>> CliApplication::environmentValues(const CliCommandLine& line)
{
    const ItemReferenceKind kind = *line.kind;
    QList<std::pair<QString, QString>> values;
    QStringList names;
    for (const CliListedItem& item : selectItems(line)) {
        // Read by id, while the errors below use the name, which is what the user knows. An item
        // chosen by name alone carries that name as its id.
        const QJsonObject payload = read(line, kind, item.id);
        const QString value = stringField(payload, ItemReferenceKinds::secretField(kind), item.name);
        requireEnvironmentValue(value, item.name);
        const QString variable = ShellText::secretVariableName(item.name);
        // Two items of the same name in different subfolders yield the same variable, and one
        // value would replace the other unnoticed. The whole call fails instead, and no values are
        // returned.
        if (names.contains(variable))
            throw CliError(CliErrorCode::failed,
                           QStringLiteral("Two items give the variable %1; name one of them").arg(shown(variable)));
        names.append(variable);
        values.append({variable, value});
    }
    return values;
}

// Works in three passes: collect the references, obtain one grant for all of them, then read and
// substitute. The program starts only after the last value is in place, so an error on the way
// means it is never run with a reference left unresolved.
int CliApplication::execResolvingReferences(const CliCommandLine& line, QProcessEnvironment environment)
{
    const QStringList keys = environment.keys();
    QList<std::pair<QString, KestrowItemReference>> references;
    QList<AgentJITPreflightReference> batch;
    for (const QString& key : keys) {
        const QString text = environment.value(key);
        if (!KestrowItemReference::looksLikeReference(text))
            continue;
        references.append({key, CliItemReference::parse(text)});
        // Points into the list, so it holds only until the next append, which comes no sooner than
        // the next turn of the loop.
        const KestrowItemReference& reference = references.last().second;
        // Codes and SSH keys are never handed to an agent's command; the host says so on the read.
        if (CliItemKinds::servesEnvironment(reference.kind))
            batch.append(*CliAgentPreflight::reference(reference.kind, reference.name, reference.folderPath));
    }
    // Must come before the loop below, whose folder lookups and reads already reach the vault. The
    // result needs no check, because false comes back only for a listing.
    requireAgentGrant(line, batch);
    for (const auto& [key, reference] : references) {
        QString query = reference.name;
        // With a folder the item is found in the list and read by its id; without one the host
        // matches the name.
        if (reference.folderPath)
            query = itemInFolder(line, reference.kind, reference.name, *reference.folderPath).id;
        const QJsonObject payload = read(line, reference.kind, query);
        const QString value = stringField(payload, reference.field, reference.name);
        requireEnvironmentValue(value, reference.name);
        // Overwrites the reference under the same key; variables that hold no reference pass to
        // the program unchanged.
        environment.insert(key, value);
    }
    // Needs at least one word. From "make -j 4" the program is "make" and the arguments are "-j"
    // and "4".
    return replaceWith(line.commandArguments.front(), line.commandArguments.mid(1), environment);
}

int CliApplication::replaceWith(const QString& program, const QStringList& arguments,
                                const QProcessEnvironment& environment)
{
    // Returns only when the replacement failed; on success nothing below runs.
    const int error = m_environment.replaceProcess(program, arguments, environment);
    // Follows the shells' convention: 127 when the program was not found, 126 when it could not be
    // run, as with EACCES.
    const int status = error == ENOENT ? 127 : 126;
    // strerror answers in the locale's encoding, hence fromLocal8Bit rather than a UTF-8
    // conversion.
    printError(QStringLiteral("kestrow: cannot run %1: %2\n")
                   .arg(shown(program), QString::fromLocal8Bit(std::strerror(error))));
    return status;
}

} // namespace kestrow

#include "cli/CliApplication.h"

#include "bridge/AuditVerifyPayload.h"
#include "bridge/BridgeCoder.h"
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgePingPayload.h"
#include "bridge/WriteResultPayload.h"
#include "cli/CliAgentPreflight.h"
#include "cli/CliBridge.h"
#include "cli/CliCommandSpec.h"
#include "cli/CliError.h"
#include "cli/CliListOutput.h"
#include "cli/ItemReference.h"
#include "cli/ShellIntegration.h"
#include "cli/ShellText.h"
#include "cli/CliWriteCommands.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/Text.h"
#include "workspace/WorkspaceEnvironmentResolver.h"
#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>

#include <algorithm>
#include <utility>
#include <array>
#include <cstring>
#include <vector>

namespace kestrow {

namespace {

QString normalizedFolder(const QString& folder)
{
    const auto normalized = WorkspaceEnvironmentResolver::normalizeFolderPath(folder);
    if (!normalized)
        throw CliError(CliErrorCode::usage, QStringLiteral("--folder needs a folder path"));
    return *normalized;
}

QString shown(const QString& text) { return ShellText::displayText(text); }

QByteArray compact(const QJsonObject& object) { return json::toCompactJson(object) + '\n'; }

// A value that cannot be put into the environment: the C environment ends a value at NUL.
void requireEnvironmentValue(const QString& value, const QString& itemName)
{
    if (value.contains(QChar(0)))
        throw CliError(CliErrorCode::failed,
                       QStringLiteral("The value of '%1' holds a NUL character and cannot go into the environment").arg(shown(itemName)));
}

// The payload of a reply as its record; a payload that does not decode is the bridge's fault.
template <typename Payload>
Payload decodePayload(const QJsonObject& payload, const char* what)
{
    try {
        return Payload::fromJson(payload);
    } catch (const Error&) {
        throw CliError(CliErrorCode::bridgeFailure,
                       QStringLiteral("The bridge sent %1 that does not decode").arg(QString::fromLatin1(what)));
    }
}

// The list's output of decoded items: a compact JSON array, or the table (each column padded
// to its width and two spaces, the last as it is; a row ends without blanks and begins with its
// kind's name, never with a blank).
QByteArray listOutput(const QList<CliListedItem>& shownItems, bool asJson)
{
    if (asJson) {
        QJsonArray array;
        for (const CliListedItem& item : shownItems) {
            QJsonObject object{{QStringLiteral("kind"), CliItemKinds::commandNoun(item.kind)},
                               {QStringLiteral("id"), item.id},
                               {QStringLiteral("name"), item.name},
                               {QStringLiteral("cliEnabled"), item.isCliEnabled}};
            json::insertOptional(object, QStringLiteral("folder"), item.folderPath);
            array.append(object);
        }
        return QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n';
    }
    using Row = std::array<QString, 4>;
    std::vector<Row> rows;
    rows.reserve(std::size_t(shownItems.size()) + 1);
    rows.push_back({QStringLiteral("KIND"), QStringLiteral("NAME"), QStringLiteral("FOLDER"), QStringLiteral("DETAIL")});
    const QString noFolder = QStringLiteral("-");
    for (const CliListedItem& item : shownItems)
        rows.push_back({CliItemKinds::commandNoun(item.kind), shown(item.name), shown(item.folderPath.value_or(noFolder)),
                        shown(item.detail)});
    std::array<qsizetype, 4> widths{};
    qsizetype length = 0;
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < 4; ++column) {
            widths[column] = std::min<qsizetype>(std::max(widths[column], row[column].size()), 48);
            length += row[column].size();
        }
    }
    QString table;
    table.reserve(length + qsizetype(rows.size()) * (widths[0] + widths[1] + widths[2] + 7));
    for (const Row& row : rows) {
        const qsizetype start = table.size();
        for (std::size_t column = 0; column < 3; ++column) {
            table += row[column];
            table.resize(table.size() + std::max<qsizetype>(widths[column] - row[column].size(), 0) + 2, u' ');
        }
        table += row[3];
        qsizetype end = table.size();
        while (end > start && table.at(end - 1).isSpace())
            --end;
        table.truncate(end);
        table += QLatin1Char('\n');
    }
    return table.toUtf8();
}

} // namespace

CliApplication::CliApplication(CliEnvironment environment) : m_environment(std::move(environment)) {}
CliApplication::~CliApplication() = default;

QString CliApplication::versionText() { return QStringLiteral("kestrow ") + QStringLiteral(KESTROW_VERSION); }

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
        "  --version, --help\n"
        "\n"
        "Every command that prints data takes --json (or --format json); kestrow <command> --help shows its\n"
        "options. Secrets are never options: they come on standard input, or are asked for without echo.\n"
        "\n"
        "Exit status: 0 done, 1 failed, 2 bad usage, 3 bridge not running, 4 refused, 5 denied,\n"
        "6 not found, 7 bridge failure; exec returns its command's status.\n");
}

void CliApplication::print(const QString& text) { m_environment.out(text.toUtf8()); }
void CliApplication::printError(const QString& text) { m_environment.err(text.toUtf8()); }

int CliApplication::run(const QStringList& arguments)
{
    bool silent = false;
    try {
        const CliCommandLine line = CliCommandLine::parse(arguments);
        silent = line.silent;
        return dispatch(line);
    } catch (const CliError& error) {
        if (!silent)
            printError(QStringLiteral("kestrow: ") + error.message() + QLatin1Char('\n'));
        return error.exitStatus();
    } catch (const Error& error) {
        if (!silent)
            printError(QStringLiteral("kestrow: ") + ShellText::displayText(error.message()) + QLatin1Char('\n'));
        return CliError::exitStatusFor(CliErrorCode::failed);
    }
}

int CliApplication::dispatch(const CliCommandLine& line)
{
    switch (line.verb) {
    case CliVerb::help: print(helpText()); return 0;
    case CliVerb::version: print(versionText() + QLatin1Char('\n')); return 0;
    case CliVerb::get: return get(line);
    case CliVerb::list: return list(line);
    case CliVerb::load: return load(line);
    case CliVerb::exec: return line.kind ? exec(line) : execWithReferences(line);
    case CliVerb::auditVerify: return auditVerify(line);
    case CliVerb::unlock: return unlock(line);
    case CliVerb::lock: return lock(line);
    case CliVerb::status: return status(line);
    case CliVerb::setupStatus: return setupStatus(line);
    case CliVerb::setupRepair: return setupRepair(line);
    case CliVerb::init: print(ShellIntegration::initScript(*line.shell, m_environment.paths.home())); return 0;
    case CliVerb::completion: print(ShellIntegration::completionScript(*line.shell)); return 0;
    case CliVerb::commandHelp: print(CliCommandSpecs::find(line.helpCommand.split(u' '))->helpText()); return 0;
    case CliVerb::add:
    case CliVerb::edit:
    case CliVerb::remove:
    case CliVerb::convert:
    case CliVerb::folderDelete:
    case CliVerb::accessCreate:
    case CliVerb::exportAccounts: return CliWriteCommands(*this).run(line);
    }
    return 1;
}

QString CliApplication::machineFile() const { return Paths::join(m_environment.paths.kestrowDir(), QStringLiteral("machine.json")); }

CliBridge& CliApplication::bridge(const CliCommandLine& line)
{
    if (!m_bridge) {
        // The host checks automation credentials against this machine's id, and the tool is
        // the file's one writer; a failure here leaves automation refused, never the command.
        try {
            CliMachineIdentity::writeIfMissing(machineFile(), m_environment.systemHostName, QUuid::createUuid());
        } catch (const Error&) {
        }
        CliBridge::Options options;
        options.socketPath = m_environment.socketPath;
        options.connectTimeout = m_environment.connectTimeout;
        options.callTimeout = m_environment.callTimeout;
        options.approval = m_environment.approval;
        options.tokens.emplace(m_environment.paths.runtimeDir());
        const CliProcessFacts facts = m_environment.facts ? m_environment.facts() : CliProcessFacts{};
        m_bridge = std::make_unique<CliBridge>(options, CliRequestContext::make(line, m_environment.environment, facts));
    }
    return *m_bridge;
}

QJsonObject CliApplication::read(const CliCommandLine& line, CliItemKind kind, const QString& query, bool copy)
{
    BridgeOptions options;
    options.field = CliItemKinds::secretField(kind);
    options.copy = copy;
    return bridge(line).request(CliItemKinds::readRequestType(kind), query, options);
}

QString CliApplication::stringField(const QJsonObject& payload, const QString& field, const QString& itemName)
{
    const QJsonValue value = payload.value(field);
    if (!value.isString())
        throw CliError(CliErrorCode::notFound, QStringLiteral("'%1' has no field %2").arg(shown(itemName), shown(field)));
    return value.toString();
}

QList<CliListedItem> CliApplication::listedItems(const CliCommandLine& line)
{
    // The reply's document goes as soon as it is decoded: a large vault's list is held once.
    const auto list = decodePayload<BridgeListPayload>(bridge(line).request(BridgeRequestType::list, QString()), "a list");
    const auto machine = CliMachineIdentity::load(machineFile(), m_environment.systemHostName);
    return CliListedItem::fromPayload(list, machine);
}

CliListedItem CliApplication::itemInFolder(const CliCommandLine& line, CliItemKind kind, const QString& name, const QString& folder)
{
    const QString path = normalizedFolder(folder);
    QList<CliListedItem> exact;
    QList<CliListedItem> caseless;
    for (const CliListedItem& item : listedItems(line)) {
        if (item.kind != kind || item.folderPath != path)
            continue;
        if (item.name == name)
            exact.append(item);
        else if (item.name.compare(name, Qt::CaseInsensitive) == 0)
            caseless.append(item);
    }
    const QList<CliListedItem>& found = exact.isEmpty() ? caseless : exact;
    const QString noun = CliItemKinds::commandNoun(kind);
    if (found.isEmpty())
        throw CliError(CliErrorCode::notFound, QStringLiteral("No %1 named '%2' in folder '%3'").arg(noun, shown(name), shown(path)));
    if (found.size() > 1)
        throw CliError(CliErrorCode::notFound,
                       QStringLiteral("Several %1 items are named '%2' in folder '%3'").arg(noun, shown(name), shown(path)));
    return found.front();
}

QList<CliListedItem> CliApplication::selectItems(const CliCommandLine& line)
{
    const CliItemKind kind = *line.kind;
    if (line.name) {
        CliListedItem item;
        item.kind = kind;
        item.name = *line.name;
        item.id = *line.name; // the bridge matches the name
        if (line.folder)
            item = itemInFolder(line, kind, *line.name, *line.folder);
        return {item};
    }
    const QString path = normalizedFolder(*line.folder);
    QList<CliListedItem> selected;
    for (const CliListedItem& item : listedItems(line)) {
        if (item.kind == kind && item.isInFolderTree(path) && (line.allMachines || !item.fromOtherMachine))
            selected.append(item);
    }
    if (selected.isEmpty())
        throw CliError(CliErrorCode::notFound,
                       QStringLiteral("No %1 items in folder '%2'").arg(CliItemKinds::commandNoun(kind), shown(path)));
    return selected;
}

int CliApplication::get(const CliCommandLine& line)
{
    const CliItemKind kind = *line.kind;
    const QString query = line.folder ? itemInFolder(line, kind, *line.name, *line.folder).id : *line.name;
    const QJsonObject payload = read(line, kind, query, line.copy);
    if (line.json) {
        m_environment.out(compact(payload));
        return 0;
    }
    QString value = stringField(payload, CliItemKinds::secretField(kind), *line.name);
    if (line.copy) {
        if (m_environment.copyToClipboard && m_environment.copyToClipboard(value.toUtf8())) {
            printError(QStringLiteral("kestrow: copied the code of '%1' to the clipboard\n").arg(shown(*line.name)));
            return 0;
        }
        printError(QStringLiteral("kestrow: no clipboard is available (install wl-clipboard or xclip); the code follows\n"));
    }
    if (!value.endsWith(QLatin1Char('\n')))
        value += QLatin1Char('\n');
    print(value);
    return 0;
}

bool CliApplication::requireAgentGrant(const CliCommandLine& line, QList<AgentJITPreflightReference> batch)
{
    return CliAgentPreflight::requireGrant(bridge(line), line, std::move(batch), m_environment.agentAncestry);
}

int CliApplication::list(const CliCommandLine& line)
{
    std::optional<QString> folder;
    if (line.folder)
        folder = normalizedFolder(*line.folder);
    QList<AgentJITPreflightReference> batch;
    if (!line.kind)
        batch = CliAgentPreflight::everyKind(folder);
    else if (const auto one = CliAgentPreflight::reference(*line.kind, std::nullopt, folder))
        batch.append(*one);
    if (!requireAgentGrant(line, batch)) {
        m_environment.out(listOutput({}, line.json));
        return 0;
    }
    CliBridge& bridge = this->bridge(line);
    const auto machine = CliMachineIdentity::load(machineFile(), m_environment.systemHostName);
    const QByteArray folderBytes = folder ? folder->toUtf8() : QByteArray();
    const auto shownRow = [&](const CliListRow& row) {
        return (!line.kind || row.kind == *line.kind) && (!folder || row.isInFolderTree(folderBytes)) &&
               (line.allMachines || !row.fromOtherMachine);
    };
    // A large vault's reply is read while it arrives, a piece at a time, and written out once
    // whole; a reply in any other form is decoded the usual way, which gives the same lines or
    // its error.
    BridgeListReply envelope;
    CliListRows rows;
    QByteArray whole;
    auto outcome = BridgeListReader::Outcome::declined;
    const auto readStreamed = [&](RpcResponseSource& source) {
        envelope = {};
        rows = {};
        crypto::secureWipe(whole);
        outcome = CliListOutput::read([&source](char* into, qsizetype room) { return source.read(into, room); }, machine,
                                      shownRow, envelope, rows, whole);
    };
    QUuid requestId;
    bool streamed = false;
    QByteArray bytes = bridge.send(BridgeRequestType::list, QString(), {}, std::nullopt, requestId, readStreamed, streamed);
    // The reply may hand over a session token: it goes with the reply, however this ends.
    const auto wipe = qScopeGuard([&bytes, &whole] {
        crypto::secureWipe(bytes);
        crypto::secureWipe(whole);
    });
    if (streamed && outcome == BridgeListReader::Outcome::declinedTooLate) {
        // Declined once its beginning had gone by (never the host's own form): asked for again,
        // and taken whole.
        bytes = bridge.send(BridgeRequestType::list, QString(), {}, std::nullopt, requestId);
    } else if (streamed && outcome == BridgeListReader::Outcome::declined) {
        bytes = std::exchange(whole, QByteArray());
    }
    bool taken = streamed && outcome == BridgeListReader::Outcome::read;
    if (!taken) {
        rows = {};
        envelope = {};
        taken = CliListOutput::read(bytes, machine, shownRow, envelope, rows);
    }
    if (taken) {
        std::optional<QString> token;
        if (envelope.sessionToken)
            token = QString::fromUtf8(*envelope.sessionToken);
        bridge.acceptEnvelope(requestId, json::parseUuid(QString::fromLatin1(envelope.id)).value_or(QUuid()), std::nullopt, true,
                              token, envelope.sessionExpiresAt);
        if (line.json)
            CliListOutput::json(rows, m_environment.out);
        else
            CliListOutput::table(rows, m_environment.out);
        return 0;
    }
    rows = {};
    const auto list = decodePayload<BridgeListPayload>(bridge.decodeReply(bytes, requestId), "a list");
    QList<CliListedItem> shownItems = CliListedItem::fromPayload(list, machine);
    shownItems.removeIf([&](const CliListedItem& item) {
        return (line.kind && item.kind != *line.kind) || (folder && !item.isInFolderTree(*folder)) ||
               (!line.allMachines && item.fromOtherMachine);
    });
    m_environment.out(listOutput(shownItems, line.json));
    return 0;
}

QList<std::pair<QString, QString>> CliApplication::environmentValues(const CliCommandLine& line)
{
    const CliItemKind kind = *line.kind;
    QList<std::pair<QString, QString>> values;
    QStringList names;
    for (const CliListedItem& item : selectItems(line)) {
        const QJsonObject payload = read(line, kind, item.id);
        const QString value = stringField(payload, CliItemKinds::secretField(kind), item.name);
        requireEnvironmentValue(value, item.name);
        const QString variable = ShellText::secretVariableName(item.name);
        if (names.contains(variable))
            throw CliError(CliErrorCode::failed,
                           QStringLiteral("Two items give the variable %1; name one of them").arg(shown(variable)));
        names.append(variable);
        values.append({variable, value});
    }
    return values;
}

int CliApplication::load(const CliCommandLine& line)
{
    // The shell hook without a kind: nothing is bound to this directory yet, so it exports
    // nothing and never asks anything.
    if (!line.kind)
        return 0;
    QString output;
    for (const auto& [variable, value] : environmentValues(line)) {
        if (!ShellText::isPortableVariableName(variable))
            throw CliError(CliErrorCode::failed,
                           QStringLiteral("%1 is not a variable name a shell accepts; use kestrow exec").arg(shown(variable)));
        output += ShellText::exportLine(variable, value) + QLatin1Char('\n');
    }
    print(output);
    return 0;
}

int CliApplication::replaceWith(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    const int error = m_environment.replaceProcess(program, arguments, environment);
    const int status = error == ENOENT ? 127 : 126;
    printError(QStringLiteral("kestrow: cannot run %1: %2\n").arg(shown(program), QString::fromLocal8Bit(std::strerror(error))));
    return status;
}

int CliApplication::exec(const CliCommandLine& line)
{
    QList<AgentJITPreflightReference> batch;
    if (const auto one = CliAgentPreflight::reference(*line.kind, line.name, line.folder))
        batch.append(*one);
    requireAgentGrant(line, batch);
    QProcessEnvironment environment = m_environment.environment;
    for (const auto& [variable, value] : environmentValues(line))
        environment.insert(variable, value);
    // The secret goes to the command through its environment only: the shell command text and
    // the argument vector are the user's own, unchanged.
    if (line.shellCommand)
        return replaceWith(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), *line.shellCommand}, environment);
    return replaceWith(line.commandArguments.front(), line.commandArguments.mid(1), environment);
}

int CliApplication::execWithReferences(const CliCommandLine& line)
{
    QProcessEnvironment environment = m_environment.environment;
    const QStringList keys = environment.keys();
    QList<std::pair<QString, ItemReference>> references;
    QList<AgentJITPreflightReference> batch;
    for (const QString& key : keys) {
        const QString text = environment.value(key);
        if (!ItemReference::looksLikeReference(text))
            continue;
        references.append({key, ItemReference::parse(text)});
        const ItemReference& reference = references.last().second;
        // Codes and SSH keys are never handed to an agent's command; the host says so on the read.
        if (CliItemKinds::servesEnvironment(reference.kind))
            batch.append(*CliAgentPreflight::reference(reference.kind, reference.name, reference.folderPath));
    }
    requireAgentGrant(line, batch);
    for (const auto& [key, reference] : references) {
        QString query = reference.name;
        if (reference.folderPath)
            query = itemInFolder(line, reference.kind, reference.name, *reference.folderPath).id;
        const QJsonObject payload = read(line, reference.kind, query);
        const QString value = stringField(payload, reference.field, reference.name);
        requireEnvironmentValue(value, reference.name);
        environment.insert(key, value);
    }
    return replaceWith(line.commandArguments.front(), line.commandArguments.mid(1), environment);
}

namespace {

// What the host found, one fact a line; a host that sends only the verdict gets the verdict.
QString auditVerificationText(const AuditVerifyPayload& result)
{
    QString text = result.valid ? QStringLiteral("Audit log verified: the hash chain is intact\n")
                                : QStringLiteral("Audit log verification failed: the hash chain is broken\n");
    if (result.entriesChecked)
        text += QStringLiteral("Entries checked: %1\n").arg(*result.entriesChecked);
    if (result.firstBrokenLine)
        text += QStringLiteral("First line that breaks the chain: %1\n").arg(*result.firstBrokenLine);
    if (result.tailMissing)
        text += *result.tailMissing ? QStringLiteral("Tail missing: yes, entries recorded as appended are not in the log\n")
                                    : QStringLiteral("Tail missing: no\n");
    return text;
}

} // namespace

int CliApplication::auditVerify(const CliCommandLine& line)
{
    const auto result = decodePayload<AuditVerifyPayload>(bridge(line).request(BridgeRequestType::auditVerify, QString()), "an audit result");
    if (line.json)
        m_environment.out(compact(result.toJson()));
    else
        print(auditVerificationText(result));
    return result.valid ? 0 : CliError::exitStatusFor(CliErrorCode::failed);
}

int CliApplication::unlock(const CliCommandLine& line)
{
    const QJsonObject payload = bridge(line).request(BridgeRequestType::unlock, QString());
    QDateTime expiresAt;
    std::int64_t ttl = 0;
    try {
        expiresAt = json::requireDate(payload, QStringLiteral("expiresAt"));
        ttl = json::requireInteger(payload, QStringLiteral("ttlSeconds"));
        bridge(line).keepSession(json::requireString(payload, QStringLiteral("sessionToken")), expiresAt);
    } catch (const Error&) {
        throw CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge sent an unlock reply that does not decode"));
    }
    // The token itself is never printed, not even with --json.
    if (line.json)
        m_environment.out(compact(QJsonObject{{QStringLiteral("expiresAt"), json::encodeDate(expiresAt)},
                                              {QStringLiteral("ttlSeconds"), qint64(ttl)}}));
    else
        print(QStringLiteral("CLI session unlocked for %1 seconds (until %2)\n").arg(ttl).arg(json::encodeDate(expiresAt)));
    return 0;
}

int CliApplication::lock(const CliCommandLine& line)
{
    const auto result = decodePayload<WriteResultPayload>(bridge(line).request(BridgeRequestType::lock, QString()), "a lock reply");
    bridge(line).forgetSession();
    if (line.json)
        m_environment.out(compact(result.toJson()));
    else
        print(shown(result.message) + QLatin1Char('\n'));
    return 0;
}

int CliApplication::status(const CliCommandLine& line)
{
    const auto result = decodePayload<BridgePingPayload>(bridge(line).request(BridgeRequestType::status, QString()), "a status reply");
    const bool active = result.sessionActive.value_or(false);
    if (!active)
        bridge(line).forgetSession();
    if (line.json) {
        m_environment.out(compact(result.toJson()));
        return 0;
    }
    QString text = QStringLiteral("Bridge: running (protocol %1").arg(shown(result.protocolVersion));
    if (result.appVersion)
        text += QStringLiteral(", Kestrow %1").arg(shown(*result.appVersion));
    text += QStringLiteral(")\n");
    if (active && result.sessionExpiresAt)
        text += QStringLiteral("Session: active until %1\n").arg(json::encodeDate(*result.sessionExpiresAt));
    else
        text += QStringLiteral("Session: none\n");
    print(text);
    return 0;
}

int CliApplication::setupStatus(const CliCommandLine& line)
{
    print(versionText() + QLatin1Char('\n'));
    // The application's probe waits at most 3 seconds for the answer line.
    m_environment.connectTimeout = std::min(m_environment.connectTimeout, std::chrono::milliseconds(1'000));
    m_environment.callTimeout = std::chrono::milliseconds(1'500);
    try {
        bridge(line).ping();
    } catch (const CliError& error) {
        print(QStringLiteral("FAIL  Register bridge: ") + error.message() + QLatin1Char('\n'));
        return error.exitStatus();
    }
    print(QStringLiteral("OK  Register bridge\n"));
    return 0;
}

int CliApplication::setupRepair(const CliCommandLine& line)
{
    // Every step runs and reports; any step that printed FAIL makes the run fail, the bridge's
    // own status taking precedence since it says the most.
    bool failed = false;
    try {
        files::ensurePrivateDirectory(m_environment.paths.kestrowDir());
        print(QStringLiteral("OK  Directory %1\n").arg(shown(m_environment.paths.kestrowDir())));
    } catch (const Error& error) {
        print(QStringLiteral("FAIL  Directory %1: %2\n").arg(shown(m_environment.paths.kestrowDir()), shown(error.message())));
        failed = true;
    }
    const int started = m_environment.runProgram(QStringLiteral("systemctl"),
                                                 {QStringLiteral("--user"), QStringLiteral("start"), QStringLiteral("kestrow-bridge.service")});
    if (started == 0) {
        print(QStringLiteral("OK  Start kestrow-bridge.service\n"));
    } else {
        print(QStringLiteral("FAIL  Start kestrow-bridge.service: open Kestrow once so it registers its bridge\n"));
        failed = true;
    }
    m_bridge.reset();
    const int status = setupStatus(line);
    if (status != 0)
        return status;
    return failed ? CliError::exitStatusFor(CliErrorCode::failed) : 0;
}

} // namespace kestrow

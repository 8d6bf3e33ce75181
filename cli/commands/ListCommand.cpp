#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "bridge/BridgeListPayload.h"
#include "cli/CliAgentPreflight.h"
#include "cli/CliBridge.h"
#include "cli/CliItemKind.h"
#include "cli/CliListOutput.h"
#include "core/JsonDecoding.h"
#include "platform/Crypto.h"

namespace kestrow::CliCommands::List {

using namespace CliCommandSupport;

namespace {

// The list's output of decoded items: a compact JSON array, or the table (each column padded
// to its width and two spaces, the last as it is; a row ends without blanks and begins with its
// kind's name, never with a blank).
QByteArray listOutput(const QList<CliListedItem>& shownItems, bool asJson)
{
    if (asJson) {
        QJsonArray array;
        for (const CliListedItem& item : shownItems) {
            const QJsonObject object{{QStringLiteral("kind"), ItemReferenceKinds::typeSegment(item.kind)},
                                     {QStringLiteral("id"), item.id},
                                     {QStringLiteral("name"), item.name},
                                     {QStringLiteral("cliEnabled"), item.isCliEnabled},
                                     {QStringLiteral("detail"), item.detail},
                                     {QStringLiteral("folder"),
                                      item.folderPath ? QJsonValue(*item.folderPath) : QJsonValue(QJsonValue::Null)},
                                     {QStringLiteral("username"), CliItemKinds::hasUsername(item.kind)
                                                                      ? QJsonValue(item.detail)
                                                                      : QJsonValue(QJsonValue::Null)}};
            array.append(object);
        }
        return QJsonDocument(array).toJson(QJsonDocument::Compact) + '\n';
    }
    using Row = std::array<QString, 4>;
    std::vector<Row> rows;
    rows.reserve(std::size_t(shownItems.size()) + 1);
    rows.push_back(
        {QStringLiteral("KIND"), QStringLiteral("NAME"), QStringLiteral("FOLDER"), QStringLiteral("DETAIL")});
    const QString noFolder = QStringLiteral("-");
    for (const CliListedItem& item : shownItems)
        rows.push_back({ItemReferenceKinds::typeSegment(item.kind), shown(item.name),
                        shown(item.folderPath.value_or(noFolder)), shown(item.detail)});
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

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    line.kind = kindWord(parsed.words, 0, true);
    if (parsed.words.size() > 1)
        usage(QStringLiteral("Unexpected argument '%1' for kestrow list").arg(shown(parsed.words[1])));
}

int run(CliApplication& app, const CliCommandLine& line)
{
    std::optional<QString> folder;
    if (line.folder)
        folder = normalizedFolder(*line.folder);
    QList<AgentJITPreflightReference> batch;
    if (!line.kind)
        batch = CliAgentPreflight::everyKind(folder);
    else if (const auto one = CliAgentPreflight::reference(*line.kind, std::nullopt, folder))
        batch.append(*one);
    if (!app.requireAgentGrant(line, batch)) {
        app.environment().out(listOutput({}, line.json));
        return 0;
    }
    CliBridge& bridge = app.bridge(line);
    const auto machine = CliMachineIdentity::load(app.machineFile(), app.environment().systemHostName);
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
        outcome = CliListOutput::read([&source](char* into, qsizetype room) { return source.read(into, room); },
                                      machine, shownRow, envelope, rows, whole);
    };
    QUuid requestId;
    bool streamed = false;
    QByteArray bytes =
        bridge.send(BridgeRequestType::list, QString(), {}, std::nullopt, requestId, readStreamed, streamed);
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
        bridge.acceptEnvelope(requestId, json::parseUuid(QString::fromLatin1(envelope.id)).value_or(QUuid()),
                              std::nullopt, true, token, envelope.sessionExpiresAt);
        if (line.json)
            CliListOutput::json(rows, app.environment().out);
        else
            CliListOutput::table(rows, app.environment().out);
        return 0;
    }
    rows = {};
    const auto list = decodePayload<BridgeListPayload>(bridge.decodeReply(bytes, requestId), "a list");
    QList<CliListedItem> shownItems = CliListedItem::fromPayload(list, machine);
    shownItems.removeIf([&](const CliListedItem& item) {
        return (line.kind && item.kind != *line.kind) || (folder && !item.isInFolderTree(*folder)) ||
               (!line.allMachines && item.fromOtherMachine);
    });
    app.environment().out(listOutput(shownItems, line.json));
    return 0;
}

} // namespace kestrow::CliCommands::List

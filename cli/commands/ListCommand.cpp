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
        app.environment().out(CliListOutput::ofItems({}, line.json));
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
    // The table shows no ids: its rows leave them out.
    const auto keeps = line.json ? CliListRows::Keeps::everything : CliListRows::Keeps::tableColumns;
    BridgeListReply envelope;
    CliListRows rows(keeps);
    QByteArray whole;
    auto outcome = BridgeListReader::Outcome::declined;
    const auto readStreamed = [&](RpcResponseSource& source) {
        envelope = {};
        rows = CliListRows(keeps);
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
        rows = CliListRows(keeps);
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
    rows = CliListRows(keeps);
    const auto list = decodePayload<BridgeListPayload>(bridge.decodeReply(bytes, requestId), "a list");
    QList<CliListedItem> shownItems = CliListedItem::fromPayload(list, machine);
    shownItems.removeIf([&](const CliListedItem& item) {
        return (line.kind && item.kind != *line.kind) || (folder && !item.isInFolderTree(*folder)) ||
               (!line.allMachines && item.fromOtherMachine);
    });
    app.environment().out(CliListOutput::ofItems(shownItems, line.json));
    return 0;
}

} // namespace kestrow::CliCommands::List

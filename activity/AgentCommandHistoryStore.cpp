/*
 * Records agent commands as JSON lines and reads them back for display, grants and exports. A new
 * event passes through a deduplication key, which decides whether its line is spliced over a
 * stored one or added at the end. Loads decode every line, count those that fail and sort by time
 * only when the lines were out of order. Recording and loading take one process-wide mutex before
 * they touch the history; decoding given bytes and building exports take no lock.
 */
#include "activity/AgentCommandHistoryStore.h"

#include "activity/AgentCommandHistoryExport.h"
#include "activity/AgentCommandHistoryQuery.h"
#include "activity/internal/ActivityJson.h"
#include "activity/internal/JsonLinesHistory.h"
#include "core/JsonDecoding.h"
#include "platform/Files.h"

#include <QJsonArray>

#include <mutex>

namespace kestrow {

namespace {

// A control character keeps neighbouring key fields apart: "ab" and "c" would otherwise give the
// same key as "a" and "bc".
constexpr QChar kUnitSeparator = QChar(0x1f);

// One lock for every store of this process; the file's flock serialises processes.
std::mutex& storeLock()
{
    // Shared by all instances because two stores may name the same file, and a mutex per store
    // would not keep them apart.
    static std::mutex lock;
    return lock;
}

// A line is whole when it decodes as an event. The event itself is dropped; a decoding exception
// becomes the answer false instead of ending the update.
bool isWholeLine(QByteArrayView line)
{
    try {
        AgentCommandEvent::fromLine(line);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

AgentCommandHistoryStore::AgentCommandHistoryStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString AgentCommandHistoryStore::defaultFilePath(const Paths& paths)
{
    return Paths::join(paths.dataDir(), QStringLiteral("agent-command-history.jsonl"));
}

std::optional<QString> AgentCommandHistoryStore::deduplicationKey(const AgentCommandEvent& event)
{
    if (!event.command)
        return std::nullopt;
    // Absent optional fields become empty strings so that later ones keep their position: platform
    // "p", no session, tool use "t1" and command "ls" give p, an empty field, t1 and ls.
    QStringList fields;
    if (event.captureSource == AgentCommandCaptureSource::process) {
        if (!event.terminalSessionScope)
            return std::nullopt;
        // The process id alone may be reused by a later run of the same command; together with the
        // start time it tells the runs apart.
        fields = {QStringLiteral("process"),
                  event.agentJITGrantID ? json::uuidText(*event.agentJITGrantID) : QString(),
                  *event.terminalSessionScope,
                  event.workingDirectory.value_or(QString()),
                  event.executable.value_or(QString()),
                  *event.command,
                  event.processID ? QString::number(*event.processID) : QString(),
                  event.processStartTime ? QString::number(*event.processStartTime) : QString()};
    } else {
        if (!event.agentPlatform || !event.toolUseID)
            return std::nullopt;
        fields = {*event.agentPlatform, event.sessionID.value_or(QString()), *event.toolUseID, *event.command};
    }
    return fields.join(kUnitSeparator);
}

namespace {

// How a history's lines are decoded, by whichever way its bytes were read.
AgentCommandEvent decodedLine(QByteArrayView line, AgentCommandEvent::RedactionMemo& memo)
{
    return AgentCommandEvent::fromLine(line, memo);
}

// The order a load gives its events in, checked as they are decoded: a history is nearly always
// in time order already, and a pass over 100,000 events afterwards would read each again.
qint64 recordedMs(const AgentCommandEvent& event)
{
    return event.recordedAt.toMSecsSinceEpoch();
}

// Takes over the decoded events and drops their line spans, which only a rewrite needs.
AgentCommandHistoryLoad loadOf(DecodedJsonLines<AgentCommandEvent>&& decoded)
{
    if (!decoded.inOrder)
        sortByRecordedAt(decoded.events);
    return {std::move(decoded.events), decoded.unreadableLineCount};
}

} // namespace

AgentCommandHistoryLoad AgentCommandHistoryStore::decode(const QByteArray& bytes)
{
    return loadOf(JsonLinesHistory::decodeLines<AgentCommandEvent, AgentCommandEvent::RedactionMemo>(bytes, decodedLine,
                                                                                                     recordedMs));
}

void AgentCommandHistoryStore::record(const AgentCommandEvent& event) const
{
    // Held for the whole read, decision and write, so no other store of this process changes the
    // file in between.
    const std::lock_guard guard(storeLock());
    const JsonLinesHistory history(m_filePath);
    history.update(
        [&](const std::optional<QByteArray>& current) {
            JsonLinesHistory::Change change;
            const auto key = deduplicationKey(event);
            // An event without a key, or a history without content, skips the decoding and goes
            // straight to the append.
            if (current && key) {
                const auto stored = JsonLinesHistory::decodeLines<AgentCommandEvent>(
                    *current, [](QByteArrayView line) { return AgentCommandEvent::fromLine(line); });
                for (qsizetype i = 0; i < stored.events.size(); ++i) {
                    // A stored event without a key never equals the key sought here, so it is
                    // passed over.
                    if (deduplicationKey(stored.events.at(i)) != key)
                        continue;
                    AgentCommandEvent replacement = event;
                    // A hook event brings its own id and time instead. Its line keeps the old
                    // place in the file, so the history may then be out of time order, which a
                    // load corrects by sorting.
                    if (event.captureSource == AgentCommandCaptureSource::process) {
                        replacement.id = stored.events.at(i).id;
                        replacement.recordedAt = stored.events.at(i).recordedAt;
                    }
                    // Spans and events share their index, so the events must not be sorted before
                    // this point. With offset 100 and length 40, bytes 0 to 99 and those from 140
                    // on are kept around the new line, whatever its length.
                    const JsonLineSpan span = stored.spans.at(i);
                    // Only this line changes: every other line, read or not, stays as written.
                    change.replaceWith =
                        current->left(span.offset) + replacement.toLine() + current->mid(span.offset + span.length);
                    // Stops at the first match; later lines with the same key stay.
                    return change;
                }
            }
            change.appendLine = event.toLine();
            return change;
        },
        isWholeLine);
}

AgentCommandHistoryLoad AgentCommandHistoryStore::loadEvents() const
{
    const std::lock_guard guard(storeLock());
    // Decoded as decode() decodes the file's bytes, read by the decoding threads themselves.
    auto decoded = JsonLinesHistory(m_filePath)
                       .readDecoded<AgentCommandEvent, AgentCommandEvent::RedactionMemo>(decodedLine, recordedMs);
    if (!decoded)
        return {};
    return loadOf(std::move(*decoded));
}

// Leaves the locking to loadEvents(): the mutex is not recursive, so taking it here as well would
// deadlock. The unreadable line count still covers the whole file, not just the grant.
AgentCommandHistoryLoad AgentCommandHistoryStore::eventsForGrant(const AgentJITGrant& grant) const
{
    AgentCommandHistoryLoad load = loadEvents();
    load.events = AgentCommandHistoryQuery::eventsForGrant(grant, load.events);
    return load;
}

// Expects an array or an object; a value of another kind is exported as an empty object.
QByteArray AgentCommandHistoryStore::exportBytes(const QJsonValue& value)
{
    return activityJson::exportBytes(value.isArray() ? QJsonDocument(value.toArray())
                                                     : QJsonDocument(value.toObject()));
}

// Sorts its own copy of the list, so the caller's order is left alone.
QByteArray AgentCommandHistoryStore::exportData(QList<AgentCommandEvent> events)
{
    sortByRecordedAt(events);
    QJsonArray array;
    for (const AgentCommandEvent& event : events)
        array.append(event.toJson());
    return exportBytes(array);
}

QByteArray AgentCommandHistoryStore::exportHistoryData(QList<AgentCommandEvent> events,
                                                       QList<AgentCommandFinding> findings)
{
    return exportBytes(AgentCommandHistoryExport::make(std::move(events), std::move(findings)).toJson());
}

void AgentCommandHistoryStore::writeExportFile(const QString& path, const QByteArray& data)
{
    files::writeFileAtomically(path, data, files::kPrivateFileMode);
}

} // namespace kestrow

/*
 * Appends file activity events to a line-based history and loads them back in time order with
 * repeated hook reports merged. Writing and reading both take one process-wide mutex before they
 * touch the file. Loaded bytes go through decode(), which sorts, collapses and sorts again.
 */
#include "activity/AgentFileActivityStore.h"

#include "activity/AgentFileActivityQuery.h"
#include "activity/internal/JsonLinesHistory.h"

#include <QHash>

#include <mutex>
#include <vector>

namespace kestrow {

namespace {

constexpr QChar kUnitSeparator = QChar(0x1f);

// One mutex for all store objects, whatever path they hold, since separate objects may name the
// same file. It is not recursive: a method that holds it must not call another that takes it.
std::mutex& storeLock()
{
    static std::mutex lock;
    return lock;
}

bool isWholeLine(QByteArrayView line)
{
    try {
        AgentFileActivityEvent::fromLine(line);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

AgentFileActivityStore::AgentFileActivityStore(QString filePath) : m_filePath(std::move(filePath)) {}

QString AgentFileActivityStore::defaultFilePath(const Paths& paths)
{
    return Paths::join(paths.dataDir(), QStringLiteral("agent-file-activity.jsonl"));
}

void AgentFileActivityStore::append(const AgentFileActivityEvent& event) const
{
    // Encoded before the lock is taken, so other threads wait only for the file work.
    const QByteArray line = event.toLine();
    const std::lock_guard guard(storeLock());
    JsonLinesHistory(m_filePath).append(line, isWholeLine);
}

AgentFileActivityLoad AgentFileActivityStore::loadEvents() const
{
    const std::lock_guard guard(storeLock());
    const auto bytes = JsonLinesHistory(m_filePath).read();
    if (!bytes)
        return {};
    return decode(*bytes);
}

AgentFileActivityLoad AgentFileActivityStore::loadEventsForGrant(const AgentJITGrant& grant) const
{
    AgentFileActivityLoad load = loadEvents();
    // Only the events are narrowed to the grant; the unreadable line count still covers the whole
    // history.
    load.events = AgentFileActivityQuery::eventsForGrant(grant, load.events);
    return load;
}

AgentFileActivityLoad AgentFileActivityStore::decode(const QByteArray& bytes)
{
    auto decoded = JsonLinesHistory::decodeLines<AgentFileActivityEvent>(
        bytes, [](QByteArrayView line) { return AgentFileActivityEvent::fromLine(line); });
    // Collapsing keeps the last event of a key, so the input must be in time order for that to be
    // the latest. It also puts events without a key first, hence the second sort: a keyless event
    // at 10 and one tool use at 3 and 7 collapse to 10, 7 and end as 7, 10.
    AgentFileActivityQuery::sortByRecordedAt(decoded.events);
    QList<AgentFileActivityEvent> events = collapseHookDuplicates(decoded.events);
    AgentFileActivityQuery::sortByRecordedAt(events);
    return {std::move(events), decoded.unreadableLineCount};
}

std::optional<QString> AgentFileActivityStore::deduplicationKey(const AgentFileActivityEvent& event)
{
    if (event.captureSource != AgentFileActivitySource::hook || !event.toolUseID)
        return std::nullopt;
    // Status, kind, confidence and detail stay out of the key, so reports that differ only in
    // these collapse. The separator keeps "ab", "c" apart from "a", "bc"; an absent field and an
    // empty one give the same key.
    const QStringList fields{event.agentPlatform.value_or(QString()),
                             event.sessionID.value_or(QString()),
                             event.turnID.value_or(QString()),
                             event.agentID.value_or(QString()),
                             event.agentType.value_or(QString()),
                             event.terminalSessionScope.value_or(QString()),
                             event.workingDirectory.value_or(QString()),
                             *event.toolUseID,
                             rawValue(event.action),
                             event.path};
    return fields.join(kUnitSeparator);
}

QList<AgentFileActivityEvent> AgentFileActivityStore::collapseHookDuplicates(const QList<AgentFileActivityEvent>& events)
{
    QList<AgentFileActivityEvent> out;
    // The keyed events in the order their keys first came, so equal times come out the same way
    // on every load.
    QHash<QString, qsizetype> slotOfKey;
    std::vector<const AgentFileActivityEvent*> keyed;
    for (const AgentFileActivityEvent& event : events) {
        const auto key = deduplicationKey(event);
        if (!key) {
            out.append(event);
            continue;
        }
        const auto found = slotOfKey.constFind(*key);
        if (found == slotOfKey.constEnd()) {
            // The size before the push is the index of the new entry, so the insert has to come
            // first.
            slotOfKey.insert(*key, qsizetype(keyed.size()));
            keyed.push_back(&event);
        } else {
            // The later report takes over the slot of the first. The pointers refer into `events`,
            // which must stay unchanged until the final copy.
            keyed[std::size_t(*found)] = &event;
        }
    }
    for (const AgentFileActivityEvent* event : keyed)
        out.append(*event);
    return out;
}

} // namespace kestrow

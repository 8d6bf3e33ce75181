#include "activity/AgentCommandEvent.h"

#include "activity/AgentCommandRedaction.h"
#include "activity/internal/ActivityJson.h"
#include "activity/internal/ActivityText.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

#include <QJsonArray>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

static_assert(sizeof(OptionalText) == sizeof(QString) && sizeof(CompactOptionalText) == sizeof(void*));

namespace {

enum Key {
    kAgentID,
    kAgentJITGrantID,
    kAgentPlatform,
    kAgentType,
    kArguments,
    kCaptureSource,
    kCommand,
    kContextExpiresAt,
    kExecutable,
    kExitStatus,
    kId,
    kProcessID,
    kProcessStartTime,
    kRecordedAt,
    kSessionID,
    kTerminalSessionScope,
    kToolUseID,
    kTurnID,
    kWorkingDirectory,
};

// In the order the writer emits them (sorted keys).
constexpr std::array<activityJson::Field, 19> kFields{{
    {"agentID", false, kAgentID},
    {"agentJITGrantID", false, kAgentJITGrantID},
    {"agentPlatform", false, kAgentPlatform},
    {"agentType", false, kAgentType},
    {"arguments", true, kArguments},
    {"captureSource", true, kCaptureSource},
    {"command", false, kCommand},
    {"contextExpiresAt", false, kContextExpiresAt},
    {"executable", false, kExecutable},
    {"exitStatus", false, kExitStatus},
    {"id", true, kId},
    {"processID", false, kProcessID},
    {"processStartTime", false, kProcessStartTime},
    {"recordedAt", true, kRecordedAt},
    {"sessionID", false, kSessionID},
    {"terminalSessionScope", false, kTerminalSessionScope},
    {"toolUseID", false, kToolUseID},
    {"turnID", false, kTurnID},
    {"workingDirectory", false, kWorkingDirectory},
}};


// Where the JSON string opening at `at` ends (after its closing quote), found without checking
// what it holds; null when the text ends first. Only used to find a memo's key: a string whose
// text is not in the memo is read strictly.
const char* quickStringEnd(const char* at, const char* end)
{
    if (at == end || *at != '"')
        return nullptr;
    // Each quote found a block at a time; it ends the string when an even number of backslashes
    // stands before it (paths and URLs are written with "\/", so most strings hold some).
    for (const char* from = at + 1; from < end;) {
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', std::size_t(end - from)));
        if (!quote)
            return nullptr;
        const char* run = quote;
        while (run > at + 1 && run[-1] == '\\')
            --run;
        if ((quote - run) % 2 == 0)
            return quote + 1;
        from = quote + 1;
    }
    return nullptr;
}

// The same for an array of strings (no white space in it, as the writer gives it), and how many
// strings it holds.
const char* quickStringArrayEnd(const char* at, const char* end, qsizetype& count)
{
    count = 0;
    if (at == end || *at != '[')
        return nullptr;
    ++at;
    if (at < end && *at == ']')
        return at + 1;
    while (at < end) {
        at = quickStringEnd(at, end);
        if (!at || at == end)
            return nullptr;
        ++count;
        if (*at == ']')
            return at + 1;
        if (*at != ',')
            return nullptr;
        ++at;
    }
    return nullptr;
}

} // namespace

// What one read has decoded, a table of slots for each kind of value, each slot keyed by the
// JSON text a line wrote (kept in blocks of the memo's own): a value is found by a few bytes of
// its text and then compared whole, and a value whose slot another one holds is decoded again,
// so every line still comes out as it would decoded on its own.
struct AgentCommandEvent::RedactionMemo::Tables {
    struct Arguments {
        QStringList written;  // as the line wrote them
        QStringList redacted; // as the event holds them
    };
    template <typename Value>
    struct Slot {
        const char* key = nullptr;
        qsizetype size = -1;
        Value value{};
    };
    static constexpr std::size_t kSlots = 256;
    // Its texts are only kept for the lines of one read: past this many bytes of keys the memo
    // starts afresh.
    static constexpr qsizetype kKeptLimit = 1024 * 1024;
    static constexpr qsizetype kBlockSize = 64 * 1024;

    std::array<Slot<QString>, kSlots> texts;
    std::array<Slot<CompactOptionalText>, kSlots> compactTexts;
    std::array<Slot<std::optional<QString>>, kSlots> commands;
    std::array<Slot<Arguments>, kSlots> arguments;
    std::array<Slot<QDateTime>, kSlots> dates;
    // And what redaction made of the words of the argument vectors met for the first time.
    AgentCommandRedaction::WordMemo words;
    // The minute of the last time a line was recorded at, as the writer writes it
    // ("YYYY-MM-DDTHH:MM:", every field checked then), and its seconds since 1970: lines come
    // some a minute, in order, and each time is read in full only when its minute is new.
    char minute[17] = {};
    qint64 minuteSeconds = 0;
    bool hasMinute = false;

    static std::size_t slotOf(QByteArrayView key)
    {
        // Its length and eight bytes each from its start, middle and end (all of it when shorter).
        const std::size_t size = std::size_t(key.size());
        const std::size_t n = std::min<std::size_t>(8, size);
        std::uint64_t head = 0;
        std::uint64_t middle = 0;
        std::uint64_t tail = 0;
        if (n == 8) {
            // Three whole words, read as such rather than a byte count at a time.
            std::memcpy(&head, key.data(), 8);
            std::memcpy(&middle, key.data() + (size / 2 - 4), 8);
            std::memcpy(&tail, key.data() + (size - 8), 8);
        } else {
            std::memcpy(&head, key.data(), n);
            std::memcpy(&middle, key.data() + (size / 2 - n / 2), n);
            std::memcpy(&tail, key.data() + (size - n), n);
        }
        std::uint64_t hash = (head * 0x9E3779B97F4A7C15ull) ^ (middle * 0xC2B2AE3D27D4EB4Full) ^
                             (tail * 0x165667B19E3779F9ull) ^ std::uint64_t(size);
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9ull;
        hash ^= hash >> 32;
        return std::size_t(hash % kSlots);
    }

    template <typename Value>
    static const Value* found(const std::array<Slot<Value>, kSlots>& table, QByteArrayView key)
    {
        const Slot<Value>& slot = table[slotOf(key)];
        if (slot.size != key.size() || std::memcmp(slot.key, key.data(), std::size_t(key.size())) != 0)
            return nullptr;
        return &slot.value;
    }

    template <typename Value>
    void remember(std::array<Slot<Value>, kSlots>& table, QByteArrayView key, Value value)
    {
        if (m_kept + key.size() > kKeptLimit)
            clear();
        Slot<Value>& slot = table[slotOf(key)];
        slot.key = keep(key);
        slot.size = key.size();
        slot.value = std::move(value);
    }

private:
    const char* keep(QByteArrayView key)
    {
        if (m_blocks.empty() || m_used + key.size() > m_blockSize) {
            m_blockSize = std::max(kBlockSize, key.size());
            m_blocks.push_back(std::make_unique<char[]>(std::size_t(m_blockSize)));
            m_used = 0;
        }
        char* at = m_blocks.back().get() + m_used;
        if (!key.isEmpty())
            std::memcpy(at, key.data(), std::size_t(key.size()));
        m_used += key.size();
        m_kept += key.size();
        return at;
    }

    void clear()
    {
        texts = {};
        compactTexts = {};
        commands = {};
        arguments = {};
        dates = {};
        m_blocks.clear();
        m_used = 0;
        m_blockSize = 0;
        m_kept = 0;
    }

    std::vector<std::unique_ptr<char[]>> m_blocks;
    qsizetype m_used = 0;
    qsizetype m_blockSize = 0;
    qsizetype m_kept = 0;
};

AgentCommandEvent::RedactionMemo::RedactionMemo() = default;
AgentCommandEvent::RedactionMemo::~RedactionMemo() = default;

AgentCommandEvent::RedactionMemo::Tables& AgentCommandEvent::RedactionMemo::tables()
{
    if (!m_tables)
        m_tables = std::make_unique<Tables>();
    return *m_tables;
}

namespace {

using MemoTables = AgentCommandEvent::RedactionMemo::Tables;

void skipTo(StrictJsonScanner& scanner, const char* to)
{
    if (to > scanner.position())
        scanner.advance(to - scanner.position());
}

// A value of a field whose values repeat from line to line, read with `scan` once per text in a
// read and kept in the memo's `table`. `memo` may be null: a line read alone is read without one.
template <typename Value, typename Scan>
Value scanRepeated(StrictJsonScanner& scanner, MemoTables* memo,
                   std::array<MemoTables::Slot<Value>, MemoTables::kSlots> MemoTables::*table, Scan&& scan)
{
    const char* begin = scanner.position();
    const char* end = memo ? quickStringEnd(begin, begin + scanner.left()) : nullptr;
    if (!end)
        return scan(scanner);
    const QByteArrayView written(begin, end - begin);
    if (const Value* found = MemoTables::found(memo->*table, written)) {
        skipTo(scanner, end);
        return *found;
    }
    Value value = scan(scanner);
    memo->remember(memo->*table, written, value);
    return value;
}

QString scanRepeatedString(StrictJsonScanner& scanner, MemoTables* memo)
{
    return scanRepeated<QString>(scanner, memo, &MemoTables::texts,
                                 [](StrictJsonScanner& at) { return activityJson::scanString(at); });
}

// A compact text: every line that repeats it holds the same block.
CompactOptionalText scanRepeatedCompactText(StrictJsonScanner& scanner, MemoTables* memo)
{
    return scanRepeated<CompactOptionalText>(
        scanner, memo, &MemoTables::compactTexts,
        [](StrictJsonScanner& at) { return CompactOptionalText(activityJson::scanString(at)); });
}

// A grant's end, written on every line of its commands.
QDateTime scanRepeatedDate(StrictJsonScanner& scanner, MemoTables* memo)
{
    return scanRepeated<QDateTime>(scanner, memo, &MemoTables::dates,
                                   [](StrictJsonScanner& at) { return activityJson::scanDate(at); });
}

// When a line was recorded: in the writer's form of the minute the memo holds, only the seconds
// are read (checked as the full reader checks them); any other text is read in full.
QDateTime scanRecordedAt(StrictJsonScanner& scanner, MemoTables* memo)
{
    // The quoted date: '"', "YYYY-MM-DDTHH:MM:" (17 bytes), two digits of seconds, "Z", '"'.
    const char* at = scanner.position();
    if (!memo || scanner.left() < 22 || at[0] != '"' || at[20] != 'Z' || at[21] != '"')
        return activityJson::scanDate(scanner);
    if (memo->hasMinute && std::memcmp(at + 1, memo->minute, sizeof memo->minute) == 0) {
        const unsigned tens = unsigned(static_cast<unsigned char>(at[18])) - unsigned('0');
        const unsigned ones = unsigned(static_cast<unsigned char>(at[19])) - unsigned('0');
        if (tens > 5 || ones > 9)
            return activityJson::scanDate(scanner);
        skipTo(scanner, at + 22);
        return QDateTime::fromSecsSinceEpoch(memo->minuteSeconds + qint64(tens * 10 + ones), Qt::UTC);
    }
    const std::optional<qint64> seconds = json::plainUtcSeconds(at + 1);
    if (!seconds)
        return activityJson::scanDate(scanner);
    std::memcpy(memo->minute, at + 1, sizeof memo->minute);
    memo->minuteSeconds = *seconds - ((at[18] - '0') * 10 + (at[19] - '0'));
    memo->hasMinute = true;
    skipTo(scanner, at + 22);
    return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
}

// What one line's reading has seen so far: the arguments as written, for the command line after
// them.
struct LineRead {
    std::optional<QStringList> writtenArguments;
};

// The command line, redacted as it is read (once per distinct text in a read). A line that is
// its arguments joined, as most are, is redacted as they were.
std::optional<QString> scanCommand(StrictJsonScanner& scanner, MemoTables* memo, const LineRead& line,
                                   const QStringList& redactedArguments)
{
    using AgentCommandRedaction::Limits;
    const char* begin = scanner.position();
    const char* end = memo ? quickStringEnd(begin, begin + scanner.left()) : nullptr;
    if (end) {
        if (const auto* found = MemoTables::found(memo->commands, QByteArrayView(begin, end - begin))) {
            skipTo(scanner, end);
            return *found;
        }
    }
    const QString written = activityJson::scanString(scanner);
    std::optional<QString> command;
    if (line.writtenArguments)
        command = AgentCommandRedaction::redactedCommandOfArguments(written, *line.writtenArguments,
                                                                    redactedArguments);
    if (!command)
        command = AgentCommandRedaction::redactedCommand(written, Limits::none);
    if (end)
        memo->remember(memo->commands, QByteArrayView(begin, end - begin), command);
    return command;
}

// The argument vector, redacted as it is read (once per distinct array in a read).
QStringList scanArguments(StrictJsonScanner& scanner, MemoTables* memo, LineRead& line)
{
    using AgentCommandRedaction::Limits;
    const char* begin = scanner.position();
    qsizetype count = 0;
    const char* end = quickStringArrayEnd(begin, begin + scanner.left(), count);
    if (end && memo) {
        if (const auto* found = MemoTables::found(memo->arguments, QByteArrayView(begin, end - begin))) {
            skipTo(scanner, end);
            line.writtenArguments = found->written;
            return found->redacted;
        }
    }
    // An array not met before mostly still holds words met before ("npm", "run", "--"), each
    // read once through the memo too.
    QStringList arguments;
    if (memo) {
        arguments.reserve(count);
        scanner.elements([&] { arguments.append(scanRepeatedString(scanner, memo)); });
    } else {
        arguments = activityJson::scanStringArray(scanner, count);
    }
    QStringList redacted = arguments.isEmpty() ? arguments
                           : memo             ? AgentCommandRedaction::redactedArguments(arguments, Limits::none, memo->words)
                                              : AgentCommandRedaction::redactedArguments(arguments, Limits::none);
    line.writtenArguments = arguments;
    if (end && memo)
        memo->remember(memo->arguments, QByteArrayView(begin, end - begin), MemoTables::Arguments{arguments, redacted});
    return redacted;
}

// A capture source written as its plain JSON string, passed over; none for any other spelling.
std::optional<AgentCommandCaptureSource> plainCaptureSource(StrictJsonScanner& scanner)
{
    static constexpr std::string_view kHook = "\"hook\"";
    static constexpr std::string_view kProcess = "\"process\"";
    const std::string_view rest(scanner.position(), std::size_t(std::max<qsizetype>(0, scanner.left())));
    for (const auto& [text, source] : {std::pair{kHook, AgentCommandCaptureSource::hook},
                                       std::pair{kProcess, AgentCommandCaptureSource::process}}) {
        if (rest.substr(0, text.size()) == text) {
            skipTo(scanner, scanner.position() + text.size());
            return source;
        }
    }
    return std::nullopt;
}

// Reads one field's value; the arguments and the command line come out redacted.
void readField(AgentCommandEvent& event, const activityJson::Field& field, StrictJsonScanner& scanner,
               MemoTables* memo, LineRead& line)
{
    using namespace activityJson;
    switch (field.index) {
    case kAgentID:
        event.agentID = scanString(scanner);
        break;
    case kAgentJITGrantID:
        event.agentJITGrantID = scanUuid(scanner);
        break;
    case kAgentPlatform:
        event.agentPlatform = scanRepeatedString(scanner, memo);
        break;
    case kAgentType:
        event.agentType = scanRepeatedCompactText(scanner, memo);
        break;
    case kArguments:
        event.arguments = scanArguments(scanner, memo, line);
        break;
    case kCaptureSource: {
        // One of two words on every line, taken as it stands when spelt plainly.
        if (const auto plain = plainCaptureSource(scanner)) {
            event.captureSource = *plain;
            break;
        }
        const auto source = agentCommandCaptureSourceFromRawValue(scanRepeatedString(scanner, memo));
        if (!source)
            StrictJsonScanner::fail();
        event.captureSource = *source;
        break;
    }
    case kCommand:
        event.command = scanCommand(scanner, memo, line, event.arguments);
        break;
    case kContextExpiresAt:
        event.contextExpiresAt = scanRepeatedDate(scanner, memo);
        break;
    case kExecutable:
        event.executable = scanRepeatedString(scanner, memo);
        break;
    case kExitStatus:
        event.exitStatus = std::int32_t(
            scanInteger(scanner, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
        break;
    case kId:
        event.id = scanUuid(scanner);
        break;
    case kProcessID:
        event.processID = std::int32_t(scanInteger(scanner, 0, std::numeric_limits<std::int32_t>::max()));
        break;
    case kProcessStartTime:
        event.processStartTime = std::uint64_t(scanInteger(scanner, 0, std::numeric_limits<std::int64_t>::max()));
        break;
    case kRecordedAt:
        event.recordedAt = scanRecordedAt(scanner, memo);
        break;
    case kSessionID:
        event.sessionID = scanRepeatedCompactText(scanner, memo);
        break;
    case kTerminalSessionScope:
        event.terminalSessionScope = scanRepeatedString(scanner, memo);
        break;
    case kToolUseID:
        event.toolUseID = scanString(scanner);
        break;
    case kTurnID:
        event.turnID = scanString(scanner);
        break;
    case kWorkingDirectory:
        event.workingDirectory = scanRepeatedString(scanner, memo);
        break;
    default:
        StrictJsonScanner::fail();
    }
}

} // namespace

AgentCommandEvent AgentCommandEvent::make(
    QUuid id, QDateTime recordedAt, std::optional<QString> agentPlatform, std::optional<QString> sessionID,
    std::optional<QString> turnID, std::optional<QString> agentID, std::optional<QString> agentType,
    std::optional<QString> toolUseID, std::optional<QUuid> agentJITGrantID, AgentCommandCaptureSource captureSource,
    std::optional<QDateTime> contextExpiresAt, std::optional<QString> workingDirectory,
    std::optional<QString> terminalSessionScope, std::optional<QString> executable, const QStringList& arguments,
    const std::optional<QString>& command, std::optional<std::int32_t> exitStatus)
{
    AgentCommandEvent event;
    event.id = id;
    event.recordedAt = std::move(recordedAt);
    event.agentPlatform = sanitizedValue(agentPlatform, kIdentifierLimit);
    event.sessionID = sanitizedValue(sessionID, kIdentifierLimit);
    event.turnID = sanitizedValue(turnID, kIdentifierLimit);
    event.agentID = sanitizedValue(agentID, kIdentifierLimit);
    event.agentType = sanitizedValue(agentType, kIdentifierLimit);
    event.toolUseID = sanitizedValue(toolUseID, kIdentifierLimit);
    event.agentJITGrantID = agentJITGrantID;
    event.captureSource = captureSource;
    event.contextExpiresAt = std::move(contextExpiresAt);
    event.workingDirectory = sanitizedValue(workingDirectory, kWorkingDirectoryLimit);
    event.terminalSessionScope = sanitizedValue(terminalSessionScope, kScopeLimit);
    event.executable = sanitizedValue(executable, kExecutableLimit);
    event.arguments = redactedArguments(arguments);
    event.command = redactedCommand(command);
    event.exitStatus = exitStatus;
    return event;
}

std::optional<QString> AgentCommandEvent::sanitizedValue(const std::optional<QString>& value, qsizetype limit)
{
    return activityText::sanitizedValue(value, limit);
}

QString AgentCommandEvent::removingControlCharacters(QStringView text)
{
    return activityText::removingControlCharacters(text);
}

QStringList AgentCommandEvent::redactedArguments(const QStringList& arguments)
{
    return AgentCommandRedaction::redactedArguments(arguments);
}

std::optional<QString> AgentCommandEvent::redactedCommand(const std::optional<QString>& command)
{
    return AgentCommandRedaction::redactedCommand(command);
}

QJsonObject AgentCommandEvent::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), json::uuidText(id));
    object.insert(QStringLiteral("recordedAt"), json::encodeDate(recordedAt));
    json::insertOptional(object, QStringLiteral("agentPlatform"), agentPlatform);
    json::insertOptional(object, QStringLiteral("sessionID"), sessionID);
    json::insertOptional(object, QStringLiteral("turnID"), turnID);
    json::insertOptional(object, QStringLiteral("agentID"), agentID);
    json::insertOptional(object, QStringLiteral("agentType"), agentType);
    json::insertOptional(object, QStringLiteral("toolUseID"), toolUseID);
    json::insertOptional(object, QStringLiteral("agentJITGrantID"), agentJITGrantID);
    object.insert(QStringLiteral("captureSource"), rawValue(captureSource));
    json::insertOptional(object, QStringLiteral("contextExpiresAt"), contextExpiresAt);
    json::insertOptional(object, QStringLiteral("workingDirectory"), workingDirectory);
    json::insertOptional(object, QStringLiteral("terminalSessionScope"), terminalSessionScope);
    json::insertOptional(object, QStringLiteral("executable"), executable);
    object.insert(QStringLiteral("arguments"), json::toJsonArray(arguments));
    json::insertOptional(object, QStringLiteral("command"), command);
    if (exitStatus)
        object.insert(QStringLiteral("exitStatus"), qint64(*exitStatus));
    if (processID)
        object.insert(QStringLiteral("processID"), qint64(*processID));
    if (processStartTime)
        object.insert(QStringLiteral("processStartTime"), qint64(*processStartTime));
    return object;
}

QByteArray AgentCommandEvent::toLine() const
{
    return activityJson::lineBytes(toJson());
}

namespace {

AgentCommandEvent decodedLine(QByteArrayView line, MemoTables* memo)
{
    // What a hook wrote is redacted as what this system records is, before anyone sees it; what
    // was stored stays whole otherwise.
    AgentCommandEvent event;
    LineRead read;
    activityJson::readLine(line, [&](StrictJsonScanner& scanner) {
        scanner.fields(
            kFields, 16, [&](const activityJson::Field& field) { readField(event, field, scanner, memo, read); },
            [] { StrictJsonScanner::fail(); });
    });
    return event;
}

} // namespace

AgentCommandEvent AgentCommandEvent::fromLine(QByteArrayView line)
{
    return decodedLine(line, nullptr);
}

AgentCommandEvent AgentCommandEvent::fromLine(QByteArrayView line, RedactionMemo& redactions)
{
    return decodedLine(line, &redactions.tables());
}

AgentCommandEvent AgentCommandEvent::fromJson(const QJsonObject& object)
{
    return fromLine(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void sortByRecordedAt(QList<AgentCommandEvent>& events)
{
    // A history is nearly always in time order already: checked with each time read once.
    qint64 previous = std::numeric_limits<qint64>::min();
    bool sorted = true;
    for (const AgentCommandEvent& event : std::as_const(events)) {
        const qint64 ms = event.recordedAt.toMSecsSinceEpoch();
        if (ms < previous) {
            sorted = false;
            break;
        }
        previous = ms;
    }
    if (sorted)
        return;
    const auto earlier = [](const AgentCommandEvent& a, const AgentCommandEvent& b) {
        return a.recordedAt.toMSecsSinceEpoch() < b.recordedAt.toMSecsSinceEpoch();
    };
    std::stable_sort(events.begin(), events.end(), earlier);
}

} // namespace kestrow

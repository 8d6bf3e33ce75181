#include "activity/AgentCommandFindingDetector.h"

#include "activity/AgentFileActivityQuery.h"
#include "activity/internal/ActivityJson.h"
#include "activity/internal/FindingIDs.h"
#include "activity/internal/ParallelRanges.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace kestrow::AgentCommandFindingDetector {

namespace {

// A hook report and a process capture of one command count as one when this close.
constexpr qint64 kHookMatchWindowMs = 10'000;

// What the rules read of a command event, worked out once per detection rather than once per
// grant and check. The trimmed identifiers are views into the event (which outlives the
// detection): copies of texts shared by thousands of events would only count references.
struct PreparedCommand {
    // What each grant's findings read of every one of its commands comes first, in one cache
    // line: the records are read a grant at a time, far apart in memory.
    const AgentCommandEvent* event = nullptr;
    qint64 ms = 0;
    bool hook = false;
    bool directSecretRead = false;
    bool environmentExposure = false;
    // Whether the platform is one whose hooks report commands; unknown without a platform.
    enum class HookPlatform : std::uint8_t { unknown, yes, no } hookPlatform = HookPlatform::unknown;
    // Held here so that matching a grant reads only this record: every grant goes through
    // every command, and the events themselves are many times larger.
    std::optional<QUuid> grantID;
    CommandIdentity identity;
    // The trimmed terminal session, empty for none (a trimmed value is never empty).
    QStringView scope;
    // The standardised directory and the normalised platform, held by the detection's memo (one
    // value for every command of one text) rather than copied into each of 100,000 records.
    const std::optional<QString>* workingDirectory = nullptr;
    const std::optional<QString>* platform = nullptr;
};

struct PreparedGrant {
    const AgentJITGrant* grant = nullptr;
    std::optional<QStringView> scope;
    std::optional<QString> workingDirectory;
    bool hasContext = false;
    std::optional<QString> contextPlatform;
    std::optional<QStringView> sessionID;
    std::optional<QStringView> turnID;
    std::optional<QStringView> agentID;
    std::optional<QStringView> toolUseID;
    // The platform a process capture without one of its own is taken to be of.
    std::optional<QString> fallbackPlatform;
    bool fallbackIsHookPlatform = false;
    // The grant's end and revocation in milliseconds, read once rather than for every command.
    qint64 expiresMs = 0;
    std::optional<qint64> revokedMs;
};

// The platforms whose hooks report the commands they run.
bool isHookPlatform(const std::optional<QString>& platform)
{
    return platform && (*platform == u"claude-code" || *platform == u"copilot");
}

// Where a value's data lies, and how long it is (none for an absent value). Within one
// detection the events stand still, so two values of one key hold the same text: a history read
// decodes each repeated text and argument vector once and every line that repeats it shares it.
struct DataKey {
    const void* data = nullptr;
    qsizetype size = -1;

    bool operator==(const DataKey&) const = default;
};

DataKey keyOf(const std::optional<QString>& text)
{
    return text ? DataKey{text->constData(), text->size()} : DataKey{};
}

DataKey keyOf(const OptionalText& text)
{
    return text ? DataKey{text->constData(), text->size()} : DataKey{};
}

DataKey keyOf(const QStringList& list)
{
    return {list.constData(), list.size()};
}

std::size_t slotOf(std::initializer_list<DataKey> keys, std::size_t count)
{
    std::uint64_t hash = 0;
    for (const DataKey& key : keys)
        hash = (hash ^ std::uint64_t(reinterpret_cast<std::uintptr_t>(key.data)) ^ std::uint64_t(key.size)) *
               0x9E3779B97F4A7C15ull;
    return std::size_t(hash >> 40) % count;
}

// What one preparing thread has worked out for the values it met last, a slot for each: the
// same text or argument vector, shared by thousands of events, is recognised once rather than
// once for each of them. A value whose slot holds another is worked out again, so the results
// are those of each event alone. What it worked out stays where it was put until the memo goes
// (the prepared commands point at it), so the memo lives as long as they do.
class PrepareMemo final {
public:
    struct CommandKinds {
        bool directSecretRead = false;
        bool environmentExposure = false;
    };

    CommandKinds kindsOf(const AgentCommandEvent& event)
    {
        const std::array<DataKey, 3> key{keyOf(event.command), keyOf(event.executable), keyOf(event.arguments)};
        auto& slot = m_kinds[slotOf({key[0], key[1], key[2]}, kSlots)];
        if (!slot || slot->first != key)
            slot.emplace(key, CommandKinds{isDirectSecretReadCommand(event), isEnvironmentExposureCommand(event)});
        return slot->second;
    }

    const std::optional<QString>* workingDirectoryOf(const OptionalText& directory)
    {
        return remembered(m_directories, directory, [&] { return standardizedPath(directory); });
    }

    const std::optional<QString>* platformOf(const OptionalText& platform)
    {
        return remembered(m_platforms, platform, [&] { return normalizedPlatform(platform); });
    }

private:
    static constexpr std::size_t kSlots = 64;
    using TextSlots = std::array<std::optional<std::pair<DataKey, const std::optional<QString>*>>, kSlots>;

    template <typename Make>
    const std::optional<QString>* remembered(TextSlots& table, const OptionalText& text, Make&& make)
    {
        const DataKey key = keyOf(text);
        auto& slot = table[slotOf({key}, kSlots)];
        if (!slot || slot->first != key)
            slot.emplace(key, &m_values.emplace_back(make()));
        return slot->second;
    }

    std::array<std::optional<std::pair<std::array<DataKey, 3>, CommandKinds>>, kSlots> m_kinds;
    TextSlots m_directories;
    TextSlots m_platforms;
    // Every value worked out, at a place that never moves.
    std::deque<std::optional<QString>> m_values;
};

PreparedCommand prepare(const AgentCommandEvent& event, PrepareMemo& memo)
{
    PreparedCommand prepared;
    prepared.event = &event;
    prepared.grantID = event.agentJITGrantID;
    prepared.identity = commandIdentity(event);
    prepared.ms = event.recordedAt.toMSecsSinceEpoch();
    prepared.scope = trimmedValueView(event.terminalSessionScope).value_or(QStringView());
    prepared.workingDirectory = memo.workingDirectoryOf(event.workingDirectory);
    prepared.platform = memo.platformOf(event.agentPlatform);
    const PrepareMemo::CommandKinds kinds = memo.kindsOf(event);
    prepared.directSecretRead = kinds.directSecretRead;
    prepared.environmentExposure = kinds.environmentExposure;
    prepared.hook = event.captureSource == AgentCommandCaptureSource::hook;
    if (*prepared.platform)
        prepared.hookPlatform = isHookPlatform(*prepared.platform) ? PreparedCommand::HookPlatform::yes
                                                                   : PreparedCommand::HookPlatform::no;
    return prepared;
}

// The prepared commands of a detection and the memos whose values they point at.
struct PreparedCommands {
    QList<PreparedCommand> list;
    std::vector<std::unique_ptr<PrepareMemo>> memos;
    // Whether no command comes before the one ahead of it in time (a loaded history's are in
    // order), and which are hook reports: what picking a grant's commands reads of each, kept
    // apart from the records, which a grant's commands lie far apart among.
    bool inTimeOrder = false;
    std::vector<char> hooks;
};

PreparedCommands prepareAll(const QList<AgentCommandEvent>& commands)
{
    // Constructed in place on the threads that prepare them, like a history's events.
    PreparedCommands out;
    out.hooks.assign(std::size_t(commands.size()), 0);
    std::atomic<bool> ordered{true};
    std::mutex memosLock;
    out.list = listConstructedInPlace<PreparedCommand>(commands.size(), [&](PreparedCommand* places) {
        forRanges(commands.size(), 2048, [&](qsizetype begin, qsizetype end) {
            auto memo = std::make_unique<PrepareMemo>();
            for (qsizetype i = begin; i < end; ++i) {
                const PreparedCommand* command = new (places + i) PreparedCommand(prepare(commands.at(i), *memo));
                out.hooks[std::size_t(i)] = command->hook;
                // The command before the range's first is read from its event: it may not be
                // prepared yet.
                const qint64 before = i == begin
                                          ? (i > 0 ? commands.at(i - 1).recordedAt.toMSecsSinceEpoch() : command->ms)
                                          : places[i - 1].ms;
                if (command->ms < before)
                    ordered.store(false, std::memory_order_relaxed);
            }
            const std::lock_guard guard(memosLock);
            out.memos.push_back(std::move(memo));
        });
    });
    out.inTimeOrder = ordered.load();
    return out;
}

PreparedGrant prepare(const AgentJITGrant& grant)
{
    PreparedGrant prepared;
    prepared.grant = &grant;
    prepared.scope = trimmedValueView(grant.callerFingerprint.sessionScope);
    prepared.workingDirectory = standardizedPath(grant.callerFingerprint.workingDirectory);
    if (const auto& context = grant.agentRuntimeContext) {
        prepared.hasContext = true;
        prepared.contextPlatform = normalizedPlatform(context->platform);
        prepared.sessionID = trimmedValueView(context->sessionID);
        prepared.turnID = trimmedValueView(context->turnID);
        prepared.agentID = trimmedValueView(context->agentID);
        prepared.toolUseID = trimmedValueView(context->toolUseID);
    }
    prepared.fallbackPlatform = prepared.contextPlatform;
    if (!prepared.fallbackPlatform)
        prepared.fallbackPlatform = normalizedPlatform(grant.agentName);
    if (!prepared.fallbackPlatform)
        prepared.fallbackPlatform = normalizedPlatform(grant.callerFingerprint.parentProcessName);
    prepared.fallbackIsHookPlatform = isHookPlatform(prepared.fallbackPlatform);
    prepared.expiresMs = grant.expiresAt.toMSecsSinceEpoch();
    if (grant.revokedAt)
        prepared.revokedMs = grant.revokedAt->toMSecsSinceEpoch();
    return prepared;
}

bool contextMatches(const PreparedCommand& command, const PreparedGrant& grant)
{
    if (!grant.hasContext || !*command.platform || !grant.contextPlatform ||
        **command.platform != *grant.contextPlatform)
        return false;
    // Read from the event itself only here: few grants carry an agent context.
    const AgentCommandEvent& event = *command.event;
    const std::pair<std::optional<QStringView>, const std::optional<QStringView>*> pairs[] = {
        {trimmedValueView(event.sessionID), &grant.sessionID},
        {trimmedValueView(event.turnID), &grant.turnID},
        {trimmedValueView(event.agentID), &grant.agentID},
        {trimmedValueView(event.toolUseID), &grant.toolUseID},
    };
    bool counted = false;
    for (const auto& [mine, theirs] : pairs) {
        if (!mine || !*theirs)
            continue;
        if (*mine != **theirs)
            return false;
        counted = true;
    }
    return counted;
}

// The caller's terminal session (and working directory, when both are known) of the grant.
bool ranInGrantTerminal(const PreparedCommand& command, const PreparedGrant& grant)
{
    if (command.scope.isEmpty() || !grant.scope || command.scope != *grant.scope)
        return false;
    if (*command.workingDirectory && grant.workingDirectory)
        return **command.workingDirectory == *grant.workingDirectory;
    return true;
}

// The command names the grant, or the agent context it was granted in.
bool namesGrant(const PreparedCommand& command, const PreparedGrant& grant)
{
    return (command.grantID && *command.grantID == grant.grant->id) || contextMatches(command, grant);
}

bool belongs(const PreparedCommand& command, const PreparedGrant& grant)
{
    return namesGrant(command, grant) || ranInGrantTerminal(command, grant);
}

// Which grants of a block of up to 64 each command belongs to, a bit each, worked out in one
// pass over the commands rather than one pass per grant. Commands share a few terminals and
// directories, so which grants' terminal a pair of them is is remembered (by where the values
// lie, as PrepareMemo does) for the pairs a thread met last; any other pair is compared afresh.
constexpr std::size_t kGrantBlock = 64;

std::vector<std::uint64_t> membershipOf(const QList<PreparedCommand>& commands,
                                        const std::vector<PreparedGrant>& grants, std::size_t first)
{
    const std::size_t count = std::min(kGrantBlock, grants.size() - first);
    std::vector<std::uint64_t> masks(std::size_t(commands.size()), 0);
    forRanges(commands.size(), 2048, [&](qsizetype begin, qsizetype end) {
        constexpr std::size_t kSlots = 64;
        std::array<std::optional<std::pair<std::array<DataKey, 2>, std::uint64_t>>, kSlots> terminals;
        for (qsizetype i = begin; i < end; ++i) {
            const PreparedCommand& command = commands.at(i);
            const DataKey scope =
                command.scope.isEmpty() ? DataKey{} : DataKey{command.scope.data(), command.scope.size()};
            const std::array<DataKey, 2> key{scope, keyOf(*command.workingDirectory)};
            auto& slot = terminals[slotOf({key[0], key[1]}, kSlots)];
            if (!slot || slot->first != key) {
                std::uint64_t inTerminal = 0;
                for (std::size_t g = 0; g < count; ++g)
                    if (ranInGrantTerminal(command, grants[first + g]))
                        inTerminal |= std::uint64_t(1) << g;
                slot.emplace(key, inTerminal);
            }
            std::uint64_t mask = slot->second;
            for (std::size_t g = 0; g < count; ++g) {
                if (namesGrant(command, grants[first + g]))
                    mask |= std::uint64_t(1) << g;
            }
            masks[std::size_t(i)] = mask;
        }
    });
    return masks;
}

// The grant's hook events by time, for the look-up of a process capture's hook report.
struct HookIndex {
    std::vector<const PreparedCommand*> hooks;

    bool matches(const PreparedCommand& capture) const
    {
        const auto first = std::lower_bound(hooks.begin(), hooks.end(), capture.ms - kHookMatchWindowMs,
                                            [](const PreparedCommand* hook, qint64 ms) { return hook->ms < ms; });
        for (auto it = first; it != hooks.end() && (*it)->ms <= capture.ms + kHookMatchWindowMs; ++it)
            if (sameCommand(capture.identity, (*it)->identity))
                return true;
        return false;
    }
};

AgentCommandFinding finding(AgentCommandFindingType type, const AgentJITGrant& grant, QList<QUuid> commandEvidence,
                            QList<QUuid> fileEvidence, const QDateTime& recordedAt, const FindingTexts& texts)
{
    return AgentCommandFinding::make(std::nullopt, severityOf(type), type, grant.id, std::move(commandEvidence),
                                     std::move(fileEvidence), recordedAt, texts.title, texts.detail,
                                     texts.recommendedAction);
}

// The kinds of finding a command gives under a grant, a bit for each, in the order they are
// added.
std::uint8_t commandFindingKinds(const PreparedCommand& command, const PreparedGrant& prepared,
                                 const HookIndex& hookIndex)
{
    const qint64 expires = prepared.expiresMs;
    const bool ended = (prepared.revokedMs && command.ms >= *prepared.revokedMs) || command.ms >= expires;
    std::uint8_t kinds = 0;
    const auto add = [&](AgentCommandFindingType type) { kinds |= std::uint8_t(1u << unsigned(type)); };
    if (ended)
        add(AgentCommandFindingType::commandAfterGrantEnded);
    if (!command.hook) {
        using HookPlatform = PreparedCommand::HookPlatform;
        if (command.hookPlatform == HookPlatform::unknown ? prepared.fallbackIsHookPlatform
                                                          : command.hookPlatform == HookPlatform::yes) {
            if (!hookIndex.matches(command))
                add(AgentCommandFindingType::processOnlyCapture);
        } else {
            add(AgentCommandFindingType::processFallbackUsed);
        }
    }
    if (command.directSecretRead)
        add(AgentCommandFindingType::deniedDirectSecretRead);
    if (command.environmentExposure && !prepared.revokedMs && expires > command.ms)
        add(AgentCommandFindingType::possibleEnvironmentExposure);
    return kinds;
}

// The command finding kinds in the order a command's findings are added.
constexpr std::array<AgentCommandFindingType, 5> kCommandFindingOrder{
    AgentCommandFindingType::commandAfterGrantEnded, AgentCommandFindingType::processOnlyCapture,
    AgentCommandFindingType::processFallbackUsed, AgentCommandFindingType::deniedDirectSecretRead,
    AgentCommandFindingType::possibleEnvironmentExposure};

// Constructs the command's findings of `kinds` from `place` on; where they end. Each is built
// in its place, as AgentCommandFinding::make builds it: a detection makes one for most commands.
AgentCommandFinding* placeCommandFindings(const PreparedCommand& command, const AgentJITGrant& grant,
                                          std::uint8_t kinds, AgentCommandFinding* place)
{
    const AgentCommandEvent& event = *command.event;
    // One list for the command's findings, shared among them.
    const QList<QUuid> evidence{event.id};
    for (const AgentCommandFindingType type : kCommandFindingOrder) {
        if (!(kinds & (1u << unsigned(type))))
            continue;
        FindingTexts texts = textsFor(type);
        new (place++) AgentCommandFinding{AgentCommandFinding::makeID(type, grant.id, evidence, {}, event.recordedAt),
                                          severityOf(type),
                                          type,
                                          grant.id,
                                          evidence,
                                          {},
                                          event.recordedAt,
                                          std::move(texts.title),
                                          std::move(texts.detail),
                                          std::move(texts.recommendedAction)};
    }
    return place;
}

void addFileFindings(const AgentJITGrant& grant, const QList<AgentFileActivityEvent>& files,
                     QList<AgentCommandFinding>& out)
{
    for (const AgentFileActivityEvent& event : AgentFileActivityQuery::eventsForGrant(grant, files)) {
        if (isSensitiveFilePath(event)) {
            const auto type = AgentCommandFindingType::sensitiveFileActivity;
            out.append(finding(type, grant, {}, {event.id}, event.recordedAt, textsFor(type)));
        }
        if (!trimmedValue(event.workspaceRoot))
            continue;
        const auto root = standardizedPath(event.workspaceRoot);
        const auto path = resolvedFilePath(event.path, event.workspaceRoot);
        if (root && path && isInsideRoot(*path, *root))
            continue;
        const auto type = AgentCommandFindingType::outsideWorkspaceFileActivity;
        out.append(finding(type, grant, {}, {event.id}, event.recordedAt, textsFor(type)));
    }
}

// Which commands belong to one grant, each checked on its own: the first bit of each mask.
std::vector<std::uint64_t> membershipOfGrant(const PreparedGrant& prepared, const QList<PreparedCommand>& commands)
{
    std::vector<std::uint64_t> masks;
    masks.reserve(std::size_t(commands.size()));
    for (const PreparedCommand& command : commands)
        masks.push_back(belongs(command, prepared) ? 1 : 0);
    return masks;
}

// A grant's commands, by time, and the kinds of finding each gives under it.
struct GrantCommands {
    const PreparedGrant* grant = nullptr;
    std::vector<const PreparedCommand*> selected;
    HookIndex hookIndex;
    std::vector<std::uint8_t> kinds;
    // Where the findings of each run of kFindingChunk commands start, and after the last, how
    // many there are.
    std::vector<qsizetype> chunkStarts;
};

// The findings of a long grant are worked out and made a run of this many commands at a time,
// on as many threads as there are CPUs: a single grant's findings are most of a detection's
// work, and grants are seldom as many as the CPUs or of one size.
constexpr std::size_t kFindingChunk = 4096;

// The grant's commands by time and its hook reports, their kinds still to be worked out
// (kindsOfChunk, then countFindings): those of `commands` whose mask holds `bit`.
GrantCommands grantCommandsOf(const PreparedGrant& prepared, const PreparedCommands& commands,
                              const std::vector<std::uint64_t>& masks, std::uint64_t bit)
{
    GrantCommands out;
    out.grant = &prepared;
    for (qsizetype i = 0; i < commands.list.size(); ++i) {
        if (!(masks[std::size_t(i)] & bit))
            continue;
        out.selected.push_back(&commands.list.at(i));
        if (commands.hooks[std::size_t(i)])
            out.hookIndex.hooks.push_back(&commands.list.at(i));
    }
    if (!commands.inTimeOrder) {
        const auto earlier = [](const PreparedCommand* a, const PreparedCommand* b) { return a->ms < b->ms; };
        std::stable_sort(out.selected.begin(), out.selected.end(), earlier);
        out.hookIndex.hooks.clear();
        for (const PreparedCommand* command : out.selected)
            if (command->hook)
                out.hookIndex.hooks.push_back(command);
    }
    out.kinds.assign(out.selected.size(), 0);
    return out;
}

std::size_t chunkCount(const GrantCommands& commands)
{
    return (commands.selected.size() + kFindingChunk - 1) / kFindingChunk;
}

// The kinds of the commands of one run; how many findings they give.
qsizetype kindsOfChunk(GrantCommands& commands, std::size_t chunk)
{
    qsizetype count = 0;
    const std::size_t last = std::min(commands.selected.size(), (chunk + 1) * kFindingChunk);
    for (std::size_t i = chunk * kFindingChunk; i < last; ++i) {
        commands.kinds[i] = commandFindingKinds(*commands.selected[i], *commands.grant, commands.hookIndex);
        count += std::popcount(unsigned(commands.kinds[i]));
    }
    return count;
}

// Where each run's findings start, from how many each gives.
void countFindings(GrantCommands& commands, const qsizetype* chunkFindings)
{
    qsizetype count = 0;
    commands.chunkStarts.clear();
    for (std::size_t c = 0; c < chunkCount(commands); ++c) {
        commands.chunkStarts.push_back(count);
        count += chunkFindings[c];
    }
    commands.chunkStarts.push_back(count);
}

// The kinds of every grant's commands, a run of commands at a time on every CPU.
void workOutKinds(std::vector<GrantCommands>& grants)
{
    struct Chunk {
        std::size_t grant;
        std::size_t index;
    };
    std::vector<Chunk> chunks;
    std::vector<std::size_t> firstChunk;
    std::size_t commandCount = 0;
    for (std::size_t g = 0; g < grants.size(); ++g) {
        firstChunk.push_back(chunks.size());
        commandCount += grants[g].selected.size();
        for (std::size_t c = 0; c < chunkCount(grants[g]); ++c)
            chunks.push_back({g, c});
    }
    std::vector<qsizetype> findings(chunks.size(), 0);
    // Threads only for many commands: for a few they cost more than they save.
    const bool many = commandCount >= 2048;
    forRanges(qsizetype(chunks.size()), many ? 1 : qsizetype(chunks.size()), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const Chunk chunk = chunks[std::size_t(i)];
            findings[std::size_t(i)] = kindsOfChunk(grants[chunk.grant], chunk.index);
        }
    });
    for (std::size_t g = 0; g < grants.size(); ++g)
        countFindings(grants[g], findings.data() + firstChunk[g]);
}

// The findings of each grant by time and then id: its commands' findings, made in their places
// of its list on several threads a run of commands at a time, then those of audit records and
// file activity.
std::vector<QList<AgentCommandFinding>> findingsOfGrants(const std::vector<GrantCommands>& grants,
                                                         const QList<AgentFileActivityEvent>& files,
                                                         const QList<BridgeAuditRecord>& auditRecords)
{
    std::vector<QArrayDataPointer<AgentCommandFinding>> storage;
    storage.reserve(grants.size());
    struct Chunk {
        std::size_t grant;
        std::size_t index;
    };
    std::vector<Chunk> chunks;
    std::size_t commandCount = 0;
    for (std::size_t g = 0; g < grants.size(); ++g) {
        commandCount += grants[g].selected.size();
        storage.emplace_back(QTypedArrayData<AgentCommandFinding>::allocate(grants[g].chunkStarts.back()));
        for (std::size_t c = 0; c + 1 < grants[g].chunkStarts.size(); ++c)
            chunks.push_back({g, c});
    }
    // Threads only for many commands: for a few they cost more than they save.
    const bool many = commandCount >= 2048;
    forRanges(qsizetype(chunks.size()), many ? 1 : qsizetype(chunks.size()), [&](qsizetype begin, qsizetype end) {
        for (qsizetype i = begin; i < end; ++i) {
            const auto [g, c] = chunks[std::size_t(i)];
            const GrantCommands& commands = grants[g];
            AgentCommandFinding* place = storage[g].data() + commands.chunkStarts[c];
            const std::size_t last = std::min(commands.selected.size(), (c + 1) * kFindingChunk);
            for (std::size_t k = c * kFindingChunk; k < last; ++k)
                if (commands.kinds[k])
                    place = placeCommandFindings(*commands.selected[k], *commands.grant->grant, commands.kinds[k],
                                                 place);
        }
    });
    std::vector<QList<AgentCommandFinding>> out(grants.size());
    for (std::size_t g = 0; g < grants.size(); ++g) {
        storage[g].size = grants[g].chunkStarts.back();
        out[g] = QList<AgentCommandFinding>(std::move(storage[g]));
    }
    forRanges(qsizetype(grants.size()), many ? 1 : qsizetype(grants.size()), [&](qsizetype begin, qsizetype end) {
        for (qsizetype g = begin; g < end; ++g) {
            const AgentJITGrant& grant = *grants[std::size_t(g)].grant->grant;
            QList<AgentCommandFinding>& findings = out[std::size_t(g)];
            for (const BridgeAuditRecord& record : auditRecords) {
                if (!record.agentJITGrantID || *record.agentJITGrantID != grant.id ||
                    !isDirectSecretReadAuditRecord(record))
                    continue;
                findings.append(finding(AgentCommandFindingType::deniedDirectSecretRead, grant, {}, {},
                                        record.timestamp, auditSecretReadTexts()));
            }
            addFileFindings(grant, files, findings);
            sortFindingsByTimeAndID(findings);
        }
    });
    return out;
}

// One finding of a detection before it is made: its time and its grant, and either the command
// and the kind it is made of or, for a finding already made (those of audit records and file
// activity, few), its place in the grant's list of them. A detection over a long history gives
// tens of thousands: they are put in order as these small records, and each finding is then
// made once, in its place of the result.
struct PlannedFinding {
    qint64 ms = 0;
    const PreparedCommand* command = nullptr;
    std::uint32_t grant = 0;
    // The kind of a command's finding, else the index of the finding made already.
    std::uint32_t typeOrIndex = 0;
};

struct GrantPlan {
    std::vector<PlannedFinding> planned;
    QList<AgentCommandFinding> made;
};

// The findings of every grant as their records in the order of the result, and the findings of
// audit records and file activity already made that they point at.
struct DetectionPlan {
    const std::vector<GrantCommands>* grants = nullptr;
    std::vector<GrantPlan> perGrant;

    const QUuid& grantOf(const PlannedFinding& finding) const
    {
        return (*grants)[finding.grant].grant->grant->id;
    }

    QString idOf(const PlannedFinding& finding) const
    {
        if (!finding.command)
            return perGrant[finding.grant].made.at(finding.typeOrIndex).id;
        const AgentCommandEvent& event = *finding.command->event;
        return AgentCommandFinding::makeID(AgentCommandFindingType(finding.typeOrIndex),
                                           (*grants)[finding.grant].grant->grant->id, QList<QUuid>{event.id}, {},
                                           event.recordedAt);
    }

    // The order of sortFindingsByTimeAndID, an id built only to compare with a finding made
    // already.
    bool comesFirst(const PlannedFinding& a, const PlannedFinding& b) const
    {
        if (a.ms != b.ms)
            return a.ms < b.ms;
        // An id begins with its kind, and no kind's name begins another's: findings of two
        // kinds compare as their kinds' names do.
        if (a.command && b.command) {
            if (a.typeOrIndex != b.typeOrIndex)
                return rawValue(AgentCommandFindingType(a.typeOrIndex)) <
                       rawValue(AgentCommandFindingType(b.typeOrIndex));
            // Of one kind and one time, so of the same seconds: the ids differ in the grant's
            // text and then the event's, each of one length.
            if (const int grant = activityJson::compareUuidTexts(grantOf(a), grantOf(b)))
                return grant < 0;
            return activityJson::compareUuidTexts(a.command->event->id, b.command->event->id) < 0;
        }
        return idOf(a) < idOf(b);
    }
};

// The grant's findings in the order of a stable sort by time and then id of its commands'
// findings (in the order of the commands, each command's in kCommandFindingOrder), then those of
// its audit records and file activity.
void planGrant(DetectionPlan& plan, std::size_t g, const QList<AgentFileActivityEvent>& files,
               const QList<BridgeAuditRecord>& auditRecords)
{
    const GrantCommands& commands = (*plan.grants)[g];
    const AgentJITGrant& grant = *commands.grant->grant;
    GrantPlan& out = plan.perGrant[g];
    for (const BridgeAuditRecord& record : auditRecords) {
        if (!record.agentJITGrantID || *record.agentJITGrantID != grant.id || !isDirectSecretReadAuditRecord(record))
            continue;
        out.made.append(finding(AgentCommandFindingType::deniedDirectSecretRead, grant, {}, {}, record.timestamp,
                                auditSecretReadTexts()));
    }
    addFileFindings(grant, files, out.made);
    sortFindingsByTimeAndID(out.made);

    std::vector<PlannedFinding> ofCommands;
    ofCommands.reserve(std::size_t(commands.chunkStarts.back()));
    for (std::size_t k = 0; k < commands.selected.size(); ++k) {
        const std::uint8_t kinds = commands.kinds[k];
        if (!kinds)
            continue;
        const PreparedCommand* command = commands.selected[k];
        for (const AgentCommandFindingType type : kCommandFindingOrder)
            if (kinds & (1u << unsigned(type)))
                ofCommands.push_back({command->ms, command, std::uint32_t(g), std::uint32_t(type)});
    }
    const auto first = [&](const PlannedFinding& a, const PlannedFinding& b) { return plan.comesFirst(a, b); };
    if (!std::is_sorted(ofCommands.begin(), ofCommands.end(), first))
        std::stable_sort(ofCommands.begin(), ofCommands.end(), first);

    if (out.made.isEmpty()) {
        out.planned = std::move(ofCommands);
        return;
    }
    // The made ones merged in after the commands' of the same time and id, as the stable sort
    // of the commands' findings followed by them orders them.
    out.planned.reserve(ofCommands.size() + std::size_t(out.made.size()));
    std::size_t next = 0;
    for (std::uint32_t m = 0; m < std::uint32_t(out.made.size()); ++m) {
        const PlannedFinding made{out.made.at(m).recordedAt.toMSecsSinceEpoch(), nullptr, std::uint32_t(g), m};
        while (next < ofCommands.size() && !plan.comesFirst(made, ofCommands[next]))
            out.planned.push_back(ofCommands[next++]);
        out.planned.push_back(made);
    }
    out.planned.insert(out.planned.end(), ofCommands.begin() + std::ptrdiff_t(next), ofCommands.end());
}

// The findings of the grants as one list by time and then id, earlier grants first on ties, as
// a stable sort of each grant's list one after another gives it.
QList<AgentCommandFinding> findingsOfAllGrants(const std::vector<GrantCommands>& grants,
                                               const QList<AgentFileActivityEvent>& files,
                                               const QList<BridgeAuditRecord>& auditRecords)
{
    DetectionPlan plan;
    plan.grants = &grants;
    plan.perGrant.resize(grants.size());
    std::size_t commandCount = 0;
    for (const GrantCommands& commands : grants)
        commandCount += commands.selected.size();
    // Threads only for many commands: for a few they cost more than they save.
    const bool many = commandCount >= 2048;
    forRanges(qsizetype(grants.size()), many ? 1 : qsizetype(grants.size()), [&](qsizetype begin, qsizetype end) {
        for (qsizetype g = begin; g < end; ++g)
            planGrant(plan, std::size_t(g), files, auditRecords);
    });

    std::size_t total = 0;
    std::size_t widest = 0;
    for (std::size_t g = 0; g < grants.size(); ++g) {
        total += plan.perGrant[g].planned.size();
        if (plan.perGrant[g].planned.size() > plan.perGrant[widest].planned.size())
            widest = g;
    }
    // The result is made in parts, each the findings of a span of times: every finding of one
    // time falls in one part (an order by time first), so a part is the merge of what each
    // grant has of its times, and the parts are merged and made on every CPU at once rather
    // than all merged on one first. The spans are cut where the grant with the most findings
    // has equal shares of them.
    const std::size_t parts = std::clamp<std::size_t>(total / 2048, 1, 64);
    const std::size_t grantCount = grants.size();
    // cuts[p * grantCount + g]: where part p starts in grant g's findings (p == parts: the end);
    // partStarts[p]: where it starts in the result.
    std::vector<std::size_t> cuts((parts + 1) * grantCount, 0);
    std::vector<std::size_t> partStarts(parts + 1, 0);
    const std::vector<PlannedFinding>& spread = plan.perGrant[widest].planned;
    for (std::size_t p = 1; p <= parts; ++p) {
        for (std::size_t g = 0; g < grantCount; ++g) {
            const std::vector<PlannedFinding>& planned = plan.perGrant[g].planned;
            std::size_t cut = planned.size();
            if (p < parts) {
                const qint64 from = spread[spread.size() * p / parts].ms;
                cut = std::size_t(std::lower_bound(planned.begin(), planned.end(), from,
                                                   [](const PlannedFinding& f, qint64 ms) { return f.ms < ms; }) -
                                  planned.begin());
            }
            cuts[p * grantCount + g] = cut;
            partStarts[p] += cut;
        }
    }

    constexpr qsizetype kReadAhead = 8;
    // Each grant's id as its findings' ids write it, written once.
    std::vector<QString> grantTexts;
    grantTexts.reserve(grants.size());
    for (const GrantCommands& commands : grants) {
        QString& text = grantTexts.emplace_back(activityJson::kUuidTextLength, Qt::Uninitialized);
        activityJson::writeUuidText(reinterpret_cast<char16_t*>(text.data()), commands.grant->grant->id);
    }
    std::vector<AgentCommandFinding*> made;
    for (GrantPlan& grant : plan.perGrant)
        made.push_back(grant.made.data()); // not shared: the threads below only move out of it
    return listConstructedInPlace<AgentCommandFinding>(qsizetype(total), [&](AgentCommandFinding* result) {
        forRanges(qsizetype(parts), 1, [&](qsizetype firstPart, qsizetype endPart) {
            for (qsizetype part = firstPart; part < endPart; ++part) {
                // The grants' findings of the part's times merged, earlier grants first on ties, as
                // a stable sort of each grant's list one after another orders them.
                std::vector<std::size_t> next(cuts.begin() + std::ptrdiff_t(std::size_t(part) * grantCount),
                                              cuts.begin() + std::ptrdiff_t(std::size_t(part + 1) * grantCount));
                const std::size_t* ends = cuts.data() + std::size_t(part + 1) * grantCount;
                const std::size_t count = partStarts[std::size_t(part) + 1] - partStarts[std::size_t(part)];
                std::vector<PlannedFinding> merged;
                merged.reserve(count);
                while (merged.size() < count) {
                    std::size_t best = grantCount;
                    for (std::size_t g = 0; g < grantCount; ++g) {
                        if (next[g] == ends[g])
                            continue;
                        if (best == grantCount ||
                            plan.comesFirst(plan.perGrant[g].planned[next[g]], plan.perGrant[best].planned[next[best]]))
                            best = g;
                    }
                    merged.push_back(plan.perGrant[best].planned[next[best]++]);
                }
                AgentCommandFinding* places = result + partStarts[std::size_t(part)];
                const qsizetype end = qsizetype(count);
                // The findings of one command mostly stand together: they share its evidence list
                // and the texts of its id.
                const PreparedCommand* evidenceOf = nullptr;
                QList<QUuid> evidence;
                char16_t evidenceText[activityJson::kUuidTextLength];
                char seconds[24];
                std::string_view secondsText;
                for (qsizetype i = 0; i < end; ++i) {
                    // The records and events a finding reads lie far apart: each is asked for a few
                    // findings ahead, the record first and its event once the record has come.
                    if (i + 2 * kReadAhead < end)
                        __builtin_prefetch(merged[std::size_t(i + 2 * kReadAhead)].command);
                    if (i + kReadAhead < end)
                        if (const PreparedCommand* ahead = merged[std::size_t(i + kReadAhead)].command)
                            __builtin_prefetch(ahead->event);
                    const PlannedFinding& planned = merged[std::size_t(i)];
                    if (!planned.command) {
                        new (places + i) AgentCommandFinding(std::move(made[planned.grant][planned.typeOrIndex]));
                        continue;
                    }
                    const AgentCommandEvent& event = *planned.command->event;
                    if (evidenceOf != planned.command) {
                        evidence = QList<QUuid>{event.id};
                        evidenceOf = planned.command;
                        activityJson::writeUuidText(evidenceText, event.id);
                        secondsText = std::string_view(
                            seconds, std::size_t(findingIDs::writeRoundedSeconds(seconds, event.recordedAt) - seconds));
                    }
                    const auto type = AgentCommandFindingType(planned.typeOrIndex);
                    const QUuid& grantID = grants[planned.grant].grant->grant->id;
                    FindingTexts texts = textsFor(type);
                    new (places + i) AgentCommandFinding{
                        findingIDs::composed(type, grantTexts[planned.grant],
                                             QStringView(evidenceText, activityJson::kUuidTextLength), secondsText),
                        severityOf(type),
                        type,
                        grantID,
                        evidence,
                        {},
                        event.recordedAt,
                        std::move(texts.title),
                        std::move(texts.detail),
                        std::move(texts.recommendedAction)};
                }
            }
        });
    });
}

} // namespace

FindingTexts textsFor(AgentCommandFindingType type)
{
    switch (type) {
    case AgentCommandFindingType::commandAfterGrantEnded:
        return {QStringLiteral("Command after access ended"),
                QStringLiteral("This command was recorded after the matching agent access was no longer active."),
                QStringLiteral("Compare the command time with the grant expiration or revocation time.")};
    case AgentCommandFindingType::processOnlyCapture:
        return {QStringLiteral("Process-only capture"),
                QStringLiteral("Kestrow saw this command through local process monitoring without a matching hook "
                               "event."),
                QStringLiteral("Review the command context if a hook event was expected.")};
    case AgentCommandFindingType::processFallbackUsed:
        return {QStringLiteral("Process fallback used"),
                QStringLiteral("Kestrow recorded this command through local process monitoring."),
                QStringLiteral("Use this as supporting evidence when hook capture is unavailable.")};
    case AgentCommandFindingType::deniedDirectSecretRead:
        return {QStringLiteral("Direct secret-read command"),
                QStringLiteral("A direct Kestrow secret-read command was recorded for this agent access."),
                QStringLiteral("Check whether this command matched the access workflow you intended.")};
    case AgentCommandFindingType::possibleEnvironmentExposure:
        return {QStringLiteral("Possible environment exposure"),
                QStringLiteral("This command can print environment values or read local environment files during "
                               "active access."),
                QStringLiteral("Review whether the command needed access to environment data.")};
    case AgentCommandFindingType::sensitiveFileActivity:
        return {QStringLiteral("Sensitive file activity"),
                QStringLiteral("Agent file activity touched a path that looks like a secret-bearing file."),
                QStringLiteral("Review whether the file access matched the agent task you approved.")};
    case AgentCommandFindingType::outsideWorkspaceFileActivity:
        break;
    }
    return {QStringLiteral("Outside-workspace file activity"),
            QStringLiteral("Agent file activity touched a path outside the recorded workspace root."),
            QStringLiteral("Confirm whether this file access was expected for the approved workspace.")};
}

FindingTexts auditSecretReadTexts()
{
    FindingTexts texts = textsFor(AgentCommandFindingType::deniedDirectSecretRead);
    texts.detail = QStringLiteral("An audit record shows a direct Kestrow secret-read command for this agent access.");
    return texts;
}

bool runtimeContextMatches(const AgentCommandEvent& event, const AgentJITGrant& grant)
{
    PrepareMemo memo;
    return contextMatches(prepare(event, memo), prepare(grant));
}

bool eventBelongsToGrant(const AgentCommandEvent& event, const AgentJITGrant& grant)
{
    PrepareMemo memo;
    return belongs(prepare(event, memo), prepare(grant));
}

bool hasMatchingHookEvent(const AgentCommandEvent& event, const AgentJITGrant& grant,
                          const QList<AgentCommandEvent>& allEvents)
{
    const PreparedGrant preparedGrant = prepare(grant);
    PrepareMemo memo;
    const PreparedCommand capture = prepare(event, memo);
    for (const AgentCommandEvent& other : allEvents) {
        if (other.captureSource != AgentCommandCaptureSource::hook || !belongs(prepare(other, memo), preparedGrant))
            continue;
        const qint64 apart = other.recordedAt.toMSecsSinceEpoch() - capture.ms;
        if (apart >= -kHookMatchWindowMs && apart <= kHookMatchWindowMs && sameCommand(event, other))
            return true;
    }
    return false;
}

QList<AgentCommandFinding> findingsForGrant(const AgentJITGrant& grant, const QList<AgentCommandEvent>& commands,
                                            const QList<AgentFileActivityEvent>& files,
                                            const QList<BridgeAuditRecord>& auditRecords)
{
    const PreparedGrant prepared = prepare(grant);
    const PreparedCommands commandsPrepared = prepareAll(commands);
    std::vector<GrantCommands> grantCommands;
    grantCommands.push_back(
        grantCommandsOf(prepared, commandsPrepared, membershipOfGrant(prepared, commandsPrepared.list), 1));
    workOutKinds(grantCommands);
    return findingsOfGrants(grantCommands, files, auditRecords).front();
}

QList<AgentCommandFinding> findingsForGrant(const AgentJITGrant& grant, const QList<AgentCommandEvent>& commands,
                                            const QList<BridgeAuditRecord>& auditRecords)
{
    return findingsForGrant(grant, commands, {}, auditRecords);
}

QList<AgentCommandFinding> detectFindings(const QList<AgentJITGrant>& grants, const QList<AgentCommandEvent>& commands,
                                          const QList<AgentFileActivityEvent>& files,
                                          const QList<BridgeAuditRecord>& auditRecords)
{
    if (grants.isEmpty())
        return {};
    const PreparedCommands preparedCommands = prepareAll(commands);
    const QList<PreparedCommand>& prepared = preparedCommands.list;
    std::vector<PreparedGrant> preparedGrants;
    preparedGrants.reserve(std::size_t(grants.size()));
    for (const AgentJITGrant& grant : grants)
        preparedGrants.push_back(prepare(grant));
    std::vector<GrantCommands> grantCommands(preparedGrants.size());
    for (std::size_t first = 0; first < preparedGrants.size(); first += kGrantBlock) {
        const std::vector<std::uint64_t> masks = membershipOf(prepared, preparedGrants, first);
        const qsizetype block = qsizetype(std::min(kGrantBlock, preparedGrants.size() - first));
        // Grants are independent of one another: each gets a thread of its own when there are
        // many commands to go through.
        forRanges(block, commands.size() >= 2048 ? 1 : block, [&](qsizetype begin, qsizetype end) {
            for (qsizetype g = begin; g < end; ++g) {
                const std::size_t index = first + std::size_t(g);
                grantCommands[index] =
                    grantCommandsOf(preparedGrants[index], preparedCommands, masks, std::uint64_t(1) << g);
            }
        });
    }
    workOutKinds(grantCommands);
    return findingsOfAllGrants(grantCommands, files, auditRecords);
}

QList<AgentCommandFinding> detectFindings(const QList<AgentJITGrant>& grants, const QList<AgentCommandEvent>& commands,
                                          const QList<BridgeAuditRecord>& auditRecords)
{
    return detectFindings(grants, commands, {}, auditRecords);
}

} // namespace kestrow::AgentCommandFindingDetector

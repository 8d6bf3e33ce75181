#pragma once

#include "activity/AgentCommandCaptureSource.h"
#include "activity/OptionalText.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

namespace kestrow {

// One command an AI agent ran under a just-in-time grant, as a hook reported it or the process
// monitor saw it. make() is the only way to build one from outside facts: it trims, strips
// control characters, caps every text and redacts the arguments and the command line.
struct AgentCommandEvent {
    static constexpr qsizetype kIdentifierLimit = 512;
    static constexpr qsizetype kWorkingDirectoryLimit = 2048;
    static constexpr qsizetype kScopeLimit = 1024;
    static constexpr qsizetype kExecutableLimit = 1024;

    // Laid out so no padding falls between the members: a history's list holds 100,000 of them.
    // The texts most lines leave out or repeat, and the detector seldom reads, are compact.
    QUuid id;
    QDateTime recordedAt;
    OptionalText agentPlatform;
    CompactOptionalText sessionID;
    CompactOptionalText turnID;
    CompactOptionalText agentID;
    CompactOptionalText agentType;
    OptionalText toolUseID;
    std::optional<QUuid> agentJITGrantID;
    AgentCommandCaptureSource captureSource = AgentCommandCaptureSource::hook;
    std::optional<QDateTime> contextExpiresAt;
    OptionalText workingDirectory;
    OptionalText terminalSessionScope;
    OptionalText executable;
    QStringList arguments;
    OptionalText command;
    std::optional<std::int32_t> exitStatus;
    // The process a monitor capture saw (keys "processID" and "processStartTime", the start in
    // clock ticks after boot): one run of a command is one record, and a second run of the same
    // command line is another.
    std::optional<std::int32_t> processID;
    std::optional<std::uint64_t> processStartTime;

    bool operator==(const AgentCommandEvent&) const = default;

    static AgentCommandEvent make(QUuid id, QDateTime recordedAt, std::optional<QString> agentPlatform,
                                  std::optional<QString> sessionID, std::optional<QString> turnID,
                                  std::optional<QString> agentID, std::optional<QString> agentType,
                                  std::optional<QString> toolUseID, std::optional<QUuid> agentJITGrantID,
                                  AgentCommandCaptureSource captureSource, std::optional<QDateTime> contextExpiresAt,
                                  std::optional<QString> workingDirectory, std::optional<QString> terminalSessionScope,
                                  std::optional<QString> executable, const QStringList& arguments,
                                  const std::optional<QString>& command, std::optional<std::int32_t> exitStatus);

    // The field rule: trimmed, control characters removed, cut to `limit` user-perceived
    // characters; absent when nothing is left.
    static std::optional<QString> sanitizedValue(const std::optional<QString>& value, qsizetype limit);
    static QString removingControlCharacters(QStringView text);
    static QStringList redactedArguments(const QStringList& arguments);
    static std::optional<QString> redactedCommand(const std::optional<QString>& command);

    // "id", "recordedAt", "captureSource" and "arguments" always; the rest when present.
    QJsonObject toJson() const;
    // One history line: compact JSON, sorted keys, "/" escaped as "\/", no line feed.
    QByteArray toLine() const;
    // A JSON object as a hook or this writer wrote it: "id", "recordedAt", "captureSource" and
    // "arguments" required, other keys optional or null, unknown keys ignored; dates in the
    // history's form, a fraction of a second allowed. The arguments and the command line are
    // redacted again (not cut to their limits), since a hook may have written them unredacted.
    // Throws JsonDecodingError.
    static AgentCommandEvent fromLine(QByteArrayView line);
    // The same, with what earlier lines of one read decoded kept in `redactions`: agents run the
    // same commands again and again, in the same few directories and terminals. Each entry is
    // keyed by the JSON text as the line wrote it (quotes and escapes included), which decodes
    // to one value only.
    class RedactionMemo final {
    public:
        RedactionMemo();
        ~RedactionMemo();
        RedactionMemo(const RedactionMemo&) = delete;
        RedactionMemo& operator=(const RedactionMemo&) = delete;

        struct Tables;
        // Made at the first use.
        Tables& tables();

    private:
        std::unique_ptr<Tables> m_tables;
    };
    static AgentCommandEvent fromLine(QByteArrayView line, RedactionMemo& redactions);
    static AgentCommandEvent fromJson(const QJsonObject& object);
};

// Orders events by recordedAt, earliest first; equal times keep their order.
void sortByRecordedAt(QList<AgentCommandEvent>& events);

} // namespace kestrow

#pragma once

#include "activity/AgentCommandFindingSeverity.h"
#include "activity/AgentCommandFindingType.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// A review note derived from what an agent did under a grant. Never stored: it is recomputed from
// the histories, so its id is a function of its evidence and comes out the same every time, and
// a dismissal remembered by id survives the recomputation.
struct AgentCommandFinding {
    QString id;
    AgentCommandFindingSeverity severity = AgentCommandFindingSeverity::info;
    AgentCommandFindingType type = AgentCommandFindingType::commandAfterGrantEnded;
    std::optional<QUuid> agentJITGrantID;
    QList<QUuid> evidenceEventIDs;
    QList<QUuid> fileEvidenceEventIDs;
    QDateTime recordedAt;
    QString title;
    QString detail;
    QString recommendedAction;

    bool operator==(const AgentCommandFinding&) const = default;

    // A finding whose id is makeID of its evidence when `id` is absent, else `id` unchanged.
    static AgentCommandFinding make(std::optional<QString> id, AgentCommandFindingSeverity severity,
                                    AgentCommandFindingType type, std::optional<QUuid> agentJITGrantID,
                                    QList<QUuid> evidenceEventIDs, QList<QUuid> fileEvidenceEventIDs,
                                    QDateTime recordedAt, QString title, QString detail, QString recommendedAction);

    // "<type>:<grant or no-grant>:<command evidence, else file evidence, comma-joined>:<seconds>",
    // the seconds since 1970 rounded half away from zero.
    static QString makeID(AgentCommandFindingType type, const std::optional<QUuid>& agentJITGrantID,
                          const QList<QUuid>& evidenceEventIDs, const QList<QUuid>& fileEvidenceEventIDs,
                          const QDateTime& recordedAt);

    // Every key written, "agentJITGrantID" only when present, "fileEvidenceEventIDs" even when
    // empty. Decoding reads a missing "fileEvidenceEventIDs" as empty. Throws JsonDecodingError.
    QJsonObject toJson() const;
    static AgentCommandFinding fromJson(const QJsonObject& object);
};

// Orders findings by time, then id (a stable sort, so equal ones keep their order).
void sortFindingsByTimeAndID(QList<AgentCommandFinding>& findings);
// The order of that sort: earlier first, then the smaller id.
bool findingComesFirst(const AgentCommandFinding& a, const AgentCommandFinding& b);

} // namespace kestrow

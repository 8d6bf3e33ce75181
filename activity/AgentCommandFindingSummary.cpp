/*
 * Counts findings by severity and carries the counts to and from JSON. Counting is one pass over
 * the list, and the JSON form uses the same four keys in both directions, so a written summary
 * reads back equal.
 */
#include "activity/AgentCommandFindingSummary.h"

#include "core/JsonDecoding.h"

namespace kestrow {

AgentCommandFindingSummary AgentCommandFindingSummary::of(const QList<AgentCommandFinding>& findings)
{
    AgentCommandFindingSummary summary;
    for (const AgentCommandFinding& finding : findings) {
        switch (finding.severity) {
        case AgentCommandFindingSeverity::info:
            ++summary.infoCount;
            break;
        case AgentCommandFindingSeverity::review:
            ++summary.reviewCount;
            break;
        case AgentCommandFindingSeverity::warning:
            ++summary.warningCount;
            break;
        }
    }
    // Taken from the list size, which equals the sum of the three counters while each severity is
    // one of the enumerators: one info and two review findings give 1, 2, 0 and a total of 3. An
    // empty list leaves all four at zero.
    summary.totalCount = findings.size();
    return summary;
}

QJsonObject AgentCommandFindingSummary::toJson() const
{
    QJsonObject object;
    // The cast picks the 64-bit integer JSON value on platforms where std::int64_t is a different
    // type from qint64.
    object.insert(QStringLiteral("infoCount"), qint64(infoCount));
    object.insert(QStringLiteral("reviewCount"), qint64(reviewCount));
    object.insert(QStringLiteral("warningCount"), qint64(warningCount));
    object.insert(QStringLiteral("totalCount"), qint64(totalCount));
    return object;
}

AgentCommandFindingSummary AgentCommandFindingSummary::fromJson(const QJsonObject& object)
{
    AgentCommandFindingSummary summary;
    summary.infoCount = json::requireInteger(object, QStringLiteral("infoCount"));
    summary.reviewCount = json::requireInteger(object, QStringLiteral("reviewCount"));
    summary.warningCount = json::requireInteger(object, QStringLiteral("warningCount"));
    summary.totalCount = json::requireInteger(object, QStringLiteral("totalCount"));
    return summary;
}

} // namespace kestrow

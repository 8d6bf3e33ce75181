#pragma once

#include "activity/AgentCommandFinding.h"

#include <QJsonObject>
#include <QList>

#include <cstdint>

namespace kestrow {

// How many findings there are of each severity; totalCount is always the sum of the other three.
struct AgentCommandFindingSummary {
    std::int64_t infoCount = 0;
    std::int64_t reviewCount = 0;
    std::int64_t warningCount = 0;
    std::int64_t totalCount = 0;

    bool operator==(const AgentCommandFindingSummary&) const = default;

    static AgentCommandFindingSummary of(const QList<AgentCommandFinding>& findings);

    QJsonObject toJson() const;
    // All four keys required. Throws JsonDecodingError.
    static AgentCommandFindingSummary fromJson(const QJsonObject& object);
};

} // namespace kestrow

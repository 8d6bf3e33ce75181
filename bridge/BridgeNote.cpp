/*
 * Converts a note summary to JSON and back; the fields it shares with other kinds go through the
 * internal helpers, so only the title is handled here.
 */
#include "bridge/BridgeNote.h"

#include "bridge/internal/SummaryFields.h"

namespace kestrow {

QJsonObject BridgeNote::toJson() const
{
    QJsonObject object;
    internal::writeSharedSummaryFields(object, *this);
    object.insert(QStringLiteral("title"), title);
    return object;
}

BridgeNote BridgeNote::fromJson(const QJsonObject& object)
{
    BridgeNote summary;
    internal::readSharedSummaryFields(object, summary);
    summary.title = json::requireString(object, QStringLiteral("title"));
    return summary;
}

} // namespace kestrow

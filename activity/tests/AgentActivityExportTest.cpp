#include "activity/AgentCommandHistoryExport.h"
#include "activity/AgentCommandHistoryStore.h"
#include "activity/AgentFileActivityQuery.h"
#include "activity/AgentSessionActivityExport.h"
#include "core/JsonDecoding.h"

#include "ActivityTestSupport.h"

#include <QJsonDocument>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const char* kLow = "10000000-0000-0000-0000-000000000000";
const char* kHigh = "F0000000-0000-0000-0000-000000000000";

AgentCommandFinding findingOf(AgentCommandFindingType type, const char* time)
{
    return AgentCommandFinding::make(std::nullopt, severityOf(type), type, uuid(kLow), {uuid(kLow)}, {}, at(time),
                                     QStringLiteral("t"), QStringLiteral("d"), QStringLiteral("a"));
}

TEST(AgentActivityExportTest, EmptyInputsGiveEmptyListsAndZeroCounts)
{
    const auto session = AgentSessionActivityExport::build({}, {}, {});
    EXPECT_EQ(QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"commands":[],"files":[],"findings":[],"summary":)"
                         R"({"infoCount":0,"reviewCount":0,"totalCount":0,"warningCount":0}})"));
    EXPECT_EQ(AgentFileActivityQuery::exportJSON({}).trimmed(), QByteArray("[\n]"));
}

TEST(AgentActivityExportTest, SessionExportOrdersByTimeThenIdWhileHistoryExportKeepsInputOrder)
{
    const auto high = hookCommand(kHigh, "2026-03-01T12:00:00Z", QStringLiteral("ls"));
    const auto low = hookCommand(kLow, "2026-03-01T12:00:00Z", QStringLiteral("ls"));
    const auto earliest = hookCommand(kHigh, "2026-03-01T11:00:00Z", QStringLiteral("pwd"));
    const QList<AgentCommandFinding> findings{
        findingOf(AgentCommandFindingType::processOnlyCapture, "2026-03-01T12:00:00Z"),
        findingOf(AgentCommandFindingType::commandAfterGrantEnded, "2026-03-01T12:00:00Z"),
        findingOf(AgentCommandFindingType::processFallbackUsed, "2026-03-01T11:00:00Z")};

    const auto session = AgentSessionActivityExport::build({high, low, earliest}, {}, findings);
    EXPECT_EQ(session.commands, (QList<AgentCommandEvent>{earliest, low, high}));
    ASSERT_EQ(session.findings.size(), 3);
    EXPECT_EQ(session.findings.at(0).type, AgentCommandFindingType::processFallbackUsed);
    EXPECT_EQ(session.findings.at(1).type, AgentCommandFindingType::commandAfterGrantEnded);
    EXPECT_EQ(session.findings.at(2).type, AgentCommandFindingType::processOnlyCapture);
    EXPECT_EQ(session.summary, (AgentCommandFindingSummary{2, 0, 1, 3}));

    const auto history = AgentCommandHistoryExport::make({high, low, earliest}, findings);
    EXPECT_EQ(history.events, (QList<AgentCommandEvent>{earliest, high, low}));
    EXPECT_EQ(history.findings, session.findings);

    const auto decoded = AgentCommandHistoryExport::fromJson(
        json::parseObject(AgentCommandHistoryStore::exportHistoryData({high, low, earliest}, findings)));
    EXPECT_EQ(decoded, history);
    EXPECT_EQ(AgentSessionActivityExport::fromJson(session.toJson()), session);
}

TEST(AgentActivityExportTest, FilesExportInTheirExportFormAndEveryKeyIsRequired)
{
    const auto inside = fileEvent(kLow, "2026-03-01T12:00:00Z", QStringLiteral("/w/a/x"), QStringLiteral("/w/a"), {});
    const auto session = AgentSessionActivityExport::build({}, {inside}, {});
    ASSERT_EQ(session.files.size(), 1);
    EXPECT_FALSE(session.files.first().path);
    const QJsonObject object = session.toJson();
    for (const char* key : {"commands", "files", "findings", "summary"}) {
        SCOPED_TRACE(key);
        QJsonObject missing = object;
        missing.remove(QLatin1String(key));
        EXPECT_THROW(AgentSessionActivityExport::fromJson(missing), JsonDecodingError);
    }
}

} // namespace

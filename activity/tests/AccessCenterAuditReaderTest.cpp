#include "activity/AccessCenterAuditReader.h"
#include "activity/tests/ActivityTestSupport.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::at;

// One audit log line as the host writes it (sorted keys), around a record of `item` at `time`.
QByteArray line(const char* item, const char* time, const char* callerExtra = "")
{
    return QByteArray(R"({"entryHash":"00","record":{"approvedBy":"session",)") +
           (callerExtra[0] ? QByteArray(R"("caller":{"pid":1,"processName":"zsh",)") + callerExtra + "},"
                           : QByteArray()) +
           R"("command":"getPassword","itemId":")" + item + R"(","timestamp":")" + time + R"("},"version":10})" + '\n';
}

QStringList itemsOf(const QList<BridgeAuditRecord>& records)
{
    QStringList items;
    for (const BridgeAuditRecord& record : records)
        items.append(record.itemId);
    return items;
}

TEST(AccessCenterAuditReaderTest, TheNewestSinceADateOldestFirst)
{
    const QByteArray log = line("c", "2026-03-03T00:00:00Z") + line("a", "2026-03-01T00:00:00Z") +
                           line("b", "2026-03-02T00:00:00Z") + "\n" + line("e", "2026-03-05T00:00:00Z") +
                           line("d1", "2026-03-04T00:00:00Z") + line("d2", "2026-03-04T00:00:00Z");
    struct Row {
        const char* name;
        int limit;
        const char* since;
        QStringList items;
    };
    const Row rows[] = {
        {"all", 10, "2026-01-01T00:00:00Z", {"a", "b", "c", "d1", "d2", "e"}},
        {"since the second", 10, "2026-03-02T00:00:00Z", {"b", "c", "d1", "d2", "e"}},
        {"newest three", 3, "2026-01-01T00:00:00Z", {"d1", "d2", "e"}},
        // Equal times keep their order in the file; the limit takes the later line.
        {"newest two", 2, "2026-01-01T00:00:00Z", {"d2", "e"}},
        {"none", 0, "2026-01-01T00:00:00Z", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(itemsOf(AccessCenterAuditReader::newestRecordsOf(log, row.limit, at(row.since))), row.items);
    }
}

TEST(AccessCenterAuditReaderTest, ALineWhoseTimeTheTextMisreadsIsDecodedWhole)
{
    // The caller carries a "timestamp" of its own, earlier than the record's: the line is still
    // among the newest.
    const QByteArray log = line("old", "2026-03-01T00:00:00Z") +
                           line("new", "2026-03-05T00:00:00Z", R"("timestamp":"2020-01-01T00:00:00Z")") +
                           line("mid", "2026-03-03T00:00:00Z");
    EXPECT_EQ(itemsOf(AccessCenterAuditReader::newestRecordsOf(log, 2, at("2026-01-01T00:00:00Z"))),
              (QStringList{"mid", "new"}));
    // Later than the record's: the line is not taken for a new one.
    const QByteArray later = log + line("older", "2026-02-01T00:00:00Z", R"("timestamp":"2030-01-01T00:00:00Z")");
    EXPECT_EQ(itemsOf(AccessCenterAuditReader::newestRecordsOf(later, 2, at("2026-01-01T00:00:00Z"))),
              (QStringList{"mid", "new"}));
    EXPECT_EQ(itemsOf(AccessCenterAuditReader::newestRecordsOf(later, 10, at("2026-02-15T00:00:00Z"))),
              (QStringList{"old", "mid", "new"}));
    // A line that does not decode, and whose time cannot be read, fails the read.
    EXPECT_THROW(AccessCenterAuditReader::newestRecordsOf(log + "garbage\n", 2, at("2026-01-01T00:00:00Z")), Error);
}

} // namespace
} // namespace kestrow

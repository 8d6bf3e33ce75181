// The window's reader of the host's audit log: the lines of one item, newest first, from lines
// pinned to the bytes the host writes; damaged lines are skipped, never fatal.
#include "AuthenticatorData/AuditLogReader.h"

#include "platform/Files.h"

#include "testing/TempHome.h"

#include <QDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Upper case on purpose: one line below is written with the same id in lower case, so a match has
// to ignore case.
const char* const kItem = "6F1C2B7A-3D4E-4F50-8A9B-0C1D2E3F4A5B";

// One line as the host writes it: version, record, previous hash, entry hash.
QByteArray line(const char* command, const char* itemId, const char* stamp, const char* approvedBy,
                const char* caller = nullptr)
{
    // The keys go in alphabetical order. A null `caller` leaves the whole caller object out
    // instead of writing an empty one.
    QByteArray record = QByteArray("{\"approvedBy\":\"") + approvedBy + "\"";
    if (caller)
        record += QByteArray(",\"caller\":{\"pid\":4242,\"processName\":\"") + caller + "\"}";
    record += QByteArray(",\"command\":\"") + command + "\",\"itemId\":\"" + itemId +
              "\",\"itemName\":\"GitHub\",\"timestamp\":\"" + stamp + "\"}";
    // Both hashes are constant fillers that form no chain, so these tests cover parsing, filtering
    // and order, not the linking of entries.
    return "{\"version\":10,\"record\":" + record + ",\"previousHash\":\"00aa\",\"entryHash\":\"" +
           QByteArray(64, 'b') + "\"}\n";
}

class AuditLogReaderTest : public TempHomeTest {
protected:
    QString file() const { return AuditLogReader::defaultFilePath(paths()); }
    void write(const QByteArray& bytes)
    {
        QDir().mkpath(paths().dataDir());
        files::writeFileAtomically(file(), bytes);
    }
};

TEST_F(AuditLogReaderTest, ReadsOneItemsAccessesNewestFirst)
{
    EXPECT_EQ(file(), paths().dataDir() + "/bridge_audit.log");
    // Six lines go in, oldest first, and two come out. The 09:30 line and the "all-items" line
    // belong to other ids, the truncated one is not JSON, and the last has the right id but a
    // timestamp that does not parse.
    write(line("getPassword", kItem, "2026-03-01T09:00:00Z", "biometric", "git") +
          line("getPassword", "11111111-2222-3333-4444-555555555555", "2026-03-01T09:30:00Z", "session") +
          "{\"version\":10,\"record\":{\"truncated\n" +
          line("listItems", "all-items", "2026-03-01T09:40:00Z", "session") +
          line("getPassword", QByteArray(kItem).toLower().constData(), "2026-03-02T10:15:00Z", "session", "zsh") +
          line("getPassword", kItem, "not a date", "session"));
    const QList<AuditLogAccess> found = AuditLogReader(file()).recentAccess(QString::fromLatin1(kItem), 5);
    ASSERT_EQ(found.size(), 2);
    // The id comes back in the case the line was written in, not in the case of the query.
    EXPECT_EQ(found[0],
              (AuditLogAccess{"getPassword", QString::fromLatin1(kItem).toLower(), QStringLiteral("GitHub"), "session",
                              QDateTime(QDate(2026, 3, 2), QTime(10, 15), QTimeZone::utc()), "zsh"}));
    EXPECT_EQ(found[1].approvedBy, "biometric");
    EXPECT_EQ(found[1].callerName, QStringLiteral("git"));
    EXPECT_EQ(found[1].timestamp, QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc()));

    EXPECT_EQ(AuditLogReader(file()).recentAccess(QString::fromLatin1(kItem), 1).size(), 1);
    EXPECT_EQ(AuditLogReader(file()).recentAccess(QString::fromLatin1(kItem), 1).first().callerName,
              QStringLiteral("zsh"));
    EXPECT_TRUE(AuditLogReader(file()).recentAccess(QString::fromLatin1(kItem), 0).isEmpty());
}

TEST_F(AuditLogReaderTest, AMissingOrForeignFileReadsAsEmpty)
{
    // Nothing has been written yet, so the path names no file.
    EXPECT_TRUE(AuditLogReader(file()).recentAccess(QString::fromLatin1(kItem), 5).isEmpty());
    // The first line holds the wanted id as raw text, so finding the id in a line is not enough.
    // The other two are valid JSON of the wrong shape: an array, and a record that is an array.
    write(QByteArray("not json at all ") + kItem + "\n[1,2]\n{\"record\":[]}\n");
    EXPECT_TRUE(AuditLogReader(file()).recentAccess(QString::fromLatin1(kItem), 5).isEmpty());
    // A line parses without version and hashes. The absent itemName and caller become nullopt, not
    // empty strings.
    EXPECT_EQ(AuditLogReader::parseLine("{\"record\":{\"command\":\"getNote\",\"itemId\":\"x\",\"approvedBy\":\"jit\","
                                        "\"timestamp\":\"2026-01-01T00:00:00Z\"}}"),
              (AuditLogAccess{"getNote", "x", std::nullopt, "jit",
                              QDateTime(QDate(2026, 1, 1), QTime(0, 0), QTimeZone::utc()), std::nullopt}));
}

} // namespace

/*
 * Checks the audit logger from outside: the bytes an append leaves in the log, in the keychain
 * anchor and in the head file, and what verification reports once one of these is changed, lost or
 * taken back to an earlier state. The fixture's in-memory keychain holds a known HMAC key, so
 * expected hashes can be computed separately with OpenSSL. Other tests use a SQLite store, whose
 * change counter lets a logger keep state between appends. Peer functions run as separate
 * processes on a temporary home, as a second writer or one killed in mid-append. A typical test
 * appends numbered records, does damage, verifies, then appends and verifies again, since the
 * append repairs or records what it finds.
 */
#include "BridgeHost/audit/BridgeAuditLogger.h"

#include "HostTestSupport.h"
#include "platform/Files.h"
#include "platform/MemoryKeychain.h"
#include "platform/SqliteKeychain.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTimeZone>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// 32 key bytes 0x00 ... 0x1f.
const QByteArray kHexKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// These values also stand literally in the hand-written JSON of the hash tests, so a change here
// needs the same change there. No workspace is set, which keeps that key out of the line.
BridgeAuditRecord plainRecord()
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    record.itemName = QStringLiteral("GitHub");
    record.approvedBy = QStringLiteral("biometric");
    record.timestamp = date("2025-01-31T08:05:09Z");
    return record;
}

// Has no item name, so the JSON must leave the key out, and a folder path with a slash, which the
// canonical form has to write as "\/".
BridgeAuditRecord folderRecord()
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::list;
    record.itemId = QStringLiteral("all");
    record.approvedBy = QStringLiteral("session");
    record.timestamp = date("2025-01-31T08:06:00Z");
    record.workspaceContext =
        WorkspaceRuntimeContext{QStringLiteral("api"), QStringLiteral("services"), QStringLiteral("Work/API")};
    return record;
}

// Name and time both move with n, so sorting by date is sorting by n: numbered(3) is "item 3" at
// 08:00:03Z. The other fields are those of plainRecord().
BridgeAuditRecord numbered(int n)
{
    BridgeAuditRecord record = plainRecord();
    record.itemName = QStringLiteral("item %1").arg(n);
    record.timestamp = date("2025-01-31T08:00:00Z").addSecs(n);
    return record;
}

// A file that can't be opened reads as empty, so this doesn't tell a deleted log from an empty
// one. Tests that need the difference ask QFile::exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Overwrites the file in place, so its mode stays as it was, and doesn't create the directory. A
// failed ASSERT returns from this helper only; the calling test goes on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

mode_t modeOf(const QString& path)
{
    // Zeroed first, so a stat that fails yields mode 0, which matches neither 0600 nor 0700.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // Drops the file type bits: a regular file's 0100600 becomes 0600.
    return info.st_mode & 07777;
}

// Builds a logger that believes it runs in the given boot. Two loggers with different ids stand
// for the time before and after a restart.
std::unique_ptr<BridgeAuditLogger> loggerOnBoot(const QString& path, Keychain& keychain, const QString& bootId)
{
    BridgeAuditLogger::Options options;
    // Captures the id by value, because the logger may ask for it long after the argument has
    // gone.
    options.bootId = [bootId] { return bootId; };
    return std::make_unique<BridgeAuditLogger>(path, keychain, std::move(options));
}

// What the file holds, line by line: each record's item name, or "recovery" for the logger's own.
QStringList namesInFile(const QString& path)
{
    QStringList names;
    // Splitting leaves an empty piece after the last line feed, which the check below skips.
    for (const QByteArray& line : readAll(path).split('\n')) {
        if (line.isEmpty())
            continue;
        const AuditEntry entry = AuditEntry::fromLine(line);
        names << (entry.record.approvedBy == QLatin1String("audit-recovery")
                      ? QStringLiteral("recovery")
                      : entry.record.itemName.value_or(QString()));
    }
    return names;
}

// The audit HMAC key item holding the key written in hex.
KeychainItem auditKey(const QByteArray& hexKey)
{
    // Uses the logger's own service and account constants, so the logger finds this key and
    // doesn't make a random one that no expected hash could match.
    KeychainItem key;
    key.identity = {BridgeAuditLogger::hmacKeyService, BridgeAuditLogger::hmacKeyAccount, QString(), false,
                    KeychainNamespace::dataProtection};
    key.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    key.data = QByteArray::fromHex(hexKey);
    return key;
}

// Gives each test a home of its own with an in-memory keychain and a logger over it. Tests that
// bring another store must point loggerKeychain at it before they use the anchor helpers.
class BridgeAuditLoggerTest : public TempHomeTest {
public:
    // Members are built before this body runs, so the logger already exists when the key is added.
    // That works because the key is looked up when it is needed, not on construction.
    BridgeAuditLoggerTest() { keychain.add(auditKey(kHexKey)); }

    QString logPath() const { return BridgeAuditLogger::defaultFilePath(paths()); }
    // Four log lines give five pieces, the last one empty, so joining the list with line feeds
    // gives back the exact file, final line feed included.
    QList<QByteArray> lines() const { return readAll(logPath()).split('\n'); }

    void expectEveryKindOfTamperingDetected(BridgeAuditLogger& subject);

    // The anchor shares the service of the key and differs by account, which is derived from the
    // log's path. Two logs therefore have two anchors beside one key.
    KeychainQuery anchorQuery() const
    {
        KeychainQuery query;
        query.service = BridgeAuditLogger::hmacKeyService;
        query.account = BridgeAuditLogger::anchorAccountFor(logPath());
        query.keychain = KeychainNamespace::dataProtection;
        return query;
    }
    // The anchor's stored bytes in the logger's keychain, as a copy of the database would hold them.
    std::optional<QByteArray> storedAnchorBytes() const
    {
        const KeychainCopyResult stored =
            loggerKeychain->copyMatching(anchorQuery(), {true, false}, KeychainMatchLimit::one);
        // A refused read and a missing anchor both come back as no value.
        if (stored.status != errSecSuccess || stored.matches.empty())
            return std::nullopt;
        return stored.matches.front().data;
    }
    // Puts stored bytes back, or removes the anchor.
    void setStoredAnchor(const std::optional<QByteArray>& bytes)
    {
        if (!bytes) {
            ASSERT_EQ(loggerKeychain->remove(anchorQuery()), errSecSuccess);
            return;
        }
        // Updates rather than adds, because the rows that use this run after four appends, when
        // the anchor item is already there.
        ASSERT_EQ(loggerKeychain->update(anchorQuery(), KeychainUpdate{*bytes, std::nullopt}), errSecSuccess);
    }

    // Declared before the logger, which is built on a reference to it and has to be destroyed
    // first.
    MemoryKeychain keychain;
    BridgeAuditLogger logger{logPath(), keychain};
    // The keychain the logger under test keeps its key in.
    Keychain* loggerKeychain = &keychain;
    // Set by expectEveryKindOfTamperingDetected, so that rows which clear the log or edit the head
    // act on the logger being checked and not on the fixture's own.
    BridgeAuditLogger* subjectUnderTest = nullptr;
    // The log and its anchor after the second of four appends.
    QByteArray olderLog;
    // Without a value if no anchor was found, in which case setStoredAnchor removes the stored
    // one.
    std::optional<QByteArray> olderAnchor;
};

// The keychain store of a home as the host and every peer process open it, holding the key
// 0x00 ... 0x1f.
std::unique_ptr<SqliteKeychain> storeWithKnownKey(const Paths& paths)
{
    SqliteKeychain::Options options;
    options.secretService = nullptr;
    auto store = std::make_unique<SqliteKeychain>(paths, options);
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function has to return
    // the store.
    EXPECT_EQ(store->add(auditKey(kHexKey)), errSecSuccess);
    return store;
}

} // namespace

TEST_F(BridgeAuditLoggerTest, LinesAndHashesMatchOpenSSLWithAndWithoutAFolderPath)
{
    logger.record(plainRecord());
    logger.record(folderRecord());

    // The hashed bytes, written out by hand: sorted keys, the solidus as "\/".
    const QByteArray firstInput =
        R"({"record":{"approvedBy":"biometric","command":"getPassword","itemId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","itemName":"GitHub","timestamp":"2025-01-31T08:05:09Z"}})";
    // Computed by OpenSSL and not by the logger, so that a mistake in the logger's own HMAC code
    // can't confirm itself.
    const QString firstHash = opensslHmacSha256(kHexKey, firstInput);
    // SHA-256 gives 32 bytes, thus 64 hex digits. This stops the test here if OpenSSL returned
    // nothing usable.
    ASSERT_EQ(firstHash.size(), 64);
    // "previousHash" sorts before "record", and neither the version nor the entry's own hash is
    // part of the hashed bytes. The folder record adds "workspaceContext" and has no "itemName".
    const QByteArray secondInput =
        R"({"previousHash":")" + firstHash.toLatin1() +
        R"(","record":{"approvedBy":"session","command":"list","itemId":"all","timestamp":"2025-01-31T08:06:00Z","workspaceContext":{"kestrowFolder":"Work\/API","name":"api","rootLabel":"services"}}})";
    const QString secondHash = opensslHmacSha256(kHexKey, secondInput);

    // On disk the outer keys stand in a fixed order, version, record, previousHash, entryHash,
    // unlike the sorted order that is hashed. The first line has no previousHash key at all,
    // rather than an empty one.
    const QByteArray expected =
        R"({"version":10,"record":{"approvedBy":"biometric","command":"getPassword","itemId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","itemName":"GitHub","timestamp":"2025-01-31T08:05:09Z"},"entryHash":")" +
        firstHash.toLatin1() + "\"}\n" +
        R"({"version":10,"record":{"approvedBy":"session","command":"list","itemId":"all","timestamp":"2025-01-31T08:06:00Z","workspaceContext":{"kestrowFolder":"Work\/API","name":"api","rootLabel":"services"}},"previousHash":")" +
        firstHash.toLatin1() + R"(","entryHash":")" + secondHash.toLatin1() + "\"}\n";
    EXPECT_EQ(readAll(logPath()), expected);
    EXPECT_EQ(BridgeAuditLogger::canonicalHashInput(folderRecord(), firstHash), secondInput);
    EXPECT_EQ(modeOf(logPath()), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(logPath()).absolutePath()), mode_t(0700));
    EXPECT_TRUE(logger.verify());
    EXPECT_EQ(logger.readRecords(std::nullopt, std::nullopt),
              (QList<BridgeAuditRecord>{plainRecord(), folderRecord()}));
}

// Runs each row on a fresh log of four lines: tamper, compare the verdict, then make sure that
// neither a further append nor a clearing brings back a good verdict. The caller must have set
// loggerKeychain to the keychain the subject uses, since some rows change the key or anchor behind
// the subject's back.
void BridgeAuditLoggerTest::expectEveryKindOfTamperingDetected(BridgeAuditLogger& subject)
{
    // What verification reports: entries checked, the first line that breaks, the tail missing.
    struct Found {
        qint64 entries;
        // Counted from 1, and without a value when each remaining line checks out, even if the log
        // as a whole fails.
        std::optional<qint64> firstBroken;
        bool tailMissing;
    };
    const struct {
        const char* name;
        // Takes the fixture as an argument, so a row reaches the log, the head and the keychain
        // through one object.
        std::function<void(BridgeAuditLoggerTest&)> tamper;
        bool verifies;
        Found found;
    } cases[] = {
        {"untouched", [](BridgeAuditLoggerTest&) {}, true, {4, std::nullopt, false}},
        {"key order inside a line changed",
         [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             const auto entry = AuditEntry::fromLine(l[1]);
             l[1] = "{\"entryHash\":\"" + entry.entryHash.toLatin1() + "\",\"previousHash\":\"" +
                    entry.previousHash->toLatin1() + "\",\"record\":" + entry.record.canonicalJson() +
                    ",\"version\":10}";
             writeAll(t.logPath(), l.join('\n'));
         },
         true,
         {4, std::nullopt, false}},
        {"a value inside a record edited",
         [](BridgeAuditLoggerTest& t) { writeAll(t.logPath(), readAll(t.logPath()).replace("item 2", "item 9")); },
         false,
         {4, 2, false}},
        {"an entry hash edited",
         [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             l[2].replace(l[2].size() - 3, 1, l[2].at(l[2].size() - 3) == 'a' ? "b" : "a");
             writeAll(t.logPath(), l.join('\n'));
         },
         false,
         {4, 3, false}},
        {"two lines swapped",
         [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             l.swapItemsAt(1, 2);
             writeAll(t.logPath(), l.join('\n'));
         },
         false,
         {4, 2, false}},
        {"the first line deleted",
         [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             l.removeAt(0);
             writeAll(t.logPath(), l.join('\n'));
         },
         false,
         {3, 1, false}},
        {"a middle line deleted",
         [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             l.removeAt(2);
             writeAll(t.logPath(), l.join('\n'));
         },
         false,
         {3, 3, false}},
        {"the last line deleted",
         [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             // The three lines left form a chain without a fault. Only the end recorded outside
             // the log, line count and last hash, shows that one is gone.
             l.removeAt(3);
             writeAll(t.logPath(), l.join('\n'));
         },
         false,
         {3, std::nullopt, true}},
        {"truncated to its first two lines",
         [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             // The line feeds are put back by hand, so the second line is complete and the row
             // tests a shortened log, not a torn line.
             writeAll(t.logPath(), l[0] + '\n' + l[1] + '\n');
         },
         false,
         {2, std::nullopt, true}},
        {"truncated to nothing",
         [](BridgeAuditLoggerTest& t) { writeAll(t.logPath(), QByteArray()); },
         false,
         {0, std::nullopt, true}},
        {"the file deleted",
         [](BridgeAuditLoggerTest& t) { QFile::remove(t.logPath()); },
         false,
         {0, std::nullopt, true}},
        {"an older log and its older anchor put back",
         [](BridgeAuditLoggerTest& t) {
             // Log and anchor agree with each other at two lines. The head file isn't put back and
             // still says four, and that is what gives the rollback away.
             writeAll(t.logPath(), t.olderLog);
             t.setStoredAnchor(t.olderAnchor);
         },
         false,
         {2, std::nullopt, true}},
        {"the log deleted together with its anchor",
         [](BridgeAuditLoggerTest& t) {
             // With log and anchor both gone the home looks as if nothing had been logged. The
             // head file is left and still tells of four lines.
             QFile::remove(t.logPath());
             t.setStoredAnchor(std::nullopt);
         },
         false,
         {0, std::nullopt, true}},
        {"the log cleared",
         [](BridgeAuditLoggerTest& t) { t.subjectUnderTest->clear(); },
         false,
         {0, std::nullopt, true}},
        // Both copies, so neither holds: one edited copy only falls back to the other.
        {"the head beside the log edited",
         [](BridgeAuditLoggerTest& t) {
             // After four appends the two copies say 3 and 4 lines. Both numbers change while the
             // signatures stay, so neither copy can be believed. The verdict is then a failure
             // with no broken line and no missing tail.
             const QString head = t.subjectUnderTest->headFilePath();
             writeAll(head, readAll(head)
                                .replace("\"lineCount\":3", "\"lineCount\":1")
                                .replace("\"lineCount\":4", "\"lineCount\":1"));
         },
         false,
         {4, std::nullopt, false}},
        {"version lowered to 2, which carried no hash",
         [](BridgeAuditLoggerTest& t) {
             // The version lies outside the hashed bytes, so each hash would still match. The line
             // has to be refused for its version alone, or lowering the number would switch
             // checking off.
             writeAll(t.logPath(), readAll(t.logPath()).replace("{\"version\":10,", "{\"version\":2,"));
         },
         false,
         {4, 1, false}},
        {"version 11",
         [](BridgeAuditLoggerTest& t) {
             writeAll(t.logPath(), readAll(t.logPath()).replace("{\"version\":10,", "{\"version\":11,"));
         },
         false,
         {4, 1, false}},
        {"version 3 keeps its hash",
         [](BridgeAuditLoggerTest& t) {
             // Version 3 is accepted along with 10, and since the hash doesn't cover the version,
             // the rewritten lines verify.
             writeAll(t.logPath(), readAll(t.logPath()).replace("{\"version\":10,", "{\"version\":3,"));
         },
         true,
         {4, std::nullopt, false}},
        {"the key lost",
         [](BridgeAuditLoggerTest& t) {
             KeychainQuery query;
             query.service = BridgeAuditLogger::hmacKeyService;
             query.account = BridgeAuditLogger::hmacKeyAccount;
             query.keychain = KeychainNamespace::dataProtection;
             t.loggerKeychain->remove(query);
         },
         false,
         {4, 1, false}},
    };
    subjectUnderTest = &subject;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh start: no log, no anchor, no head.
        QFile::remove(logPath());
        // Clearing also removes the subject's anchor, so the next four appends start a chain with
        // no link to the row before.
        subject.clear();
        // The head outlives clear() by design. Left in place, it would make the new log fail
        // before the row had done anything.
        QFile::remove(subject.headFilePath());
        for (int n = 1; n <= 4; ++n) {
            subject.record(numbered(n));
            // Taken half-way for the rollback row, which puts both back after two more appends
            // have moved the head on.
            if (n == 2) {
                olderLog = readAll(logPath());
                olderAnchor = storedAnchorBytes();
            }
        }
        // A row means something only if the log was good before the tampering.
        ASSERT_TRUE(subject.verify());
        row.tamper(*this);
        const AuditVerification found = subject.verifyChain();
        EXPECT_EQ(found.valid, row.verifies);
        EXPECT_EQ(found.entriesChecked, row.found.entries);
        EXPECT_EQ(found.firstBrokenLine, row.found.firstBroken);
        EXPECT_EQ(found.tailMissing, row.found.tailMissing);
        // The steps below check that a failure stays, so rows that verify have nothing to show
        // there.
        if (row.verifies)
            continue;
        // Later appends do not launder the break: the log keeps failing, clearing included.
        try {
            subject.record(numbered(5));
        } catch (const BridgeAuditLoggerError&) {
            // a damaged last line refuses the append; the log still fails verification
        }
        EXPECT_FALSE(subject.verify());
        // Clearing takes away the log that showed the break, and the new line is sound in itself.
        // Verification must still fail, because the head carries the fact on.
        subject.clear();
        subject.record(numbered(6));
        EXPECT_FALSE(subject.verify());
    }
}

// The hashed bytes of records of plain fields, written out by hand: every optional text, empty
// and null texts, each escape, a lone surrogate, a fraction of a second and another time zone.
TEST(BridgeAuditRecordBytesTest, RecordsOfPlainFieldsHashAsTheirCanonicalJson)
{
    BridgeAuditRecord everyText;
    everyText.command = BridgeRequestType::getPassword;
    // A null string in a field that is present is written as "", the same as an empty one. Only an
    // optional without a value drops its key.
    everyText.itemId = QString();
    everyText.itemName = QStringLiteral("");
    everyText.approvedBy = QStringLiteral("session");
    everyText.requestedCommand = QStringLiteral("get");
    everyText.fullCommand = QStringLiteral("kestrow get Work/API");
    // The 750 ms are cut off, not rounded: the expected text ends in 08:05:09Z and not 08:05:10Z.
    everyText.timestamp = QDateTime::fromMSecsSinceEpoch(1738310709750, Qt::UTC); // 2025-01-31T08:05:09.750Z

    BridgeAuditRecord escapes;
    escapes.command = BridgeRequestType::list;
    escapes.itemId = QStringLiteral("all");
    escapes.itemName = QStringLiteral("a\"b\\c\b\f\n\r\t") + QChar(0x01) + QChar(0x1f) + QStringLiteral("/\u00e9") +
                       QChar(0xd800) + QStringLiteral("z\U0001F600");
    escapes.approvedBy = QStringLiteral("ios-remote:phone");
    // 10:05:09 at two hours east is 08:05:09Z, so the zone has to be converted before the date is
    // written.
    escapes.timestamp = QDateTime(QDate(2025, 1, 31), QTime(10, 5, 9), QTimeZone(2 * 3600));

    BridgeAuditRecord nameless;
    nameless.command = BridgeRequestType::getOTP;
    nameless.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // The approver isn't optional, so even a null one appears, as "approvedBy":"". The item name
    // left unset here has no key.
    nameless.approvedBy = QString();
    nameless.requestedCommand = QStringLiteral("otp");
    nameless.timestamp = date("1999-12-31T23:59:59Z");

    // The middle of the second expected text is an ordinary literal between raw ones, because \x
    // escapes aren't processed in a raw string.
    const std::vector<std::pair<BridgeAuditRecord, QByteArray>> cases{
        {everyText,
         R"({"record":{"approvedBy":"session","command":"getPassword","fullCommand":"kestrow get Work\/API","itemId":"","itemName":"","requestedCommand":"get","timestamp":"2025-01-31T08:05:09Z"}})"},
        {escapes, R"({"record":{"approvedBy":"ios-remote:phone","command":"list","itemId":"all","itemName":"a\"b\\c\b\f\n\r\t\u0001\u001f\/)"
                  "\xc3\xa9\xef\xbf\xbdz\xf0\x9f\x98\x80"
                  R"(","timestamp":"2025-01-31T08:05:09Z"}})"},
        {nameless,
         R"({"record":{"approvedBy":"","command":"getOTP","itemId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","requestedCommand":"otp","timestamp":"1999-12-31T23:59:59Z"}})"},
    };
    for (const auto& [record, expected] : cases) {
        SCOPED_TRACE(expected.toStdString());
        // With no previous hash the hashed object holds "record" alone, as for the first line of a
        // log.
        EXPECT_EQ(BridgeAuditLogger::canonicalHashInput(record, std::nullopt), expected);
    }
}

TEST_F(BridgeAuditLoggerTest, EveryKindOfTamperingIsDetected)
{
    // The in-memory keychain offers no change counter, and loggerKeychain already points at it.
    expectEveryKindOfTamperingDetected(logger);
}

// The shared store moves its change counter, so this logger keeps its key, anchor and the log's
// identity between appends; every break must still be seen.
TEST_F(BridgeAuditLoggerTest, EveryKindOfTamperingIsDetectedByALoggerThatKeepsItsState)
{
    const auto store = storeWithKnownKey(paths());
    // Without a counter the logger couldn't tell whether its kept state is current, and this test
    // would only repeat the one above.
    ASSERT_TRUE(store->changeCounter());
    // Must come before the run: the rows remove the key and swap the anchor through this pointer,
    // and the fixture's own keychain isn't the one in use here.
    loggerKeychain = store.get();
    BridgeAuditLogger keeping(logPath(), *store);
    expectEveryKindOfTamperingDetected(keeping);
}

TEST_F(BridgeAuditLoggerTest, ALastLineEditedInPlaceStaysReportedAfterItIsPutBack)
{
    // The edit keeps the line's length, so only the bytes tell it from the line written.
    const auto store = storeWithKnownKey(paths());
    std::unique_ptr<BridgeAuditLogger> memoryLogger = std::make_unique<BridgeAuditLogger>(logPath(), keychain);
    std::unique_ptr<BridgeAuditLogger> keepingLogger = std::make_unique<BridgeAuditLogger>(logPath(), *store);
    // Both loggers write the same log path but keep their anchors in different keychains. Each
    // round therefore has to start from a cleared log, or the second logger would meet the lines
    // of the first.
    for (BridgeAuditLogger* subject : {memoryLogger.get(), keepingLogger.get()}) {
        SCOPED_TRACE(subject == memoryLogger.get() ? "keychain without a change counter" : "shared store");
        // A fresh start: a clearing alone would show.
        subject->clear();
        QFile::remove(subject->headFilePath());
        for (int n = 1; n <= 4; ++n)
            subject->record(numbered(n));
        const QByteArray original = readAll(logPath());
        QByteArray edited = original;
        const qsizetype digit = edited.lastIndexOf("\"}") - 1; // the last hex digit of the last entry hash
        // Keeps the digit valid hex and the file the same size, so neither decoding nor a size
        // check can reveal the edit.
        edited[digit] = edited[digit] == 'a' ? 'b' : 'a';
        writeAll(logPath(), edited);
        EXPECT_FALSE(subject->verify());
        subject->record(numbered(5));
        // The edited line put back: the append in between has recorded the mismatch.
        QByteArray restored = readAll(logPath());
        // Original and edited bytes have equal length, so this swaps the old part back and leaves
        // the two lines appended since where they are.
        restored.replace(0, original.size(), original);
        writeAll(logPath(), restored);
        EXPECT_FALSE(subject->verify());
        // The append put its recovery line between the edited line and item 5, and that record
        // stays when the edit is undone.
        EXPECT_EQ(namesInFile(logPath()), (QStringList{"item 1", "item 2", "item 3", "item 4", "recovery", "item 5"}));
    }
}

TEST_F(BridgeAuditLoggerTest, LoosenedModesOfTheLogAndItsDirectoryAreSetBackByTheNextAppend)
{
    const auto store = storeWithKnownKey(paths());
    std::unique_ptr<BridgeAuditLogger> memoryLogger = std::make_unique<BridgeAuditLogger>(logPath(), keychain);
    std::unique_ptr<BridgeAuditLogger> keepingLogger = std::make_unique<BridgeAuditLogger>(logPath(), *store);
    const QByteArray log = QFile::encodeName(logPath());
    const QByteArray directory = QFile::encodeName(QFileInfo(logPath()).absolutePath());
    for (BridgeAuditLogger* subject : {memoryLogger.get(), keepingLogger.get()}) {
        SCOPED_TRACE(subject == memoryLogger.get() ? "keychain without a change counter" : "shared store");
        // A fresh start: a clearing alone would show.
        subject->clear();
        QFile::remove(subject->headFilePath());
        subject->record(numbered(1));
        ASSERT_EQ(::chmod(log.constData(), 0644), 0);
        ASSERT_EQ(::chmod(directory.constData(), 0755), 0);
        // The log and its directory exist already, so modes set only on creation would stay at
        // 0644 and 0755. Each append has to set them.
        subject->record(numbered(2));
        EXPECT_EQ(modeOf(logPath()), mode_t(0600));
        EXPECT_EQ(modeOf(QFileInfo(logPath()).absolutePath()), mode_t(0700));
        // Looser modes alone don't count as tampering: they are put right without a recovery line
        // or a failed verdict.
        EXPECT_TRUE(subject->verify());
    }
}

TEST_F(BridgeAuditLoggerTest, ADeletedLogIsRecordedByTheNextAppend)
{
    logger.record(numbered(1));
    logger.record(numbered(2));
    // The anchor and the head stay behind and both still say two lines.
    QFile::remove(logPath());
    logger.record(numbered(3));
    auto l = lines();
    ASSERT_EQ(l.size(), 3); // two lines and the empty piece after the last line feed
    const BridgeAuditRecord records[] = {AuditEntry::fromLine(l[0]).record, AuditEntry::fromLine(l[1]).record};
    EXPECT_EQ(records[0].approvedBy, QStringLiteral("audit-recovery"));
    EXPECT_EQ(records[0].itemName,
              QStringLiteral("The log did not end where it ended after the last append (2 lines recorded, 0 found)"));
    EXPECT_EQ(records[1], numbered(3));
    // The two new lines form a sound chain of their own. The log still fails, since lines known to
    // have existed are gone.
    EXPECT_FALSE(logger.verify());
}

TEST_F(BridgeAuditLoggerTest, ATornLastLineIsCutOffAndRecorded)
{
    logger.record(numbered(1));
    logger.record(numbered(2));
    const QByteArray before = readAll(logPath());
    {
        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("{\"version\":10,\"rec"); // 18 bytes, no line feed: a cut-off append
    }
    logger.record(numbered(3));

    const QByteArray after = readAll(logPath());
    // Only the torn bytes were cut: both complete lines before them are the same, byte for byte.
    ASSERT_TRUE(after.startsWith(before));
    const auto added = after.mid(before.size()).split('\n');
    ASSERT_EQ(added.size(), 3); // two lines and the empty piece after the last line feed
    const auto recovery = AuditEntry::fromLine(added[0]);
    EXPECT_EQ(recovery.record.approvedBy, QStringLiteral("audit-recovery"));
    EXPECT_EQ(recovery.record.command, BridgeRequestType::auditVerify);
    EXPECT_EQ(recovery.record.itemName, QStringLiteral("Removed an incomplete last line of 18 bytes"));
    EXPECT_EQ(AuditEntry::fromLine(added[1]).record, numbered(3));
    // The recovery line is an ordinary part of the chain, and the new item links to it.
    EXPECT_EQ(AuditEntry::fromLine(added[1]).previousHash, recovery.entryHash);
    // The torn bytes were never a complete entry, so removing them loses nothing the anchor knew
    // of. That is why this recovery line goes with a good verdict, unlike the one for a deleted
    // log.
    EXPECT_TRUE(logger.verify());
}

TEST_F(BridgeAuditLoggerTest, ACompleteLastLineThatDoesNotDecodeFailsTheAppendAndChangesNothing)
{
    logger.record(numbered(1));
    {
        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        // The line feed makes this a complete line, so it isn't cut off as a torn one would be.
        // The append has to stop, because it can't link to a line without a readable hash.
        file.write("not json\n");
    }
    const QByteArray before = readAll(logPath());
    EXPECT_THROW(logger.record(numbered(2)), BridgeAuditLoggerError);
    EXPECT_EQ(readAll(logPath()), before);
    EXPECT_FALSE(logger.verify());
    EXPECT_THROW(logger.readRecords(std::nullopt, std::nullopt), BridgeAuditLoggerError);
}

TEST_F(BridgeAuditLoggerTest, AnUnencodableRecordFailsTheAppendAndWritesNothing)
{
    BridgeAuditRecord record = plainRecord();
    // A default QDateTime is invalid and has no canonical text to hash.
    record.timestamp = QDateTime();
    try {
        logger.record(record);
        // FAIL returns from the test and doesn't throw, so the handler below can't swallow it.
        FAIL() << "an invalid date was appended";
    } catch (const BridgeAuditLoggerError& error) {
        EXPECT_EQ(error.code(), BridgeAuditLoggerErrorCode::encodingFailed);
    }
    // The refusal leaves not even an empty log behind.
    EXPECT_FALSE(QFile::exists(logPath()));
}

TEST_F(BridgeAuditLoggerTest, KeychainRefusalFailsAppendAndVerifyAndWritesNothing)
{
    logger.record(numbered(1));
    const QByteArray before = readAll(logPath());
    // Set after the first append, so the key exists and only reading it is refused. A refusal
    // mustn't be taken for a missing key, or the logger would make a new key and the old lines
    // would no longer verify.
    keychain.failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecInteractionNotAllowed);
    try {
        logger.record(numbered(2));
        FAIL() << "appended without the key";
    } catch (const BridgeAuditLoggerError& error) {
        EXPECT_EQ(error.code(), BridgeAuditLoggerErrorCode::keychainError);
        // The keychain's own status travels with the error, so a caller can tell a locked keychain
        // from another failure.
        EXPECT_EQ(error.value(), errSecInteractionNotAllowed);
    }
    EXPECT_THROW(logger.verify(), BridgeAuditLoggerError);
    EXPECT_EQ(readAll(logPath()), before);
}

TEST_F(BridgeAuditLoggerTest, AKeyMadeConcurrentlyByAnotherLoggerIsKeptNotReplaced)
{
    // Our read finds no key, then our add meets the key another process stored meanwhile.
    keychain.injectFault(
        {KeychainOperation::copyMatching, [](const KeychainQuery&) { return true; }, errSecItemNotFound, 1});
    // The fixture has stored the key already, so the add that follows the faked "not found"
    // collides with it. The stored key has to be read and returned. Another value here would mean
    // that the logger used or stored a key of its own, which would break the lines the other
    // process signed.
    EXPECT_EQ(BridgeAuditLogger::loadOrCreateHMACKey(keychain).toHex(), kHexKey);
    // The fault fired once, so this is a plain read. It shows that the stored key wasn't replaced.
    EXPECT_EQ(BridgeAuditLogger::loadOrCreateHMACKey(keychain).toHex(), kHexKey);
}

// Most lines are checked from their own bytes; a line in another JSON form (keys in another
// order, spaces) holds the same record and verifies all the same, and one edited does not.
TEST_F(BridgeAuditLoggerTest, ALineInAnotherJsonFormStillVerifiesAndAnEditedOneDoesNot)
{
    for (int n = 1; n <= 3; ++n)
        logger.record(numbered(n));
    QList<QByteArray> written = lines();
    // QJsonDocument sorts the keys and adds spaces. Its line feeds are turned into blanks because
    // a line feed inside an entry would split it into several lines.
    const QByteArray reformatted =
        QJsonDocument::fromJson(written[1]).toJson(QJsonDocument::Indented).replace('\n', ' ');
    // Makes sure the text really differs, or the check below would only repeat the plain case.
    ASSERT_NE(reformatted, written[1]);
    written[1] = reformatted;
    writeAll(logPath(), written.join('\n'));
    EXPECT_EQ(logger.verifyChain(), (AuditVerification{true, 3, std::nullopt, false}));

    // The line no longer matches the written form, so it has to be decoded to be checked. This
    // shows that the slower way catches an edit as well.
    written[1].replace("item 2", "item 9");
    writeAll(logPath(), written.join('\n'));
    const AuditVerification edited = logger.verifyChain();
    EXPECT_FALSE(edited.valid);
    EXPECT_EQ(edited.firstBrokenLine, 2);
}

// A FIFO, a link to a real log and a 10 GB sparse file put where the log was: none is read
// (nothing waits, nothing is read whole); a verification or a listing fails and says why.
TEST_F(BridgeAuditLoggerTest, WhatIsNotARegularLogFileOfOursWithinTheBoundIsNoLog)
{
    logger.record(numbered(1));
    logger.record(numbered(2));
    // A sound copy for the link to point to. What is refused there is the link, not what it leads
    // to.
    const QString real = logPath() + QStringLiteral(".real");
    ASSERT_TRUE(QFile::copy(logPath(), real));
    const QByteArray native = QFile::encodeName(logPath());
    const struct {
        const char* name;
        std::function<bool()> plant;
    } cases[] = {
        {"fifo", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"symlink", [&] { return ::symlink(QFile::encodeName(real).constData(), native.constData()) == 0; }},
        {"sparse 10 GB",
         [&] {
             // O_CREAT is needed because the loop has just unlinked the name.
             const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             // ftruncate sets the length without writing data, so the 10,737,418,240 bytes take
             // almost no disk space.
             const bool ok = fd >= 0 && ::ftruncate(fd, 10LL * 1024 * 1024 * 1024) == 0;
             if (fd >= 0)
                 ::close(fd);
             return ok;
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ::unlink(native.constData());
        // The name is unlinked just before, since mkfifo and symlink fail if it already exists.
        ASSERT_TRUE(row.plant());
        // Opening a FIFO for reading normally waits for a writer, so a logger that opened it the
        // plain way would hang the test instead of failing it.
        EXPECT_THROW(BridgeAuditLogger(logPath(), keychain).verifyChain(), FileError);
        EXPECT_THROW(BridgeAuditLogger::readRecordsFromFile(logPath(), std::nullopt, std::nullopt), FileError);
    }
    ::unlink(native.constData());
}

TEST_F(BridgeAuditLoggerTest, MissingAndEmptyLogsVerify)
{
    // Holds neither key nor anchor, unlike the fixture's keychain.
    MemoryKeychain fresh;
    BridgeAuditLogger empty(logPath(), fresh);
    EXPECT_TRUE(empty.verify());
    EXPECT_TRUE(fresh.calls().size() <= 1); // the anchor was looked for; no key was made
    // Nothing was appended, so the log's directory isn't there yet and writeAll doesn't make it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(logPath()).absolutePath()));
    writeAll(logPath(), QByteArray());
    EXPECT_TRUE(empty.verify());
    // The key comes into being here, on the first request for it, and is 32 bytes long. Verifying
    // a log without entries didn't need one.
    EXPECT_EQ(BridgeAuditLogger::loadOrCreateHMACKey(fresh).size(), 32);
}

TEST_F(BridgeAuditLoggerTest, ReadingFiltersByDateAndLimitAndKeepsFileOrderForEqualDates)
{
    // Written out of date order, so that file order and date order differ and the sorting shows.
    for (int n : {3, 1, 2, 5, 4})
        logger.record(numbered(n));
    // Has the same time as item 4 and stands after it in the file, so a stable sort must keep it
    // second.
    BridgeAuditRecord sameTime = numbered(4);
    sameTime.itemName = QStringLiteral("also at 4");
    logger.record(sameTime);
    // An empty line between entries is ignored by every reader.
    writeAll(logPath(), readAll(logPath()).replace("}\n{", "}\n\n{"));
    // Six lines have five places where an empty line goes in, so the file is now 5 bytes longer
    // than the size in the anchor. The entries are the same, and that is what counts.
    ASSERT_TRUE(logger.verify());

    const auto names = [](const QList<BridgeAuditRecord>& records) {
        QStringList list;
        for (const auto& r : records)
            list << *r.itemName;
        return list;
    };
    EXPECT_TRUE(logger.readRecords(0, std::nullopt).isEmpty());
    EXPECT_TRUE(logger.readRecords(-1, std::nullopt).isEmpty());
    // The limit takes the newest records but returns them oldest first: of 1, 2, 3, 4, "also at 4"
    // and 5 the last two remain.
    EXPECT_EQ(names(logger.readRecords(2, std::nullopt)), (QStringList{"also at 4", "item 5"}));
    EXPECT_EQ(names(logger.readRecords(std::nullopt, std::nullopt)),
              (QStringList{"item 1", "item 2", "item 3", "item 4", "also at 4", "item 5"}));
    // The date bound is inclusive: both records at 08:00:04 are returned along with item 5.
    EXPECT_EQ(names(BridgeAuditLogger::readRecordsFromFile(logPath(), 3, numbered(4).timestamp)),
              (QStringList{"item 4", "also at 4", "item 5"}));
    // The newest record is at 08:00:05, one second before the bound.
    EXPECT_TRUE(logger.readRecords(std::nullopt, numbered(6).timestamp).isEmpty());
}

namespace {

// A second process appending through its own logger and its own handle on the shared keychain.
int appendManyTimes(const QStringList& arguments)
{
    // Arguments are the home, the number of appends and a tag. The home comes first for each peer
    // here.
    const Paths paths = Paths::forHome(arguments.value(0));
    const int count = arguments.value(1).toInt();
    SqliteKeychain::Options options;
    options.secretService = nullptr;
    SqliteKeychain keychain(paths, options);
    BridgeAuditLogger logger(BridgeAuditLogger::defaultFilePath(paths), keychain);
    for (int i = 0; i < count; ++i) {
        BridgeAuditRecord record = numbered(i);
        // The tag takes the place of the approver, so the parent can count whose lines arrived.
        record.approvedBy = arguments.value(2);
        try {
            logger.record(record);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "append %d failed: %s\n", i, error.what());
            return 1;
        }
    }
    return 0;
}

// The name given here has to match the one the tests pass to peerEnvironment and peerArguments.
KESTROW_TEST_PEER("audit-append", appendManyTimes);

} // namespace

TEST_F(BridgeAuditLoggerTest, TwoProcessesAppendingAtOnceLeaveOneUnbrokenChain)
{
    constexpr int kAppends = 1000;
    QProcess first, second;
    // The store is empty at this point, so the two processes also compete to make the key. If each
    // signed with its own, the verification below would fail.
    for (auto [process, tag] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
        process->setProcessEnvironment(peerEnvironment(QStringLiteral("audit-append"), home.environment()));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(peerProgram(),
                       peerArguments(QStringLiteral("audit-append"),
                                     {home.path(), QString::number(kAppends), QString::fromLatin1(tag)}));
    }
    // Waits only after both have been started, so that their appends overlap. The limit is ten
    // minutes for each process.
    ASSERT_TRUE(first.waitForFinished(600'000));
    ASSERT_TRUE(second.waitForFinished(600'000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(second.exitCode(), 0);

    SqliteKeychain::Options options;
    options.secretService = nullptr;
    SqliteKeychain shared(paths(), options);
    BridgeAuditLogger reader(logPath(), shared);
    EXPECT_TRUE(reader.verify());
    const auto records = reader.readRecords(std::nullopt, std::nullopt);
    // Also shows that no recovery line was written, since one would make it 2001. Neither process
    // may take the other's append for damage.
    ASSERT_EQ(records.size(), 2 * kAppends);
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.approvedBy == "first"; }),
              kAppends);
    std::optional<QString> previous;
    for (const QByteArray& line : readAll(logPath()).split('\n')) {
        if (line.isEmpty())
            continue;
        const auto entry = AuditEntry::fromLine(line);
        // On the first line both sides are without a value. From then on a line written against an
        // outdated end of the chain would show up here.
        ASSERT_EQ(entry.previousHash, previous);
        previous = entry.entryHash;
    }
}

namespace {

// Returns the anchor's raw bytes, not the decoded form that readAnchor() gives, so tests can pin
// the stored format.
std::optional<QByteArray> storedAnchor(MemoryKeychain& keychain, const QString& logPath)
{
    KeychainQuery query;
    query.service = BridgeAuditLogger::hmacKeyService;
    query.account = BridgeAuditLogger::anchorAccountFor(logPath);
    query.keychain = KeychainNamespace::dataProtection;
    const KeychainCopyResult stored = keychain.copyMatching(query, {true, false}, KeychainMatchLimit::one);
    if (stored.status != errSecSuccess || stored.matches.empty())
        return std::nullopt;
    return stored.matches.front().data;
}

} // namespace

TEST_F(BridgeAuditLoggerTest, TheAnchorHoldsWhereTheChainEndsAndTheLogsUnsyncedBytes)
{
    const auto onBoot = loggerOnBoot(logPath(), keychain, QStringLiteral("boot-A"));
    onBoot->record(numbered(1));
    onBoot->record(numbered(2));
    const QByteArray log = readAll(logPath());
    // The final line feed is chopped first, so that lastIndexOf finds the one before the last line
    // and what follows is that whole line.
    const QByteArray lastHash =
        AuditEntry::fromLine(log.chopped(1).mid(log.chopped(1).lastIndexOf('\n') + 1)).entryHash.toLatin1();
    // Neither line synced yet: the anchor holds both, after its fields, as they are in the log.
    EXPECT_EQ(storedAnchor(keychain, logPath()), R"({"bootId":"boot-A","fileSize":)" + QByteArray::number(log.size()) +
                                                     R"(,"lastHash":")" + lastHash +
                                                     R"(","lineCount":2,"mismatchRecorded":false})" + "\n" + log);

    // The log is synced before an append whose lines would take the unsynced bytes past 3 KiB;
    // from then on the anchor holds only what came after.
    qint64 syncedAt = 0;
    int crossings = 0;
    for (int n = 3; n <= 120; ++n) {
        const qint64 before = readAll(logPath()).size();
        onBoot->record(numbered(n));
        const QByteArray now = readAll(logPath());
        // The sum is the unsynced bytes with the new line counted in. The first line has 257 bytes
        // and the lines of items 2 to 9 have 339, so nine lines make 257 + 8 * 339 = 2969. Item 10
        // has 340 and would make 3309, over 3072, so the log is synced up to item 9 first.
        if (before - syncedAt + (now.size() - before) > 3 * 1024) {
            syncedAt = before;
            ++crossings;
        }
        const auto anchor = onBoot->readAnchor();
        ASSERT_TRUE(anchor);
        // The pending bytes are the log's tail as it stands, so synced bytes and pending bytes
        // together give the whole file.
        ASSERT_EQ(anchor->pending, now.mid(syncedAt)) << "after item " << n;
        ASSERT_EQ(anchor->fileSize, now.size());
        ASSERT_EQ(anchor->lineCount, n);
    }
    // After item 10, nine lines of 340 or 341 bytes fit, at most 3069, and a tenth doesn't. The
    // crossings therefore fall at items 10, 19, 28 and so on up to 118, which makes 13. A change
    // to a record's length may change this number.
    EXPECT_EQ(crossings, 13);
}

TEST_F(BridgeAuditLoggerTest, TheAnchorWritesABootIdThatNeedsEscapesAsCanonicalJson)
{
    // A boot id is whatever the options give; the kernel's is plain, but the anchor's JSON must
    // hold any text: quote, backslash, slash, control characters and non-ASCII as below.
    const QString bootId = QString::fromUtf8("b\"o\\o/t\x01\n\xC3\xA9");
    const auto onBoot = loggerOnBoot(logPath(), keychain, bootId);
    onBoot->record(numbered(1));
    const QByteArray log = readAll(logPath());
    const QByteArray hash = AuditEntry::fromLine(log.chopped(1)).entryHash.toLatin1();
    // The slash stays plain here, although record lines write it as "\/". The line feed in the id
    // is escaped, so the first raw one still marks the end of the fields.
    EXPECT_EQ(storedAnchor(keychain, logPath()),
              "{\"bootId\":\"b\\\"o\\\\o/t\\u0001\\n\xC3\xA9\",\"fileSize\":" + QByteArray::number(log.size()) +
                  ",\"lastHash\":\"" + hash + "\",\"lineCount\":1,\"mismatchRecorded\":false}\n" + log);
    EXPECT_EQ(onBoot->readAnchor()->bootId, bootId);
}

TEST_F(BridgeAuditLoggerTest, AnchorsOfEveryStoredFormRead)
{
    // The expected anchors share the hash "ab12" and differ in the rest. An empty boot id stands
    // for a stored form that had none.
    const auto anchor = [](qint64 fileSize, qint64 lineCount, bool mismatch, const char* bootId,
                           const QByteArray& pending) {
        AuditChainAnchor expected;
        expected.lastHash = QStringLiteral("ab12");
        expected.lineCount = lineCount;
        expected.fileSize = fileSize;
        expected.mismatchRecorded = mismatch;
        expected.bootId = QString::fromLatin1(bootId);
        expected.pending = pending;
        return expected;
    };
    // What can't be read comes back as an anchor with a mismatch recorded, not as no anchor.
    // Otherwise spoiling the anchor would look like a log that never had one.
    AuditChainAnchor unreadable;
    unreadable.mismatchRecorded = true;
    const struct {
        // Pending bytes may be fewer than the file size, 7 against 9 in the first row, because the
        // rest is synced. More than the file size, 4 against 3, can't be right and makes the
        // anchor unreadable.
        const char* name;
        QByteArray stored;
        AuditChainAnchor read;
    } rows[] = {
        {"the fields, a line feed and the pending bytes",
         "{\"bootId\":\"boot-A\",\"fileSize\":9,\"lastHash\":\"ab12\",\"lineCount\":2,\"mismatchRecorded\":false}\n"
         "a\"b\n\\/\n",
         anchor(9, 2, false, "boot-A", "a\"b\n\\/\n")},
        {"nothing pending after the line feed",
         "{\"bootId\":\"boot-A\",\"fileSize\":9,\"lastHash\":\"ab12\",\"lineCount\":2,\"mismatchRecorded\":true}\n",
         anchor(9, 2, true, "boot-A", "")},
        {"one JSON object with the pending bytes in base64",
         R"({"bootId":"boot-A","fileSize":9,"lastHash":"ab12","lineCount":2,"mismatchRecorded":false,"pending":"YWJjCg=="})",
         anchor(9, 2, false, "boot-A", "abc\n")},
        {"one JSON object from before pending bytes were kept",
         R"({"fileSize":9,"lastHash":"ab12","lineCount":2,"mismatchRecorded":false})", anchor(9, 2, false, "", "")},
        {"more pending bytes than the file holds",
         "{\"bootId\":\"boot-A\",\"fileSize\":3,\"lastHash\":\"ab12\",\"lineCount\":2,\"mismatchRecorded\":false}\n"
         "abcd",
         unreadable},
        {"pending bytes both inside and after the JSON",
         "{\"bootId\":\"boot-A\",\"fileSize\":9,\"lastHash\":\"ab12\",\"lineCount\":2,\"mismatchRecorded\":false,"
         "\"pending\":\"YWJjCg==\"}\nabc\n",
         unreadable},
        {"base64 that does not decode",
         R"({"bootId":"boot-A","fileSize":9,"lastHash":"ab12","lineCount":2,"mismatchRecorded":false,"pending":"Y*"})",
         unreadable},
        {"fields missing before the line feed", "{\"fileSize\":9}\nabc\n", unreadable},
    };
    const QString account = BridgeAuditLogger::anchorAccountFor(logPath());
    KeychainItem item;
    item.identity = {BridgeAuditLogger::hmacKeyService, account, QString(), false, KeychainNamespace::dataProtection};
    item.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    // Added once without data, so that each row can set its bytes by an update.
    ASSERT_EQ(keychain.add(item), errSecSuccess);
    KeychainQuery query;
    query.service = BridgeAuditLogger::hmacKeyService;
    query.account = account;
    query.keychain = KeychainNamespace::dataProtection;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(keychain.update(query, KeychainUpdate{row.stored, std::nullopt}), errSecSuccess);
        EXPECT_EQ(logger.readAnchor(), row.read);
    }
}

TEST_F(BridgeAuditLoggerTest, LinesLostInASystemCrashAreRestoredFromAnAnchorStoredInTheEarlierForm)
{
    const auto onBoot = loggerOnBoot(logPath(), keychain, QStringLiteral("boot-A"));
    onBoot->record(numbered(1));
    onBoot->record(numbered(2));
    const QByteArray log = readAll(logPath());
    // Read before the anchor is overwritten, because the earlier form needs the same hash.
    const QByteArray lastHash = onBoot->readAnchor()->lastHash.toLatin1();
    KeychainQuery query;
    query.service = BridgeAuditLogger::hmacKeyService;
    query.account = BridgeAuditLogger::anchorAccountFor(logPath());
    query.keychain = KeychainNamespace::dataProtection;
    // The anchor as appends stored it before: one JSON object, the unsynced bytes in base64.
    ASSERT_EQ(keychain.update(query, KeychainUpdate{R"({"bootId":"boot-A","fileSize":)" +
                                                        QByteArray::number(log.size()) + R"(,"lastHash":")" + lastHash +
                                                        R"(","lineCount":2,"mismatchRecorded":false,"pending":")" +
                                                        log.toBase64() + R"("})",
                                                    std::nullopt}),
              errSecSuccess);
    writeAll(logPath(), QByteArray()); // neither line reached the disk

    const auto after = loggerOnBoot(logPath(), keychain, QStringLiteral("boot-B"));
    // The log is empty here and still verifies. The anchor holds the missing bytes and the boot id
    // has changed, so the loss is explained before an append has put anything back.
    EXPECT_TRUE(after->verify());
    after->record(numbered(3));
    EXPECT_TRUE(after->verify());
    EXPECT_TRUE(readAll(logPath()).startsWith(log));
    // The recovery line follows the restored lines, which keep their old places and hashes.
    EXPECT_EQ(namesInFile(logPath()), (QStringList{"item 1", "item 2", "recovery", "item 3"}));
    // Stored again in the current form.
    EXPECT_TRUE(storedAnchor(keychain, logPath())->startsWith(R"({"bootId":"boot-B","fileSize":)"));
    // The line feed after the closing brace is what sets the current form apart from the single
    // JSON object put in above.
    EXPECT_TRUE(storedAnchor(keychain, logPath())->contains("\"mismatchRecorded\":false}\n"));
}

TEST_F(BridgeAuditLoggerTest, UnsyncedLinesLostInASystemCrashAreRestoredAfterARestartAndReportedOtherwise)
{
    // `synced` is the log up to its last sync, `unsynced` the bytes after it.
    using Crash = std::function<QByteArray(const QByteArray& synced, const QByteArray& unsynced)>;
    // The plainest loss: what was synced is still there and nothing after it.
    const auto keepSynced = [](const QByteArray& s, const QByteArray&) { return s; };
    // A log is restored only if this boot is known and differs from the anchor's, and if what
    // remains fits what was synced. Zeros or a cut-off start in place of the lost lines are
    // accepted. In the row that edits a synced line, the quote in the search text keeps items 20
    // to 29 out of it.
    const struct {
        const char* name;
        const char* bootAfter;
        Crash crash;
        bool restored;
    } cases[] = {
        {"the unsynced lines gone, after a restart", "boot-B", keepSynced, true},
        {"a cut-off start of them left, after a restart", "boot-B",
         [](const QByteArray& s, const QByteArray& u) { return s + u.first(20); }, true},
        {"all but the last of them left, after a restart", "boot-B",
         [](const QByteArray& s, const QByteArray& u) { return s + u.first(u.chopped(1).lastIndexOf('\n') + 1); },
         true},
        {"zeros in their place, after a restart", "boot-B",
         [](const QByteArray& s, const QByteArray& u) { return s + QByteArray(u.size(), '\0'); }, true},
        {"the unsynced lines gone within the same boot", "boot-A", keepSynced, false},
        {"the unsynced lines gone, this boot unknown", "", keepSynced, false},
        {"a synced line gone too, after a restart", "boot-B",
         [](const QByteArray& s, const QByteArray&) { return s.first(s.chopped(1).lastIndexOf('\n') + 1); }, false},
        {"a synced line edited, after a restart", "boot-B",
         [](const QByteArray& s, const QByteArray&) { return QByteArray(s).replace("item 2\"", "item 7\""); }, false},
        {"an unsynced line edited to the same length, after a restart", "boot-B",
         [](const QByteArray& s, const QByteArray& u) { return s + QByteArray(u).replace("item 70", "item 07"); },
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        logger.clear();
        QFile::remove(logger.headFilePath());
        const auto before = loggerOnBoot(logPath(), keychain, QStringLiteral("boot-A"));
        // Enough lines that the log has been synced once, and some after that.
        for (int n = 1; n <= 71; ++n)
            before->record(numbered(n));
        const QByteArray whole = readAll(logPath());
        // The anchor's file size counts the pending bytes too, so taking them off gives the size
        // at the last sync.
        const qint64 syncedSize = before->readAnchor()->fileSize - before->readAnchor()->pending.size();
        ASSERT_GT(syncedSize, 0);
        // Guards the row that edits item 70: if that item were already synced, the replacement
        // would change nothing and the row would test another case.
        ASSERT_TRUE(whole.mid(syncedSize).contains("item 70\""));
        writeAll(logPath(), row.crash(whole.first(syncedSize), whole.mid(syncedSize)));

        // An empty id stands for a boot that can't be told. It isn't taken as proof of a restart.
        const auto after = loggerOnBoot(logPath(), keychain, QString::fromLatin1(row.bootAfter));
        EXPECT_EQ(after->verify(), row.restored);
        after->record(numbered(72));
        // The verdict stays the same over the append: a restored log is good again, and one with
        // an unexplained loss isn't made good by a new line.
        EXPECT_EQ(after->verify(), row.restored);
        if (!row.restored)
            continue;
        const QByteArray log = readAll(logPath());
        EXPECT_TRUE(log.startsWith(whole)); // the lost lines back, byte for byte
        const auto added = log.mid(whole.size()).split('\n');
        ASSERT_EQ(added.size(), 3); // the recovery line, item 72 and the empty piece after the last line feed
        EXPECT_EQ(AuditEntry::fromLine(added[0]).record.itemName,
                  QStringLiteral("Restored the log's last %1 bytes, not yet on disk when the system stopped")
                      .arg(whole.size() - syncedSize));
        EXPECT_EQ(AuditEntry::fromLine(added[1]).record, numbered(72));
    }
}

namespace {

// A writer that dies at one step of its last append, as a crash stops it there. Before dying it
// can make written lines vanish, as lines not yet on disk do when the whole system goes down:
// "last" those of the append it dies in, "all" every line (none has been synced yet).
int appendThenDie(const QStringList& arguments)
{
    const Paths paths = Paths::forHome(arguments.value(0));
    const int appends = arguments.value(1).toInt();
    const AuditAppendStep dieAt = arguments.value(2) == QLatin1String("lineWritten") ? AuditAppendStep::lineWritten
                                                                                     : AuditAppendStep::anchorStored;
    const QString lose = arguments.value(3);
    SqliteKeychain::Options keychainOptions;
    keychainOptions.secretService = nullptr;
    SqliteKeychain keychain(paths, keychainOptions);
    const QString path = BridgeAuditLogger::defaultFilePath(paths);
    // Shared with the observer below, which runs inside record() and has to know which append is
    // under way.
    int current = 0;
    qint64 sizeBefore = 0;
    BridgeAuditLogger::Options options;
    options.bootId = [] { return QStringLiteral("boot-A"); };
    options.stepObserver = [&](AuditAppendStep step) {
        // Acts only in the last append and at the chosen step, so the earlier appends complete
        // normally.
        if (current != appends || step != dieAt)
            return;
        // "last" cuts the file back to its size before this append, "all" cuts it to nothing, and
        // -1 leaves it alone.
        const off_t keep = lose == QLatin1String("last") ? off_t(sizeBefore) : lose == QLatin1String("all") ? 0 : -1;
        // Leaving with code 4 is a normal exit, so a failed cut is seen by the parent, which
        // expects a death by signal.
        if (keep >= 0 && ::truncate(QFile::encodeName(path).constData(), keep) != 0)
            ::_exit(4);
        ::kill(::getpid(), SIGKILL);
    };
    BridgeAuditLogger logger(path, keychain, std::move(options));
    try {
        for (current = 1; current <= appends; ++current) {
            // Taken before each append. For a missing file QFileInfo gives 0, which is right for
            // the first one.
            sizeBefore = QFileInfo(path).size();
            logger.record(numbered(current));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "append %d failed: %s\n", current, error.what());
        return 1;
    }
    return 3; // the writer was to die before this
}

KESTROW_TEST_PEER("audit-append-then-die", appendThenDie);

} // namespace

TEST_F(BridgeAuditLoggerTest, AWriterKilledAtEachStepLeavesALogTheNextOpenRepairsOrReports)
{
    // Which of the killed writer's items open the log after the next append, and whether a
    // recovery line follows them.
    enum class Items { all, allButTheLast, none };
    const struct {
        // Has to be one of the names appendThenDie compares with. Anything other than
        // "lineWritten" means anchorStored there.
        const char* step;
        const char* lose;
        bool restart;
        bool verifies;
        // For "lineWritten" with "all" lost after a restart, the stored anchor is still that of
        // the append before. With 3 appends it gives back items 1 and 2, and item 3 was in no
        // anchor and is gone.
        Items items;
        bool recovery;
    } rows[] = {
        // Killed with its lines written and the anchor not stored: the lines extend the anchor.
        {"lineWritten", "none", false, true, Items::all, false},
        {"lineWritten", "none", true, true, Items::all, false},
        // Its own lines lost before its anchor was stored: as if it never ran.
        {"lineWritten", "last", false, true, Items::allButTheLast, false},
        {"lineWritten", "last", true, true, Items::allButTheLast, false},
        // Killed with the anchor stored: the log ends where the anchor says.
        {"anchorStored", "none", false, true, Items::all, false},
        {"anchorStored", "none", true, true, Items::all, false},
        // Lines lost after the anchor that holds them was stored: a restart explains it and they
        // are put back; within the same boot nothing does, and the log is reported broken.
        {"anchorStored", "last", true, true, Items::all, true},
        {"anchorStored", "all", true, true, Items::all, true},
        {"lineWritten", "all", true, true, Items::allButTheLast, true},
        {"anchorStored", "last", false, false, Items::allButTheLast, true},
        {"anchorStored", "all", false, false, Items::none, true},
        {"lineWritten", "all", false, false, Items::none, true},
    };
    // Twelve rows, each run twice: seeds 0 to 23, where seed 13 is row 1 again. The seed is
    // printed with a failure, and the same seed gives the same run.
    for (unsigned seed = 0; seed < 2 * std::size(rows); ++seed) {
        const auto& row = rows[seed % std::size(rows)];
        std::mt19937 random(seed);
        // Gives 2 to 4. At least two, so that an anchor from an earlier append exists. At most
        // four, which is 257 + 3 * 339 = 1274 bytes and under the 3 KiB that brings a sync, so
        // even with "all" lost the anchor holds each line it counts.
        const int appends = 2 + int(random() % 3);
        SCOPED_TRACE(QStringLiteral("seed %1: %2 appends, killed at %3, lines lost: %4, %5")
                         .arg(seed)
                         .arg(appends)
                         .arg(QLatin1String(row.step), QLatin1String(row.lose),
                              row.restart ? QStringLiteral("after a restart") : QStringLiteral("same boot"))
                         .toStdString());
        TempHome crashHome;
        QProcess writer;
        writer.setProcessEnvironment(peerEnvironment(QStringLiteral("audit-append-then-die"), crashHome.environment()));
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(peerProgram(), peerArguments(QStringLiteral("audit-append-then-die"),
                                                  {crashHome.path(), QString::number(appends), QLatin1String(row.step),
                                                   QLatin1String(row.lose)}));
        ASSERT_TRUE(writer.waitForFinished(120'000));
        // Exit codes 1, 3 and 4 are normal exits, so a writer that failed or didn't reach its step
        // is caught here.
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << "exit code " << writer.exitCode();

        SqliteKeychain::Options options;
        options.secretService = nullptr;
        SqliteKeychain shared(crashHome.paths(), options);
        const QString path = BridgeAuditLogger::defaultFilePath(crashHome.paths());
        const auto next = loggerOnBoot(path, shared, row.restart ? QStringLiteral("boot-B") : QStringLiteral("boot-A"));
        // Checked before the append, when verification can only judge what it finds, and again
        // after the append has repaired or recorded it.
        EXPECT_EQ(next->verify(), row.verifies);
        next->record(numbered(9));
        EXPECT_EQ(next->verify(), row.verifies);

        QStringList expected;
        const int items = row.items == Items::all ? appends : row.items == Items::allButTheLast ? appends - 1 : 0;
        for (int n = 1; n <= items; ++n)
            expected << QStringLiteral("item %1").arg(n);
        if (row.recovery)
            expected << QStringLiteral("recovery");
        expected << QStringLiteral("item 9");
        EXPECT_EQ(namesInFile(path), expected);
    }
}

namespace {

// 32 key bytes 0x20 ... 0x3f: the key another process puts in place of the first.
const QByteArray kOtherHexKey = "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f";

// Another process changing the log or its key through a store and a logger of its own.
int interveneInAudit(const QStringList& arguments)
{
    const Paths paths = Paths::forHome(arguments.value(0));
    const QString action = arguments.value(1);
    SqliteKeychain::Options options;
    options.secretService = nullptr;
    SqliteKeychain keychain(paths, options);
    if (action == QLatin1String("clear")) {
        // Clears through a logger of its own, so the waiting process can learn of it only from the
        // disk and the keychain.
        BridgeAuditLogger(BridgeAuditLogger::defaultFilePath(paths), keychain).clear();
        return 0;
    }
    if (action == QLatin1String("new-key")) {
        KeychainQuery query;
        query.service = BridgeAuditLogger::hmacKeyService;
        query.account = BridgeAuditLogger::hmacKeyAccount;
        query.keychain = KeychainNamespace::dataProtection;
        // The old key has to go first, because both have the same service and account and an add
        // would meet the one in place.
        if (keychain.remove(query) != errSecSuccess)
            return 1;
        return keychain.add(auditKey(kOtherHexKey)) == errSecSuccess ? 0 : 1;
    }
    // A code apart from 1, so a mistyped action isn't mistaken for a keychain failure.
    return 2;
}

KESTROW_TEST_PEER("audit-intervene", interveneInAudit);

} // namespace

TEST_F(BridgeAuditLoggerTest, ALoggerThatKeepsItsStateFollowsWhatAnotherProcessDidBetweenItsAppends)
{
    const struct {
        const char* what;
        const char* peer;
        QStringList arguments; // after the home
        // Tells the two good endings apart: a death by signal for the killed writer, exit code 0
        // for the others.
        bool peerKilled;
        // The appending peer counts from 0 and the one that dies counts from 1, which is why their
        // items begin at different numbers.
        QStringList names; // after this process appended items 1 and 2, the peer ran, and item 3
        bool verifies;
        // The key that must have signed item 3. The reference binds to a constant at namespace
        // scope, which outlives the table.
        const QByteArray& lastKey;
    } rows[] = {
        {"appended three lines",
         "audit-append",
         {"3", "peer"},
         false,
         {"item 1", "item 2", "item 0", "item 1", "item 2", "item 3"},
         true,
         kHexKey},
        // The keychain is as this process left it; only the log's size tells.
        {"was killed with its line written and its anchor not stored",
         "audit-append-then-die",
         {"1", "lineWritten", "none"},
         true,
         {"item 1", "item 2", "item 1", "item 3"},
         true,
         kHexKey},
        // The head beside the log still says where the chain ended: the clearing is recorded.
        {"cleared the log", "audit-intervene", {"clear"}, false, {"recovery", "item 3"}, false, kHexKey},
        // The log is as this process left it; only the keychain tells. The lines before were
        // signed with the key now gone, so they no longer verify, nor does the head.
        {"put another key in place",
         "audit-intervene",
         {"new-key"},
         false,
         {"item 1", "item 2", "recovery", "item 3"},
         false,
         kOtherHexKey},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TempHome rowHome;
        const auto store = storeWithKnownKey(rowHome.paths());
        const QString path = BridgeAuditLogger::defaultFilePath(rowHome.paths());
        // The same boot id as in the peer that dies, so a restart can't be what explains its
        // missing anchor.
        const auto keeping = loggerOnBoot(path, *store, QStringLiteral("boot-A"));
        keeping->record(numbered(1));
        keeping->record(numbered(2));

        QProcess peer;
        peer.setProcessEnvironment(peerEnvironment(QLatin1String(row.peer), rowHome.environment()));
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The home is put before the row's arguments, since each peer reads it as its first.
        peer.start(peerProgram(), peerArguments(QLatin1String(row.peer), QStringList{rowHome.path()} + row.arguments));
        ASSERT_TRUE(peer.waitForFinished(120'000));
        if (row.peerKilled) {
            ASSERT_EQ(peer.exitStatus(), QProcess::CrashExit);
        } else {
            ASSERT_EQ(peer.exitStatus(), QProcess::NormalExit);
            ASSERT_EQ(peer.exitCode(), 0);
        }

        // The same logger object as before the peer ran, so whatever it kept about key, anchor or
        // log may be out of date by now.
        keeping->record(numbered(3));
        EXPECT_EQ(namesInFile(path), row.names);
        // One chain: every line links to the one before it, and the last is signed with the key
        // in the keychain now.
        std::optional<QString> previous;
        QList<AuditEntry> entries;
        for (const QByteArray& line : readAll(path).split('\n')) {
            if (line.isEmpty())
                continue;
            entries.append(AuditEntry::fromLine(line));
            EXPECT_EQ(entries.back().previousHash, previous);
            previous = entries.back().entryHash;
        }
        ASSERT_FALSE(entries.isEmpty());
        // The hashed bytes of item 3, written out: sorted keys, the previous line's hash first.
        const QByteArray item3 =
            R"("record":{"approvedBy":"biometric","command":"getPassword","itemId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","itemName":"item 3","timestamp":"2025-01-31T08:00:03Z"}})";
        // With a line before it, the hashed object starts with that line's hash. Standing alone,
        // it would start with the record.
        const QByteArray hashed =
            entries.size() > 1
                ? R"({"previousHash":")" + entries.at(entries.size() - 2).entryHash.toLatin1() + "\"," + item3
                : "{" + item3;
        EXPECT_EQ(entries.back().entryHash, opensslHmacSha256(row.lastKey, hashed));
        EXPECT_EQ(keeping->verify(), row.verifies);
        SqliteKeychain::Options options;
        options.secretService = nullptr;
        // A new store and a new logger hold nothing from before, so their verdict comes from the
        // disk alone and has to agree with that of the logger which kept its state.
        SqliteKeychain reopened(rowHome.paths(), options);
        EXPECT_EQ(loggerOnBoot(path, reopened, QStringLiteral("boot-A"))->verify(), row.verifies);
    }
}

// --- The head kept beside the log ------------------------------------------------------------

TEST_F(BridgeAuditLoggerTest, TheHeadFileHoldsTwoCopiesEachSignedWithTheAuditKey)
{
    logger.record(numbered(1));
    logger.record(numbered(2));
    const QList<QByteArray> entries = lines();
    const QByteArray firstHash = AuditEntry::fromLine(entries[0]).entryHash.toLatin1();
    const QByteArray secondHash = AuditEntry::fromLine(entries[1]).entryHash.toLatin1();
    // Each copy: its fields in sorted order, and the HMAC of a fixed context line and those
    // fields under the audit key, padded with blanks to 512 bytes ending in a line feed.
    const auto copy = [](const QByteArray& fields) {
        const QString mac = opensslHmacSha256(kHexKey, "kestrow audit chain head\n" + fields);
        // The signature covers the fields with their closing brace. For the file that brace is
        // taken off, the mac added as a last key and the object closed again.
        QByteArray slot = fields.chopped(1) + ",\"mac\":\"" + mac.toLatin1() + "\"}";
        // Blanks up to 511 bytes and then the line feed give 512, so the two copies make a file of
        // 1024 bytes and a copy can be rewritten in its place.
        return slot + QByteArray(511 - slot.size(), ' ') + '\n';
    };
    // The copies take turns: the first append filled the first slot and the second append the
    // other. The higher sequence marks the newer one.
    const QByteArray expected =
        copy(R"({"broken":false,"lastHash":")" + firstHash + R"(","lineCount":1,"sequence":1})") +
        copy(R"({"broken":false,"lastHash":")" + secondHash + R"(","lineCount":2,"sequence":2})");
    EXPECT_EQ(readAll(logger.headFilePath()), expected);
    EXPECT_EQ(logger.headFilePath(), logPath() + QStringLiteral(".head"));
    EXPECT_EQ(modeOf(logger.headFilePath()), mode_t(0600));
}

TEST_F(BridgeAuditLoggerTest, ClearingTheLogShowsInEveryLaterVerification)
{
    for (int n = 1; n <= 3; ++n)
        logger.record(numbered(n));
    logger.clear();
    EXPECT_FALSE(QFile::exists(logPath()));
    // No entry is left to be broken, so the loss shows only as a missing tail.
    EXPECT_EQ(logger.verifyChain(), (AuditVerification{false, 0, std::nullopt, true}));

    logger.record(numbered(4));
    EXPECT_EQ(namesInFile(logPath()), (QStringList{"recovery", "item 4"}));
    EXPECT_EQ(AuditEntry::fromLine(lines()[0]).record.itemName,
              QStringLiteral("The log did not end where it ended after the last append (3 lines recorded, 0 found)"));
    EXPECT_EQ(logger.verifyChain(), (AuditVerification{false, 2, 1, true}));
    // A second clearing is recorded again; the first is never forgotten.
    logger.clear();
    logger.record(numbered(5));
    EXPECT_EQ(namesInFile(logPath()), (QStringList{"recovery", "item 5"}));
    EXPECT_EQ(logger.verifyChain(), (AuditVerification{false, 2, 1, true}));
}

TEST_F(BridgeAuditLoggerTest, AHeadLeftBehindOrACopyCutOffByACrashStillVerifies)
{
    for (int n = 1; n <= 3; ++n)
        logger.record(numbered(n));
    // Three appends leave sequence 3 in the first slot and 2 in the second. Putting this back
    // later gives a head that is one line short.
    const QByteArray older = readAll(logger.headFilePath());
    logger.record(numbered(4));
    const QByteArray current = readAll(logger.headFilePath());
    const struct {
        const char* name;
        QByteArray head;
    } rows[] = {
        // The last append stopped after its anchor and before its head.
        {"the head one append behind", older},
        // The newest copy half written: the other copy is one append older.
        {"the newest copy cut off", current.first(512) + current.sliced(512, 100) + QByteArray(412, '\0')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeAll(logger.headFilePath(), row.head);
        // The anchor says four lines and the best head says three. Being one append behind is what
        // a crash between the two writes leaves, so it isn't a mismatch.
        EXPECT_EQ(logger.verifyChain(), (AuditVerification{true, 4, std::nullopt, false}));
    }
    // Starts from the cut-off head of the last row and has to carry on without a recovery line.
    logger.record(numbered(5));
    EXPECT_EQ(namesInFile(logPath()), (QStringList{"item 1", "item 2", "item 3", "item 4", "item 5"}));
    EXPECT_TRUE(logger.verify());
}

namespace {

// The store a logger keeps its key in, counting the reads of the key's service.
class CountingKeychain final : public Keychain {
public:
    explicit CountingKeychain(Keychain& inner) : m_inner(inner) {}

    OSStatus add(const KeychainItem& item) override { return m_inner.add(item); }
    OSStatus update(const KeychainQuery& query, const KeychainUpdate& changes) override
    {
        return m_inner.update(query, changes);
    }
    KeychainCopyResult copyMatching(const KeychainQuery& query, KeychainReturn what, KeychainMatchLimit limit) override
    {
        // The anchor is kept under the key's service as well, so reads of either are counted.
        if (query.service == BridgeAuditLogger::hmacKeyService)
            ++auditReads;
        return m_inner.copyMatching(query, what, limit);
    }
    OSStatus remove(const KeychainQuery& query) override { return m_inner.remove(query); }
    OSStatus transaction(const std::function<void()>& body) override { return m_inner.transaction(body); }
    std::optional<std::uint64_t> changeCounter() override { return m_inner.changeCounter(); }
    std::optional<std::uint64_t> serviceChangeCounter(const QString& service) override
    {
        return m_inner.serviceChangeCounter(service);
    }

    int auditReads = 0;

private:
    // A reference only: the wrapped store has to outlive this object.
    Keychain& m_inner;
};

} // namespace

// The vault's writes between two appends leave the key and the anchor as they were: the next
// append reads neither again. A write of their own service, or another process's commit, sends
// it back to the keychain.
TEST_F(BridgeAuditLoggerTest, OnlyAChangeThatMayTouchTheKeyOrAnchorSendsTheNextAppendBackToThem)
{
    const auto store = storeWithKnownKey(paths());
    CountingKeychain counting(*store);
    BridgeAuditLogger keeping(logPath(), counting);
    // The first append has to read key and anchor. From here on the logger has something to keep.
    keeping.record(numbered(1));
    const auto vaultItem = [](int n) {
        return KeychainItem{KeychainItemIdentity{QStringLiteral("com.kestrow.vault"), QString::number(n), {}, false,
                                                 KeychainNamespace::dataProtection},
                            KeychainAccessibility::afterFirstUnlockThisDeviceOnly, "secret"};
    };
    struct Row {
        const char* name;
        std::function<void(int n)> between;
        // Whether the append after the step is expected to read from the keychain again.
        bool readsAgain;
    };
    SqliteKeychain::Options options;
    options.secretService = nullptr;
    // A second connection to the same database stands in for another process, whose commits the
    // logger's own store didn't make.
    SqliteKeychain otherProcess(paths(), options);
    const Row rows[] = {
        {"a vault write in this process", [&](int n) { ASSERT_EQ(store->add(vaultItem(n)), errSecSuccess); }, false},
        {"nothing at all", [](int) {}, false},
        {"another item of the key's service",
         [&](int n) {
             KeychainItem item = auditKey(kHexKey);
             // Neither the key nor the anchor, but under their service. The counter tells only
             // that the service changed, so the logger has to look again.
             item.identity.account = QStringLiteral("unrelated-%1").arg(n);
             ASSERT_EQ(store->add(item), errSecSuccess);
         },
         true},
        {"a vault write of another connection",
         [&](int n) { ASSERT_EQ(otherProcess.add(vaultItem(n)), errSecSuccess); }, true},
    };
    int n = 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The number goes into the account of whatever the row adds, so no two rows add the same
        // item.
        row.between(n);
        const int before = counting.auditReads;
        keeping.record(numbered(n++));
        // Asks only whether there was a read, not how many, so the logger may read key and anchor
        // in one call or in several.
        EXPECT_EQ(counting.auditReads > before, row.readsAgain);
    }
    EXPECT_TRUE(keeping.verify());
}

// The same logger's next append reads the head file again: an edit between two of its appends
// is recorded by the very next one, and a head it wrote itself is taken up where it left off.
TEST_F(BridgeAuditLoggerTest, AHeadEditedBetweenTwoAppendsOfOneLoggerIsRecordedByTheNext)
{
    const auto store = storeWithKnownKey(paths());
    // The test is about a logger that keeps state, which takes a store with a counter.
    ASSERT_TRUE(store->changeCounter());
    BridgeAuditLogger keeping(logPath(), *store);
    for (int n = 1; n <= 3; ++n)
        keeping.record(numbered(n));
    const QString head = keeping.headFilePath();
    // After three appends the copies say 3 and 2 lines. Both are changed, because with one left
    // intact the logger would simply use that one.
    writeAll(head,
             readAll(head).replace("\"lineCount\":2", "\"lineCount\":1").replace("\"lineCount\":3", "\"lineCount\":1"));
    keeping.record(numbered(4));
    EXPECT_EQ(namesInFile(logPath()), (QStringList{"item 1", "item 2", "item 3", "recovery", "item 4"}));
    EXPECT_EQ(AuditEntry::fromLine(lines()[3]).record.itemName,
              QStringLiteral(
                  "The log did not end where it ended after the last append (the chain's head could not be read)"));
    keeping.record(numbered(5));
    keeping.record(numbered(6));
    // Three items, one recovery line and items 4 to 6 make 7. The mismatch is recorded once and
    // not again by each later append.
    EXPECT_EQ(namesInFile(logPath()).size(), 7);
    EXPECT_EQ(keeping.verifyChain(), (AuditVerification{false, 7, 4, true}));
}

TEST_F(BridgeAuditLoggerTest, TheCommandLineIsRecordedWithItsSecretsMasked)
{
    BridgeAuditRecord record = plainRecord();
    // Has one secret inside a quoted header and one as the value of an option, so both forms have
    // to be recognised.
    record.fullCommand = QStringLiteral("kestrow exec -- curl -H 'Authorization: Bearer abc' --password hunter2");
    logger.record(record);
    EXPECT_FALSE(readAll(logPath()).contains("hunter2"));
    // Searched with its closing quote, since "abc" alone may turn up by chance in a hex hash.
    EXPECT_FALSE(readAll(logPath()).contains("abc'"));
    // The scheme word, the quote and the option name stay readable and only the secret is
    // replaced. The mask has eight asterisks for "abc" as well as for "hunter2", so it doesn't
    // give away the length.
    EXPECT_EQ(logger.readRecords(std::nullopt, std::nullopt).front().fullCommand,
              QStringLiteral("kestrow exec -- curl -H 'Authorization: Bearer ********' --password ********"));
    // The hash has to be made from the masked text, since that is all the log holds to check it
    // against.
    EXPECT_TRUE(logger.verify());
}

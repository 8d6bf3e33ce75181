#include "BridgeHost/BridgeAuditLogger.h"

#include "HostTestSupport.h"
#include "platform/Files.h"
#include "platform/MemoryKeychain.h"
#include "platform/SqliteKeychain.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// 32 key bytes 0x00 ... 0x1f.
const QByteArray kHexKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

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

BridgeAuditRecord folderRecord()
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::list;
    record.itemId = QStringLiteral("all");
    record.approvedBy = QStringLiteral("session");
    record.timestamp = date("2025-01-31T08:06:00Z");
    record.workspaceContext = WorkspaceRuntimeContext{QStringLiteral("api"), QStringLiteral("services"),
                                                      QStringLiteral("Work/API")};
    return record;
}

BridgeAuditRecord numbered(int n)
{
    BridgeAuditRecord record = plainRecord();
    record.itemName = QStringLiteral("item %1").arg(n);
    record.timestamp = date("2025-01-31T08:00:00Z").addSecs(n);
    return record;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

class BridgeAuditLoggerTest : public TempHomeTest {
public:
    BridgeAuditLoggerTest()
    {
        KeychainItem key;
        key.identity = {BridgeAuditLogger::hmacKeyService, BridgeAuditLogger::hmacKeyAccount, QString(), false,
                        KeychainNamespace::dataProtection};
        key.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
        key.data = QByteArray::fromHex(kHexKey);
        keychain.add(key);
    }

    QString logPath() const { return BridgeAuditLogger::defaultFilePath(paths()); }
    QList<QByteArray> lines() const { return readAll(logPath()).split('\n'); }

    MemoryKeychain keychain;
    BridgeAuditLogger logger{logPath(), keychain};
};

} // namespace

TEST_F(BridgeAuditLoggerTest, LinesAndHashesMatchOpenSSLWithAndWithoutAFolderPath)
{
    logger.record(plainRecord());
    logger.record(folderRecord());

    // The hashed bytes, written out by hand: sorted keys, the solidus as "\/".
    const QByteArray firstInput =
        R"({"record":{"approvedBy":"biometric","command":"getPassword","itemId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","itemName":"GitHub","timestamp":"2025-01-31T08:05:09Z"}})";
    const QString firstHash = opensslHmacSha256(kHexKey, firstInput);
    ASSERT_EQ(firstHash.size(), 64);
    const QByteArray secondInput =
        R"({"previousHash":")" + firstHash.toLatin1() +
        R"(","record":{"approvedBy":"session","command":"list","itemId":"all","timestamp":"2025-01-31T08:06:00Z","workspaceContext":{"kestrowFolder":"Work\/API","name":"api","rootLabel":"services"}}})";
    const QString secondHash = opensslHmacSha256(kHexKey, secondInput);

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
    EXPECT_EQ(logger.readRecords(std::nullopt, std::nullopt), (QList<BridgeAuditRecord>{plainRecord(), folderRecord()}));
}

TEST_F(BridgeAuditLoggerTest, EveryKindOfTamperingIsDetected)
{
    const struct {
        const char* name;
        std::function<void(BridgeAuditLoggerTest&)> tamper;
        bool verifies;
    } cases[] = {
        {"untouched", [](BridgeAuditLoggerTest&) {}, true},
        {"key order inside a line changed", [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             const auto entry = AuditEntry::fromLine(l[1]);
             l[1] = "{\"entryHash\":\"" + entry.entryHash.toLatin1() + "\",\"previousHash\":\"" +
                    entry.previousHash->toLatin1() + "\",\"record\":" + entry.record.canonicalJson() + ",\"version\":10}";
             writeAll(t.logPath(), l.join('\n'));
         }, true},
        {"a value inside a record edited", [](BridgeAuditLoggerTest& t) {
             writeAll(t.logPath(), readAll(t.logPath()).replace("item 2", "item 9"));
         }, false},
        {"an entry hash edited", [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             l[2].replace(l[2].size() - 3, 1, l[2].at(l[2].size() - 3) == 'a' ? "b" : "a");
             writeAll(t.logPath(), l.join('\n'));
         }, false},
        {"two lines swapped", [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             l.swapItemsAt(1, 2);
             writeAll(t.logPath(), l.join('\n'));
         }, false},
        {"the first line deleted", [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             l.removeAt(0);
             writeAll(t.logPath(), l.join('\n'));
         }, false},
        {"a middle line deleted", [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             l.removeAt(2);
             writeAll(t.logPath(), l.join('\n'));
         }, false},
        {"the last line deleted", [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             l.removeAt(3);
             writeAll(t.logPath(), l.join('\n'));
         }, false},
        {"truncated to its first two lines", [](BridgeAuditLoggerTest& t) {
             auto l = t.lines();
             writeAll(t.logPath(), l[0] + '\n' + l[1] + '\n');
         }, false},
        {"truncated to nothing", [](BridgeAuditLoggerTest& t) { writeAll(t.logPath(), QByteArray()); }, false},
        {"the file deleted", [](BridgeAuditLoggerTest& t) { QFile::remove(t.logPath()); }, false},
        {"version lowered to 2, which carried no hash", [](BridgeAuditLoggerTest& t) {
             writeAll(t.logPath(), readAll(t.logPath()).replace("{\"version\":10,", "{\"version\":2,"));
         }, false},
        {"version 11", [](BridgeAuditLoggerTest& t) {
             writeAll(t.logPath(), readAll(t.logPath()).replace("{\"version\":10,", "{\"version\":11,"));
         }, false},
        {"version 3 keeps its hash", [](BridgeAuditLoggerTest& t) {
             writeAll(t.logPath(), readAll(t.logPath()).replace("{\"version\":10,", "{\"version\":3,"));
         }, true},
        {"the key lost", [](BridgeAuditLoggerTest& t) {
             KeychainQuery query;
             query.service = BridgeAuditLogger::hmacKeyService;
             query.account = BridgeAuditLogger::hmacKeyAccount;
             query.keychain = KeychainNamespace::dataProtection;
             t.keychain.remove(query);
         }, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        QFile::remove(logPath());
        logger.clear();
        for (int n = 1; n <= 4; ++n)
            logger.record(numbered(n));
        ASSERT_TRUE(logger.verify());
        row.tamper(*this);
        EXPECT_EQ(logger.verify(), row.verifies);
        if (row.verifies)
            continue;
        // Later appends do not launder the break: the log keeps failing until it is cleared.
        try {
            logger.record(numbered(5));
        } catch (const BridgeAuditLoggerError&) {
            // a damaged last line refuses the append; the log still fails verification
        }
        EXPECT_FALSE(logger.verify());
    }
    logger.clear();
    logger.record(numbered(1));
    EXPECT_TRUE(logger.verify());
}

TEST_F(BridgeAuditLoggerTest, ADeletedLogIsRecordedByTheNextAppend)
{
    logger.record(numbered(1));
    logger.record(numbered(2));
    QFile::remove(logPath());
    logger.record(numbered(3));
    auto l = lines();
    ASSERT_EQ(l.size(), 3); // two lines and the empty piece after the last line feed
    const BridgeAuditRecord records[] = {AuditEntry::fromLine(l[0]).record, AuditEntry::fromLine(l[1]).record};
    EXPECT_EQ(records[0].approvedBy, QStringLiteral("audit-recovery"));
    EXPECT_EQ(records[0].itemName,
              QStringLiteral("The log did not end where it ended after the last append (2 lines recorded, 0 found)"));
    EXPECT_EQ(records[1], numbered(3));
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
    ASSERT_TRUE(after.startsWith(before));
    const auto added = after.mid(before.size()).split('\n');
    ASSERT_EQ(added.size(), 3); // two lines and the empty piece after the last line feed
    const auto recovery = AuditEntry::fromLine(added[0]);
    EXPECT_EQ(recovery.record.approvedBy, QStringLiteral("audit-recovery"));
    EXPECT_EQ(recovery.record.command, BridgeRequestType::auditVerify);
    EXPECT_EQ(recovery.record.itemName, QStringLiteral("Removed an incomplete last line of 18 bytes"));
    EXPECT_EQ(AuditEntry::fromLine(added[1]).record, numbered(3));
    EXPECT_EQ(AuditEntry::fromLine(added[1]).previousHash, recovery.entryHash);
    EXPECT_TRUE(logger.verify());
}

TEST_F(BridgeAuditLoggerTest, ACompleteLastLineThatDoesNotDecodeFailsTheAppendAndChangesNothing)
{
    logger.record(numbered(1));
    {
        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::Append));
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
    record.timestamp = QDateTime();
    try {
        logger.record(record);
        FAIL() << "an invalid date was appended";
    } catch (const BridgeAuditLoggerError& error) {
        EXPECT_EQ(error.code(), BridgeAuditLoggerErrorCode::encodingFailed);
    }
    EXPECT_FALSE(QFile::exists(logPath()));
}

TEST_F(BridgeAuditLoggerTest, KeychainRefusalFailsAppendAndVerifyAndWritesNothing)
{
    logger.record(numbered(1));
    const QByteArray before = readAll(logPath());
    keychain.failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecInteractionNotAllowed);
    try {
        logger.record(numbered(2));
        FAIL() << "appended without the key";
    } catch (const BridgeAuditLoggerError& error) {
        EXPECT_EQ(error.code(), BridgeAuditLoggerErrorCode::keychainError);
        EXPECT_EQ(error.value(), errSecInteractionNotAllowed);
    }
    EXPECT_THROW(logger.verify(), BridgeAuditLoggerError);
    EXPECT_EQ(readAll(logPath()), before);
}

TEST_F(BridgeAuditLoggerTest, AKeyMadeConcurrentlyByAnotherLoggerIsKeptNotReplaced)
{
    // Our read finds no key, then our add meets the key another process stored meanwhile.
    keychain.injectFault({KeychainOperation::copyMatching, [](const KeychainQuery&) { return true; },
                          errSecItemNotFound, 1});
    EXPECT_EQ(BridgeAuditLogger::loadOrCreateHMACKey(keychain).toHex(), kHexKey);
    EXPECT_EQ(BridgeAuditLogger::loadOrCreateHMACKey(keychain).toHex(), kHexKey);
}

TEST_F(BridgeAuditLoggerTest, MissingAndEmptyLogsVerify)
{
    MemoryKeychain fresh;
    BridgeAuditLogger empty(logPath(), fresh);
    EXPECT_TRUE(empty.verify());
    EXPECT_TRUE(fresh.calls().size() <= 1); // the anchor was looked for; no key was made
    ASSERT_TRUE(QDir().mkpath(QFileInfo(logPath()).absolutePath()));
    writeAll(logPath(), QByteArray());
    EXPECT_TRUE(empty.verify());
    EXPECT_EQ(BridgeAuditLogger::loadOrCreateHMACKey(fresh).size(), 32);
}

TEST_F(BridgeAuditLoggerTest, ReadingFiltersByDateAndLimitAndKeepsFileOrderForEqualDates)
{
    for (int n : {3, 1, 2, 5, 4})
        logger.record(numbered(n));
    BridgeAuditRecord sameTime = numbered(4);
    sameTime.itemName = QStringLiteral("also at 4");
    logger.record(sameTime);
    // An empty line between entries is ignored by every reader.
    writeAll(logPath(), readAll(logPath()).replace("}\n{", "}\n\n{"));
    ASSERT_TRUE(logger.verify());

    const auto names = [](const QList<BridgeAuditRecord>& records) {
        QStringList list;
        for (const auto& r : records)
            list << *r.itemName;
        return list;
    };
    EXPECT_TRUE(logger.readRecords(0, std::nullopt).isEmpty());
    EXPECT_TRUE(logger.readRecords(-1, std::nullopt).isEmpty());
    EXPECT_EQ(names(logger.readRecords(2, std::nullopt)), (QStringList{"also at 4", "item 5"}));
    EXPECT_EQ(names(logger.readRecords(std::nullopt, std::nullopt)),
              (QStringList{"item 1", "item 2", "item 3", "item 4", "also at 4", "item 5"}));
    EXPECT_EQ(names(BridgeAuditLogger::readRecordsFromFile(logPath(), 3, numbered(4).timestamp)),
              (QStringList{"item 4", "also at 4", "item 5"}));
    EXPECT_TRUE(logger.readRecords(std::nullopt, numbered(6).timestamp).isEmpty());
}

namespace {

// A second process appending through its own logger and its own handle on the shared keychain.
int appendManyTimes(const QStringList& arguments)
{
    const Paths paths = Paths::forHome(arguments.value(0));
    const int count = arguments.value(1).toInt();
    SqliteKeychain::Options options;
    options.secretService = nullptr;
    SqliteKeychain keychain(paths, options);
    BridgeAuditLogger logger(BridgeAuditLogger::defaultFilePath(paths), keychain);
    for (int i = 0; i < count; ++i) {
        BridgeAuditRecord record = numbered(i);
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

KESTROW_TEST_PEER("audit-append", appendManyTimes);

} // namespace

TEST_F(BridgeAuditLoggerTest, TwoProcessesAppendingAtOnceLeaveOneUnbrokenChain)
{
    constexpr int kAppends = 1000;
    QProcess first, second;
    for (auto [process, tag] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
        process->setProcessEnvironment(peerEnvironment(QStringLiteral("audit-append"), home.environment()));
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(peerProgram(), peerArguments(QStringLiteral("audit-append"),
                                                    {home.path(), QString::number(kAppends), QString::fromLatin1(tag)}));
    }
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
    ASSERT_EQ(records.size(), 2 * kAppends);
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.approvedBy == "first"; }),
              kAppends);
    std::optional<QString> previous;
    for (const QByteArray& line : readAll(logPath()).split('\n')) {
        if (line.isEmpty())
            continue;
        const auto entry = AuditEntry::fromLine(line);
        ASSERT_EQ(entry.previousHash, previous);
        previous = entry.entryHash;
    }
}

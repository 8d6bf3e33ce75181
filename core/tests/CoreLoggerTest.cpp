#include "core/CoreLogger.h"

#include "testing/PeerProcess.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace kestrow;

namespace {

// The logger takes finished messages only: a byte buffer (a key, a password) does not compile.
template <typename T>
concept Loggable = requires(CoreLogger& logger, T&& message)
{
    logger.info(std::forward<T>(message));
    logger.error(std::forward<T>(message));
    logger.success(std::forward<T>(message));
};
static_assert(Loggable<QString>);
static_assert(Loggable<const char (&)[6]>);
static_assert(!Loggable<QByteArray>);
static_assert(!Loggable<const QByteArray&>);

KESTROW_TEST_PEER("core-logger-lines", [](const QStringList&) {
    CoreLogger::shared().info(QStringLiteral("Imported 3 accounts"));
    CoreLogger::shared().error(QStringLiteral("Keychain unavailable"));
    CoreLogger::shared().success(QString());
    CoreLogger::shared().info(QStringLiteral("caf\u00E9"));
    return 0;
});

const QDateTime kInstant(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);

struct Recorder {
    QList<CoreLogger::LogEntry> entries;
    QList<Qt::HANDLE> threads;

    void attach(CoreLogger& logger)
    {
        QObject::connect(&logger.logSubject(), &CoreLogSubject::entrySent, [this](const CoreLogger::LogEntry& entry) {
            entries.append(entry);
            threads.append(QThread::currentThreadId());
        });
    }
};

} // namespace

TEST(CoreLoggerTest, EntriesReachCurrentSubscribersOnly)
{
    CoreLogger logger([] { return kInstant; });
    Recorder early;
    early.attach(logger);
    logger.info(QStringLiteral("first"));

    Recorder late;
    late.attach(logger);
    logger.error(QStringLiteral("second"));
    logger.success(QString());

    ASSERT_EQ(early.entries.size(), 3);
    EXPECT_EQ(early.entries[0].message, QStringLiteral("first"));
    EXPECT_EQ(early.entries[0].type, CoreLogger::LogType::info);
    EXPECT_EQ(early.entries[1].type, CoreLogger::LogType::error);
    EXPECT_EQ(early.entries[2].type, CoreLogger::LogType::success);
    EXPECT_EQ(early.entries[2].message, QString());
    for (const auto& entry : early.entries)
        EXPECT_EQ(entry.timestamp, kInstant);
    // Made in the same instant, still distinct entries.
    EXPECT_NE(early.entries[0].id, early.entries[1].id);
    EXPECT_NE(early.entries[1].id, early.entries[2].id);

    ASSERT_EQ(late.entries.size(), 2);
    EXPECT_EQ(late.entries[0], early.entries[1]);
}

TEST(CoreLoggerTest, DeliversSynchronouslyOnTheLoggingThread)
{
    CoreLogger logger;
    Recorder recorder;
    recorder.attach(logger);
    Qt::HANDLE loggingThread = nullptr;
    std::thread worker([&] {
        loggingThread = QThread::currentThreadId();
        logger.info(QStringLiteral("from a worker"));
        // Delivered before info() returned.
        EXPECT_EQ(recorder.entries.size(), 1);
    });
    worker.join();
    ASSERT_EQ(recorder.threads.size(), 1);
    EXPECT_EQ(recorder.threads[0], loggingThread);
}

TEST(CoreLoggerTest, SubclassesCanOverrideTheOperations)
{
    struct Silent final : CoreLogger {
        QStringList seen;
        void info(const QString& message) override { seen << message; }
    };
    Silent silent;
    Recorder recorder;
    recorder.attach(silent);
    CoreLogger& base = silent;
    base.info(QStringLiteral("kept"));
    EXPECT_EQ(silent.seen, QStringList{QStringLiteral("kept")});
    EXPECT_TRUE(recorder.entries.isEmpty());
}

// Standard output gets one line per entry: the type's prefix and the message.
TEST(CoreLoggerTest, PrintsPrefixedLinesToStandardOutput)
{
    QProcess peer;
    peer.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("core-logger-lines")));
    peer.start(kestrow::testing::peerProgram(),
               kestrow::testing::peerArguments(QStringLiteral("core-logger-lines"), {}));
    ASSERT_TRUE(peer.waitForFinished(30'000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    EXPECT_EQ(peer.readAllStandardOutput(), QByteArray("\xE2\x84\xB9\xEF\xB8\x8F Imported 3 accounts\n"
                                                       "\xE2\x9D\x8C Keychain unavailable\n"
                                                       "\xE2\x9C\x85 \n"
                                                       "\xE2\x84\xB9\xEF\xB8\x8F caf\xC3\xA9\n"));
    EXPECT_EQ(CoreLogger::prefix(CoreLogger::LogType::info), QStringLiteral("\u2139\uFE0F "));
}

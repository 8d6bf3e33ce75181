// The debug log: at most 100 entries, newest first, each handled on the GUI thread after the
// logging call returned.
#include "AuthenticatorUI/design/UILogger.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::design;

namespace {

// A logger of its own per test, so entries of other components never mix in.
struct Fixture {
    // The clock is fixed, so each entry in these tests carries the same time. It is declared
    // before the log because the log takes a reference to it and must be destroyed first.
    CoreLogger core{[] { return QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC); }};
    UILogger log{core};
};

TEST(UILogger, KeepsTheLastHundredOldestFirstAndListsThemNewestFirst)
{
    Fixture f;
    // Attached while the model is still empty, so it checks each row change as it happens and
    // aborts the test on an inconsistent one.
    QAbstractItemModelTester tester(&f.log, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // 150 entries against a limit of 100 push out the first 50, numbers 0 to 49, so 50 is the
    // oldest one left.
    for (int i = 0; i < 150; ++i)
        f.core.info(QStringLiteral("entry %1").arg(i));
    EXPECT_EQ(f.log.logs().size(), 0) << "nothing is handled inside the logging call";
    QCoreApplication::processEvents();
    ASSERT_EQ(f.log.logs().size(), 100);
    EXPECT_EQ(f.log.logs().first().message, QStringLiteral("entry 50"));
    EXPECT_EQ(f.log.logs().last().message, QStringLiteral("entry 149"));
    EXPECT_EQ(f.log.rowCount(), 100);
    // Rows run opposite to logs(): row 0 is its last element and row 99 its first.
    EXPECT_EQ(f.log.index(0).data(UILogger::MessageRole), QStringLiteral("entry 149"));
    EXPECT_EQ(f.log.index(99).data(UILogger::MessageRole), QStringLiteral("entry 50"));
}

TEST(UILogger, AnEntryFromAnotherThreadIsHandledOnTheGuiThread)
{
    Fixture f;
    QThread* handledOn = nullptr;
    // Connected without a context object, so the lambda runs directly in whichever thread emits
    // the signal, and that is the thread recorded.
    QObject::connect(&f.log, &UILogger::entryHandled, [&] { handledOn = QThread::currentThread(); });
    std::unique_ptr<QThread> worker(QThread::create([&] { f.core.error(QStringLiteral("from a worker")); }));
    worker->start();
    // Waiting blocks this thread without running its event loop, so the finished worker's entry is
    // still queued at the next check.
    worker->wait();
    EXPECT_TRUE(f.log.logs().isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(f.log.logs().size(), 1);
    EXPECT_EQ(handledOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(f.log.index(0).data(UILogger::TypeRole), QStringLiteral("danger"));
}

TEST(UILogger, EntriesBeforeItExistedAreNotShownAndTypesPickTheirColours)
{
    CoreLogger core;
    core.info(QStringLiteral("too early"));
    // Drains the loop first, so the early entry cannot still be pending when the logger is
    // created.
    QCoreApplication::processEvents();
    UILogger log(core);
    core.info(QString());
    core.success(QStringLiteral("done"));
    QCoreApplication::processEvents();
    ASSERT_EQ(log.logs().size(), 2);
    EXPECT_EQ(log.index(1).data(UILogger::MessageRole), QString()) << "an empty message stays empty";
    EXPECT_EQ(log.index(1).data(UILogger::TypeRole), QStringLiteral("textPrimary"));
    EXPECT_EQ(log.index(0).data(UILogger::TypeRole), QStringLiteral("success"));
    // This core has no fixed clock, so the test can only ask that some time is shown.
    EXPECT_FALSE(log.index(0).data(UILogger::TimeRole).toString().isEmpty());
}

} // namespace

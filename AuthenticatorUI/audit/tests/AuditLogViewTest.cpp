// The audit log screen drawn over a log the host's writer wrote: each state shows its panel
// without a QML warning, the newest 100 rows are built and the rest only on request, a pressed
// row opens its detail and Escape closes it; under xvfb-run with the real pointer and keys.
#include "AuthenticatorUI/audit/AuditLogViewModel.h"
#include "AuthenticatorUI/audit/AuditModule.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include "BridgeHost/audit/BridgeAuditLogger.h"
#include "core/JsonDates.h"
#include "platform/MemoryKeychain.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// The `audit` property is required, so the window cannot be created unless show() hands over the
// model as an initial property first.
const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Window
import Kestrow.Audit

Window {
    id: window
    required property var audit
    width: 720; height: 640; visible: true
    AuditLogView { anchors.fill: parent; model: window.audit }
}
)";

class AuditLogViewTest : public TempHomeTest {
protected:
    // Runs after the fixture's members are constructed, so the logger and the model already hold
    // the log path when its directory is made. No log entry is written here, which lets a test
    // start from the empty state.
    void SetUp() override { QDir().mkpath(paths().dataDir()); }

    // Appends records oldest first through the host's own logger, so the hash chain under test is
    // a real one. Even numbers become getPassword and odd ones getOTP, which is why the row
    // numbered 1 is later expected to read as an OTP request.
    void write(int count)
    {
        for (int n = 0; n < count; ++n) {
            BridgeAuditRecord record;
            record.command = n % 2 ? BridgeRequestType::getOTP : BridgeRequestType::getPassword;
            record.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
            record.itemName = QStringLiteral("item %1").arg(n);
            record.approvedBy = QStringLiteral("session");
            // Each record is a minute later than the one before, so order by time equals order of
            // writing: number 129 is stamped 14:09.
            record.timestamp = json::decodeDate(u"2026-01-05T12:00:00Z")->addSecs(60LL * n);
            logger.record(record);
        }
    }

    // Loads the log, shows the window and returns once the chain check has ended. Call write()
    // first, since the rows come from this reload. It returns void because the ASSERT macros need
    // that.
    void show()
    {
        model.reload();
        prepareAuditEngine(engine);
        // Connected before loadData() so that warnings raised while the window is being created
        // are collected too.
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                warnings.append(error.toString());
        });
        // Initial properties reach only objects created afterwards, so this must come before
        // loadData(). The cast stores a plain QObject pointer in the variant, the form QML can use
        // as an object.
        engine.setInitialProperties({{"audit", QVariant::fromValue(static_cast<QObject*>(&model))}});
        engine.loadData(kWindow);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(waitForFrame(window));
        // The check can still be running after the first frame, and tests read its result from
        // chainText.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model.checking(); }, 10'000));
    }

    QQuickItem* find(const QString& name) { return findItem(window->contentItem(), name); }
    // Counts the rows that exist as items by probing their names. The limit of 300 only has to
    // exceed the largest log written here, 130; a row not yet built has no item and adds nothing.
    int builtRows()
    {
        int count = 0;
        for (int index = 0; index < 300; ++index)
            count += find(QStringLiteral("auditRow-%1").arg(index)) ? 1 : 0;
        return count;
    }

    // Declaration order matters here: the logger uses the keychain, the model's callback uses the
    // logger, and the engine's window uses the model. Destruction runs in reverse, so the engine
    // and its window go before the model they show.
    MemoryKeychain keychain;
    BridgeAuditLogger logger{BridgeAuditLogger::defaultFilePath(home.paths()), keychain};
    // Reads the same path the logger writes. The callback lets the logger verify its own chain and
    // copies the result into the type the view model expects.
    AuditLogViewModel model{
        QStringList{BridgeAuditLogger::defaultFilePath(home.paths())}, std::nullopt, [this] {
            const AuditVerification found = logger.verifyChain();
            return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine, found.tailMissing};
        }};
    QQmlApplicationEngine engine;
    // Owned by the engine as its root object, so it is not deleted here.
    QQuickWindow* window = nullptr;
    QStringList warnings;
};

// Rows are numbered from the oldest entry, so with 130 entries the newest 100 are 30 to 129: row
// 129 must exist and row 29 must not. The summary and the chain check still count all 130.
TEST_F(AuditLogViewTest, TheNewest100RowsAreBuiltAndTheRestOnlyOnRequest)
{
    write(130);
    show();
    EXPECT_EQ(builtRows(), 100);
    EXPECT_NE(find(QStringLiteral("auditRow-129")), nullptr);
    EXPECT_EQ(find(QStringLiteral("auditRow-29")), nullptr);
    EXPECT_EQ(find(QStringLiteral("summaryTitle"))->property("text").toString(), QStringLiteral("130 Recorded Events"));
    EXPECT_EQ(find(QStringLiteral("chainText"))->property("text").toString(),
              QStringLiteral("Hash chain intact: 130 entries checked"));
    QQuickItem* older = find(QStringLiteral("loadOlderButton"));
    ASSERT_TRUE(older && older->isVisible());
    // Emits the button's signal directly, so this test needs no pointer and runs on any platform
    // plugin.
    QMetaObject::invokeMethod(older, "clicked");
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_EQ(builtRows(), 130);
    // The second batch holds the remaining 30 rows, leaving nothing older to ask for.
    EXPECT_FALSE(find(QStringLiteral("loadOlderButton"))->isVisible());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST_F(AuditLogViewTest, EmptyAndFailedLogsShowTheirPanels)
{
    show();
    EXPECT_EQ(find(QStringLiteral("panelTitle"))->property("text").toString(), QStringLiteral("No Audit Entries"));
    // A directory in place of the log file makes reading it fail. The path is still free because
    // this test writes no records.
    QDir().mkpath(BridgeAuditLogger::defaultFilePath(paths()));
    model.reload();
    ASSERT_TRUE(waitFor([&] { return !model.loading() && !model.checking(); }, 10'000, "the log to be read again"));
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_EQ(find(QStringLiteral("panelTitle"))->property("text").toString(),
              QStringLiteral("Failed to load audit log"));
    EXPECT_TRUE(
        find(QStringLiteral("panelMessage"))->property("text").toString().contains(QStringLiteral("bridge_audit.log")));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

// Repeats the fixture for tests that send real input through xdotool, which needs an X server.
class AuditLogViewX11 : public AuditLogViewTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running, so no window is opened on other
        // platforms.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (AuditLogView.UnderXvfb)";
        AuditLogViewTest::SetUp();
    }
};

TEST_F(AuditLogViewX11, ARowPressedWithThePointerOpensItsDetailAndEscapeClosesIt)
{
    write(3);
    show();
    // Keys typed through X go to the active window, so Escape would miss the sheet without this.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QQuickItem* row = find(QStringLiteral("auditRow-1"));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(clickItem(window, row)) << "xdotool is installed by scripts/install-deps";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.detailOpen(); }, 3000));
    EXPECT_EQ(model.detail().value(QStringLiteral("title")).toString(), QStringLiteral("Read OTP Code"));
    // Escape goes to the sheet once its Done button holds the focus.
    ASSERT_TRUE(waitFor(
        [&] {
            QQuickItem* detail = find(QStringLiteral("auditEntryDetail"));
            return detail && detail->parentItem()->hasActiveFocus();
        },
        5'000, "the detail sheet to take the focus"));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.detailOpen(); }, 3000));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

} // namespace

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
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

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
    void SetUp() override { QDir().mkpath(paths().dataDir()); }

    void write(int count)
    {
        for (int n = 0; n < count; ++n) {
            BridgeAuditRecord record;
            record.command = n % 2 ? BridgeRequestType::getOTP : BridgeRequestType::getPassword;
            record.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
            record.itemName = QStringLiteral("item %1").arg(n);
            record.approvedBy = QStringLiteral("session");
            record.timestamp = json::decodeDate(u"2026-01-05T12:00:00Z")->addSecs(60LL * n);
            logger.record(record);
        }
    }

    void show()
    {
        model.reload();
        prepareAuditEngine(engine);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                warnings.append(error.toString());
        });
        engine.setInitialProperties({{"audit", QVariant::fromValue(static_cast<QObject*>(&model))}});
        engine.loadData(kWindow);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        QTest::qWait(50);
        ASSERT_TRUE(QTest::qWaitFor([this] { return !model.checking(); }, 10'000));
    }

    QQuickItem* find(const QString& name) { return findItem(window->contentItem(), name); }
    int builtRows()
    {
        int count = 0;
        for (int index = 0; index < 300; ++index)
            count += find(QStringLiteral("auditRow-%1").arg(index)) ? 1 : 0;
        return count;
    }

    MemoryKeychain keychain;
    BridgeAuditLogger logger{BridgeAuditLogger::defaultFilePath(home.paths()), keychain};
    AuditLogViewModel model{QStringList{BridgeAuditLogger::defaultFilePath(home.paths())}, std::nullopt, [this] {
                                const AuditVerification found = logger.verifyChain();
                                return AuditChainCheck{found.valid, found.entriesChecked, found.firstBrokenLine,
                                                       found.tailMissing};
                            }};
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    QStringList warnings;
};

TEST_F(AuditLogViewTest, TheNewest100RowsAreBuiltAndTheRestOnlyOnRequest)
{
    write(130);
    show();
    EXPECT_EQ(builtRows(), 100);
    EXPECT_NE(find(QStringLiteral("auditRow-129")), nullptr);
    EXPECT_EQ(find(QStringLiteral("auditRow-29")), nullptr);
    EXPECT_EQ(find(QStringLiteral("summaryTitle"))->property("text").toString(), QStringLiteral("130 Recorded Events"));
    EXPECT_EQ(find(QStringLiteral("chainText"))->property("text").toString(), QStringLiteral("Hash chain intact: 130 entries checked"));
    QQuickItem* older = find(QStringLiteral("loadOlderButton"));
    ASSERT_TRUE(older && older->isVisible());
    QMetaObject::invokeMethod(older, "clicked");
    QTest::qWait(50);
    EXPECT_EQ(builtRows(), 130);
    EXPECT_FALSE(find(QStringLiteral("loadOlderButton"))->isVisible());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST_F(AuditLogViewTest, EmptyAndFailedLogsShowTheirPanels)
{
    show();
    EXPECT_EQ(find(QStringLiteral("panelTitle"))->property("text").toString(), QStringLiteral("No Audit Entries"));
    QDir().mkpath(BridgeAuditLogger::defaultFilePath(paths()));
    model.reload();
    QTest::qWait(20);
    EXPECT_EQ(find(QStringLiteral("panelTitle"))->property("text").toString(), QStringLiteral("Failed to load audit log"));
    EXPECT_TRUE(find(QStringLiteral("panelMessage"))->property("text").toString().contains(QStringLiteral("bridge_audit.log")));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

class AuditLogViewX11 : public AuditLogViewTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (AuditLogView.UnderXvfb)";
        AuditLogViewTest::SetUp();
    }

    static void xdotool(const QString& script)
    {
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200);
        ASSERT_EQ(QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xdotool ") + script}), 0)
            << "xdotool is installed by scripts/install-deps";
    }
    static QPoint centre(QQuickItem* item) { return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }
};

TEST_F(AuditLogViewX11, ARowPressedWithThePointerOpensItsDetailAndEscapeClosesIt)
{
    write(3);
    show();
    window->requestActivate();
    QTest::qWait(200);
    QQuickItem* row = find(QStringLiteral("auditRow-1"));
    ASSERT_NE(row, nullptr);
    const QPoint at = centre(row);
    xdotool(QStringLiteral("mousemove %1 %2 sleep 0.1 click 1").arg(at.x()).arg(at.y()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.detailOpen(); }, 3000));
    EXPECT_EQ(model.detail().value(QStringLiteral("title")).toString(), QStringLiteral("Read OTP Code"));
    QTest::qWait(200);
    xdotool(QStringLiteral("key Escape"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.detailOpen(); }, 3000));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

} // namespace

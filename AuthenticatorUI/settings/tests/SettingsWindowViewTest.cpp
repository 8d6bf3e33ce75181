// The settings window in a real window: the tab bar switches to Security, which re-reads the
// tool's status, and turning CLI access on with the pointer or the keyboard waits for the device
// owner; a cancelled prompt leaves the switch and the stored setting off. Offscreen with
// synthesized events, and under xvfb-run with real ones from xdotool.
#include "AuthenticatorUI/settings/SettingsModule.h"
#include "AuthenticatorUI/settings/SettingsViewModel.h"

#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "platform/SettingsStore.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <vector>

namespace kestrow {
namespace {

class SettingsWindowView : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings::prepareSettingsEngine(engine);
        store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("app.kestrow.conf")),
                                                SettingsStore::ReadMode::cached);
        store->setValue(QStringLiteral("cliAccessEnabled"), false);
        SettingsServices services;
        services.authenticateOwner = [this](const QString&, SettingsServices::Done done) {
            prompts.push_back(std::move(done));
        };
        services.cliStatus = [this] {
            ++statusReads;
            return CLIInstallationState{};
        };
        model = std::make_unique<SettingsViewModel>(*store, std::move(services));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Kestrow.Settings\n"
                          "Window { required property var model; width: 680; height: 560; visible: true\n"
                          "  SettingsWindowContent { anchors.fill: parent; settings: model }\n}",
                          QUrl(QStringLiteral("qrc:/settings-window-test.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(model.get()))}})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    static bool onX11() { return testing::onX11(); }

    QQuickItem* find(const QString& name) const { return testing::findItem(window.get(), name); }

    void click(const QString& name)
    {
        QQuickItem* item = testing::waitForItem(window.get(), name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        ASSERT_TRUE(testing::clickItem(window.get(), item)) << name.toStdString();
    }

    void pressSpace()
    {
        if (onX11()) {
            ASSERT_TRUE(testing::xdotool({"key", "space"})) << "xdotool is installed by scripts/install-deps";
        } else {
            QTest::keyClick(window.get(), Qt::Key_Space);
            testing::processEventsUntilIdle();
        }
    }

    void answer(bool confirmed)
    {
        ASSERT_EQ(prompts.size(), 1u);
        auto done = std::move(prompts.front());
        prompts.clear();
        done(confirmed);
        testing::processEventsUntilIdle();
        ASSERT_TRUE(testing::waitForFrame(window.get()));
    }

    QQmlEngine engine;
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    std::vector<SettingsServices::Done> prompts;
    std::atomic<int> statusReads = 0;
    std::unique_ptr<SettingsViewModel> model;
    std::unique_ptr<QQuickWindow> window;
};

// Only on a real X server.
class SettingsWindowViewX11 : public SettingsWindowView {
protected:
    void SetUp() override
    {
        if (!onX11())
            GTEST_SKIP() << "runs under xvfb-run (SettingsWindow.UnderXvfb)";
        SettingsWindowView::SetUp();
    }
};

TEST_F(SettingsWindowView, TurningCLIAccessOnWaitsForTheOwner)
{
    click(QStringLiteral("settingsTabSecurity"));
    EXPECT_EQ(model->selectedTab(), 1);
    // The tab asks the tool's status as it comes on screen, on a worker.
    EXPECT_TRUE(QTest::qWaitFor([this] { return statusReads >= 1 && !model->checkingSecurityStatus(); }, 10'000));
    QQuickItem* access = find(QStringLiteral("settingsCLIAccessSwitch"));
    ASSERT_TRUE(access);
    QQuickItem* session = find(QStringLiteral("settingsCLISessionPicker"));
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->isEnabled());
    // An assistive tool reads the picker by its row's title.
    QAccessibleInterface* picker = QAccessible::queryAccessibleInterface(session);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->text(QAccessible::Name), QStringLiteral("Session duration"));

    click(QStringLiteral("settingsCLIAccessSwitch"));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_FALSE(access->property("checked").toBool());
    answer(false);
    EXPECT_FALSE(access->property("checked").toBool());
    EXPECT_EQ(store->optionalBool(QStringLiteral("cliAccessEnabled")), false);

    // The switch keeps the focus the click gave it: the keyboard asks again.
    EXPECT_TRUE(access->hasActiveFocus());
    pressSpace();
    ASSERT_EQ(prompts.size(), 1u);
    answer(true);
    EXPECT_TRUE(access->property("checked").toBool());
    EXPECT_EQ(store->optionalBool(QStringLiteral("cliAccessEnabled")), true);
    EXPECT_TRUE(session->isEnabled());

    // Turning it off again is safer: stored at once.
    click(QStringLiteral("settingsCLIAccessSwitch"));
    EXPECT_TRUE(prompts.empty());
    EXPECT_FALSE(access->property("checked").toBool());
    EXPECT_EQ(store->optionalBool(QStringLiteral("cliAccessEnabled")), false);
}

// A settings card lifts under the pointer and the row beneath the pointer lights up, following it
// from row to row; all goes back as it leaves. The CLI Installation card, whose rows are actions
// of their own, never does.
TEST_F(SettingsWindowView, CardsLightUpUnderThePointerButTheInstallationCardDoesNot)
{
    click(QStringLiteral("settingsTabSecurity"));
    QQuickItem* appLock = testing::waitForItem(window.get(), QStringLiteral("settingsCard-App Lock"));
    QQuickItem* installation = testing::waitForItem(window.get(), QStringLiteral("settingsCard-CLI Installation"));
    ASSERT_NE(appLock, nullptr);
    ASSERT_NE(installation, nullptr);
    const auto hoverAt = [this](QQuickItem* item, qreal y) {
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, y)).toPoint();
        if (onX11()) {
            const QPoint global = window->mapToGlobal(at);
            ASSERT_TRUE(testing::xdotool({"mousemove", QString::number(global.x()), QString::number(global.y())}));
        } else {
            QTest::mouseMove(window.get(), at);
            testing::processEventsUntilIdle();
        }
    };
    const auto hover = [&hoverAt](QQuickItem* item) { hoverAt(item, item->height() / 2); };
    hover(appLock);
    EXPECT_TRUE(QTest::qWaitFor([appLock] { return appLock->property("highlighted").toBool(); }, 5'000));
    EXPECT_TRUE(QTest::qWaitFor([appLock] { return appLock->scale() > 1.0; }, 5'000));
    // The CLI Access card holds several rows, with dividers between them; scrolled to its top.
    QQuickItem* scroll = testing::findItem(window.get(), QStringLiteral("settingsSecurityScroll"));
    ASSERT_NE(scroll, nullptr);
    auto* flickable = qvariant_cast<QQuickItem*>(scroll->property("contentItem"));
    ASSERT_NE(flickable, nullptr);
    auto* content = qvariant_cast<QQuickItem*>(flickable->property("contentItem"));
    ASSERT_NE(content, nullptr);
    const auto scrollTo = [&](QQuickItem* card) {
        flickable->setProperty("contentY", card->mapToItem(content, QPointF(0, 0)).y());
        testing::processEventsUntilIdle();
    };
    QQuickItem* access = testing::waitForItem(window.get(), QStringLiteral("settingsCard-CLI Access"));
    ASSERT_NE(access, nullptr);
    scrollTo(access);
    ASSERT_LT(access->mapToScene(QPointF(0, access->height())).y(), window->height()) << "the card does not fit";
    auto* fill = access->findChild<QQuickItem*>(QStringLiteral("settingsRowHighlight"));
    ASSERT_NE(fill, nullptr);
    const auto litRow = [access] { return qvariant_cast<QQuickItem*>(access->property("highlightedRow")); };
    // The fill stands behind the row under the pointer, at `y` in the card, and nowhere else.
    const auto expectLitAt = [&](qreal y) {
        SCOPED_TRACE(y);
        hoverAt(access, y);
        ASSERT_TRUE(QTest::qWaitFor([&] { return litRow() != nullptr && fill->isVisible(); }, 5'000));
        const QRectF row = litRow()->mapRectToItem(access, QRectF(0, 0, litRow()->width(), litRow()->height()));
        EXPECT_LE(row.top(), y + 5);
        EXPECT_GE(row.bottom(), y - 5);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return fill->y() <= row.top() && fill->y() + fill->height() >= row.bottom(); }, 5'000));
        EXPECT_LT(fill->height(), access->height() / 2) << "the whole card is lit, not its row";
    };
    expectLitAt(24);
    QQuickItem* first = litRow();
    EXPECT_TRUE(QTest::qWaitFor([appLock] { return !appLock->property("highlighted").toBool(); }, 5'000));
    expectLitAt(access->height() - 24);
    EXPECT_NE(litRow(), first) << "the light stays on the first row";
    EXPECT_TRUE(access->property("highlighted").toBool());
    // Scrolled until the installation card stands in the window, then hovered.
    scrollTo(installation);
    testing::processEventsUntilIdle();
    const QPointF middle = installation->mapToScene(QPointF(installation->width() / 2, installation->height() / 2));
    ASSERT_LT(middle.y(), window->height()) << "the installation card is not in the window";
    hover(installation);
    EXPECT_TRUE(QTest::qWaitFor([access] { return !access->property("highlighted").toBool(); }, 5'000));
    EXPECT_FALSE(fill->isVisible());
    EXPECT_FALSE(installation->property("highlighted").toBool());
    EXPECT_EQ(qvariant_cast<QQuickItem*>(installation->property("highlightedRow")), nullptr);
    EXPECT_EQ(installation->scale(), 1.0);
}

// Every switch of the Security tab stands inside its own row, centred on it, and no row runs
// into the next one, also once the tab had a narrower width on its way to the window's.
TEST_F(SettingsWindowView, EachSecuritySwitchStaysInItsRow)
{
    click(QStringLiteral("settingsTabSecurity"));
    ASSERT_TRUE(testing::waitForFrame(window.get()));
    for (const char* name : {"settingsICloudSyncSwitch", "settingsCLIAccessSwitch", "settingsControlCenterSwitch",
                             "settingsSSHAgentSwitch"}) {
        SCOPED_TRACE(name);
        QQuickItem* toggle = testing::waitForItem(window.get(), QString::fromLatin1(name));
        ASSERT_NE(toggle, nullptr);
        QQuickItem* row = toggle;
        while (row && row->objectName() != QLatin1String("settingsRowControl"))
            row = row->parentItem();
        ASSERT_NE(row, nullptr) << "not in a settings row";
        row = row->parentItem();
        const QRectF rowRect = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        const QRectF switchRect = toggle->mapRectToScene(QRectF(0, 0, toggle->width(), toggle->height()));
        EXPECT_GE(switchRect.top(), rowRect.top() - 0.5);
        EXPECT_LE(switchRect.bottom(), rowRect.bottom() + 0.5);
        EXPECT_NEAR(switchRect.center().y(), rowRect.center().y(), 1.0);
        const QList<QQuickItem*> siblings = row->parentItem()->childItems();
        const qsizetype at = siblings.indexOf(row);
        for (qsizetype next = at + 1; next < siblings.size(); ++next) {
            if (!siblings.at(next)->isVisible())
                continue;
            EXPECT_GE(siblings.at(next)->mapToScene(QPointF()).y(), rowRect.bottom() - 0.5) << "runs into the next row";
            break;
        }
    }
}

// The General tab's controls store at once; the Updates tab, with no updater, checks nothing; the
// sync switch cannot be turned on and says why.
TEST_F(SettingsWindowView, GeneralUpdatesAndSyncShowWhatIsStoredAndWhatCannotBeDone)
{
    EXPECT_EQ(model->selectedTab(), 0);
    QQuickItem* version = find(QStringLiteral("settingsVersion"));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->property("text").toString(), QStringLiteral("Version ") + QStringLiteral(KESTROW_VERSION));
    click(QStringLiteral("settingsTextSizeLarge"));
    EXPECT_EQ(store->optionalString(QStringLiteral("appInterfaceTextSize")), QStringLiteral("large"));
    click(QStringLiteral("settingsTextSizeSmall"));
    EXPECT_EQ(store->optionalString(QStringLiteral("appInterfaceTextSize")), QStringLiteral("small"));
    click(QStringLiteral("settingsInclude-symbols"));
    EXPECT_EQ(store->optionalBool(QStringLiteral("passwordIncludeSymbols")), false);
    EXPECT_FALSE(find(QStringLiteral("settingsPreviewPassword"))->isVisible());
    // Down to the generator's end, below the window's first screen.
    auto* flickable =
        qvariant_cast<QQuickItem*>(find(QStringLiteral("settingsGeneralScroll"))->property("contentItem"));
    ASSERT_TRUE(flickable);
    flickable->setProperty("contentY", flickable->property("contentHeight").toReal() - flickable->height());
    ASSERT_TRUE(testing::waitForFrame(window.get()));
    click(QStringLiteral("settingsGeneratePreview"));
    QQuickItem* preview = find(QStringLiteral("settingsPreviewPassword"));
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->property("text").toString().size(), 20);
    EXPECT_FALSE(find(QStringLiteral("settingsSetupRepair"))->isEnabled());

    click(QStringLiteral("settingsTabUpdates"));
    EXPECT_EQ(model->selectedTab(), 3);
    // Nothing here checks for updates: neither the check nor its automatic switch is offered.
    ASSERT_TRUE(find(QStringLiteral("settingsCheckForUpdates")));
    EXPECT_FALSE(find(QStringLiteral("settingsCheckForUpdates"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("settingsAutomaticUpdates"))->isVisible());

    click(QStringLiteral("settingsTabSecurity"));
    QQuickItem* sync = find(QStringLiteral("settingsICloudSyncSwitch"));
    ASSERT_TRUE(sync);
    EXPECT_FALSE(sync->isEnabled());
    EXPECT_FALSE(sync->property("checked").toBool());
    EXPECT_EQ(
        find(QStringLiteral("settingsICloudSyncUnavailable"))->property("text").toString(),
        QStringLiteral("Syncing between devices is not available on this desktop: your vault stays on this computer."));
}

// What a screen reader hears of the tab bar and the text size choice: each segment's name and
// whether it is the chosen one, following a choice by pointer or keyboard.
TEST_F(SettingsWindowView, TheTabsAndTheTextSizeSayWhichIsChosen)
{
    auto accessible = [](QQuickItem* item, const char* property) {
        for (QObject* child : item->children()) {
            if (child->inherits("QQuickAccessibleAttached"))
                return child->property(property).toString();
        }
        return QStringLiteral("(no accessible)");
    };
    struct Row {
        const char* segment;
        const char* name;
        const char* state;
    };
    const Row before[] = {
        {"settingsTabGeneral", "General", "Selected"},
        {"settingsTabSecurity", "Security", "Not selected"},
        {"settingsTextSizeSmall", "Interface Text Size Small", "Selected"},
        {"settingsTextSizeLarge", "Interface Text Size Large", "Not selected"},
    };
    for (const Row& row : before) {
        SCOPED_TRACE(row.segment);
        QQuickItem* segment = find(QString::fromLatin1(row.segment));
        ASSERT_TRUE(segment);
        EXPECT_EQ(accessible(segment, "name"), QString::fromLatin1(row.name));
        EXPECT_EQ(accessible(segment, "description"), QString::fromLatin1(row.state));
    }
    QQuickItem* sizes = find(QStringLiteral("settingsTextSize"));
    ASSERT_TRUE(sizes);
    EXPECT_EQ(accessible(sizes, "name"), QStringLiteral("Interface Text Size"));
    EXPECT_EQ(accessible(sizes, "description"), QStringLiteral("Small"));

    click(QStringLiteral("settingsTextSizeLarge"));
    EXPECT_EQ(accessible(find(QStringLiteral("settingsTextSizeLarge")), "description"), QStringLiteral("Selected"));
    EXPECT_EQ(accessible(find(QStringLiteral("settingsTextSizeSmall")), "description"), QStringLiteral("Not selected"));
    EXPECT_EQ(accessible(sizes, "description"), QStringLiteral("Large"));
    click(QStringLiteral("settingsTextSizeSmall")); // the size is the whole process's: back to the default

    // The tab bar is one stop for the keyboard: Right marks the next tab, Space shows it.
    find(QStringLiteral("settingsTabBar"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window.get(), Qt::Key_Right);
    QTest::keyClick(window.get(), Qt::Key_Space);
    EXPECT_EQ(model->selectedTab(), 1);
    EXPECT_EQ(accessible(find(QStringLiteral("settingsTabSecurity")), "description"), QStringLiteral("Selected"));
}

TEST_F(SettingsWindowViewX11, TurningCLIAccessOnWaitsForTheOwnerWithRealInput)
{
    click(QStringLiteral("settingsTabSecurity"));
    ASSERT_EQ(model->selectedTab(), 1);
    QQuickItem* access = find(QStringLiteral("settingsCLIAccessSwitch"));
    ASSERT_TRUE(access);
    click(QStringLiteral("settingsCLIAccessSwitch"));
    ASSERT_EQ(prompts.size(), 1u);
    answer(false);
    EXPECT_FALSE(access->property("checked").toBool());
    EXPECT_EQ(store->optionalBool(QStringLiteral("cliAccessEnabled")), false);
    pressSpace();
    ASSERT_EQ(prompts.size(), 1u);
    answer(true);
    EXPECT_TRUE(access->property("checked").toBool());
    EXPECT_EQ(store->optionalBool(QStringLiteral("cliAccessEnabled")), true);
}

} // namespace
} // namespace kestrow

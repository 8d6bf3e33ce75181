// What feeds the app lock from the window system: activity throttled to one report per quarter
// second, the main window's close told apart from other windows, and the lock screen that covers
// the window and starts the prompt only when it was asked to.
#include "AuthenticatorUI/settings/ActivityEventMonitor.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "AuthenticatorUI/settings/SettingsModule.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace kestrow {
namespace {

// Time comes from a variable the test moves by hand, so the throttle is checked without real
// waiting and at exact distances.
TEST(ActivityEventMonitor, ReportsAtMostOncePerQuarterSecondAndLetsEveryEventThrough)
{
    std::chrono::steady_clock::time_point now{std::chrono::hours(5)};
    int reports = 0;
    ActivityEventMonitor monitor([&] { ++reports; }, [&] { return now; });
    QWindow window;
    window.installEventFilter(&monitor);

    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    struct Step {
        std::chrono::milliseconds after;
        QEvent* event;
        int reports;
    };
    // Each delay counts from the step before, not from the start, so the events fall at 0, 100,
    // 300 and 800 ms. The one at 300 ms is past the 250 ms limit and is reported; the release at
    // 800 ms would be late enough too, but is the wrong kind of event.
    const Step steps[] = {
        {0ms, &key, 1},       // the first event always counts
        {100ms, &key, 1},     // 0.1 s later: the same activity
        {200ms, &key, 2},     // 0.3 s after the first
        {500ms, &release, 2}, // a release is no activity
    };
    for (const Step& step : steps) {
        now += step.after;
        // The same event objects are used again, so the accepted flag is put back to that of an
        // event nobody has handled.
        step.event->setAccepted(false);
        // The filter never takes the event: the window still receives it.
        EXPECT_FALSE(monitor.eventFilter(&window, step.event));
        EXPECT_EQ(reports, step.reports);
    }

    // An item's copy of the same press is not counted again.
    QObject item;
    // A full second later the throttle would let a report through, so the unchanged count can only
    // come from the receiver not being a window.
    now += 1s;
    monitor.eventFilter(&item, &key);
    EXPECT_EQ(reports, 2);

    // These events are only classified, not sent through the filter, so they leave the count
    // alone. The press uses the right button, which shows that activity is not limited to the left
    // one.
    QWheelEvent wheel(QPointF(1, 1), QPointF(1, 1), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    EXPECT_TRUE(ActivityEventMonitor::isActivity(wheel));
    EXPECT_TRUE(ActivityEventMonitor::isActivity(press));
    EXPECT_FALSE(ActivityEventMonitor::isActivity(QEvent(QEvent::MouseMove)));
}

// Each rejected window differs from the main one in a single trait: title, dialog type, popup type
// or transient parent. Dropping one condition from the check therefore makes its own expectation
// fail. "Kestrow Settings" also shows that a matching start of the title is not enough.
TEST(WindowCloseLockFilter, OnlyThePlainWindowTitledKestrowIsTheMainWindow)
{
    QWindow main;
    main.setTitle(QStringLiteral("Kestrow"));
    QWindow other;
    other.setTitle(QStringLiteral("Kestrow Settings"));
    QWindow dialog;
    dialog.setTitle(QStringLiteral("Kestrow"));
    dialog.setFlags(Qt::Dialog);
    QWindow popup;
    popup.setTitle(QStringLiteral("Kestrow"));
    popup.setFlags(Qt::Popup);
    QWindow sheet;
    sheet.setTitle(QStringLiteral("Kestrow"));
    sheet.setTransientParent(&main);
    QObject notAWindow;

    EXPECT_TRUE(WindowCloseLockFilter::isMainWindow(&main));
    EXPECT_FALSE(WindowCloseLockFilter::isMainWindow(&other));
    EXPECT_FALSE(WindowCloseLockFilter::isMainWindow(&dialog));
    EXPECT_FALSE(WindowCloseLockFilter::isMainWindow(&popup));
    EXPECT_FALSE(WindowCloseLockFilter::isMainWindow(&sheet));
    EXPECT_FALSE(WindowCloseLockFilter::isMainWindow(&notAWindow));
    EXPECT_FALSE(WindowCloseLockFilter::isMainWindow(nullptr));
}

// Keeps the prompt open until the test calls succeed(), and counts how often it was asked. Only
// the latest completion is held.
class CountingAuthenticator final : public AppLockAuthenticating {
public:
    int asked = 0;
    bool canAuthenticate() override { return true; }
    void authenticate(const QString&, Completion completion) override
    {
        ++asked;
        m_completion = std::move(completion);
    }
    void succeed()
    {
        // The assertion returns from here when nothing was asked, so an empty completion is not
        // called.
        ASSERT_TRUE(m_completion);
        m_completion(true);
    }

private:
    Completion m_completion;
};

class AppLockViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine is prepared before the component is compiled, because the QML below imports
        // Kestrow.Settings.
        settings::prepareSettingsEngine(engine);
        auto fake = std::make_unique<CountingAuthenticator>();
        // Taken before the fake moves into the service, which owns it from then on; the pointer is
        // valid only as long as the service lives.
        authenticator = fake.get();
        // With a timeout of 0 the service starts locked but with its screen hidden, and without
        // the timer nothing changes unless a test acts.
        service =
            std::make_unique<AppLockService>(AppLockService::Options{std::move(fake), [] { return 0.0; }, {}, false});
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Kestrow.Settings\n"
                          "Window { width: 640; height: 480; visible: true\n"
                          "  property alias lock: lock\n"
                          "  AppLockView { id: lock; objectName: \"lock\"; anchors.fill: parent }\n}",
                          QUrl(QStringLiteral("qrc:/lock-test.qml")));
        // A QML error gives a null object here, and the assertion then prints the component's
        // error text.
        window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties({})));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        view = window->findChild<QQuickItem*>(QStringLiteral("lock"));
        ASSERT_TRUE(view);
        view->setProperty("service", QVariant::fromValue(static_cast<QObject*>(service.get())));
    }

    // Declared so that destruction runs from the window to the service to the engine: the view is
    // gone before the service it shows, and the engine outlives the objects it created.
    QQmlEngine engine;
    CountingAuthenticator* authenticator = nullptr;
    std::unique_ptr<AppLockService> service;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* view = nullptr;
};

// The first half lets the screen ask by itself and then unlocks it. The second half locks again
// without a prompt, where the count has to stay at 1 until the button raises it to 2.
TEST_F(AppLockViewTest, ShownWithAPromptItAsksOnceShownAfterInactivityItWaitsForUnlock)
{
    EXPECT_FALSE(view->isVisible());

    service->presentLockUI(true);
    EXPECT_TRUE(view->isVisible());
    // The view may ask only once the event loop runs, so the test polls. Asking also uses up the
    // prompt flag, which the next line checks.
    EXPECT_TRUE(QTest::qWaitFor([&] { return authenticator->asked == 1; }, 5000));
    EXPECT_FALSE(service->shouldPromptForUnlockOnAppear());
    auto* title = view->findChild<QQuickItem*>(QStringLiteral("lockTitle"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->property("text").toString(), QStringLiteral("Kestrow Locked"));
    auto* unlock = view->findChild<QQuickItem*>(QStringLiteral("unlockButton"));
    ASSERT_TRUE(unlock);
    EXPECT_FALSE(unlock->isEnabled()); // while the prompt is open
    authenticator->succeed();
    EXPECT_FALSE(view->isVisible());
    EXPECT_FALSE(service->isLocked());

    // An inactivity lock: the screen waits for the button, which asks.
    service->lock();
    service->presentLockUI(false);
    EXPECT_TRUE(view->isVisible());
    // Waiting for the focus also runs the event loop, giving an unwanted prompt the chance to
    // appear before the count is checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return unlock->hasActiveFocus(); }, 5000));
    EXPECT_EQ(authenticator->asked, 1);
    EXPECT_TRUE(unlock->isEnabled());
    // Emits the button's signal directly, so the test depends on neither its position nor real
    // mouse input.
    QMetaObject::invokeMethod(unlock, "clicked");
    EXPECT_EQ(authenticator->asked, 2);
}

} // namespace
} // namespace kestrow

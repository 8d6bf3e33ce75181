// The settings window the sidebar opens: one at a time; each opening starts from fresh view state
// and fresh content; between openings the window is kept hidden with nothing of its content in it,
// and opened again it draws its background, in the scheme then in effect, before the content.
#include "app/windows/SettingsWindowPresenter.h"
#include "app/windows/ShellResources.h"

#include "AuthenticatorUI/design/Theme.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "platform/SettingsStore.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::findItem;

// What one frame held.
struct Frame {
    bool contentReady = false;
    QColor color;
};

class SettingsWindowPresenterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    SettingsStore store{dir.filePath(QStringLiteral("app.kestrow.conf")), SettingsStore::ReadMode::cached};
    QQmlEngine engine;
    int servicesMade = 0;
    std::unique_ptr<SettingsWindowPresenter> presenter;

    void SetUp() override
    {
        prepareShellEngine(engine);
        presenter = std::make_unique<SettingsWindowPresenter>(
            engine, SettingsWindowPresenter::Parts{store,
                                                   [this] {
                                                       ++servicesMade;
                                                       return SettingsServices{};
                                                   },
                                                   {},
                                                   nullptr,
                                                   nullptr});
    }
    void TearDown() override
    {
        presenter.reset();
        design::Theme::instance().setScheme(design::ColorScheme::light);
    }

    QQuickItem* body() const
    {
        QQuickWindow* window = presenter->window();
        return window ? findItem(window->contentItem(), QStringLiteral("settingsWindowBody")) : nullptr;
    }

    // Presents the window and waits until it shows its content; the frames it put out on the way
    // when the window was there before (a new one may draw before anything can watch it).
    QList<Frame> presentToContent()
    {
        QList<Frame> frames;
        QMetaObject::Connection watching;
        if (QQuickWindow* kept = presenter->window())
            watching = QObject::connect(kept, &QQuickWindow::frameSwapped, kept, [&frames, kept] {
                frames.append(Frame{kept->property("contentReady").toBool(), kept->color()});
            });
        presenter->present();
        QQuickWindow* window = presenter->window();
        EXPECT_NE(window, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window && window->property("contentReady").toBool(); }, 10'000));
        // The frame that shows it.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !watching || (!frames.isEmpty() && frames.last().contentReady); }, 10'000));
        QObject::disconnect(watching);
        return frames;
    }

    // Closes the window as its title bar does, and lets the presenter settle.
    void closeByTheUser()
    {
        presenter->window()->close();
        ASSERT_TRUE(QTest::qWaitFor([this] { return presenter->viewModel() == nullptr; }, 10'000));
    }
};

TEST_F(SettingsWindowPresenterTest, ReopeningKeepsTheWindowAndStartsItsContentAndViewStateAfresh)
{
    presentToContent();
    QPointer<QQuickWindow> window = presenter->window();
    ASSERT_NE(window, nullptr);
    ASSERT_NE(body(), nullptr);
    presenter->viewModel()->setSelectedTab(2);
    QPointer<QQuickItem> firstBody = body();

    closeByTheUser();
    EXPECT_FALSE(window.isNull()) << "kept for the next opening";
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(firstBody.isNull()) << "nothing of what it showed stays in the hidden window";
    EXPECT_FALSE(window->property("contentReady").toBool());
    EXPECT_EQ(presenter->dataTab(), nullptr);

    // The scheme changes while it is hidden: the next opening's first frame is already in it.
    design::Theme::instance().setScheme(design::ColorScheme::dark);
    const QList<Frame> second = presentToContent();
    EXPECT_EQ(presenter->window(), window.data());
    EXPECT_TRUE(window->isVisible());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_FALSE(second.first().contentReady) << "frame first, as at the first opening";
    EXPECT_EQ(second.first().color, QColor(QStringLiteral("#0F0E0D")));
    EXPECT_EQ(second.last().color, QColor(QStringLiteral("#0F0E0D")));
    ASSERT_NE(body(), nullptr);
    EXPECT_EQ(body()->property("settings").value<QObject*>(), presenter->viewModel());
    EXPECT_EQ(presenter->viewModel()->selectedTab(), 0) << "a fresh view state";
    EXPECT_EQ(servicesMade, 2);

    // Closed by the application rather than the user: the same.
    presenter->closeWindow();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(body(), nullptr);
    EXPECT_EQ(presenter->viewModel(), nullptr);

    presenter.reset();
    EXPECT_TRUE(window.isNull()) << "the presenter takes its window with it";
}

TEST_F(SettingsWindowPresenterTest, ASecondRequestWhileOpenBringsTheSameWindowAndStateForward)
{
    presentToContent();
    SettingsViewModel* model = presenter->viewModel();
    ASSERT_NE(model, nullptr);
    model->setSelectedTab(1);
    QPointer<QQuickItem> shown = body();

    presenter->present();
    EXPECT_EQ(presenter->viewModel(), model);
    EXPECT_EQ(model->selectedTab(), 1);
    EXPECT_EQ(body(), shown.data());
    EXPECT_EQ(servicesMade, 1);
}

TEST(SettingsWindowPlacement, BesideTheMainWindowWithinTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize settings(700, 560);
    struct Case {
        const char* name;
        QRect main;
        QPoint expected;
    };
    const Case cases[] = {
        {"room to the right", {100, 80, 900, 700}, {1016, 80}},
        {"no room right: to the left", {1000, 100, 800, 600}, {284, 100}},
        {"no room either side: over its right part", {200, 50, 1500, 900}, {1220, 50}},
        {"low on the screen: raised to fit", {0, 700, 600, 300}, {616, 520}},
        {"above the area: brought down into it", {0, -40, 600, 300}, {616, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SettingsWindowPresenter::placeBeside(c.main, settings, screen), c.expected);
    }
    // A second screen to the right of the first: its own coordinates.
    EXPECT_EQ(SettingsWindowPresenter::placeBeside({2000, 100, 800, 600}, settings, {1920, 0, 1920, 1080}),
              QPoint(2816, 100));
}

} // namespace
} // namespace kestrow

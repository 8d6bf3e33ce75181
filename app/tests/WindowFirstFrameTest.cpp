// The main and settings windows open frame first: their first frame is already the window's final
// size in the background of the scheme in effect, with none of the content yet; the content comes
// right after, whole, with the menu bar and the layout in place in the first frame that shows it.
#include "AuthenticatorUI/design/Theme.h"
#include "AuthenticatorUI/settings/SettingsViewModel.h"
#include "AuthenticatorUI/settings/SettingsWindowLoader.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/ShellResources.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include "platform/SettingsStore.h"

#include <QQmlApplicationEngine>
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
    QSize size;
    QColor color;
    qreal menuBarHeight = 0; // none: 0
    QSizeF bodySize;         // the content's, empty while it is not there
    QSizeF landmarkSize;     // one named item's in it
};

enum class WindowKind { main, settings };

struct Case {
    const char* name;
    WindowKind kind;
    design::ColorScheme scheme;
    QSize size;
    const char* background;
    bool menuBar;
    const char* body;
    const char* landmark;
    qreal landmarkWidth; // 0: its natural width, only not empty
};

class WindowFirstFrame : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override { design::Theme::instance().setScheme(design::ColorScheme::light); }
};

TEST_P(WindowFirstFrame, DrawsTheFrameFirstAndThenTheWholeContent)
{
    const Case& row = GetParam();
    design::Theme::instance().setScheme(row.scheme);
    MainWindowViewModel shell;
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("app.kestrow.conf")), SettingsStore::ReadMode::cached);
    SettingsViewModel settings(store, SettingsServices{});

    QQmlApplicationEngine engine;
    prepareShellEngine(engine);
    const std::unique_ptr<QQuickWindow> made = row.kind == WindowKind::main
                                                   ? createMainWindow(engine, shell)
                                                   : settings::createSettingsWindow(engine, {&settings});
    QQuickWindow* window = made.get();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->property("contentReady").toBool()) << "nothing of the content before the window is out";

    QList<Frame> frames;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        Frame frame;
        frame.contentReady = window->property("contentReady").toBool();
        frame.size = window->size();
        frame.color = window->color();
        if (auto* menuBar = window->property("menuBar").value<QQuickItem*>())
            frame.menuBarHeight = menuBar->height();
        if (QQuickItem* body = findItem(window->contentItem(), QString::fromLatin1(row.body)))
            frame.bodySize = body->size();
        if (QQuickItem* landmark = findItem(window->contentItem(), QString::fromLatin1(row.landmark)))
            frame.landmarkSize = landmark->size();
        frames.append(frame);
    });
    window->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frames.isEmpty() && frames.last().contentReady; }, 10'000));

    const Frame& first = frames.first();
    EXPECT_FALSE(first.contentReady);
    EXPECT_EQ(first.size, row.size);
    EXPECT_EQ(first.color, QColor(QString::fromLatin1(row.background)));
    EXPECT_EQ(first.menuBarHeight, 0);
    EXPECT_TRUE(first.bodySize.isEmpty());
    EXPECT_TRUE(first.landmarkSize.isEmpty());

    // The first frame that shows the content shows all of it, laid out: the menu bar on top, the
    // content filling the rest.
    const Frame& content = frames.last();
    EXPECT_EQ(content.size, row.size);
    EXPECT_EQ(content.color, QColor(QString::fromLatin1(row.background)));
    EXPECT_EQ(content.menuBarHeight > 0, row.menuBar);
    EXPECT_EQ(content.bodySize, QSizeF(row.size.width(), row.size.height() - content.menuBarHeight));
    EXPECT_FALSE(content.landmarkSize.isEmpty());
    if (row.landmarkWidth > 0) {
        EXPECT_EQ(content.landmarkSize, QSizeF(row.landmarkWidth, content.bodySize.height()));
    }
    for (int i = 0; i + 1 < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(frames[i].contentReady);
    }

    // The keys go where they went when the content was straight in the window: to the window's
    // own content item, as nothing in the content asks for them at start.
    window->requestActivate();
    if (QTest::qWaitForWindowActive(window)) { // offscreen windows may never report active
        EXPECT_EQ(window->activeFocusItem(), window->property("contentItem").value<QQuickItem*>());
    }
}

// The sidebar spans the height under the menu bar at its 320 points; the settings window's
// General tab button sits in the tab bar at its natural size.
INSTANTIATE_TEST_SUITE_P(Windows, WindowFirstFrame,
                         ::testing::Values(Case{"MainLight",
                                                WindowKind::main,
                                                design::ColorScheme::light,
                                                {1180, 720},
                                                "#FAF9F7",
                                                true,
                                                "mainWindowBody",
                                                "sidebar",
                                                320},
                                           Case{"MainDark",
                                                WindowKind::main,
                                                design::ColorScheme::dark,
                                                {1180, 720},
                                                "#0F0E0D",
                                                true,
                                                "mainWindowBody",
                                                "sidebar",
                                                320},
                                           Case{"SettingsLight",
                                                WindowKind::settings,
                                                design::ColorScheme::light,
                                                {680, 560},
                                                "#FAF9F7",
                                                false,
                                                "settingsWindowBody",
                                                "settingsTabGeneral",
                                                0},
                                           Case{"SettingsDark",
                                                WindowKind::settings,
                                                design::ColorScheme::dark,
                                                {680, 560},
                                                "#0F0E0D",
                                                false,
                                                "settingsWindowBody",
                                                "settingsTabGeneral",
                                                0}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
} // namespace kestrow

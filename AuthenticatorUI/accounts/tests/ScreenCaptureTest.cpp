/*
 * Checks how the screen is read for scanning, from the arithmetic of the capture region up to the
 * scan tab's model. ScreenStreamManager runs over a fake grabber that logs what it is asked for,
 * so the tests can see which region is read, how often, and when the application's windows are cut
 * open. ScreenScanViewModel is tried both with live grabs and with a portal whose answers the
 * tests release by hand. The D-Bus client talks over a real session bus to a fake desktop portal
 * in the same process, which needs the event loop to run for either side to get on.
 */
#include "AuthenticatorUI/accounts/ScreenCapture.h"
#include "AuthenticatorUI/accounts/ScreenScanViewModel.h"
#include "AuthenticatorUI/accounts/ScreenStreamManager.h"
#include "AuthenticatorUI/accounts/ScreenshotPortal.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "testing/NotifySignals.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace kestrow::accounts {
namespace {

// --- The region under the viewfinder ----------------------------------------------------------

TEST(ScreenCapture, TheRegionIsTheViewfindersPartOfItsDisplayInDevicePixels)
{
    // The display and the viewfinder share one global coordinate system. The expected region is
    // relative to the display's own corner and is paired with its size in device pixels. On the
    // second display, 850 - 800 gives x = 50. In the row partly off the display, 50 columns and
    // 100 rows are cut away, and the remaining 150 x 100 become 300 x 200 at scale 2. At scale
    // 1.5, 101 x 51 comes to 151.5 x 76.5 and is cut to 151 x 76.
    const struct {
        const char* name;
        QRect display;
        qreal scale;
        QRect viewfinder;
        std::optional<CaptureRegion> expected;
    } rows[] = {
        {"inside, scale 2",
         {0, 0, 800, 600},
         2.0,
         {100, 100, 400, 300},
         CaptureRegion{{100, 100, 400, 300}, {800, 600}}},
        {"second display",
         {800, 0, 900, 700},
         1.0,
         {850, 400, 300, 200},
         CaptureRegion{{50, 400, 300, 200}, {300, 200}}},
        {"partly off the left and bottom",
         {0, 0, 800, 600},
         2.0,
         {-50, 500, 200, 200},
         CaptureRegion{{0, 500, 150, 100}, {300, 200}}},
        {"fractional scale truncates",
         {0, 0, 1920, 1080},
         1.5,
         {10, 10, 101, 51},
         CaptureRegion{{10, 10, 101, 51}, {151, 76}}},
        {"entirely off", {0, 0, 800, 600}, 1.0, {900, 100, 100, 100}, std::nullopt},
        {"touching the edge only", {0, 0, 800, 600}, 1.0, {800, 0, 100, 100}, std::nullopt},
        {"empty viewfinder", {0, 0, 800, 600}, 1.0, {10, 10, 0, 40}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Without any overlap there is no region at all, rather than an empty one; a viewfinder
        // starting at x = 800 on a display 800 wide has none.
        EXPECT_EQ(captureRegion({QStringLiteral("d"), row.display, row.scale}, row.viewfinder), row.expected);
    }
}

// --- The live stream over a fake screen --------------------------------------------------------

// Two displays side by side, 800 wide each; a grab paints the region's corner into the picture
// so a test sees which region it read.
class FakeGrabber final : public ScreenGrabber {
public:
    // Held jointly by the test and the grabber, because the grabber itself is given away to the
    // object under test. The test sets the two switches while a stream is running and reads the
    // rest back.
    struct Log {
        int grabs = 0;
        bool failGrabs = false;
        bool noDisplay = false;
        // The viewfinder rectangles passed to leaveOutOwnWindows, in order of arrival. An empty
        // rectangle stands for windows made whole again.
        QList<QRect> holes;
        QList<CaptureRegion> regions;
    };
    explicit FakeGrabber(std::shared_ptr<Log> log) : m_log(std::move(log)) {}

    // Looks only at the window's x, with no lower bound, so a window at -2000 still counts as
    // being on the left display. Tests rely on this to get a target whose region is missing, which
    // is a different failure from having no target.
    std::optional<ScreenCaptureTarget> targetOf(QWindow* window) override
    {
        if (m_log->noDisplay)
            return std::nullopt;
        if (window->x() >= 800)
            return ScreenCaptureTarget{QStringLiteral("right"), QRect(800, 0, 800, 600), 1.0};
        return ScreenCaptureTarget{QStringLiteral("left"), QRect(0, 0, 800, 600), 2.0};
    }
    QImage grab(const ScreenCaptureTarget&, const CaptureRegion& region) override
    {
        // Counted and logged before the failure switch is looked at, so failed grabs appear in the
        // log too.
        ++m_log->grabs;
        m_log->regions << region;
        if (m_log->failGrabs)
            return {};
        // The picture takes the size the region asks for, so a frame of 800 x 560 shows that the
        // scale went into the region.
        QImage image(region.output, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }
    void leaveOutOwnWindows(const QRect& viewfinder) override { m_log->holes << viewfinder; }

private:
    std::shared_ptr<Log> m_log;
};

class ScreenStream : public ::testing::Test {
protected:
    // Has to be declared before stream, whose initializer passes it to the grabber.
    std::shared_ptr<FakeGrabber::Log> log = std::make_shared<FakeGrabber::Log>();
    ScreenStreamManager stream{std::make_unique<FakeGrabber>(log)};
    QWindow window;

    void SetUp() override
    {
        window.setGeometry(100, 100, 440, 700);
        window.show();
        // The rectangle is relative to the window. With the window at (100, 100) the viewfinder is
        // at (120, 160) on the screen, and its 400 x 280 make 800 x 560 device pixels at the left
        // display's scale of 2.
        stream.setViewfinder(&window, QRect(20, 60, 400, 280));
    }
};

TEST_F(ScreenStream, StartsOnTheViewfinderGrabsAtMostTenTimesASecondAndStopsClean)
{
    // Started before the stream, so the measured time is no shorter than the streaming time and
    // the limit on grabs below cannot come out too strict.
    QElapsedTimer elapsed;
    elapsed.start();
    stream.startStreaming();
    ASSERT_TRUE(stream.isStreaming()) << stream.error().toStdString();
    EXPECT_EQ(stream.error(), QString());
    ASSERT_EQ(log->holes, QList<QRect>{QRect(120, 160, 400, 280)}) << "this application's windows leave the viewfinder";
    EXPECT_EQ(stream.region(), (CaptureRegion{{120, 160, 400, 280}, {800, 560}}));
    EXPECT_TRUE(stream.currentFrame().isNull()) << "no picture before the first grab";

    ASSERT_TRUE(QTest::qWaitFor([&] { return log->grabs >= 3; }, 5000));
    // The extra one is for a grab right at the start: after 250 ms the limit is 1 + 2 = 3 grabs.
    EXPECT_LE(log->grabs, 1 + elapsed.elapsed() / 100) << "at most one grab per tenth of a second";
    EXPECT_EQ(stream.currentFrame().size(), QSize(800, 560)) << "device pixels, no scaling";

    stream.startStreaming();
    EXPECT_EQ(log->holes.size(), 1) << "a second start while streaming changes nothing";

    QSignalSpy frames(&stream, &ScreenStreamManager::frameChanged);
    stream.stopStreaming();
    EXPECT_FALSE(stream.isStreaming());
    EXPECT_TRUE(stream.currentFrame().isNull());
    EXPECT_EQ(log->holes.last(), QRect()) << "the windows are whole again";
    const int grabsAtStop = log->grabs;
    // Stopping drops the current frame and may announce that. Those signals are thrown away here,
    // so that what is counted afterwards can only be a late picture.
    frames.clear();
    ASSERT_TRUE(testing::runTimersDueWithin(3 * ScreenStreamManager::kFrameInterval)) << "three grabs would have come";
    EXPECT_EQ(log->grabs, grabsAtStop) << "nothing is read after Stop";
    EXPECT_EQ(frames.count(), 0) << "no late picture after Stop";
    stream.stopStreaming(); // idle: nothing happens
}

TEST_F(ScreenStream, MovesAreFollowedOnceTheWindowStandsStillAndAcrossDisplays)
{
    stream.startStreaming();
    ASSERT_TRUE(stream.isStreaming());
    // Three moves in a row, well inside the delay: one update, for the last.
    window.setPosition(150, 100);
    window.setPosition(200, 120);
    window.setPosition(250, 140);
    testing::deliverWindowSystemInput();
    EXPECT_EQ(log->holes.size(), 1) << "nothing moves while the window is still being dragged";
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->holes.size() > 1; }, 2000));
    // Waits well beyond the delay once the first update is in, as an update for each move would
    // otherwise arrive unnoticed after the check.
    ASSERT_TRUE(testing::runTimersDueWithin(3 * ScreenStreamManager::kRetargetDelay))
        << "a second update would have come";
    // One entry from the start and one for the last position: 250 + 20 and 140 + 60 give (270,
    // 200). The positions in between leave no trace.
    EXPECT_EQ(log->holes, (QList<QRect>{QRect(120, 160, 400, 280), QRect(270, 200, 400, 280)}));
    EXPECT_EQ(stream.region(), (CaptureRegion{{270, 200, 400, 280}, {800, 560}}));

    window.setPosition(900, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream.captureTarget()->screenName == QLatin1String("right"); }, 2000));
    // Relative to the right display, which begins at x = 800: 900 + 20 - 800 = 120, and 50 + 60 =
    // 110.
    EXPECT_EQ(stream.region(), (CaptureRegion{{120, 110, 400, 280}, {400, 280}})) << "scale 1 on the right display";

    // Dragged off every display, the last region stays and no error shows.
    window.setPosition(-2000, 50);
    testing::deliverWindowSystemInput();
    ASSERT_TRUE(testing::runTimersDueWithin(3 * ScreenStreamManager::kRetargetDelay))
        << "the move would have been followed";
    // The fake still names the left display for this position, but the viewfinder does not overlap
    // it. A running stream then keeps the right display's region, whereas a start from such a
    // place fails.
    EXPECT_EQ(stream.region(), (CaptureRegion{{120, 110, 400, 280}, {400, 280}}));
    EXPECT_EQ(stream.error(), QString());
    EXPECT_TRUE(stream.isStreaming());
}

TEST_F(ScreenStream, StartFailuresAndUnreadableScreensSayWhy)
{
    log->noDisplay = true;
    stream.startStreaming();
    EXPECT_EQ(stream.error(), QStringLiteral("No display found for viewfinder"));
    log->noDisplay = false;

    // A target is found here, the left display, so the start gets one step further than before and
    // fails on the region: the viewfinder spans -2980 to -2580.
    window.setPosition(-3000, 100);
    stream.startStreaming();
    EXPECT_EQ(stream.error(), QStringLiteral("Viewfinder is outside the selected display"));
    EXPECT_FALSE(stream.isStreaming());
    EXPECT_TRUE(log->holes.isEmpty()) << "a failed start leaves the windows alone";

    window.setPosition(100, 100);
    // Failing grabs do not stop the start itself, since the first grab comes later from the event
    // loop. The error therefore appears only after waiting.
    log->failGrabs = true;
    stream.startStreaming();
    EXPECT_EQ(stream.error(), QString()) << "a start that succeeds clears the last failure";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stream.error().isEmpty(); }, 2000));
    EXPECT_EQ(stream.error(), QStringLiteral("Failed to update preview: The screen could not be read."));
    stream.stopStreaming();
    EXPECT_EQ(stream.error(), QStringLiteral("Failed to update preview: The screen could not be read."))
        << "Stop keeps the last failure";

    // A second manager that is not given a viewfinder, so it has no window to start from.
    ScreenStreamManager windowless{std::make_unique<FakeGrabber>(log)};
    window.hide();
    windowless.startStreaming();
    EXPECT_EQ(windowless.error(), QStringLiteral("No window found for viewfinder"));
}

// --- The scan tab's model: live on X11, the portal elsewhere -----------------------------------

class FakePortal final : public ScreenshotPortal {
public:
    // Requests pile up here unanswered until the test calls them, which lets it look at the state
    // in between and decide when an answer comes, even after the model is gone.
    QList<Done> pending;
    void takeScreenshot(Done done) override { pending << std::move(done); }
};

TEST(ScreenScanViewModel, WithoutLiveGrabsOneScreenshotComesThroughThePortalAndLateAnswersAreDropped)
{
    // The model takes ownership of the portal. This plain pointer is only for reaching pending and
    // must not be used once the model has been destroyed.
    auto* portal = new FakePortal;
    auto log = std::make_shared<FakeGrabber::Log>();
    auto scanner = std::make_unique<ScreenScanViewModel>(ScreenScanViewModel::Environment{
        false, std::make_unique<FakeGrabber>(log), std::unique_ptr<FakePortal>(portal)});
    QSignalSpy captured(scanner.get(), &ScreenScanViewModel::captured);
    EXPECT_EQ(scanner->notice(), QStringLiteral("Wayland does not allow a live preview of the screen. Capture Screen "
                                                "asks your desktop for one screenshot."));
    scanner->startPreview();
    EXPECT_FALSE(scanner->isStreaming()) << "no live preview where the session forbids it";
    EXPECT_EQ(log->grabs, 0);

    scanner->captureScreen();
    EXPECT_EQ(scanner->state(), QStringLiteral("capturing"));
    scanner->captureScreen();
    ASSERT_EQ(portal->pending.size(), 1) << "a second capture while one is under way is refused";
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(Qt::white);
    // The request is taken out of the list before it is answered, so each one is answered once and
    // the next capture is again the first in the list.
    portal->pending.takeFirst()({shot, QString()});
    EXPECT_EQ(scanner->state(), QStringLiteral("idle"));
    ASSERT_EQ(captured.count(), 1);
    EXPECT_EQ(captured.front().front().value<QImage>().size(), QSize(64, 48));

    scanner->captureScreen();
    portal->pending.takeFirst()({QImage(), QStringLiteral("The screenshot was cancelled.")});
    EXPECT_EQ(scanner->error(), QStringLiteral("Failed to capture the screen: The screenshot was cancelled."));
    EXPECT_EQ(captured.count(), 1);

    scanner->captureScreen();
    EXPECT_EQ(scanner->error(), QString()) << "a new capture clears the last failure";
    // Moved out first, because the portal and its list go away together with the model. Calling it
    // afterwards must neither touch the destroyed model nor emit captured.
    ScreenshotPortal::Done late = portal->pending.takeFirst();
    scanner.reset();
    late({shot, QString()}); // the form is gone: nothing to hand the picture to
    EXPECT_EQ(captured.count(), 1);
}

// Each change of the scan tab tells the properties it moved and no other: a new picture only its
// source, the stream's start and stop what the tab shows around it.
TEST(ScreenScanViewModel, EachChangeTellsOnlyThePropertiesItMoved)
{
    QImage shot(64, 48, QImage::Format_RGB32);
    shot.fill(Qt::white);
    using Scanner = ScreenScanViewModel;
    // Builds a model without live grabs and passes its portal out through the reference, since the
    // model owns it and the rows need it to answer requests.
    const auto portalOnly = [](FakePortal*& portal) {
        portal = new FakePortal;
        return std::make_unique<Scanner>(
            Scanner::Environment{false, std::make_unique<FakeGrabber>(std::make_shared<FakeGrabber::Log>()),
                                 std::unique_ptr<FakePortal>(portal)});
    };
    struct Case {
        const char* what;
        std::function<void(Scanner&, FakePortal&)> before;
        std::function<void(Scanner&, FakePortal&)> change;
        QStringList told;
    };
    const auto nothing = [](Scanner&, FakePortal&) {};
    const auto capture = [](Scanner& scanner, FakePortal&) { scanner.captureScreen(); };
    // A whole capture that ends in an error. As a watched change it moves isCapturing on and off
    // again, yet the property is listed once; as a setup it leaves an error for the next capture
    // to clear.
    const auto failed = [](Scanner& scanner, FakePortal& portal) {
        scanner.captureScreen();
        portal.pending.takeFirst()({QImage(), QStringLiteral("The screenshot was cancelled.")});
    };
    const Case cases[] = {
        {"a capture begins", nothing, capture, {"isCapturing", "state"}},
        {"a capture while one is under way", capture, capture, {}},
        {"its picture comes back",
         capture,
         [&](Scanner&, FakePortal& portal) {
             // Only the answer is watched here, as the capture was begun in the setup. The error
             // was empty before and stays so, and is therefore not listed.
             portal.pending.takeFirst()({shot, QString()});
         },
         {"isCapturing", "state"}},
        {"a refused capture", nothing, failed, {"error", "isCapturing", "state"}},
        {"a new capture clears the failure", failed, capture, {"error", "isCapturing", "state"}},
        {"a preview where none is allowed", nothing, [](Scanner& scanner, FakePortal&) { scanner.startPreview(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortal* portal = nullptr;
        auto scanner = portalOnly(portal);
        c.before(*scanner, *portal);
        EXPECT_EQ(kestrow::testing::notifiedProperties(scanner.get(), [&] { c.change(*scanner, *portal); }), c.told);
    }

    // The live preview, one step after another.
    auto log = std::make_shared<FakeGrabber::Log>();
    // With live grabs allowed this run asks for no screenshot, so no portal is passed.
    Scanner live(Scanner::Environment{true, std::make_unique<FakeGrabber>(log), nullptr});
    QWindow window;
    window.setGeometry(100, 100, 440, 700);
    window.show();
    // Has to come before the preview starts, which fails without a window for the viewfinder.
    live.stream().setViewfinder(&window, QRect(20, 60, 400, 280));
    QUrl shown;
    // Unlike the rows above, these steps share one model and each goes on from where the last one
    // ended, so they cannot be reordered.
    const struct {
        const char* step;
        std::function<void()> act;
        QStringList told;
    } steps[] = {
        {"streaming starts", [&] { live.startPreview(); }, {"isStreaming", "state"}},
        {"the first picture",
         [&] {
             ASSERT_TRUE(kestrow::testing::waitFor([&] { return live.hasFrame(); }, 5'000));
             // Remembered so that the next step can tell a new picture from this one: the source
             // changes with each picture while hasFrame and state stay put.
             shown = live.frameSource();
         },
         {"frameSource", "hasFrame", "state"}},
        {"the next picture",
         [&] { ASSERT_TRUE(kestrow::testing::waitFor([&] { return live.frameSource() != shown; }, 5'000)); },
         {"frameSource"}},
        {"stopped", [&] { live.stop(); }, {"frameSource", "hasFrame", "isStreaming", "state"}},
        {"stopped again", [&] { live.stop(); }, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        EXPECT_EQ(kestrow::testing::notifiedProperties(&live, step.act), step.told);
    }
}

// --- The portal over D-Bus, against a fake desktop portal on the test session's bus -------------

// Writes a picture where the portal would and answers on the request object the caller names, as
// xdg-desktop-portal does; `answer` chooses the response code and `delayMs` when it comes.
class FakeDesktopPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

public:
    FakeDesktopPortal(QDBusConnection bus, QString picture) : m_bus(std::move(bus)), m_picture(std::move(picture)) {}
    // Lets a test wait until a request has really arrived, after which lastRequestPath belongs to
    // that request.
    int calls = 0;
    // The response code for the next request: 0 is success, 1 a cancellation by the user, and
    // other values a refusal.
    uint answer = 0;
    int delayMs = 50;
    QString lastRequestPath;

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options)
    {
        ++calls;
        // The portal convention derives the request path from the caller's unique bus name,
        // without its colon and with dots turned into underscores. A caller :1.42 with the token
        // t1 gets a path ending in request/1_42/t1. The client can work out the same path and
        // listen on it before it calls.
        QString sender = message().service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        lastRequestPath = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') +
                          options.value(QStringLiteral("handle_token")).toString();
        // The path and code are captured by value, so changing answer later does not affect a
        // request already waiting. The reply with the path goes out first, and the timer sends the
        // signal afterwards.
        QTimer::singleShot(delayMs, this, [this, path = lastRequestPath, code = answer] {
            QDBusMessage response = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                               QStringLiteral("Response"));
            // The file is named even when the code is not 0, so a client that looked at the uri
            // without checking the code would be caught out.
            response << code << QVariantMap{{QStringLiteral("uri"), QUrl::fromLocalFile(m_picture).toString()}};
            m_bus.send(response);
        });
        return QDBusObjectPath(lastRequestPath);
    }

private:
    // Must be the connection that owns the portal's name, since the sender of the signal is what
    // sets the portal's answer apart from a stranger's.
    QDBusConnection m_bus;
    QString m_picture;
};

// One test, as the portal's name is one per bus: other tests of the suite that play a desktop
// portal queue for the name, and so does this one.
TEST(ScreenshotPortalBus, TheScreenshotComesFromThePortalsOwnAnswerAndItsFileIsRemoved)
{
    if (!qEnvironmentVariableIsEmpty("KESTROW_TEST_NO_BUS"))
        GTEST_SKIP() << "no bus daemon: " << qgetenv("KESTROW_TEST_NO_BUS").constData();
    QTemporaryDir pictures;
    const QString picture = pictures.filePath(QStringLiteral("Screenshot.png"));
    // Called before each request that may need the file, because a successful capture removes it.
    const auto writePicture = [&] {
        QImage image(32, 24, QImage::Format_RGB32);
        image.fill(QColor(0x12, 0x34, 0x56));
        ASSERT_TRUE(image.save(picture, "PNG"));
    };
    // A connection of its own beside the process's default one, so that the fake portal has a
    // separate unique name on the bus.
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-desktop-portal"));
    ASSERT_TRUE(bus.isConnected());
    FakeDesktopPortal portal(bus, picture);
    // The object is exported before the name is requested, so whoever finds the portal by its name
    // also finds something to call.
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::ExportAllSlots));
    const QString name = QStringLiteral("org.freedesktop.portal.Desktop");
    bus.interface()->registerService(name, QDBusConnectionInterface::QueueService,
                                     QDBusConnectionInterface::DontAllowReplacement);
    // The request for the name may only have been queued, so the test goes on once this connection
    // is the owner. The long limit leaves time for other tests to give the name up.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return bus.interface()->serviceOwner(name).value() == bus.baseService(); }, 30'000));

    DBusScreenshotPortal client;
    std::optional<ScreenshotResult> result;
    const auto take = [&] {
        // Cleared on each call, so that a value in result can only be the answer to the latest
        // request.
        result.reset();
        client.takeScreenshot([&](ScreenshotResult answer) { result = std::move(answer); });
    };

    writePicture();
    take();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10'000));
    EXPECT_EQ(result->error, QString());
    ASSERT_EQ(result->image.size(), QSize(32, 24));
    // The colour written to the file shows that the picture really came from there.
    EXPECT_EQ(result->image.pixelColor(5, 5), QColor(0x12, 0x34, 0x56));
    EXPECT_FALSE(QFile::exists(picture)) << "no picture of a key is left on disk";
    EXPECT_EQ(portal.calls, 1);

    // The portal answers late enough for a stranger to answer first on the request object,
    // naming a file of its choosing: ignored, and that file is neither read nor removed.
    writePicture();
    portal.answer = 1;
    // Two seconds are the window in which everything up to the check for no result has to happen;
    // with a short delay the real answer could arrive before it.
    portal.delayMs = 2000;
    take();
    // Waits for the second call to reach the portal, as lastRequestPath still holds the first
    // request until then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.calls == 2; }, 10'000));
    const QString decoy = pictures.filePath(QStringLiteral("decoy.png"));
    // A real picture, so that accepting the forged answer would give a visible success instead of
    // a read error that might pass unnoticed.
    ASSERT_TRUE(QFile::copy(picture, decoy));
    {
        // Lives in an inner block because a Qt bus connection stays open as long as an object
        // refers to it, and it should be closed right after the block.
        QDBusConnection stranger =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
        QDBusMessage forged = QDBusMessage::createSignal(
            portal.lastRequestPath, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        // The code is an unsigned 0, the success value, so the message has the same types as a
        // genuine response and differs only in its sender and file.
        forged << 0u << QVariantMap{{QStringLiteral("uri"), QUrl::fromLocalFile(decoy).toString()}};
        ASSERT_TRUE(stranger.send(forged));
        // A call after it: once the bus has answered, it has passed the signal on.
        ASSERT_TRUE(stranger.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus")).isValid());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    // A call of this process's own after that: once answered, the signal has reached it too.
    ASSERT_TRUE(
        QDBusConnection::sessionBus().interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus")).isValid());
    testing::processEventsUntilIdle();
    EXPECT_FALSE(result.has_value()) << "a stranger's answer is not the portal's";
    EXPECT_TRUE(QFile::exists(decoy));
    // Now the portal's own answer arrives. It also shows that the stranger's signal did not use up
    // the request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10'000));
    EXPECT_EQ(result->error, QStringLiteral("The screenshot was cancelled."));
    EXPECT_TRUE(result->image.isNull());

    // Giving up the name is what makes the portal disappear for clients; the connection itself
    // stays open while bus and portal refer to it.
    bus.unregisterService(name);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop-portal"));
    take();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 30'000));
    EXPECT_EQ(result->error, QStringLiteral("The desktop's screenshot service is not available."))
        << "without a portal on the bus";

    // These rows go straight to readAnswer and need no bus. A code of 2 is told apart from the
    // cancellation above, and a success is still an error when its uri is missing or does not name
    // a local file.
    const struct {
        uint response;
        QVariantMap results;
        const char* error;
    } rows[] = {
        {2, {}, "The desktop refused the screenshot."},
        {0,
         {{QStringLiteral("uri"), QStringLiteral("https://example.com/shot.png")}},
         "The screenshot could not be read."},
        {0, {}, "The screenshot could not be read."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(DBusScreenshotPortal::readAnswer(row.response, row.results).error, QLatin1String(row.error));
    }
}

} // namespace
} // namespace kestrow::accounts

#include "ScreenCaptureTest.moc"

// The add panel's scan tab as the user meets it: the live viewfinder over a screen, a dropped
// image and, on a real X server, a QR code in another application's window captured through the
// panel and a QR image chosen in the import dialog.
#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"
#include "AuthenticatorUI/accounts/tests/AccountBrowserFixture.h"
#include "AuthenticatorUI/accounts/ScreenCapture.h"
#include "AuthenticatorUI/design/DesignModule.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/tests/AccountTestSupport.h"

#include "QRTestImages.h"

#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "testing/PeerProcess.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace kestrow::accounts {
namespace {

// Algorithm, digits and period all differ from the usual SHA1, 6 and 30, so a parameter lost
// between picture and account shows up in expectAcmeAccount. The %20 must come back as a space in
// the issuer.
const QString kUri = QStringLiteral(
    "otpauth://totp/"
    "ACME%20Co:jane@example.com?secret=JBFHX9CSUMMI2IFV&issuer=ACME%20Co&algorithm=SHA256&digits=8&period=60");

// A screen that shows one picture; a grab reads the region's part of it.
class PictureGrabber final : public ScreenGrabber {
public:
    explicit PictureGrabber(QImage desktop) : m_desktop(std::move(desktop)) {}
    std::optional<ScreenCaptureTarget> targetOf(QWindow*) override
    {
        // With the origin at 0,0 and a scale of 1.0, a region's local coordinates are pixel
        // positions in the picture, so a test can paint a code where it expects the viewfinder.
        return ScreenCaptureTarget{QStringLiteral("fixture"), QRect(QPoint(0, 0), m_desktop.size()), 1.0};
    }
    QImage grab(const ScreenCaptureTarget&, const CaptureRegion& region) override
    {
        return m_desktop.copy(region.local);
    }
    // The picture does not contain the panel, so there is nothing to leave out.
    void leaveOutOwnWindows(const QRect&) override {}

private:
    QImage m_desktop;
};

// The desktop's portal, answering each request with the next of its answers.
class AnsweringPortal final : public ScreenshotPortal {
public:
    explicit AnsweringPortal(QList<ScreenshotResult> answers = {}) : m_answers(std::move(answers)) {}
    void takeScreenshot(Done done) override
    {
        // The answer is given before takeScreenshot returns, which lets a test read the result
        // right after its click. Each call uses up one answer; once none are left, the request
        // fails with an error text instead of taking from an empty list.
        done(m_answers.isEmpty() ? ScreenshotResult{{}, QStringLiteral("unused")} : m_answers.takeFirst());
    }

private:
    QList<ScreenshotResult> m_answers;
};

// Loads the real AddAccountPanel.qml against the fixture's browser and repository and drives it by
// object names. A test calls open first, since the helpers look items up in the panel it creates,
// and then checks what ended up in the repository.
class AddAccountPanelView : public AccountBrowserFixture {
protected:
    // Declared before root, so the window is destroyed before the engine it was created with.
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    // The same object as root, seen as a window; root owns it.
    QQuickWindow* panel = nullptr;

    void open(ScreenScanViewModel::Environment environment, QPoint at = QPoint(0, 0))
    {
        browser.openAddForm();
        ASSERT_NE(browser.addFormModel(), nullptr);
        // The scanner is replaced before the QML is created, so the panel's bindings start out on
        // the test's grabber and portal rather than on those of the session.
        browser.addFormModel()->setScanner(std::make_unique<ScreenScanViewModel>(std::move(environment)));
        design::prepareDesignEngine(engine);
        QQmlComponent component(&engine,
                                QUrl::fromLocalFile(QStringLiteral(KESTROW_ACCOUNTS_QML_DIR "/AddAccountPanel.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // Passed as initial properties, the form and the browser are in place before the panel's
        // bindings are first evaluated.
        root.reset(component.createWithInitialProperties(
            {{QStringLiteral("form"), QVariant::fromValue(browser.addForm())},
             {QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(&browser))},
             {QStringLiteral("x"), at.x()},
             {QStringLiteral("y"), at.y()}}));
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        panel = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_NE(panel, nullptr);
        // Later clicks are aimed at item positions in the window, so it has to be on screen first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    }
    QQuickItem* find(const char* name) { return testing::findItem(panel->contentItem(), QString::fromLatin1(name)); }
    bool shown(const char* name)
    {
        // isVisible takes the parents into account, so an item inside a hidden tab counts as not
        // shown. A name that is not found counts as not shown too.
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
    void click(const char* name)
    {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name;
        // The event goes straight to the panel in scene coordinates, without the system's pointer,
        // so this works on platforms that have none.
        QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    // Delivers a drag and drop of `mime` onto the scan tab, as the window system hands it over.
    void dropOnScanTab(const QMimeData& mime)
    {
        QQuickItem* zone = find("scanDropZone");
        ASSERT_NE(zone, nullptr);
        const QPointF at = zone->mapToScene(QPointF(zone->width() / 2, zone->height() / 2));
        // The order matters: Qt Quick hands a drop to the item that accepted the drag when it
        // entered or moved, so a drop sent alone would reach nobody.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &move);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(panel, &drop);
        // Lets whatever the drop handler queued run before the test looks at the result.
        testing::processEventsUntilIdle();
    }
    QString pngOf(const QString& uri, const QString& name)
    {
        const QString path = home.path() + QLatin1Char('/') + name;
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(qrfixtures::onScreen(qrfixtures::qrImage(uri)).save(path, "PNG"));
        return path;
    }
    void expectAcmeAccount()
    {
        // The image is decoded on a worker; the account is saved once it answers.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !repository.loadAllAccounts().isEmpty(); }, 20'000));
        const QList<Account> saved = repository.loadAllAccounts();
        // Fatal, because front() below needs an element. Exactly one also shows that the earlier
        // steps of a test saved nothing.
        ASSERT_EQ(saved.size(), 1);
        const Account& account = saved.front();
        EXPECT_EQ(account.issuer, QStringLiteral("ACME Co"));
        EXPECT_EQ(account.label, QStringLiteral("jane@example.com"));
        EXPECT_EQ(account.secret, QByteArray::fromHex("482e311b19f1873d4a09"));
        EXPECT_EQ(account.algorithm, OTPAlgorithm::sha256);
        EXPECT_EQ(account.digits, 8);
        EXPECT_EQ(account.period, 60.0);
        // The URI says nothing about this: an account read from a code gets the tool's access,
        // while one typed by hand starts without it.
        EXPECT_TRUE(account.isCliEnabled);
    }
};

TEST_F(AddAccountPanelView, TheViewfinderGoesFromIdleToLiveAndItsCaptureAddsTheAccount)
{
    // The code sits where the panel's viewfinder will be.
    QImage desktop(1280, 1024, QImage::Format_RGB32);
    desktop.fill(QColor(0x2b, 0x30, 0x3b));
    // The temporary painter ends with this statement, so the drawing is finished before the image
    // is handed to the grabber.
    QPainter(&desktop).drawImage(140, 100, qrfixtures::qrImage(kUri, 3));
    // The leading true stands for a session that can grab the screen live; the test for Wayland
    // passes false.
    open({true, std::make_unique<PictureGrabber>(desktop), std::make_unique<AnsweringPortal>()});
    EXPECT_TRUE(shown("viewfinderPlaceholder"));
    EXPECT_TRUE(shown("startPreview"));
    EXPECT_FALSE(shown("captureQR"));
    EXPECT_FALSE(shown("captureScreen")) << "X11 offers the live preview, not the portal";
    EXPECT_FALSE(shown("viewfinderNotice"));

    click("startPreview");
    // This refers to the scanner held by the form, so it is of no use after the form closes at the
    // end of the test.
    auto& scanner = browser.addFormModel()->scanModel();
    // Read without waiting: the click itself moves the state to waiting, and the first picture
    // arrives later through the event loop.
    EXPECT_EQ(scanner.state(), QStringLiteral("waiting"));
    EXPECT_TRUE(shown("viewfinderLoading"));
    EXPECT_FALSE(find("captureQR")->isEnabled()) << "nothing to capture before the first picture";
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanner.state() == QLatin1String("live"); }, 5000));
    EXPECT_TRUE(shown("viewfinderFrame"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return find("viewfinderFrame")->property("status").toInt() == 1; }, 2000))
        << "the preview shows the picture";
    EXPECT_FALSE(shown("startPreview"));
    ASSERT_TRUE(find("captureQR")->isEnabled());

    // Leaving the tab ends the preview and drops its picture.
    click("manualTab");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !scanner.isStreaming(); }, 2000));
    EXPECT_FALSE(scanner.hasFrame());
    click("scanTab");
    // Starting again shows that a preview ended by a tab change can be resumed, and brings the
    // panel back to live, which the capture below needs.
    click("startPreview");
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanner.state() == QLatin1String("live"); }, 5000));

    // Kept for its address alone. After the save the browser's form is compared with it, and the
    // old pointer is not followed.
    QObject* form = browser.addForm();
    click("captureQR");
    // The error text is read only when the wait fails, and in that case the form has not closed
    // after a save.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !repository.loadAllAccounts().isEmpty(); }, 5000))
        << browser.addFormModel()->error().toStdString();
    expectAcmeAccount();
    EXPECT_TRUE(QTest::qWaitFor([&] { return browser.addForm() != form; }, 2000)) << "a saved form closes";
}

TEST_F(AddAccountPanelView, ADroppedImageFileAddsItsAccountAndOtherDropsChangeNothing)
{
    open({true, std::make_unique<PictureGrabber>(QImage(10, 10, QImage::Format_RGB32)),
          std::make_unique<AnsweringPortal>()});
    // The text is a valid otpauth URI on purpose: the drop has to be turned down for being text,
    // not for its content.
    QMimeData text;
    text.setText(QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV"));
    dropOnScanTab(text);
    EXPECT_TRUE(repository.loadAllAccounts().isEmpty()) << "text is not an image";
    EXPECT_EQ(browser.addFormModel()->error(), QString());

    QMimeData refused;
    // The picture itself is readable and its code decodes; 19 digits lies outside 1 to 10, so it
    // is the parameter check that refuses it.
    refused.setUrls({QUrl::fromLocalFile(
        pngOf(QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=19"), QStringLiteral("digits.png")))});
    dropOnScanTab(refused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.addFormModel()->decoding(); }, 20'000));
    EXPECT_EQ(browser.addFormModel()->error(),
              QStringLiteral("Invalid QR Code: The 'digits' parameter must be a whole number from 1 to 10."));
    EXPECT_TRUE(shown("addAccountError"));

    // An image dragged out of another application as data rather than as a file.
    QMimeData bytes;
    // A different bad parameter from the one before, so the message expected below cannot be the
    // previous drop's error still standing.
    QFile periodZero(
        pngOf(QStringLiteral("otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=0"), QStringLiteral("p.png")));
    ASSERT_TRUE(periodZero.open(QIODevice::ReadOnly));
    // The encoded PNG travels under its MIME type with no URL beside it, so the panel has to
    // decode the bytes themselves.
    bytes.setData(QStringLiteral("image/png"), periodZero.readAll());
    dropOnScanTab(bytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.addFormModel()->decoding(); }, 20'000));
    EXPECT_EQ(browser.addFormModel()->error(),
              QStringLiteral("Invalid QR Code: The 'period' parameter must be a positive number of seconds."));
    // Still empty after three drops, so the single account found below must come from the last
    // one.
    EXPECT_TRUE(repository.loadAllAccounts().isEmpty());

    QMimeData image;
    image.setUrls({QUrl::fromLocalFile(pngOf(kUri, QStringLiteral("code.png")))});
    dropOnScanTab(image);
    expectAcmeAccount();
}

TEST_F(AddAccountPanelView, WithoutLiveGrabsTheTabSaysSoAndTheOneShotCaptureAddsTheAccount)
{
    const QImage screenshot = qrfixtures::onScreen(qrfixtures::qrImage(kUri));
    // The portal first reports a cancelled request and then delivers the screenshot, one answer
    // per click. The grabber holds a 10 by 10 picture with no code in it, so the account can come
    // from the portal alone.
    open({false, std::make_unique<PictureGrabber>(QImage(10, 10, QImage::Format_RGB32)),
          std::make_unique<AnsweringPortal>(QList<ScreenshotResult>{
              {{}, QStringLiteral("The screenshot was cancelled.")}, {screenshot, QString()}})});
    EXPECT_TRUE(shown("viewfinderNotice"));
    EXPECT_EQ(
        find("viewfinderNotice")->property("text").toString(),
        QStringLiteral("Wayland does not allow a live preview of the screen. Capture Screen asks your desktop for one "
                       "screenshot."));
    EXPECT_TRUE(shown("captureScreen"));
    EXPECT_FALSE(shown("startPreview"));
    click("captureScreen");
    // No wait is needed, because the portal fixture answers within the click. Its own text is
    // shown behind the panel's prefix.
    EXPECT_EQ(find("viewfinderError")->property("text").toString(),
              QStringLiteral("Failed to capture the screen: The screenshot was cancelled."));
    EXPECT_TRUE(repository.loadAllAccounts().isEmpty());
    // The second try takes the second answer, which also shows that a cancelled capture leaves the
    // button usable.
    click("captureScreen");
    expectAcmeAccount();
}

// --- On a real X server ----------------------------------------------------------------------

// Shows a PNG in a window of its own, as another application would. It draws itself again all
// the time: an X server without a compositor keeps nothing of a covered window, and a Qt Quick
// window does not redraw when a hole in the panel above uncovers part of it.
const QByteArray kPictureWindow = R"(
import QtQuick
Window {
    required property url picture
    color: "white"
    visible: true
    Image { anchors.centerIn: parent; source: picture }
    Rectangle {
        width: 2; height: 2; color: "white"
        NumberAnimation on opacity { from: 0.9; to: 1.0; duration: 200; loops: Animation.Infinite }
    }
}
)";

// The other application: this executable once more, showing the picture until it is ended.
KESTROW_TEST_PEER("show-picture", [](const QStringList& arguments) {
    // The arguments are the picture's path followed by x, y, width and height, in the order
    // showPicture passes them.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kPictureWindow, QUrl());
    std::unique_ptr<QObject> window(
        component.createWithInitialProperties({{QStringLiteral("picture"), QUrl::fromLocalFile(arguments.value(0))},
                                               {QStringLiteral("x"), arguments.value(1).toInt()},
                                               {QStringLiteral("y"), arguments.value(2).toInt()},
                                               {QStringLiteral("width"), arguments.value(3).toInt()},
                                               {QStringLiteral("height"), arguments.value(4).toInt()}}));
    auto* quick = qobject_cast<QQuickWindow*>(window.get());
    // Ending here lets the waiting test stop at once, since it watches for the process to finish
    // as well as for its message.
    if (!quick || !QTest::qWaitForWindowExposed(quick) || !testing::waitForFrame(quick))
        return 1;
    std::fputs("shown\n", stdout);
    // Output to a pipe is buffered, and this process stays in its event loop, so without the flush
    // the test would not see the line.
    std::fflush(stdout);
    return QCoreApplication::exec();
});

// Runs the panel against a real X server: the pointer is moved by xdotool, the screen is read by
// QtScreenGrabber, and the code is shown by a second process. What a click causes arrives through
// the server, so tests wait for it instead of reading it at once.
class AddAccountPanelX11 : public AddAccountPanelView {
protected:
    QProcess pictureApp;

    void SetUp() override
    {
        // A skip in SetUp leaves out the test body, but TearDown still runs and has to cope with a
        // picture process that was not started.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (AddAccountPanel.UnderXvfb)";
    }
    void TearDown() override
    {
        if (pictureApp.state() != QProcess::NotRunning) {
            // The peer runs until it is ended from here. Waiting for its end keeps the QProcess
            // from being destroyed while its process is still running.
            pictureApp.kill();
            pictureApp.waitForFinished(5000);
        }
    }
    void showPicture(const QString& path, const QRect& geometry)
    {
        // The environment applies to processes started after it is set, so it comes before start.
        pictureApp.setProcessEnvironment(testing::peerEnvironment(QStringLiteral("show-picture")));
        pictureApp.start(
            testing::peerProgram(),
            testing::peerArguments(QStringLiteral("show-picture"),
                                   {path, QString::number(geometry.x()), QString::number(geometry.y()),
                                    QString::number(geometry.width()), QString::number(geometry.height())}));
        // Two things end the wait: the peer's message, sent after its first frame, or its exit. A
        // peer that fails therefore does not cost the whole 20 seconds.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return pictureApp.readAllStandardOutput().contains("shown") ||
                       pictureApp.state() == QProcess::NotRunning;
            },
            20'000));
        // Tells the two outcomes apart; a peer that gave up is no longer running, and its error
        // output explains why.
        ASSERT_EQ(pictureApp.state(), QProcess::Running) << pictureApp.readAllStandardError().toStdString();
    }
    static void xdotool(const QStringList& arguments)
    {
        ASSERT_TRUE(testing::xdotool(arguments)) << "xdotool is installed by scripts/install-deps";
    }
    void realClick(const char* name, int clicks = 1)
    {
        QQuickItem* item = find(name);
        ASSERT_NE(item, nullptr) << name;
        // xdotool works in screen coordinates, so the item's centre is mapped to the screen, not
        // to the scene as click does.
        const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
                 QString::number(clicks), "1"});
    }
};

TEST_F(AddAccountPanelX11, AQrCodeInAnotherWindowIsCapturedThroughTheViewfinder)
{
    // The code in another window, right of where the panel opens; the panel's own pixels never
    // reach the picture, so only the other window can give the code.
    const QString png = home.path() + QStringLiteral("/code.png");
    ASSERT_TRUE(qrfixtures::qrImage(kUri, 3).save(png, "PNG"));
    // The window covers x 600 to 1020 and y 120 to 440, which puts its centre at 810, 280, the
    // point the viewfinder is moved to later. A fatal failure inside showPicture returns from that
    // helper alone, so the macro is what ends the test.
    ASSERT_NO_FATAL_FAILURE(showPicture(png, QRect(600, 120, 420, 320)));
    open({true, std::make_unique<QtScreenGrabber>(), std::make_unique<AnsweringPortal>()}, QPoint(40, 40));
    auto& scanner = browser.addFormModel()->scanModel();

    realClick("startPreview");
    ASSERT_TRUE(QTest::qWaitFor([&] { return scanner.state() == QLatin1String("live"); }, 5000))
        << scanner.error().toStdString();
    realClick("captureQR");
    // The first capture must fail: it shows that the code is not found while the viewfinder is
    // elsewhere, so the later success depends on the move.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !browser.addFormModel()->error().isEmpty(); }, 3000));
    EXPECT_EQ(browser.addFormModel()->error(), QStringLiteral("Error detecting QR code: No QR code found on screen."))
        << "over the empty desktop there is nothing to read";
    EXPECT_TRUE(repository.loadAllAccounts().isEmpty());

    // Moved over the other window, the viewfinder follows and reads its code.
    QQuickItem* area = find("viewfinderArea");
    const QPoint areaCentre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
    // Puts the centre of the viewfinder on 810, 280. Were that centre at 200, 150 inside the
    // panel, the panel would go to 610, 130.
    panel->setPosition(QPoint(810, 280) - areaCentre);
    // The region follows the window with a delay and may be unset, so it is tested before it is
    // read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return scanner.stream().region() && scanner.stream().region()->local.contains(QPoint(810, 280)); },
        5000));
    // The picture to capture is one read from the new place.
    QSignalSpy frames(&scanner.stream(), &ScreenStreamManager::frameChanged);
    // The spy starts after the region has moved, so frames taken over the empty desktop do not end
    // this wait.
    ASSERT_TRUE(frames.wait(5000)) << "a picture from where the viewfinder now is";
    realClick("captureQR");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !repository.loadAllAccounts().isEmpty(); }, 5000))
        << browser.addFormModel()->error().toStdString();
    expectAcmeAccount();
}

TEST_F(AddAccountPanelX11, AQrImageChosenInTheImportDialogAddsTheAccount)
{
    const QString folder = home.path() + QStringLiteral("/Pictures");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(qrfixtures::onScreen(qrfixtures::qrImage(kUri)).save(folder + QStringLiteral("/code.png"), "PNG"));
    open({true, std::make_unique<QtScreenGrabber>(), std::make_unique<AnsweringPortal>()}, QPoint(40, 40));
    // The dialog is looked up as a plain object below the root, because find searches the visual
    // items of the window.
    QObject* dialog = root->findChild<QObject*>(QStringLiteral("importDialog"));
    ASSERT_NE(dialog, nullptr);
    realClick("importImage");
    // The folder is set once the dialog is open, and the click below needs its file list on
    // screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->property("visible").toBool(); }, 10'000));
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder)); // where the user keeps the picture
    // The folder was made for this test and holds one file, so the first entry is code.png. Its
    // width is checked because a delegate not yet laid out has no centre to click.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shown("fileDialogDelegate0") && find("fileDialogDelegate0")->width() > 0; }, 10'000));
    realClick("fileDialogDelegate0", 2);
    // A short wait that may fail without failing the test: it decides whether the dialog still
    // needs its Return key. The assertion below is the one that counts.
    if (!QTest::qWaitFor([&] { return !repository.loadAllAccounts().isEmpty(); }, 2000))
        xdotool({"key", "Return"}); // the double click only chose the file: Open
    ASSERT_TRUE(QTest::qWaitFor([&] { return !repository.loadAllAccounts().isEmpty(); }, 10'000))
        << browser.addFormModel()->error().toStdString();
    expectAcmeAccount();
}

} // namespace
} // namespace kestrow::accounts

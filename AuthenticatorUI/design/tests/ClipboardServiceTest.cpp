// The clipboard rule: a secret carries the password-manager hint, stays out of the primary
// selection and is cleared after its lifetime unless the user copied something else; a plain
// copy is plain; a failure is reported. ClipboardX11.* run under xvfb-run against a real X
// clipboard, read and written by a second process.
#include "AuthenticatorUI/design/ClipboardService.h"
#include "testing/PeerProcess.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrow::design;
using namespace std::chrono_literals;

namespace {

// A made-up value standing in for a secret.
const QString kFixtureSecret = QStringLiteral("fixture-token-7Q2");

// Reports what another X client sees: the hint, whether the clipboard and the primary selection
// hold the expected text. Never prints the text itself.
KESTROW_TEST_PEER("clipboard-read", [](const QStringList& args) {
    const QString expected = args.value(0);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard->mimeData(QClipboard::Clipboard);
    // The clipboard may offer no data object at all, so each use of `data` checks it first; the
    // hint then stays empty and prints as "hint=".
    const QByteArray hint = data ? data->data(QStringLiteral("x-kde-passwordManagerHint")) : QByteArray();
    const bool inClipboard = data && data->text() == expected;
    const bool inSelection = clipboard->text(QClipboard::Selection) == expected;
    const bool clipboardEmpty = !data || data->text().isEmpty();
    // The tests compare this line as a whole, so its wording, order and spacing must change
    // together with their expected strings.
    printf("hint=%s clipboard=%d selection=%d empty=%d\n", hint.constData(), inClipboard, inSelection, clipboardEmpty);
    return 0;
});

// The user copying something in another program: owns the clipboard for a while, then exits.
KESTROW_TEST_PEER("clipboard-own", [](const QStringList& args) {
    // Under X11 the copied text stays with the program that owns the clipboard and is handed over
    // on request, so this process has to stay alive and keep handling events for others to read
    // it.
    QGuiApplication::clipboard()->setText(args.value(0), QClipboard::Clipboard);
    printf("owned\n");
    // Output to a pipe is buffered. Without the flush the parent would see "owned" only when this
    // process exits, by which time it no longer holds the clipboard.
    fflush(stdout);
    QElapsedTimer held;
    held.start();
    // Handling events in turns of at most 20 ms answers requests for the text while the hold time,
    // given in milliseconds as the second argument, is still checked often.
    while (held.elapsed() < args.value(1).toInt())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return 0;
});

// Runs a peer while this process keeps serving its own clipboard to it.
QString runPeer(const QString& name, const QStringList& args)
{
    QProcess peer;
    peer.setProcessEnvironment(kestrow::testing::peerEnvironment(name));
    peer.start(kestrow::testing::peerProgram(), kestrow::testing::peerArguments(name, args));
    // qWaitFor keeps this process's event loop running. A blocking waitForFinished would leave the
    // peer's clipboard request unanswered, because the data it asks for is served from here. If
    // the peer can't start, the state is NotRunning too and the result is an empty string.
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.state() == QProcess::NotRunning; }, 20000));
    return QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
}

TEST(ClipboardService, ASecretCarriesTheHintAPlainCopyDoesNot)
{
    // With a lifetime of an hour the clearing can't happen during the test, so what changes below
    // comes from the copies alone.
    ClipboardService service(1h);
    QSignalSpy copied(&service, &ClipboardService::copied);
    ASSERT_TRUE(service.copySecret(kFixtureSecret, QStringLiteral("Password")));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_EQ(data->text(), kFixtureSecret);
    EXPECT_TRUE(service.secretPending());
    ASSERT_EQ(copied.size(), 1);
    // The signal carries the finished message, built from the label: "Password" becomes "Password
    // copied".
    EXPECT_EQ(copied.first().first().toString(), QStringLiteral("Password copied"));

    ASSERT_TRUE(service.copyText(QStringLiteral("/usr/bin/kestrow"), QStringLiteral("Path")));
    // Fetched again because the second copy replaced the clipboard's contents, and the earlier
    // pointer may no longer be valid.
    data = QGuiApplication::clipboard()->mimeData();
    EXPECT_FALSE(data->hasFormat(QStringLiteral("x-kde-passwordManagerHint")));
    EXPECT_EQ(data->text(), QStringLiteral("/usr/bin/kestrow"));
    EXPECT_FALSE(service.secretPending()) << "a later copy replaced the secret";
}

TEST(ClipboardService, TheSecretIsClearedAfterItsLifetimeWhenStillHeld)
{
    ClipboardService service(200ms);
    ASSERT_TRUE(service.copySecret(kFixtureSecret));
    // The 5000 ms are only an upper bound: the wait ends as soon as the secret is no longer
    // pending, normally soon after the 200 ms lifetime.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !service.secretPending(); }, 5000));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST(ClipboardService, WhatTheUserCopiedMeanwhileStays)
{
    ClipboardService service(200ms);
    ASSERT_TRUE(service.copySecret(kFixtureSecret));
    // Written straight to the clipboard and not through the service, which therefore has to notice
    // by itself that its secret has been replaced.
    QGuiApplication::clipboard()->setText(QStringLiteral("the user's own text"));
    // Pending ends in this case as well, so it doesn't tell whether the clipboard was cleared; the
    // text check that follows does.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !service.secretPending(); }, 5000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("the user's own text"));
}

TEST(ClipboardX11, TheHintReachesOtherClientsAndThePrimarySelectionStaysUntouched)
{
    // A second process can read this clipboard only through a real X server, so on other platforms
    // the test is skipped, not failed.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs under xvfb-run (ClipboardService.UnderXvfb)";
    // Puts known text in the primary selection first; the peer's selection=0 then shows that the
    // secret did not end up there.
    QGuiApplication::clipboard()->setText(QStringLiteral("selected before"), QClipboard::Selection);
    ClipboardService service(1h);
    ASSERT_TRUE(service.copySecret(kFixtureSecret));
    EXPECT_EQ(runPeer(QStringLiteral("clipboard-read"), {kFixtureSecret}),
              QStringLiteral("hint=secret clipboard=1 selection=0 empty=0"));
}

TEST(ClipboardX11, ClearedAfterTheDelayWhenUnchanged)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs under xvfb-run (ClipboardService.UnderXvfb)";
    ClipboardService service(300ms);
    ASSERT_TRUE(service.copySecret(kFixtureSecret));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !service.secretPending(); }, 5000));
    // The peer still gets the secret to compare with. An empty hint together with empty=1 shows
    // that the marker went away along with the text.
    EXPECT_EQ(runPeer(QStringLiteral("clipboard-read"), {kFixtureSecret}),
              QStringLiteral("hint= clipboard=0 selection=0 empty=1"));
}

TEST(ClipboardX11, KeptWhenTheUserCopiedSomethingElseMeanwhile)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "runs under xvfb-run (ClipboardService.UnderXvfb)";
    // 800 ms give the second process time to start and take over the clipboard while the secret is
    // still pending.
    ClipboardService service(800ms);
    ASSERT_TRUE(service.copySecret(kFixtureSecret));
    QProcess owner;
    owner.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("clipboard-own")));
    // The peer holds the clipboard for 4000 ms, well beyond the 800 ms lifetime, so its text is
    // still being served when the service has finished and the test reads it.
    owner.start(kestrow::testing::peerProgram(),
                kestrow::testing::peerArguments(QStringLiteral("clipboard-own"),
                                                {QStringLiteral("copied elsewhere"), QStringLiteral("4000")}));
    // Waiting for "owned" makes sure the other program's copy was made before the test goes on to
    // wait for the secret to lapse.
    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.readAllStandardOutput().contains("owned"); }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !service.secretPending(); }, 5000));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copied elsewhere"));
    // Lets the peer end by itself; destroying a QProcess that is still running would kill it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return owner.state() == QProcess::NotRunning; }, 10000));
}

} // namespace

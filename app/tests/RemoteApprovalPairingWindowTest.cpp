// The shipped settings window pairs a phone: the Security tab's Remote Approval section, driven
// by clicks and typing (real ones from xdotool under Xvfb), against a real Apache httpd with
// mod_dav on loopback and the phone peer built from the remote approval module.
#include "app/composition/RemoteApprovalComposition.h"
#include "app/remote/RemoteApprovalAccountViewModel.h"
#include "app/remote/RemoteApprovalViewModel.h"
#include "app/windows/SettingsWindowPresenter.h"
#include "app/windows/ShellResources.h"

#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "platform/MemoryKeychain.h"
#include "platform/SettingsStore.h"
#include "remote/RemoteApprovalProtocol.h"
#include "remote/transport/RemoteApprovalCloudTransport.h"
#include "remote/tests/RemoteApprovalPeers.h"
#include "remote/transport/RemoteApprovalWebDAVStore.h"
#include "testing/ApacheDavServer.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::clickItem;
using testing::findItem;
using testing::typeText;
using testing::waitForItem;

// The owner says yes: the PAM dialog is tested on its own.
class ApprovingAuthorizer final : public RemotePairingAuthorizing {
public:
    // Counts the requests; the test reads it after Confirm Pairing to see that the owner was asked
    // again.
    int asked = 0;
    void authorizePairing(Completion completion) override
    {
        // The completion runs before this call returns, so the model gets its answer while still
        // inside its own request.
        ++asked;
        completion(Result::authorized);
    }
};

// Scrolls the Security tab so `item` is in view: the section sits below the tab's first cards.
void scrollTo(QQuickItem* scroll, QQuickItem* item)
{
    // Two steps: the scroll view's contentItem is the flickable, whose own contentItem is the
    // moving surface. Mapping the item onto that surface gives a position that does not depend on
    // how far the tab is scrolled already.
    auto* flickable = scroll->property("contentItem").value<QQuickItem*>();
    // A failed ASSERT leaves only this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(flickable);
    auto* content = flickable->property("contentItem").value<QQuickItem*>();
    const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
    // Never below 0: content shorter than the view would give a negative limit, and std::clamp
    // needs its lower bound not above its upper one.
    const qreal most = std::max<qreal>(0, flickable->property("contentHeight").toReal() - flickable->height());
    // Leaves 40 pixels above the item where the range allows. With content 900 high in a view of
    // 600 the limit is 300: an item at 500 asks for 460 and gets 300, an item at 20 asks for -20
    // and gets 0.
    flickable->setProperty("contentY", std::clamp<qreal>(y - 40, 0, most));
    testing::processEventsUntilIdle();
}

TEST(RemoteApprovalPairingWindowX11, TheSecurityTabPairsThePhonePeerThroughAWebDAVServer)
{
    // A machine that cannot run the server skips the test instead of failing it.
    const QString reason = kestrow::testing::ApacheDavServer::unavailableReason();
    if (!reason.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    kestrow::testing::ApacheDavServer server;
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();

    QTemporaryDir dir;
    auto settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("app.kestrow.conf")),
                                                    SettingsStore::ReadMode::reReadBeforeEveryRead);
    auto keychain = std::make_shared<MemoryKeychain>();
    // The service, the password store and the account check come from one composition over the
    // same keychain and settings, so what the account form saves is what pairing later uses.
    const RemoteApprovalComposition remote = RemoteApprovalComposition::makeMac(keychain, settings);
    auto authorizer = std::make_shared<ApprovingAuthorizer>();
    RemoteApprovalAccountViewModel account(settings, remote.password);
    RemoteApprovalViewModel model(remote.service, authorizer, remote.accountConfigured,
                                  RemoteApprovalProtocol::defaultNowMilliseconds);
    // The model is given a plain pointer, so the account must outlive it. Locals die in reverse
    // order: the presenter and the engine go first, then the model, then the account.
    model.setAccount(&account);

    QQmlEngine engine;
    prepareShellEngine(engine);
    SettingsStore windowSettings(dir.filePath(QStringLiteral("window.conf")), SettingsStore::ReadMode::cached);
    SettingsWindowPresenter::Parts parts{windowSettings, [] { return SettingsServices{}; }, {}, nullptr, nullptr};
    // The window works on the very model this test holds, so the test can act by clicks and still
    // read the stage and the error text directly.
    parts.remoteApproval = &model;
    SettingsWindowPresenter presenter(engine, std::move(parts));
    presenter.present();
    QQuickWindow* window = presenter.window();
    ASSERT_TRUE(window);
    // Items can be found only once the content is loaded, and clicks need an exposed window, so
    // both waits come before the first click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->property("contentReady").toBool(); }, 10'000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

    // The Security tab, then the account: URL, user, password, saved.
    ASSERT_TRUE(clickItem(window, waitForItem(window, QStringLiteral("settingsTabSecurity"))));
    QQuickItem* scroll = waitForItem(window, QStringLiteral("settingsSecurityScroll"));
    ASSERT_TRUE(scroll);
    QQuickItem* urlField = waitForItem(window, QStringLiteral("remoteApprovalURLField"));
    // This wait also covers the section's other items, which are then looked up without waiting.
    ASSERT_TRUE(urlField) << "the section is in the shipped Security tab";
    const QList<std::pair<QString, QString>> fields{
        {QStringLiteral("remoteApprovalURLField"), server.rootUrl().toString()},
        {QStringLiteral("remoteApprovalUserField"), QString::fromLatin1(kestrow::testing::ApacheDavServer::kUserName)},
        {QStringLiteral("remoteApprovalPasswordField"),
         QString::fromLatin1(kestrow::testing::ApacheDavServer::kPassword)}};
    // Each field is scrolled into view before the click, since the click gives it the focus that
    // the typing goes to.
    for (const auto& [name, value] : fields) {
        QQuickItem* field = findItem(window, name);
        ASSERT_NO_FATAL_FAILURE(scrollTo(scroll, field));
        ASSERT_TRUE(clickItem(window, field));
        ASSERT_TRUE(typeText(window, value));
    }
    QQuickItem* save = findItem(window, QStringLiteral("remoteApprovalSaveAccountButton"));
    ASSERT_NO_FATAL_FAILURE(scrollTo(scroll, save));
    ASSERT_TRUE(clickItem(window, save));
    // Pairing is refused while no account is configured, so the save must have taken effect before
    // Pair Phone is clicked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return account.configured(); }, 5'000)) << account.problem().toStdString();

    // Pair Phone: the QR code comes up.
    QQuickItem* pair = findItem(window, QStringLiteral("remoteApprovalPairButton"));
    ASSERT_NO_FATAL_FAILURE(scrollTo(scroll, pair));
    ASSERT_TRUE(clickItem(window, pair));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.stage() == RemoteApprovalViewModel::Stage::Challenge; }, 20'000))
        << model.errorMessage().toStdString();
    QQuickItem* qr = waitForItem(window, QStringLiteral("remoteApprovalQRCode"));
    ASSERT_TRUE(qr && qr->isVisible() && qr->property("valid").toBool());

    // The phone peer scans it (reads the QR text) and answers through the same server.
    auto phoneKeychain = std::make_shared<MemoryKeychain>();
    // The phone has its own keychain, store and service. The server and the scanned QR text are
    // all it shares with the window's side, so whatever either learns about the other came through
    // them.
    const RemoteApprovalWebDAVAccount phoneAccount{server.rootUrl(),
                                                   QString::fromLatin1(kestrow::testing::ApacheDavServer::kUserName)};
    auto phoneStore = RemoteApprovalWebDAVStore::create(
        phoneAccount, [] { return std::optional(QString::fromLatin1(kestrow::testing::ApacheDavServer::kPassword)); });
    auto phone = RemoteApprovalService::create(
        RemoteApprovalRole::iPhone, std::make_shared<RemoteApprovalCloudTransport>(phoneStore),
        std::make_shared<RemoteApprovalIdentityStore>(phoneKeychain), RemoteApprovalKeyDecisionSigner::generate(),
        RemoteApprovalProtocol::defaultNowMilliseconds, QStringLiteral("Dana's Phone"));
    // The run gives back the failure, if any, so a value that tests false means the phone's step
    // succeeded.
    ASSERT_FALSE(kestrow::testing::remote::RemoteApprovalPeers::run(
        [&](auto done) { phone->beginPhonePairing(model.qrPayload(), done); }));
    // std::get throws unless the phone has reached Verification, so this line also checks the
    // phone's stage.
    const QString phoneCode =
        std::get<RemoteApprovalPairingStatus::Verification>(phone->snapshot().pairing.value()).code;

    // The window's poll brings the code; it matches the phone's.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.stage() == RemoteApprovalViewModel::Stage::Verification; }, 20'000));
    QQuickItem* code = waitForItem(window, QStringLiteral("remoteApprovalCode"));
    ASSERT_TRUE(code);
    EXPECT_EQ(code->property("text").toString(), phoneCode);

    // Confirmed right after the phone's step, while the server still calls that version's tag weak.
    QQuickItem* confirm = findItem(window, QStringLiteral("remoteApprovalConfirmButton"));
    ASSERT_NO_FATAL_FAILURE(scrollTo(scroll, confirm));
    ASSERT_TRUE(clickItem(window, confirm));
    // Ends on success or on an error, so a failed confirmation is reported at once with its
    // message and not after the full 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.didConfirmPairing() || !model.errorMessage().isEmpty(); }, 20'000));
    ASSERT_TRUE(model.didConfirmPairing()) << model.errorMessage().toStdString();
    EXPECT_GE(authorizer->asked, 2) << "asked at Pair Phone and again at Confirm Pairing";

    // The phone commits; the window's poll stores the pairing and shows the phone.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The condition also does the phone's work: each time it is evaluated it starts a
            // phone poll until the phone is paired. Poll errors are dropped because a later
            // evaluation tries again.
            if (!std::holds_alternative<RemoteApprovalPairingStatus::Paired>(phone->snapshot().pairing.value()))
                phone->pollPhonePairing([](std::exception_ptr) {});
            // The window's stage ends the wait, not the phone's: the phone can be paired before
            // the window has seen it.
            return model.stage() == RemoteApprovalViewModel::Stage::Paired;
        },
        30'000));
    QQuickItem* paired = waitForItem(window, QStringLiteral("remoteApprovalPairedLabel"));
    ASSERT_TRUE(paired && paired->isVisible());
    // The label was given only to the phone's service, so seeing it here shows that it travelled
    // through the pairing.
    EXPECT_EQ(paired->property("text").toString(), QStringLiteral("Paired with Dana's Phone"));
    EXPECT_TRUE(remote.identity->loadActivePairing()) << "stored in this computer's keychain";
    EXPECT_TRUE(remote.enabled()) << "remote approval is on for the bridge host now";
    presenter.closeWindow();
}

} // namespace
} // namespace kestrow

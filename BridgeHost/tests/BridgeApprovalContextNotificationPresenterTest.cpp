/*
 * Runs the notification presenter against a fake notification server on a private session bus and
 * checks what it shows and closes. Each request's UUID has to be tied to the number the server
 * returns, and that number arrives asynchronously. Both orders are therefore covered: a dismissal
 * after the reply and one before it.
 */
#include "ApprovalFakes.h"
#include "FakeNotificationServer.h"

#include "BridgeHost/approval/BridgeApprovalContext.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

TEST(BridgeApprovalContextNotificationPresenterTest, ShowsAndClosesOneNotificationPerRequest)
{
    // A named connection of its own keeps the server side separate from whatever connection the
    // presenter uses.
    QDBusConnection server =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notifications"));
    ASSERT_TRUE(server.isConnected()) << "no private session bus: run under dbus-run-session";
    FakeNotificationServer fake;
    // The object goes up before the name, so a caller that finds the service also finds something
    // to answer it.
    ASSERT_TRUE(server.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &fake));
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")))
        << "a notification server already owns the name: this is not a private bus";

    BridgeApprovalContextNotificationPresenter presenter;
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    presenter.present(BridgeApprovalPresentationContext::forCommand(BridgeRequestType::createAccess,
                                                                    QStringLiteral("Create credential ci.")),
                      first);
    ASSERT_TRUE(spinUntil([&] { return fake.shown.size() == 1; }));
    const auto& shown = fake.shown.begin()->second;
    EXPECT_EQ(shown.appName, QStringLiteral("Kestrow"));
    EXPECT_EQ(shown.summary, QStringLiteral("Access Credential Approval"));
    EXPECT_EQ(shown.body, QStringLiteral("Create a scoped credential for automation.\nCreate credential ci.\n"
                                         "Confirm with your password or fingerprint"));
    // Zero means the notification does not expire by itself, so it stays until dismissed.
    EXPECT_EQ(shown.timeout, 0);
    EXPECT_EQ(shown.hints.value(QStringLiteral("transient")).toBool(), true);
    // The server having seen the call does not mean its reply has reached the presenter; this
    // gives the id time to arrive.
    spinFor(20);
    presenter.dismiss(first);
    ASSERT_TRUE(spinUntil([&] { return fake.closed.size() == 1; }));
    EXPECT_EQ(fake.closed[0], 42u);

    // Dismissed before the server even answered: closed once the id is known.
    presenter.present(BridgeApprovalPresentationContext::forCommand(BridgeRequestType::getNote, QStringLiteral("N.")),
                      second);
    presenter.dismiss(second);
    // An id that was not presented must not close anything, or it could take the place of 43
    // below.
    presenter.dismiss(QUuid::createUuid());
    ASSERT_TRUE(spinUntil([&] { return fake.closed.size() == 2; }));
    EXPECT_EQ(fake.closed[1], 43u);

    server.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
}

} // namespace

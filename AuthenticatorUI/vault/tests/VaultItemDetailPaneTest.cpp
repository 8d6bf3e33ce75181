// The detail pane in the vault screen: loaded offscreen for every kind without a QML warning,
// and on a real X server (xvfb-run) opened with the pointer, its password revealed and copied.
#include "AuthenticatorUI/vault/VaultItemDetailViewModel.h"
#include "AuthenticatorUI/vault/VaultListRows.h"
#include "AuthenticatorUI/vault/VaultModule.h"
#include "AuthenticatorUI/vault/tests/VaultSheetsOnScreen.h"

#include "AuthenticatorData/tests/VaultRepositoryFixture.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include "AuthenticatorUI/design/ClipboardService.h"
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import Kestrow.Design
import Kestrow.Vault
ApplicationWindow {
    id: window
    required property var vault
    width: 980; height: 620; x: 0; y: 0
    visible: true
    VaultListView {
        anchors.fill: parent
        vault: window.vault
    }
}
)";

class VaultItemDetailPaneTest : public VaultRepositoryFixture, public VaultSheetsOnScreen {
protected:
    VaultListViewModel model{*repository, &center, nullptr, {}};

    void show() { showScreen(model, kWindow); }

    QQuickItem* find(const QString& name) { return findItem(window->contentItem(), name); }

    VaultItemDetailViewModel* detail() { return window->findChild<VaultItemDetailViewModel*>(); }

    void select(const QUuid& id)
    {
        find("vaultListView")->setProperty("selectedItemId", id.toString(QUuid::WithoutBraces));
        ASSERT_TRUE(QTest::qWaitFor([&] { return detail() && !detail()->isLoading(); }, 5000));
        ASSERT_TRUE(waitForFrame(window));
    }

    QUuid addPassword()
    {
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("GitHub");
        item.username = QStringLiteral("dana@example.org");
        item.password = "hunter2-secret";
        item.website = QStringLiteral("github.com");
        item.createdAt = clock;
        item.modifiedAt = clock;
        repository->addPassword(PasswordItem::make(item));
        return item.id;
    }

    QPoint centre(QQuickItem* item)
    {
        return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
};

TEST_F(VaultItemDetailPaneTest, EveryKindShowsItsPaneWithoutWarnings)
{
    const QUuid password = addPassword();
    APIKeyItem key;
    key.id = QUuid::createUuid();
    key.createdAt = clock;
    key.modifiedAt = clock;
    key.name = "Stripe";
    key.key = "sk_live";
    repository->addAPIKey(APIKeyItem::make(key));
    CertificateItem certificate;
    certificate.id = QUuid::createUuid();
    certificate.createdAt = clock;
    certificate.modifiedAt = clock;
    certificate.name = "edge";
    certificate.certificateData = "not a certificate";
    certificate.expirationDate = clock.addDays(-1);
    repository->addCertificate(CertificateItem::make(certificate));
    SecureNoteItem note;
    note.id = QUuid::createUuid();
    note.createdAt = clock;
    note.modifiedAt = clock;
    note.title = "Wifi";
    note.content = "secret words";
    repository->addNote(SecureNoteItem::make(note));
    SSHKeyItem ssh;
    ssh.id = QUuid::createUuid();
    ssh.createdAt = clock;
    ssh.modifiedAt = clock;
    ssh.name = "Deploy";
    ssh.publicKey = "ssh-ed25519 AAAA";
    ssh.privateKey = "private";
    ssh.isScraped = true;
    repository->addSSHKey(SSHKeyItem::make(ssh));
    show();

    for (const QUuid& id : {password, key.id, certificate.id, note.id, ssh.id}) {
        select(id);
        ASSERT_NE(find("vaultItemDetail"), nullptr);
        EXPECT_TRUE(detail()->hasItem()) << detail()->error().toStdString();
        EXPECT_FALSE(find("vaultDetailPlaceholder")->isVisible());
    }
    EXPECT_TRUE(find("adoptedBadge")->isVisible());
    select(certificate.id);
    EXPECT_TRUE(find("expiredBadge")->isVisible());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();

    // Leaving the selection leaves no pane, and no loaded secret, behind.
    find("vaultListView")->setProperty("selectedItemId", QString());
    EXPECT_TRUE(waitFor([&] { return find("vaultItemDetail") == nullptr; }, 5'000, "the pane to go"));
}

TEST_F(VaultItemDetailPaneTest, ItsButtonsRevealAndCopy)
{
    const QUuid id = addPassword();
    show();
    select(id);
    const auto press = [&](const char* name) {
        QQuickItem* button = find(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(clickItem(window, button)) << name;
    };
    press("reveal-password");
    EXPECT_EQ(find("detailField-password")->property("value").toString(), "hunter2-secret");
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    press("copy-password");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "hunter2-secret");
    press("reveal-password");
    EXPECT_EQ(find("detailField-password")->property("value").toString(), QString(16, QChar(0x2022)));
}

TEST_F(VaultItemDetailPaneTest, ALongAddressKeepsOneLineAndLosesItsMiddle)
{
    const QUuid id = addPassword();
    PasswordItem item = repository->loadPassword(repository->passwords().first());
    const QString address = QStringLiteral("https://sso.example.com/") + QString(120, QLatin1Char('a')) +
                            QStringLiteral("/callback?tenant=edge");
    item.website = address;
    repository->updatePassword(item);
    show();
    select(id);
    QQuickItem* website = find("detailField-website");
    ASSERT_NE(website, nullptr);
    QQuickItem* shown = findItem(website, QStringLiteral("pathText"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->property("text").toString(), address) << "the whole address, for its tooltip";
    EXPECT_TRUE(shown->property("truncated").toBool());
    EXPECT_EQ(shown->property("lineCount").toInt(), 1);
    // The username is prose: it wraps, and has no elided line.
    EXPECT_EQ(findItem(find("detailField-username"), QStringLiteral("pathText"))->isVisible(), false);
}

TEST_F(VaultItemDetailPaneTest, TheRecentAccessCardAsksForTheItemsAuditLogFromTheKeyboard)
{
    const QUuid id = addPassword();
    show();
    select(id);
    QSignalSpy requested(&model, &VaultListViewModel::openAuditLogRequested);
    QQuickItem* card = find("recentAccessCard");
    ASSERT_NE(card, nullptr);
    card->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested[0][0].toString(), id.toString(QUuid::WithoutBraces));
    EXPECT_EQ(requested[0][1].toString(), "GitHub");
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(VaultItemDetailPaneTest, AnEditElsewhereShowsWhenTheSheetAsksForAReload)
{
    const QUuid id = addPassword();
    show();
    select(id);
    PasswordItem edited = repository->loadPassword(repository->passwords().first());
    edited.name = QStringLiteral("GitHub (work)");
    makeRepository()->updatePassword(edited);
    EXPECT_EQ(detail()->headerTitle(), "GitHub") << "the pane observes no change by itself";
    QMetaObject::invokeMethod(find("vaultListView"), "reloadDetail");
    EXPECT_EQ(detail()->headerTitle(), "GitHub (work)");
}

TEST_F(VaultItemDetailPaneTest, ADeletedItemClosesItsPane)
{
    const QUuid id = addPassword();
    show();
    select(id);
    detail()->deleteItem();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return find("vaultListView")->property("selectedItemId").toString().isEmpty(); }, 2000));
    EXPECT_TRUE(find("vaultDetailPlaceholder")->isVisible());
}

// Only on a real X server: the pointer is the X server's.
class VaultItemDetailPaneX11 : public VaultItemDetailPaneTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (VaultItemDetail.UnderXvfb)";
    }

    // Clicks far enough apart in time that none is taken as the second of a double-click.
    static void click(QPoint at)
    {
        waitPastDoubleClickInterval();
        xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("sleep"),
                 QStringLiteral("0.1"), QStringLiteral("click"), QStringLiteral("1")});
        lastPress().start();
    }
};

TEST_F(VaultItemDetailPaneX11, AnItemOpenedWithThePointerRevealsAndCopiesItsPassword)
{
    addPassword();
    show();
    ASSERT_NE(window->findChild<VaultListRows*>(), nullptr);
    ASSERT_TRUE(waitForFrame(window));
    QQuickItem* row = find("vaultItemRow-GitHub");
    ASSERT_NE(row, nullptr);
    click(centre(row));
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("reveal-password") && detail() && detail()->hasItem(); }, 5000));
    ASSERT_TRUE(waitUntilStill(find("reveal-password"))) << "the pane has come in";

    const auto shown = [&] { return find("detailField-password")->property("value").toString(); };
    EXPECT_EQ(shown(), QString(16, QChar(0x2022)));
    click(centre(find("reveal-password")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown() == QLatin1String("hunter2-secret"); }, 3000))
        << shown().toStdString();

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QSignalSpy copied(&design::ClipboardService::shared(), &design::ClipboardService::copied);
    QSignalSpy failed(&design::ClipboardService::shared(), &design::ClipboardService::copyFailed);
    QQuickItem* copy = find("copy-password");
    ASSERT_NE(copy, nullptr);
    click(centre(copy));
    EXPECT_TRUE(QTest::qWaitFor([&] { return copied.count() + failed.count() > 0; }, 3000))
        << "copy button at " << centre(copy).x() << "," << centre(copy).y() << " visible " << copy->isVisible();
    EXPECT_TRUE(
        QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == QLatin1String("hunter2-secret"); }, 3000));

    // Locking masks it at once.
    model.setLocked(true);
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_EQ(shown(), QString(16, QChar(0x2022)));
}

} // namespace

// The item sheets in the vault window: loaded offscreen without a QML warning, and on a real X
// server (xvfb-run) filled with real key and pointer events from xdotool: one item of each kind
// added through the Add to Vault sheet, then read back from the stored vault.
#include "AuthenticatorUI/vault/VaultListViewModel.h"
#include "AuthenticatorUI/vault/AddToVaultViewModel.h"
#include "AuthenticatorUI/vault/VaultModule.h"

#include "AuthenticatorData/tests/VaultRepositoryFixture.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import Kestrow.Vault
ApplicationWindow {
    id: window
    required property var vault
    width: 1100; height: 800; x: 0; y: 0
    visible: true
    VaultListView { objectName: "screen"; anchors.fill: parent; vault: window.vault }
}
)";

class VaultItemSheetsViewTest : public VaultRepositoryFixture {
protected:
    VaultListViewModel model{*repository, &center, nullptr, {}};
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    QStringList warnings;

    void show()
    {
        model.setPasswordGeneratorSettings([] { return PasswordGeneratorSettings{}; });
        prepareVaultEngine(engine);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                warnings.append(error.toString());
        });
        model.loadItems();
        engine.setInitialProperties({{"vault", QVariant::fromValue(static_cast<QObject*>(&model))}});
        engine.loadData(kWindow);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    QObject* screen() { return window->findChild<QObject*>("screen"); }

    // The first item of that name that is on screen.
    QQuickItem* find(const QString& name, QQuickItem* from = nullptr)
    {
        QQuickItem* item = from ? from : window->contentItem();
        if (item->objectName() == name && item->isVisible())
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = find(name, child))
                return found;
        return nullptr;
    }

    void startAdd(int kind = -1)
    {
        QMetaObject::invokeMethod(screen(), "startAddItem", Q_ARG(QVariant, QString()));
        QTest::qWait(200);
        if (kind >= 0)
            window->findChild<QObject*>("addToVaultSheet")->property("model").value<QObject*>()->setProperty("selectedKind", kind);
        QTest::qWait(100);
    }
};

TEST_F(VaultItemSheetsViewTest, EverySheetLoadsWithoutWarnings)
{
    PasswordItem password = makePassword("GitHub", "hunter2");
    repository->addPassword(password);
    show();
    for (int kind = 0; kind < 5; ++kind) {
        startAdd(kind);
        EXPECT_NE(find("vaultFormSaveButton"), nullptr) << kind;
        QMetaObject::invokeMethod(window->findChild<QObject*>("addToVaultSheet"), "close");
        QTest::qWait(100);
    }
    QVariant opened;
    QMetaObject::invokeMethod(screen(), "openEditor", Q_RETURN_ARG(QVariant, opened),
                              Q_ARG(QVariant, password.id.toString(QUuid::WithoutBraces)));
    EXPECT_TRUE(opened.toBool());
    EXPECT_TRUE(waitUntil([&] { return find("passwordSecretField") != nullptr; }));
    QMetaObject::invokeMethod(window->findChild<QObject*>("vaultNewFolderSheet"), "present", Q_ARG(QVariant, -1));
    QTest::qWait(100);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

} // namespace

namespace {

// Only on a real X server: real typing and clicks need one.
class VaultItemSheetsX11 : public VaultItemSheetsViewTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (VaultItemSheets.UnderXvfb)";
    }

    // Runs xdotool with the arguments while this process keeps handling its events.
    static void xdotool(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        ASSERT_TRUE(process.waitForStarted(5'000)) << "xdotool is installed by scripts/install-deps";
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60'000);
        ASSERT_EQ(process.exitCode(), 0);
    }

    // Scrolls the form page that holds the item (its outermost flickable) until the item is in
    // its upper third.
    static void scrollTo(QQuickItem* item)
    {
        QQuickItem* page = nullptr;
        for (QQuickItem* each = item->parentItem(); each; each = each->parentItem())
            if (each->inherits("QQuickFlickable"))
                page = each;
        if (page) {
            auto* content = page->property("contentItem").value<QQuickItem*>();
            const qreal y = item->mapToItem(content, QPointF(0, 0)).y() - page->height() / 3;
            const qreal most = std::max<qreal>(0, page->property("contentHeight").toReal() - page->height());
            page->setProperty("contentY", std::clamp<qreal>(y, 0, most));
            QTest::qWait(50);
        }
    }

    void click(const QString& name)
    {
        QQuickItem* item = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (item = find(name)) != nullptr; }, 5'000)) << name.toStdString();
        scrollTo(item);
        const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
        QTest::qWait(100);
    }

    void type(const QString& name, const QString& text)
    {
        click(name);
        const QStringList lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                xdotool({"key", "Return"});
            if (!lines[i].isEmpty())
                xdotool({"type", "--delay", "4", "--", lines[i]});
        }
        QTest::qWait(100);
    }
};

TEST_F(VaultItemSheetsX11, OneItemOfEachKindIsAddedWithRealKeysAndClicks)
{
    QTemporaryDir keys;
    const QString keyPath = keys.filePath("id_ed25519");
    ASSERT_EQ(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "ci", "-f", keyPath}), 0);
    QFile privateFile(keyPath), publicFile(keyPath + ".pub");
    ASSERT_TRUE(privateFile.open(QIODevice::ReadOnly) && publicFile.open(QIODevice::ReadOnly));
    const QString privateKey = QString::fromUtf8(privateFile.readAll());
    const QString publicKey = QString::fromUtf8(publicFile.readAll()).trimmed();
    show();

    startAdd();
    type("passwordNameField", "GitHub");
    type("passwordUsernameField", "octo@example.org");
    type("passwordSecretField", "hunter2");
    type("vaultFolderPathField", "Team / Web/");
    click("vaultFormSaveButton");
    ASSERT_TRUE(waitUntil([&] { return !repository->passwords().isEmpty(); }));

    startAdd();
    click("addToVaultTab-1");
    type("apiKeyNameField", "Stripe");
    type("apiKeySecretField", "sk_live_42");
    click("vaultExpirySwitch");
    click("vaultFormSaveButton");
    ASSERT_TRUE(waitUntil([&] { return !repository->apiKeys().isEmpty(); }));

    startAdd();
    click("addToVaultTab-2");
    type("certificateNameField", "Internal CA");
    type("certificateTextField", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    click("vaultFormSaveButton");
    ASSERT_TRUE(waitUntil([&] { return !repository->certificates().isEmpty(); }));

    startAdd();
    click("addToVaultTab-3");
    type("noteTitleField", "Recovery codes");
    type("noteContentField", "one two\nthree");
    type("vaultEnvironmentTagsField", "prod, staging");
    click("vaultFormSaveButton");
    ASSERT_TRUE(waitUntil([&] { return !repository->notes().isEmpty(); }));

    startAdd();
    click("addToVaultTab-4");
    type("sshKeyNameField", "deploy");
    type("sshKeyCommentField", "ci");
    type("sshKeyPublicField", publicKey);
    type("sshKeyPrivateField", privateKey);
    click("vaultCliSwitch");
    click("vaultFormSaveButton");
    const bool sshKeySaved = waitUntil([&] { return !repository->sshKeys().isEmpty(); });
    if (!sshKeySaved) {
        auto* sheet = qobject_cast<AddToVaultViewModel*>(
            window->findChild<QObject*>("addToVaultSheet")->property("model").value<QObject*>());
        if (VaultItemForm* form = sheet ? sheet->form(VaultItemType::sshKey) : nullptr)
            ADD_FAILURE() << form->property("errorMessage").toString().toStdString() << " | "
                          << form->property("publicKey").toString().toStdString() << " | "
                          << form->property("privateKey").toString().size() << " vs " << privateKey.size();
    }
    ASSERT_TRUE(sshKeySaved);

    auto vault = makeRepository();
    vault->loadVaultState();
    PasswordItem password = vault->loadPassword(vault->passwords().first());
    EXPECT_EQ(password.name, "GitHub");
    EXPECT_EQ(password.username, "octo@example.org");
    EXPECT_EQ(password.password, "hunter2");
    EXPECT_EQ(password.folderPath, QStringLiteral("Team/Web"));
    APIKeyItem key = vault->loadAPIKey(vault->apiKeys().first());
    EXPECT_EQ(key.key, "sk_live_42");
    EXPECT_TRUE(key.expiresAt.has_value());
    CertificateItem certificate = vault->loadCertificate(vault->certificates().first());
    EXPECT_EQ(certificate.certificateData, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    SecureNoteItem note = vault->loadNote(vault->notes().first());
    EXPECT_EQ(note.content, "one two\nthree");
    EXPECT_EQ(note.environments, (QStringList{"prod", "staging"}));
    SSHKeyItem sshKey = vault->loadSSHKey(vault->sshKeys().first());
    EXPECT_EQ(sshKey.privateKey, privateKey.toUtf8());
    EXPECT_EQ(sshKey.publicKey, publicKey.toUtf8());
    EXPECT_TRUE(sshKey.fingerprint.startsWith("SHA256:"));
    EXPECT_TRUE(sshKey.isCliEnabled);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(VaultItemSheetsX11, APasswordIsAddedWithTheKeyboardAloneAndEveryFocusedFieldIsInView)
{
    show();
    startAdd();
    type("passwordNameField", "Keyboard only");
    xdotool({"key", "Tab", "Tab"});
    xdotool({"type", "--delay", "4", "--", "typed-secret"});
    QQuickItem* save = find("vaultFormSaveButton");
    ASSERT_NE(save, nullptr);
    // Tab walks every control of the form down to its save button, each one scrolled into view.
    for (int step = 0; step < 30 && !save->hasActiveFocus(); ++step) {
        xdotool({"key", "Tab"});
        QQuickItem* focused = window->activeFocusItem();
        ASSERT_NE(focused, nullptr);
        const QPointF top = focused->mapToItem(window->contentItem(), QPointF(0, 0));
        EXPECT_GE(top.y(), 0) << focused->objectName().toStdString();
        EXPECT_LE(top.y() + focused->height(), window->height()) << focused->objectName().toStdString();
    }
    ASSERT_TRUE(save->hasActiveFocus());
    xdotool({"key", "space"});
    ASSERT_TRUE(waitUntil([&] { return !repository->passwords().isEmpty(); }));
    auto vault = makeRepository();
    vault->loadVaultState();
    PasswordItem password = vault->loadPassword(vault->passwords().first());
    EXPECT_EQ(password.name, "Keyboard only");
    EXPECT_EQ(password.password, "typed-secret");
}

} // namespace

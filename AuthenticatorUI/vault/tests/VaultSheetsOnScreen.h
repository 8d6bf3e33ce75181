#pragma once

// The vault screen in a window of its own, over a vault list model the test owns, and on a real X
// server (xvfb-run) the item sheets filled with real key and pointer events from xdotool: one
// item of each kind added through the Add to Vault sheet, as a user adds them.

#include "AuthenticatorUI/vault/AddToVaultViewModel.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"
#include "AuthenticatorUI/vault/VaultModule.h"

#include "AuthenticatorData/tests/VaultRepositoryFixture.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrow::testing {

inline const QByteArray kVaultSheetsWindow = R"(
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

// What the typed items hold, so a test can read each back and compare.
struct TypedVaultItems {
    static constexpr const char* kPassword = "hunter2";
    static constexpr const char* kAPIKey = "sk_live_42";
    static constexpr const char* kCertificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    static constexpr const char* kNote = "one two\nthree";
    // A fresh ed25519 pair from ssh-keygen.
    QString privateKey;
    QString publicKey;
};

class VaultSheetsOnScreen {
public:
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    QStringList warnings;

    // The window `qml` (an ApplicationWindow with a required property `vault`) over `model`.
    void showScreen(VaultListViewModel& model, const QByteArray& qml = kVaultSheetsWindow)
    {
        model.setPasswordGeneratorSettings([] { return PasswordGeneratorSettings{}; });
        prepareVaultEngine(engine);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                warnings.append(error.toString());
        });
        model.loadItems();
        engine.setInitialProperties({{"vault", QVariant::fromValue(static_cast<QObject*>(&model))}});
        engine.loadData(qml);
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
        ASSERT_TRUE(waitUntil([&] {
            QObject* sheet = window->findChild<QObject*>("addToVaultSheet");
            return sheet && sheet->property("opened").toBool();
        })) << "the Add to Vault sheet opens";
        if (kind >= 0)
            window->findChild<QObject*>("addToVaultSheet")
                ->property("model")
                .value<QObject*>()
                ->setProperty("selectedKind", kind);
        ASSERT_TRUE(waitForFrame(window));
    }

    // Runs xdotool with the arguments while this process keeps handling its events.
    static void xdotool(const QStringList& arguments)
    {
        ASSERT_TRUE(kestrow::testing::xdotool(arguments)) << "xdotool is installed by scripts/install-deps";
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
            ASSERT_TRUE(waitForFrame(item->window()));
        }
    }

    void click(const QString& name)
    {
        QQuickItem* item = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (item = find(name)) != nullptr; }, 5'000)) << name.toStdString();
        scrollTo(item);
        ASSERT_TRUE(waitUntilStill(item)) << name.toStdString();
        const QPoint at = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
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
    }

    // One item of each kind typed into the Add to Vault sheet and saved, each with CLI access
    // switched on: "GitHub" (password), "Stripe" (API key, with an expiry), "Internal CA",
    // "Recovery codes" (note, tagged prod and staging) and "deploy" (SSH key). Each save is
    // awaited in `vault`, the repository the screen's model writes through.
    void addOneItemOfEachKind(VaultRepository& vault, TypedVaultItems& typed)
    {
        QTemporaryDir keys;
        const QString keyPath = keys.filePath("id_ed25519");
        ASSERT_EQ(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "ci", "-f", keyPath}), 0);
        QFile privateFile(keyPath), publicFile(keyPath + ".pub");
        ASSERT_TRUE(privateFile.open(QIODevice::ReadOnly) && publicFile.open(QIODevice::ReadOnly));
        typed.privateKey = QString::fromUtf8(privateFile.readAll());
        typed.publicKey = QString::fromUtf8(publicFile.readAll()).trimmed();

        startAdd();
        type("passwordNameField", "GitHub");
        type("passwordUsernameField", "octo@example.org");
        type("passwordSecretField", TypedVaultItems::kPassword);
        type("vaultFolderPathField", "Team / Web/");
        click("vaultCliSwitch");
        click("vaultFormSaveButton");
        ASSERT_TRUE(waitUntil([&] { return !vault.passwords().isEmpty(); }));

        startAdd();
        click("addToVaultTab-1");
        type("apiKeyNameField", "Stripe");
        type("apiKeySecretField", TypedVaultItems::kAPIKey);
        click("vaultExpirySwitch");
        click("vaultCliSwitch");
        click("vaultFormSaveButton");
        ASSERT_TRUE(waitUntil([&] { return !vault.apiKeys().isEmpty(); }));

        startAdd();
        click("addToVaultTab-2");
        type("certificateNameField", "Internal CA");
        type("certificateTextField", TypedVaultItems::kCertificate);
        click("vaultCliSwitch");
        click("vaultFormSaveButton");
        ASSERT_TRUE(waitUntil([&] { return !vault.certificates().isEmpty(); }));

        startAdd();
        click("addToVaultTab-3");
        type("noteTitleField", "Recovery codes");
        type("noteContentField", TypedVaultItems::kNote);
        type("vaultEnvironmentTagsField", "prod, staging");
        click("vaultCliSwitch");
        click("vaultFormSaveButton");
        ASSERT_TRUE(waitUntil([&] { return !vault.notes().isEmpty(); }));

        startAdd();
        click("addToVaultTab-4");
        type("sshKeyNameField", "deploy");
        type("sshKeyCommentField", "ci");
        type("sshKeyPublicField", typed.publicKey);
        type("sshKeyPrivateField", typed.privateKey);
        click("vaultCliSwitch");
        click("vaultFormSaveButton");
        const bool sshKeySaved = waitUntil([&] { return !vault.sshKeys().isEmpty(); });
        if (!sshKeySaved) {
            auto* sheet = qobject_cast<AddToVaultViewModel*>(
                window->findChild<QObject*>("addToVaultSheet")->property("model").value<QObject*>());
            if (VaultItemForm* form = sheet ? sheet->form(VaultItemType::sshKey) : nullptr)
                ADD_FAILURE() << form->property("errorMessage").toString().toStdString() << " | "
                              << form->property("publicKey").toString().toStdString() << " | "
                              << form->property("privateKey").toString().size() << " vs " << typed.privateKey.size();
        }
        ASSERT_TRUE(sshKeySaved);
    }
};

} // namespace kestrow::testing

// The export and import sheets on a real X server (xvfb-run), driven by real pointer and key
// events from xdotool: a vault sealed on one machine, in its own home and keychain database, is
// opened and imported on another, and every item comes back equal.
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"
#include "AuthenticatorUI/transfer/TransferModule.h"

#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultRepository.h"
#include "AuthenticatorUI/vault/tests/VaultFixtures.h"

#include "platform/SqliteKeychain.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "testing/TempHome.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

// A machine of its own: a home, the production keychain database in it, and a vault over it.
struct DiskMachine {
    TempHome home;
    std::shared_ptr<SqliteKeychain> keychain =
        std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
    KeychainSyncPolicy policy{[] { return false; }};
    VaultChangeNotificationCenter center;
    std::unique_ptr<VaultRepository> vault = makeKeychainVault(keychain, policy, &center);
};

template <typename Item>
Item stamped(Item item, const char* folder)
{
    return stampedItem(item, folder ? std::optional(QString::fromLatin1(folder)) : std::nullopt,
                       QDateTime(QDate(2026, 3, 1), QTime(9, 30), QTimeZone::utc()));
}

const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Controls
import Kestrow.Transfer
ApplicationWindow {
    id: window
    required property QtObject sheetModel
    required property string kind
    required property string folder
    width: 560; height: 640; x: 0; y: 0
    visible: true
    Loader {
        anchors.fill: parent
        sourceComponent: window.kind === "export" ? exportSheet : importSheet
    }
    Component { id: exportSheet; ExportView { model: window.sheetModel; folder: window.folder } }
    Component { id: importSheet; ImportPreviewView { model: window.sheetModel } }
}
)";

class TransferWindowX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (TransferSheets.UnderXvfb)";
    }

    QQuickWindow* show(QQmlApplicationEngine& engine, QObject* model, const QString& kind, const QString& folder)
    {
        transfer::prepareTransferEngine(engine);
        engine.setInitialProperties({{"sheetModel", QVariant::fromValue(model)}, {"kind", kind}, {"folder", folder}});
        engine.loadData(kWindow);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    static QQuickItem* find(QQuickItem* item, const QString& name) { return findItem(item, name); }

    // Real input: a click in the middle of the named item, then any text typed and keys pressed.
    static void clickAndType(QQuickWindow* window, const QString& name, const QString& text = {},
                             const QString& key = {})
    {
        QQuickItem* item = find(window->contentItem(), name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        // A control that just appeared (a phase's new page) may still be laid out or sliding in:
        // click only once it is visible and has stood still for a frame, or the click lands
        // where it was. On a loaded machine that takes longer than a fixed pause.
        ASSERT_TRUE(waitUntilStill(item)) << name.toStdString() << " never stood still";
        const QPoint at = globalCentre(item);
        QStringList arguments{QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                              QStringLiteral("click"), QStringLiteral("1")};
        if (!text.isEmpty())
            arguments << QStringLiteral("type") << QStringLiteral("--delay") << QStringLiteral("20") << text;
        if (!key.isEmpty())
            arguments << QStringLiteral("key") << key;
        ASSERT_TRUE(xdotool(arguments)) << "xdotool is installed by scripts/install-deps";
    }

    template <typename Done>
    static bool waitUntil(Done done, int bound = 60'000)
    {
        return static_cast<bool>(waitFor(std::move(done), bound));
    }
};

TEST_F(TransferWindowX11, AVaultSealedInOneHomeIsImportedThroughTheWindowIntoAnother)
{
    DiskMachine here;
    PasswordItem password;
    password.name = QStringLiteral("github");
    password.username = QStringLiteral("octo");
    password.password = "pw-github";
    here.vault->addPassword(stamped(password, "Work"));
    APIKeyItem apiKey;
    apiKey.name = QStringLiteral("stripe");
    apiKey.key = "sk_live_1";
    here.vault->addAPIKey(stamped(apiKey, "Work/Prod"));
    CertificateItem certificate;
    certificate.name = QStringLiteral("tls");
    certificate.certificateData = "DER";
    certificate.privateKeyData = QByteArray("KEY");
    here.vault->addCertificate(stamped(certificate, nullptr));
    SecureNoteItem note;
    note.title = QStringLiteral("recovery");
    note.content = "1111 2222";
    here.vault->addNote(stamped(note, nullptr));
    SSHKeyItem key;
    key.name = QStringLiteral("deploy");
    key.publicKey = "ssh-ed25519 AAAA deploy";
    key.privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----";
    key.approvalPolicy = SSHKeyApprovalPolicy::autoApprove;
    key.boundHosts = {QStringLiteral("github.com")};
    here.vault->addSSHKey(stamped(key, "Work"));

    transfer::TransferExportViewModel exporter(nullptr, here.vault.get());
    {
        QQmlApplicationEngine engine;
        QQuickWindow* window = show(engine, &exporter, QStringLiteral("export"), here.home.path());
        ASSERT_NE(window, nullptr);
        clickAndType(window, QStringLiteral("exportPassword"), QStringLiteral("correct horse"));
        clickAndType(window, QStringLiteral("exportConfirmation"), QStringLiteral("correct horse"));
        clickAndType(window, QStringLiteral("exportSubmit"));
        ASSERT_TRUE(waitUntil([&] { return exporter.phase() == QLatin1String("done"); }))
            << exporter.message().toStdString();
    }
    const QString file = exporter.savedPath();
    ASSERT_TRUE(file.startsWith(here.home.path()));

    DiskMachine there;
    transfer::TransferImportViewModel importer(nullptr, there.vault.get());
    importer.openFile(file); // as a file opened with Kestrow arrives
    QQmlApplicationEngine engine;
    QQuickWindow* window = show(engine, &importer, QStringLiteral("import"), QString());
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(importer.phase(), QStringLiteral("needsPassword"));
    clickAndType(window, QStringLiteral("importPassword"), QStringLiteral("correct horse"));
    EXPECT_EQ(importer.password().size(), 13);
    clickAndType(window, QStringLiteral("importUnlock"));
    ASSERT_TRUE(waitUntil([&] { return importer.phase() == QLatin1String("preview"); }))
        << importer.message().toStdString();
    EXPECT_TRUE(there.vault->passwords().isEmpty()) << "nothing before the preview is answered";
    clickAndType(window, QStringLiteral("importKeepAccess"));
    EXPECT_TRUE(waitUntil([&] { return importer.keepFileAccess(); }, 10'000));
    clickAndType(window, QStringLiteral("importSubmit"));
    ASSERT_TRUE(waitUntil([&] { return importer.phase() == QLatin1String("done"); }))
        << importer.message().toStdString();
    EXPECT_EQ(importer.message(), QStringLiteral("Imported 5 items."));

    DiskMachine* machines[] = {&here, &there};
    for (DiskMachine* machine : machines)
        machine->vault->loadVaultState();
    EXPECT_EQ(there.vault->loadFullItemSnapshot(), here.vault->loadFullItemSnapshot());
}

} // namespace
} // namespace kestrow::testing

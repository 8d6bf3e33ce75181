// Files opened with Kestrow: which words of a start name files, how the router hands the first
// one on, and the main window opening its import sheet on it, preview first.
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/OpenedImportRouter.h"
#include "app/windows/ShellResources.h"

#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "testing/TempHome.h"

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using testing::findItem;
using testing::processEventsUntilIdle;
using testing::waitFor;
using transfer::TransferExportViewModel;
using transfer::TransferImportViewModel;

// A sealed export as the envelope writes it: enough for the sheet to ask for its password.
const QByteArray kSealedFile = R"({
  "format" : "kestrow-encrypted-export",
  "version" : 1,
  "kdf" : "pbkdf2-sha256",
  "kdfIterations" : 600000,
  "salt" : "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
  "iv" : "AAAAAAAAAAAAAAAA",
  "ciphertext" : "AAAA",
  "tag" : "AAAAAAAAAAAAAAAAAAAAAA=="
})";

TEST(OpenedImportRouter, TakesLocalFilesFromTheCommandLineAsAbsolutePaths)
{
    // One word of each kind: the program's own path, a relative name, an option, a file URL, a web
    // address, a path with dots, an absolute path and an empty word. Four of the eight name files
    // to open.
    const QStringList words{"/opt/kestrow/bin/Kestrow",   "backup.kestrow",    "--verbose",   "file:///tmp/b%20c.json",
                            "https://example.com/x.json", "../up/./d.kestrow", "/abs/e.json", ""};
    // Relative names are resolved against the given folder and then tidied: "../up/./d.kestrow"
    // from /home/u/Downloads becomes /home/u/up/d.kestrow. The file URL is decoded, so %20 turns
    // into a space. The order of the words is kept.
    EXPECT_EQ(
        OpenedImportRouter::fileArguments(words, QStringLiteral("/home/u/Downloads")),
        (QStringList{"/home/u/Downloads/backup.kestrow", "/tmp/b c.json", "/home/u/up/d.kestrow", "/abs/e.json"}));
    // A plain start without files must give an empty list, although the program's own path is
    // absolute too.
    EXPECT_EQ(OpenedImportRouter::fileArguments({"/opt/kestrow/bin/Kestrow"}, QStringLiteral("/home/u")),
              QStringList());
}

TEST(OpenedImportRouter, TheFirstFileWaitsWithANewIdEachTime)
{
    OpenedImportRouter router;
    QSignalSpy changes(&router, &OpenedImportRouter::pendingFileChanged);
    // No word here names a file, so nothing becomes pending and, as the count below shows, no
    // signal is sent.
    router.route({"https://example.com/a", "--x"}, QStringLiteral("/w"));
    EXPECT_FALSE(router.pendingFile().has_value());
    // Only the first file is kept; second.kestrow is not queued behind it.
    router.route({"https://example.com/a", "first.kestrow", "second.kestrow"}, QStringLiteral("/w"));
    ASSERT_TRUE(router.pendingFile().has_value());
    EXPECT_EQ(router.pendingFile()->path, QStringLiteral("/w/first.kestrow"));
    // The id tells two requests apart when their path is the same, as in the next call.
    const QUuid firstId = router.pendingFile()->id;
    router.route({"first.kestrow"}, QStringLiteral("/w"));
    EXPECT_NE(router.pendingFile()->id, firstId) << "the same file opened again is a new request";
    router.route({"https://example.com/only"}, QStringLiteral("/w"));
    EXPECT_EQ(router.pendingFile()->path, QStringLiteral("/w/first.kestrow")) << "no file: the pending one stays";
    // Two of the four calls named a file, and those two signalled. The calls without a file left
    // the pending one alone and stayed silent.
    EXPECT_EQ(changes.count(), 2);
    // Taking hands the file over and clears it in one step, so a second take finds nothing and one
    // request cannot open two sheets.
    EXPECT_EQ(router.takePendingFile()->path, QStringLiteral("/w/first.kestrow"));
    EXPECT_FALSE(router.pendingFile().has_value());
    EXPECT_FALSE(router.takePendingFile().has_value());
}

// Joins the router, the sheets' view models and the window's model as the application does, with
// two sealed files in a temporary home. Tests without a window call the model directly; the others
// load the real one through showWindow.
class OpenedImportWindowTest : public testing::TempHomeTest {
protected:
    // Sheets without stores: a sealed file stops at its password question before either is read.
    TransferImportViewModel importer{nullptr, nullptr};
    TransferExportViewModel exporter{nullptr, nullptr};
    OpenedImportRouter router;
    // Declared last and so destroyed first: it points to the importer, the exporter and, once a
    // test attaches it, the router.
    MainWindowViewModel shell;

    void SetUp() override
    {
        shell.setTransferSheets(&importer, &exporter);
        // Two files with the same content, so a test can tell them apart by name alone when one
        // replaces the other.
        writeSealed(QStringLiteral("first.kestrow"));
        writeSealed(QStringLiteral("second.kestrow"));
    }
    QString path(const QString& name) const { return home.path() + QLatin1Char('/') + name; }
    // The real main window over `shell`, shown, active and with its content in; none when it did
    // not come up.
    std::unique_ptr<QQuickWindow> showWindow(QQmlEngine& engine)
    {
        prepareShellEngine(engine);
        std::unique_ptr<QQuickWindow> window = createMainWindow(engine, shell);
        if (!window)
            return nullptr;
        window->show();
        window->requestActivate();
        // The three waits run in this order and stop at the first failure. Activation matters here
        // because these tests send key presses.
        const bool up = QTest::qWaitForWindowExposed(window.get()) && QTest::qWaitForWindowActive(window.get()) &&
                        QTest::qWaitFor([&window] { return window->property("contentReady").toBool(); }, 10'000);
        return up ? std::move(window) : nullptr;
    }
    void writeSealed(const QString& name) const
    {
        QFile file(path(name));
        // A failure here leaves only this helper and is recorded against the test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is flushed and closed when the QFile goes out of scope, so it is complete
        // before a test opens it.
        file.write(kSealedFile);
    }
};

TEST_F(OpenedImportWindowTest, AFileOpenedBeforeTheWindowWaitsThenOpensTheImportSheetOnTheVault)
{
    router.route({path(QStringLiteral("first.kestrow"))}, home.path());
    // Attaching the router does not take a file that was already waiting; consumePendingImport
    // does that.
    shell.setOpenedImportRouter(&router);
    EXPECT_FALSE(shell.showsImportSheet()) << "nothing is taken before a window comes up";

    shell.consumePendingImport(); // the window came up
    EXPECT_TRUE(shell.showsImportSheet());
    EXPECT_EQ(shell.selectedSection(), QStringLiteral("vault"));
    EXPECT_EQ(importer.fileName(), QStringLiteral("first.kestrow"));
    EXPECT_EQ(importer.phase(), QStringLiteral("needsPassword"));
    // The file was taken, not copied, so a later consumePendingImport would not open it again.
    EXPECT_FALSE(router.pendingFile().has_value());

    // A second file while the sheet shows is taken at once and replaces the first.
    shell.setSelectedSection(QStringLiteral("authenticator"));
    importer.setPassword(QStringLiteral("typed for the first"));
    // With the router attached, a new file goes through inside this call: the checks below run
    // without any event loop in between.
    router.route({path(QStringLiteral("second.kestrow"))}, home.path());
    EXPECT_EQ(importer.fileName(), QStringLiteral("second.kestrow"));
    EXPECT_EQ(importer.password(), QString()) << "the first file's password does not carry over";
    // The user had moved to another section; opening a file brings the vault back.
    EXPECT_EQ(shell.selectedSection(), QStringLiteral("vault"));

    // Closing also resets the importer, so neither the file name nor its phase is left for the
    // next opening.
    shell.closeImportSheet();
    EXPECT_FALSE(shell.showsImportSheet());
    EXPECT_EQ(importer.phase(), QStringLiteral("empty"));
    EXPECT_EQ(importer.fileName(), QString());
}

TEST_F(OpenedImportWindowTest, AFileOpenedWhileTheFirstIsDecryptedIsTheOneTheSheetKeepsShowing)
{
    shell.setOpenedImportRouter(&router);
    // The router is attached before the file arrives, so the sheet opens at once and
    // consumePendingImport is not needed.
    router.route({path(QStringLiteral("first.kestrow"))}, home.path());
    importer.setPassword(QStringLiteral("typed for the first"));
    importer.unlock();
    // Decryption goes on in the background: unlock() has returned and the work is still running,
    // which is the state this test needs.
    ASSERT_TRUE(importer.isWorking());
    ASSERT_EQ(importer.phase(), QStringLiteral("working"));

    router.route({path(QStringLiteral("second.kestrow"))}, home.path());
    EXPECT_EQ(importer.fileName(), QStringLiteral("second.kestrow"));
    // The phase already belongs to the second file while the first one's work may still be
    // running. That is why the wait below asks isWorking() and not the phase.
    EXPECT_EQ(importer.phase(), QStringLiteral("needsPassword"));

    // The first file's decryption ends (it fails: a wrong password) and is dropped.
    // The watcher delivers the dropped result in the event round after the work ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !importer.isWorking(); }, 60'000));
    processEventsUntilIdle();
    EXPECT_TRUE(shell.showsImportSheet());
    EXPECT_EQ(importer.fileName(), QStringLiteral("second.kestrow"));
    EXPECT_EQ(importer.phase(), QStringLiteral("needsPassword"));
    // Still the question for the second file. Had the late result been applied, a failure of the
    // first file would stand here instead.
    EXPECT_EQ(importer.message(), QStringLiteral("This file is encrypted. Enter the password it was exported with."));
    EXPECT_EQ(importer.password(), QString());
}

TEST_F(OpenedImportWindowTest, ExportCommandsChooseTheirScopeAndOneSheetShowsAtATime)
{
    // This call passes the file as a URL string, not as a plain path.
    shell.openImportSheet(QUrl::fromLocalFile(path(QStringLiteral("first.kestrow"))).toString());
    ASSERT_TRUE(shell.showsImportSheet());
    // Opening one sheet closes the other and resets it: the importer's phase falls back to
    // "empty", so the sealed file is forgotten.
    shell.openExportSheet(true);
    EXPECT_FALSE(shell.showsImportSheet());
    EXPECT_EQ(importer.phase(), QStringLiteral("empty"));
    EXPECT_TRUE(shell.showsExportSheet());
    EXPECT_EQ(exporter.scope(), TransferExportViewModel::accounts);
    exporter.setPassword(QStringLiteral("a long passphrase"));
    shell.closeExportSheet();
    // Closing the sheet clears the typed passphrase, so it is not carried into the next export.
    EXPECT_EQ(exporter.password(), QString());
    shell.openExportSheet(false);
    // The flag picks the scope anew on each opening: true means the accounts, false the whole
    // vault, whatever the last export used.
    EXPECT_EQ(exporter.scope(), TransferExportViewModel::wholeVault);
    EXPECT_EQ(shell.importVaultTitle(), QStringLiteral("Import Vault\u2026"));
    EXPECT_EQ(shell.exportAccountsTitle(), QStringLiteral("Export Accounts\u2026"));

    // Without sheets the window offers neither.
    MainWindowViewModel bare;
    // Without transfer sheets both calls must do nothing rather than reach for a view model that
    // is not there.
    bare.openExportSheet(true);
    bare.openImportSheet(path(QStringLiteral("first.kestrow")));
    EXPECT_FALSE(bare.showsExportSheet());
    EXPECT_FALSE(bare.showsImportSheet());
}

// The real window takes a file waiting when it loads, and shows the sheet's password question;
// Escape closes the sheet and forgets the file.
TEST_F(OpenedImportWindowTest, TheWindowShowsTheSheetForAFileWaitingWhenItLoads)
{
    // The file is routed before there is a window. The test never calls consumePendingImport
    // itself, so the check after loading proves that the window does.
    router.route({path(QStringLiteral("first.kestrow"))}, home.path());
    shell.setOpenedImportRouter(&router);
    QQmlApplicationEngine engine;
    const std::unique_ptr<QQuickWindow> shown = showWindow(engine);
    QQuickWindow* window = shown.get();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(shell.showsImportSheet());

    QQuickItem* name = nullptr;
    // The predicate stores the item it finds, so the checks after the wait use that same pointer.
    ASSERT_TRUE(waitFor([&] { return (name = findItem(window, QStringLiteral("importFileName"))) != nullptr; }, 5'000,
                        "the import sheet's file name"));
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("first.kestrow"));
    // Found without another wait: the password field is there together with the file name.
    QQuickItem* password = findItem(window->contentItem(), QStringLiteral("importPassword"));
    ASSERT_NE(password, nullptr);
    EXPECT_TRUE(password->isVisible());

    // The key goes to the window, not to the sheet, so this also shows that the sheet picks up
    // Escape while it is open.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !shell.showsImportSheet(); }, 5'000, "Escape to close the sheet"));
    EXPECT_EQ(importer.phase(), QStringLiteral("empty"));
}

// The File menu's commands open the sheets; the menu opens from the keyboard.
TEST_F(OpenedImportWindowTest, TheFileMenuOpensTheExportAndImportSheets)
{
    QQmlApplicationEngine engine;
    const std::unique_ptr<QQuickWindow> shown = showWindow(engine);
    QQuickWindow* window = shown.get();
    ASSERT_NE(window, nullptr);

    QObject* fileMenu = window->findChild<QObject*>(QStringLiteral("fileMenu"));
    ASSERT_NE(fileMenu, nullptr);
    // Alt+F must reach the menu through its keyboard shortcut; the menu's own "opened" property
    // confirms it.
    QTest::keyClick(window, Qt::Key_F, Qt::AltModifier);
    EXPECT_TRUE(waitFor([&] { return fileMenu->property("opened").toBool(); }, 5'000, "Alt+F to open the File menu"));

    const struct {
        const char* command;
        const char* text;
        bool exportSheet;
        // Read for the export rows only; the import rows leave the loop earlier and carry -1,
        // which is never compared.
        int scope;
    } rows[] = {
        {"exportAccountsCommand", "Export Accounts\u2026", true, TransferExportViewModel::accounts},
        {"exportVaultCommand", "Export Vault\u2026", true, TransferExportViewModel::wholeVault},
        {"importAccountsCommand", "Import Accounts\u2026", false, -1},
        {"importVaultCommand", "Import Vault\u2026", false, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command);
        // The lookup goes by object name and the cast gives null for anything that is not a visual
        // item, so the ASSERT covers a missing entry and one of the wrong kind.
        auto* item = qobject_cast<QQuickItem*>(window->findChild<QObject*>(QString::fromLatin1(row.command)));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->property("text").toString(), QString::fromUtf8(row.text));
        EXPECT_TRUE(item->isEnabled());
        if (!row.exportSheet)
            continue; // opens the system file picker, which a test does not drive
        // Emits the entry's signal directly, which runs its handler without a click and without
        // the menu having to be open still.
        QMetaObject::invokeMethod(item, "triggered");
        EXPECT_TRUE(shell.showsExportSheet());
        // Both export commands open the same sheet, so the scope is what tells a mixed-up command
        // from the right one.
        EXPECT_EQ(exporter.scope(), row.scope);
        EXPECT_TRUE(waitFor([&] { return findItem(window, QStringLiteral("exportScope")) != nullptr; }, 5'000,
                            "the export sheet to show"));
        // Closed again before the next row; left open, the sheet would make that row's
        // showsExportSheet check pass whatever its command did.
        shell.closeExportSheet();
    }
}

} // namespace
} // namespace kestrow

// The clipboard import panel drawn over its model: each state loads without a QML warning, and a
// user stores three pasted `.env` lines into a workspace, previews the patch and applies it. Under
// xvfb-run the clipboard is set with xclip and the panel is driven with xdotool's real pointer
// and keys, and the patched file is sourced by bash.
#include "AuthenticatorUI/clipboard/ClipboardModule.h"
#include "AuthenticatorUI/clipboard/ClipboardSecretImportViewModel.h"
#include "AuthenticatorUI/clipboard/SystemClipboard.h"
#include "AuthenticatorUI/design/ClipboardService.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include "AuthenticatorData/tests/VaultRepositoryFixture.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// `importModel` is a required property, so the window cannot be created unless show() supplies it
// as an initial property.
const QByteArray kWindow = R"(
import QtQuick
import QtQuick.Window
import Kestrow.Clipboard
Window {
    required property var importModel
    width: 620; height: 900; visible: true
    ClipboardSecretImportPanel { anchors.fill: parent; model: importModel }
}
)";

// Members are destroyed in reverse order, so the engine goes before the model its QML is bound to,
// and the model before the clipboard it refers to. They are public because storeAndPatch() is a
// free function that works on the fixture.
class ClipboardImportPanelTest : public VaultRepositoryFixture {
public:
    // Vault items that should count as duplicates are added before this call. It returns void
    // because the ASSERT macros need that, and a failed one leaves only this function.
    void show(const QString& text, QList<ClipboardSecretImportWorkspaceContext> contexts = {})
    {
        model = std::make_unique<ClipboardSecretImportViewModel>(text, std::nullopt, std::move(contexts), *repository,
                                                                 clipboard, nullptr, [this] { return clock; });
        prepareClipboardEngine(engine);
        // Connected before the QML is loaded, so warnings raised while loading are collected too.
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                warnings.append(error.toString());
        });
        engine.setInitialProperties({{"importModel", QVariant::fromValue(static_cast<QObject*>(model.get()))}});
        engine.loadData(kWindow);
        ASSERT_EQ(engine.rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        ASSERT_NE(window, nullptr);
        // Pointer input needs a window that is on screen and laid out, hence the wait for exposure
        // and then for a drawn frame.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(waitForFrame(window));
    }

    // Searches from the window's content item by name; callers check for null where an item may
    // not be there yet.
    QQuickItem* find(const QString& name) { return findItem(window->contentItem(), name); }

    // Loads a second repository, so a test checks what was persisted and not what `repository`
    // holds in memory.
    std::unique_ptr<VaultRepository> stored()
    {
        auto reader = makeRepository();
        reader->loadVaultState();
        return reader;
    }

    // The real desktop clipboard: the X11 case reads back what the panel copied with xclip.
    DesktopSystemClipboard clipboard{design::ClipboardService::shared()};
    std::unique_ptr<ClipboardSecretImportViewModel> model;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;
    QStringList warnings;
};

// A file that cannot be opened reads as empty, which then fails the comparison with the expected
// text.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The user's path, whatever the display: three lines stored into the workspace, the patch applied.
void storeAndPatch(ClipboardImportPanelTest& test, const QString& root)
{
    // The caller has already shown the panel, set DB_PASSWORD to the password kind and written an
    // `.env` that holds the three names.
    QQuickItem* store = test.find("clipboardImportStore");
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->isEnabled());
    ASSERT_TRUE(clickAndType(test.window, store));
    // The wait keeps the event loop running until the click has been handled and the results are
    // there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.model->hasSaveResults(); }, 5'000));
    EXPECT_EQ(test.find("clipboardResultsHeader")->property("text").toString(), "Stored 3 items in Kestrow");
    QQuickItem* apply = test.find("clipboardImportApplyPatch");
    ASSERT_NE(apply, nullptr);
    ASSERT_TRUE(clickAndType(test.window, apply));
    ASSERT_TRUE(QTest::qWaitFor([&] { return test.model->envPatchMessage() == "Updated .env."; }, 5'000));
    // Only the three values change: the comment, the `export` prefix, the order and PORT stay as
    // they were, and the quotes around DB_PASSWORD go with its old value. The slash in the folder
    // is percent-encoded, so Workspaces/Shop becomes Workspaces%2FShop.
    EXPECT_EQ(readAll(root + "/.env"),
              "# app\nexport API_KEY=kestrow://api-key/API_KEY/key?folder=Workspaces%2FShop\n"
              "DB_PASSWORD=kestrow://password/DB_PASSWORD/password?folder=Workspaces%2FShop\n"
              "STRIPE_KEY=kestrow://api-key/STRIPE_KEY/key?folder=Workspaces%2FShop\nPORT=8080\n");
}

const QString kLines =
    QStringLiteral("API_KEY=sk-aaaaaaaaaaaa\nDB_PASSWORD=hunter2hunter2\nSTRIPE_KEY=sk_live_bbbbbbbbbbbb");

} // namespace

// TOKEN already exists as an API key, so its row starts unticked and the count reads 1 of 2. The
// test then goes through the update action to the results, and checks the collected warnings last
// so that they cover each step.
TEST_F(ClipboardImportPanelTest, EveryStateLoadsWithoutWarnings)
{
    APIKeyItem existing = makeAPIKey("TOKEN", "old");
    existing.environments = {};
    repository->addAPIKey(existing);
    show("TOKEN=abcdefghijkl\nOTHER_KEY=zzzzzzzzzzzz");
    EXPECT_EQ(find("clipboardImportCount")->property("text").toString(), "1 of 2 selected");
    ASSERT_NE(find("clipboardCandidate0"), nullptr);
    EXPECT_FALSE(find("clipboardCandidate0")->property("checked").toBool());
    // Choosing the update action ticks the row.
    model->setCandidateAction(0, ClipboardSecretImportViewModel::DuplicateAction::UpdateExisting);
    // The model has changed already; the wait is for the QML binding to follow.
    EXPECT_TRUE(waitFor([&] { return find("clipboardCandidate0")->property("checked").toBool(); }, 5'000,
                        "the row to be ticked"));
    model->storeSelectedSecrets();
    EXPECT_TRUE(waitFor(
        [&] {
            // The header may be absent or hidden until results exist, so both are checked.
            QQuickItem* header = find("clipboardResultsHeader");
            return header && header->isVisible();
        },
        5'000, "the results to show"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

// A lone token carries no name, so the store button stays disabled until one is typed.
TEST_F(ClipboardImportPanelTest, ABareSecretWaitsForItsName)
{
    show("ghp_abcdefghijklmnop");
    QQuickItem* store = find("clipboardImportStore");
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->isEnabled());
    ASSERT_TRUE(clickAndType(window, find("clipboardSecretName"), "GitHub"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->isEnabled(); }, 5'000));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

// The pickers hand their index to the model's typed kinds: a candidate's kind, its duplicate
// action, and a bare secret's type each land as the entry the user picked.
TEST_F(ClipboardImportPanelTest, ThePickersReachTheModelsKinds)
{
    APIKeyItem existing = makeAPIKey("TOKEN", "old");
    existing.environments = {};
    repository->addAPIKey(existing);
    show("TOKEN=abcdefghijkl\nOTHER_KEY=zzzzzzzzzzzz");
    // Emits the picker's `chosen` signal with an index, so the test covers the path from index to
    // model without opening a menu.
    const auto choose = [&](const QString& picker, int entry) {
        QQuickItem* item = find(picker);
        ASSERT_NE(item, nullptr) << picker.toStdString();
        ASSERT_TRUE(QMetaObject::invokeMethod(item, "chosen", Q_ARG(int, entry)));
    };
    choose("clipboardCandidateAction0", 1);
    EXPECT_EQ(model->resolvedSaveAction(0), ClipboardSecretImportSaveAction::updateExisting);
    // Entry 0 is password and entry 1 is API key. Picking one and then the other means the last
    // check cannot pass on the kind the parser had chosen.
    choose("clipboardCandidateKind1", 0);
    EXPECT_EQ(model->effectiveCandidate(1).kind, SecretTextImportKind::password);
    choose("clipboardCandidateKind1", 1);
    EXPECT_EQ(model->effectiveCandidate(1).kind, SecretTextImportKind::apiKey);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST_F(ClipboardImportPanelTest, TheSecretTypePickerSetsTheBareSecretsKind)
{
    show("ghp_abcdefghijklmnop");
    QQuickItem* picker = find("clipboardSecretType");
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(picker, "chosen", Q_ARG(int, 1)));
    EXPECT_EQ(model->providedSecretKind(), ClipboardSecretImportViewModel::SecretKind::APIKey);
    // The choice has to come back as well: the model changes first, then the picker's `current`
    // follows it.
    EXPECT_TRUE(waitFor([&] { return picker->property("current").toInt() == 1; }, 5'000, "the picker to show API Key"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST_F(ClipboardImportPanelTest, StoresIntoAWorkspaceAndPatchesItsEnvFile)
{
    QTemporaryDir root;
    writeAll(root.filePath(".env"), "# app\nexport API_KEY=sk-aaaaaaaaaaaa\nDB_PASSWORD=\"hunter2hunter2\"\n"
                                    "STRIPE_KEY=sk_live_bbbbbbbbbbbb\nPORT=8080\n");
    writeAll(root.filePath(".kestrow/workspace.json"), R"({"schemaVersion":1,"managedEnvFiles":[".env"]})");
    // The context names the same folder and env file that the expected references and the patch
    // are built from.
    show(kLines, {{QUrl::fromLocalFile(root.path()), "Shop", "Workspaces/Shop", {".env"}, std::nullopt, {}}});
    model->setCandidateKind(1, ClipboardSecretImportViewModel::SecretKind::Password);
    storeAndPatch(*this, root.path());
    // API_KEY and STRIPE_KEY are the two API keys; DB_PASSWORD was stored as a password.
    EXPECT_EQ(stored()->apiKeys().size(), 2);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

// Under xvfb-run: the clipboard holds what xclip put there, the panel is pressed with xdotool.
TEST_F(ClipboardImportPanelTest, X11StoresWhatXclipCopied)
{
    if (!onX11())
        GTEST_SKIP() << "needs an X server (the ClipboardImportPanel.UnderXvfb test runs it)";
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-i"});
    ASSERT_TRUE(xclip.waitForStarted(5'000)) << "xclip is installed by scripts/install-deps";
    xclip.write(kLines.toUtf8());
    // xclip reads its input to the end, so without closing the channel it would go on waiting.
    xclip.closeWriteChannel();
    ASSERT_TRUE(xclip.waitForFinished(5'000));
    QString copied;
    // The selection reaches Qt through X events, so the text is polled while the loop runs.
    // `copied` keeps the last text read for the failure message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (copied = QGuiApplication::clipboard()->text()) == kLines; }, 5'000))
        << copied.toStdString();

    QTemporaryDir root;
    writeAll(root.filePath(".env"), "# app\nexport API_KEY=sk-aaaaaaaaaaaa\nDB_PASSWORD=\"hunter2hunter2\"\n"
                                    "STRIPE_KEY=sk_live_bbbbbbbbbbbb\nPORT=8080\n");
    writeAll(root.filePath(".kestrow/workspace.json"), R"({"schemaVersion":1})");
    show(copied, {{QUrl::fromLocalFile(root.path()), "Shop", "Workspaces/Shop", {".env"}, std::nullopt, {}}});
    model->setCandidateKind(1, ClipboardSecretImportViewModel::SecretKind::Password);
    storeAndPatch(*this, root.path());

    // Sourced, the file yields the three references and runs nothing.
    QProcess bash;
    bash.setWorkingDirectory(root.path());
    // `set -a` exports what the file assigns. The values are arguments to printf and not its
    // format, so the percent sign in %2F comes through unchanged.
    bash.start("bash", {"-c", "set -a; . ./.env; printf '%s|%s|%s' \"$API_KEY\" \"$DB_PASSWORD\" \"$STRIPE_KEY\""});
    ASSERT_TRUE(bash.waitForFinished(10'000));
    EXPECT_EQ(bash.readAllStandardOutput(), "kestrow://api-key/API_KEY/key?folder=Workspaces%2FShop|"
                                            "kestrow://password/DB_PASSWORD/password?folder=Workspaces%2FShop|"
                                            "kestrow://api-key/STRIPE_KEY/key?folder=Workspaces%2FShop");
    auto vault = stored();
    ASSERT_EQ(vault->apiKeys().size(), 2);
    // The file now holds references only, while the vault still gives back the secret that was on
    // the clipboard.
    EXPECT_EQ(vault->loadAPIKey(vault->apiKeys().front()).key, "sk-aaaaaaaaaaaa");
}

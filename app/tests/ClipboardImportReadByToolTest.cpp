// The clipboard import as a developer uses it, on a real X server (xvfb-run): three `.env` lines
// copied with xclip, Super+Shift+I pressed with xdotool, the panel opened on a workspace the app
// found on disk, the three secrets stored with a real click, the workspace's `.env` rewritten to
// references and its bindings updated. The patched file is then sourced by bash and run through
// the installed `kestrow exec` against the real Kestrow executable in its bridge role, which
// hands the command the three pasted values. pam_wrapper stands in for PAM at the approval.
#include "app/windows/ClipboardSecretImportPresenter.h"
#include "app/tray/DeveloperControlCenterImportHotKey.h"
#include "app/windows/ShellResources.h"
#include "app/tests/ToolAgainstBridgeHost.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace kestrow::testing;

const QString kCopied =
    QStringLiteral("API_KEY=sk-aaaaaaaaaaaa\nDB_PASSWORD=hunter2hunter2\nSTRIPE_KEY=sk_live_bbbbbbbbbbbb");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class ClipboardImportReadByToolX11 : public ::testing::Test, public ToolAgainstBridgeHost {
protected:
    void SetUp() override
    {
        if (!onX11())
            GTEST_SKIP() << "runs under xvfb-run (ClipboardImportReadByTool.UnderXvfb)";
        if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION"))
            GTEST_SKIP() << "needs the private session and keyring of scripts/test";
        openVault();
    }
};

TEST_F(ClipboardImportReadByToolX11, HotKeyStoresThreeSecretsPatchesTheWorkspaceAndExecHandsThemOn)
{
    // A workspace the user linked: API_KEY and DB_PASSWORD live in its `.env`; STRIPE_KEY is
    // new to the project and becomes a binding.
    const QString project = home.path() + QStringLiteral("/src/shop");
    writeAll(project + "/.env", "# app\nexport API_KEY=sk-aaaaaaaaaaaa\r\nDB_PASSWORD=\"hunter2hunter2\"\nPORT=8080\n");
    writeAll(project + "/.kestrow/workspace.json",
             R"({"schemaVersion":1,"workspace":{"name":"Shop","kestrowFolder":"Workspaces/Shop"},)"
             R"("managedEnvFiles":[".env"],"envBindings":[{"name":"REGION","reference":"eu-west-1"}]})");
    // A project the user opened but never set up is not offered.
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/src/notes")));

    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-i")});
    ASSERT_TRUE(xclip.waitForStarted(5'000)) << "xclip is installed by scripts/install-deps";
    xclip.write(kCopied.toUtf8());
    xclip.closeWriteChannel();
    ASSERT_TRUE(xclip.waitForFinished(5'000));
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == kCopied; }, 5'000));

    QQmlEngine engine;
    prepareShellEngine(engine);
    ClipboardSecretImportPresenter presenter(engine, *m_vault, nullptr);
    DeveloperControlCenterImportHotKey hotKey([&] {
        presenter.presentClipboard({home.path() + QStringLiteral("/src/notes"), project},
                                   home.paths().kestrowDir() + QStringLiteral("/workspace-environments.json"));
    });
    ASSERT_TRUE(hotKey.registerHotKey());
    ASSERT_TRUE(runXdotool({QStringLiteral("key"), QStringLiteral("super+shift+i")}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.panel() != nullptr; }, 5'000));
    QQuickWindow* window = presenter.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ClipboardSecretImportViewModel* model = presenter.viewModel();
    EXPECT_EQ(model->workspaceNames(), QStringList{QStringLiteral("Shop")});
    EXPECT_TRUE(model->saveToWorkspace());
    EXPECT_EQ(model->folderPath(), QStringLiteral("Workspaces/Shop"));
    EXPECT_EQ(model->selectionCountText(), QStringLiteral("3 of 3 selected"));

    const auto press = [&](const char* name) {
        QQuickItem* item = findItem(window->contentItem(), QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->isEnabled() && item->isVisible(); }, 5'000)) << name;
        ASSERT_TRUE(clickAndType(window, item)) << name;
    };
    press("clipboardImportStore");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->hasSaveResults(); }, 10'000));
    EXPECT_EQ(model->resultsHeader(), QStringLiteral("Stored 3 items in Kestrow"));
    // The clipboard still held the copied lines, so the store cleared it.
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text().isEmpty(); }, 5'000));

    press("clipboardImportApplyPatch");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->envPatchMessage() == QStringLiteral("Updated .env."); }, 5'000))
        << model->envPatchMessage().toStdString();
    press("clipboardImportApplyBindings");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->envBindingMessage() == QStringLiteral("Updated .kestrow/workspace.json."); }, 5'000))
        << model->envBindingMessage().toStdString();

    // Each row keeps its own line ending; the comment and PORT stay as they were.
    EXPECT_EQ(readAll(project + "/.env"),
              "# app\nexport API_KEY=kestrow://api-key/API_KEY/key?folder=Workspaces%2FShop\r\n"
              "DB_PASSWORD=kestrow://password/DB_PASSWORD/password?folder=Workspaces%2FShop\nPORT=8080\n");
    EXPECT_EQ(readAll(project + "/.kestrow/workspace.json"),
              "{\n"
              "  \"envBindings\" : [\n"
              "    {\n"
              "      \"name\" : \"REGION\",\n"
              "      \"reference\" : \"eu-west-1\"\n"
              "    },\n"
              "    {\n"
              "      \"name\" : \"STRIPE_KEY\",\n"
              "      \"reference\" : \"kestrow://api-key/STRIPE_KEY/key?folder=Workspaces%2FShop\"\n"
              "    }\n"
              "  ],\n"
              "  \"managedEnvFiles\" : [\n"
              "    \".env\"\n"
              "  ],\n"
              "  \"schemaVersion\" : 1,\n"
              "  \"workspace\" : {\n"
              "    \"kestrowFolder\" : \"Workspaces/Shop\",\n"
              "    \"name\" : \"Shop\"\n"
              "  }\n"
              "}");
    presenter.closePanel();

    // The terminal: the `.env` sourced, the binding's reference taken from the configuration,
    // and `kestrow exec` resolving all three for the command it runs.
    startHost();
    ASSERT_FALSE(HasFatalFailure());
    const TerminalRun run = onTerminal(
        QStringLiteral(
            "for i in $(seq 20); do kestrow status >/dev/null 2>&1 && break; sleep 1; done; "
            "set -a; . ./.env; set +a; "
            "STRIPE_KEY=$(sed -n 's/.*\"reference\" : \"\\(kestrow:[^\"]*\\)\".*/\\1/p' .kestrow/workspace.json); "
            "export STRIPE_KEY; "
            "kestrow exec -- /bin/sh -c 'printf \"<%s|%s|%s|%s>\\n\" \"$API_KEY\" \"$DB_PASSWORD\" \"$STRIPE_KEY\" "
            "\"$PORT\"'"),
        project, QStringLiteral("/bin/bash"));
    ASSERT_EQ(run.status, 0) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(QStringLiteral("<sk-aaaaaaaaaaaa|hunter2hunter2|sk_live_bbbbbbbbbbbb|8080>")))
        << run.out.toStdString();
    EXPECT_EQ(m_host->process().state(), QProcess::Running);
}

} // namespace
} // namespace kestrow

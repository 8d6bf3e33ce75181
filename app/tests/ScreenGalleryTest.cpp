// Every gallery entry loads without an error or a QML warning and is drawn in light and dark.
#include "app/gallery/ScreenGallery.h"

#include "AuthenticatorUI/tests/QuickTestSupport.h"
#include "app/windows/ShellResources.h"
#include "app/windows/gallery/MainWindowScene.h"

#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kestrow::ScreenGallery;

namespace {

// The parameter is the name of a gallery entry, so each entry passes or fails as a test of its
// own.
class ScreenGalleryEntry : public ::testing::TestWithParam<QString> {};

// Draws one entry into a temporary directory and reads the files back, so a shot has to exist on
// disk as a decodable image and not just be reported.
TEST_P(ScreenGalleryEntry, LoadsCleanlyInLightAndDark)
{
    QTemporaryDir directory;
    // The filter matches by substring: keep the shots of this entry only.
    QList<ScreenGallery::Shot> shots;
    for (const ScreenGallery::Shot& shot : ScreenGallery::render(directory.path(), GetParam()))
        if (shot.name == GetParam())
            shots.append(shot);
    // One light and one dark shot. Stopping here also guards the indexes 0 and 1 used below when
    // the entry was not drawn at all.
    ASSERT_EQ(shots.size(), 2);
    QList<QImage> images;
    for (const ScreenGallery::Shot& shot : shots) {
        EXPECT_TRUE(shot.problems.isEmpty()) << shot.problems.join(QLatin1Char('\n')).toStdString();
        ASSERT_FALSE(shot.file.isEmpty());
        // QImage reads the file at once and stays null if it is missing or can't be decoded, which
        // the next line checks.
        images.append(QImage(shot.file));
        EXPECT_FALSE(images.last().isNull());
    }
    // The order is part of what is tested: light comes first, dark second.
    EXPECT_TRUE(shots[0].file.endsWith(QStringLiteral("-light.png")));
    EXPECT_TRUE(shots[1].file.endsWith(QStringLiteral("-dark.png")));
    // Compares the picture contents. Equal images would mean that the colour scheme never reached
    // the screen.
    EXPECT_NE(images[0], images[1]) << "the two schemes look different";
}

// The list is written out by hand because the parameterized test covers only what names() returns:
// an entry that vanished or was renamed would simply no longer be tested there. Entries beyond the
// list are allowed.
TEST(ScreenGallery, EveryScreenOfTodayHasAnEntry)
{
    const QStringList names = ScreenGallery::names();
    for (const char* screen : {"app-mainwindow-codes",
                               "app-mainwindow-vault",
                               "app-mainwindow-workspace",
                               "app-mainwindow-accesscenter",
                               "guide-welcome-firstlaunch",
                               "guide-cli-notinstalled",
                               "guide-cli-failed",
                               "guide-cli-repair",
                               "guide-sshagent-notlive",
                               "guide-secretpath-skippedagent",
                               "guide-secretpath-failed",
                               "guide-firstpassword-default",
                               "guide-trycli-default",
                               "guide-jitaccess-default",
                               "guide-workspace-default",
                               "guide-accesscenter-default",
                               "guide-menubar-default",
                               "guide-shortcuts-default",
                               "guide-ready-default",
                               "vault-commandgenerator-folder",
                               "vault-commandgenerator-item",
                               "vault-commandgenerator-account",
                               "app-clipboardimport-window",
                               "approvals-contextpanel-directcli",
                               "approvals-deviceowner-dialog",
                               "approvals-sshprompt-passphrase",
                               "transfer-export-sealed",
                               "transfer-import-preview",
                               "vault-detail-password-masked",
                               "vault-detail-certificate-expired",
                               "vault-detail-loading-password",
                               "vault-detail-password-error",
                               "app-mainwindow-openedimport",
                               "app-mainwindow-filemenu",
                               "audit-log-intact",
                               "audit-log-broken",
                               "audit-log-empty",
                               "audit-log-error",
                               "audit-log-item",
                               "transfer-backupexport-plain",
                               "transfer-backupexport-required",
                               "transfer-backupexport-shared",
                               "settings-data-tab",
                               "vault-list-backupnotes",
                               "vault-detail-password-accesscards",
                               "vault-list-itemmenu",
                               "vault-list-foldermenu",
                               "vault-list-renamefolder",
                               "vault-list-exportfolder",
                               "accounts-editor-open",
                               "accounts-editor-invalid",
                               "accounts-list-selecting",
                               "accounts-add-scan",
                               "accounts-add-manual",
                               "settings-general-defaults",
                               "settings-updates-defaults",
                               "settings-data-dangerzone",
                               "settings-data-deleteconfirm",
                               "settings-data-deletefinal",
                               "settings-lockscreen-settingswindow",
                               "clipboard-panel-candidates",
                               "clipboard-panel-duplicates",
                               "clipboard-panel-aftersaving",
                               "clipboard-panel-results",
                               "clipboard-panel-locked"})
        EXPECT_TRUE(names.contains(QLatin1String(screen))) << screen;
    // removeDuplicates() returns how many it removed, hence 0, and works on a copy. A name held
    // twice would also upset the count of two shots per entry and give two parameterized tests the
    // same name.
    QStringList unique = names;
    EXPECT_EQ(unique.removeDuplicates(), 0);
}

// The main window's Workspace scene is the section as the application composes it: the window's
// own loader draws the Center over the fixture workspaces, not the empty section's text.
TEST(ScreenGallery, TheMainWindowsWorkspaceSceneShowsTheCenter)
{
    // Declared before the window so that it is destroyed after it; the window's QML objects need
    // their engine to the end.
    QQmlEngine engine;
    kestrow::prepareShellEngine(engine);
    kestrow::gallery::Scene scene = kestrow::gallery::mainWindow(QStringLiteral("workspace"));
    // The scene carries a function that builds its window; it has to be set before it can be
    // called below.
    ASSERT_TRUE(scene.window);
    const std::unique_ptr<QQuickWindow> window = scene.window(engine, scene.properties);
    ASSERT_NE(window, nullptr);
    window->show();
    using kestrow::testing::waitForItem;
    // Items may appear only after the window is shown and its loader has run, so they are waited
    // for, not looked up once.
    EXPECT_NE(waitForItem(window.get(), QStringLiteral("createWorkspace")), nullptr);
    for (const char* row :
         {"workspaceRow-payments", "workspaceRow-web", "workspaceRow-scratch", "workspaceRow-billing"})
        EXPECT_NE(waitForItem(window.get(), QString::fromLatin1(row)), nullptr) << row;
    // Looked up without waiting, since the rows found above show that the section is loaded. The
    // placeholder may be absent or merely hidden; both count as not shown.
    const QQuickItem* placeholder = kestrow::testing::findItem(window.get(), QStringLiteral("detailPlaceholder"));
    EXPECT_TRUE(placeholder == nullptr || !placeholder->isVisible());
}

// Processes side by side each draw a share of the gallery: together every entry once.
TEST(ScreenGallery, SharesDrawEveryEntryOnce)
{
    const QString filter = QStringLiteral("audit-log-e");
    const QStringList expected = ScreenGallery::names().filter(filter);
    // Each of the two shares must draw something, which takes at least two entries.
    // "audit-log-empty" and "audit-log-error" both match the filter.
    ASSERT_GE(expected.size(), 2) << "the filter should pick a few entries";
    QTemporaryDir directory;
    QStringList drawn;
    for (int shard = 0; shard < 2; ++shard) {
        QStringList share;
        // An entry comes back as a light and a dark shot, so its name is taken once per share.
        // Repeats between shares are kept on purpose: were "audit-log-empty" drawn by both, it
        // would stand twice in drawn and the comparison would fail.
        for (const ScreenGallery::Shot& shot : ScreenGallery::render(directory.path(), filter, shard, 2))
            if (!share.contains(shot.name))
                share.append(shot.name);
        EXPECT_FALSE(share.isEmpty()) << "share " << shard;
        drawn.append(share);
    }
    QStringList sortedExpected = expected;
    // Shares are appended one after the other, which need not match the gallery's order, so both
    // lists are sorted before they are compared. An entry left out by both shares shows up as a
    // difference just as a repeated one does.
    drawn.sort();
    sortedExpected.sort();
    EXPECT_EQ(drawn.join(QLatin1Char(' ')).toStdString(), sortedExpected.join(QLatin1Char(' ')).toStdString());
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so
// "audit-log-empty" becomes "audit_log_empty". The parameter is const, hence the copy that
// replace() changes. Names that differ only in "-" and "_" would collide.
std::string testName(const ::testing::TestParamInfo<QString>& info)
{
    return QString(info.param).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
}

// names() is read when GoogleTest registers its tests, before any test body runs. A new gallery
// entry is therefore tested without a change here.
INSTANTIATE_TEST_SUITE_P(All, ScreenGalleryEntry, ::testing::ValuesIn(ScreenGallery::names()), testName);

} // namespace

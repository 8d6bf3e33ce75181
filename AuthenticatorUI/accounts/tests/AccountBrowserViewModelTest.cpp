/*
 * Drives the account browser as its screens do, through a real repository and settings store, and
 * reads back the rows, the property maps and what was stored. A test adds its accounts to the
 * repository first and then calls load(), which reloads the browser and runs the event loop until
 * the rows can be read. The time comes from one stopped clock, so countdown texts can be written
 * as constants. Most expectations sit in step tables or long sequences where a step starts from
 * the state the last one left, so moving or removing a step changes what the later ones see.
 */
#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/tests/AccountTestSupport.h"
#include "testing/NotifySignals.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace kestrow::accounts {
namespace {

using testing::utc;

// Members are built from top to bottom and destroyed in reverse. The browser borrows the
// repository, the settings and the center, and the tester watches the browser's rows, so a new
// member has to be declared above whatever uses it.
class AccountBrowserViewModelTest : public testing::AccountStoreFixture {
protected:
    // Both the repository and the list read this member through a lambda each time they need the
    // time, so a test that assigns to it moves both together.
    QDateTime clock = utc(2025, 3, 14, 10, 0, 13);
    // The repository and the list are handed the same center, so both sides of a change notice are
    // joined as they are outside the tests.
    VaultChangeNotificationCenter center;
    AccountRepository repository{{store, metadataStore, [this] { return clock; }, &logger, &center}};
    // Built on the fixture's paths, so a second store opened on the same paths can check what was
    // really written and not only what this object remembers.
    std::shared_ptr<SettingsStore> defaults = std::make_shared<SettingsStore>(paths());
    // With a refresh delay of 0 ms, a reload needs no waiting on the wall clock, only turns of the
    // event loop.
    AccountBrowserViewModel browser{
        std::make_unique<AccountListViewModel>(
            repository,
            AccountListViewModel::Environment{defaults, std::make_shared<testing::FakeICloudIdentitySource>(), &center,
                                              std::chrono::milliseconds(0), [this] { return clock; }}),
        false};
    // Checks after each model signal that row counts and indexes still agree. In Warning mode a
    // broken rule is logged and the test goes on, so the messages are worth reading when a row
    // change misbehaves.
    QAbstractItemModelTester tester{&browser.rowsModel(), QAbstractItemModelTester::FailureReportingMode::Warning};

    // Has to follow every direct write to the repository that a test wants to see listed. It can
    // be called again later to let closing forms and editors finish.
    void load()
    {
        browser.reload();
        // Work handled in one pass may queue more work, which a later pass picks up, so a single
        // call could return with rows still missing.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Writes each visible row as its depth and title, so one comparison checks order, nesting and
    // which folders are open. GitHub inside an open Work reads "1 GitHub", and a closed folder
    // adds only its own line.
    QStringList lines() const
    {
        QStringList out;
        // The cast is only there to reach the accessor from a const helper; the rows are read and
        // not changed.
        const auto& model = const_cast<AccountBrowserViewModel&>(browser).rowsModel();
        for (int i = 0; i < model.rowCount(); ++i) {
            const QModelIndex index = model.index(i);
            out.append(QStringLiteral("%1 %2")
                           .arg(model.data(index, AccountRowsModel::DepthRole).toInt())
                           .arg(model.data(index, AccountRowsModel::TitleRole).toString()));
        }
        return out;
    }
    // Searches the loaded list, not the repository, so it needs a load() first. The first account
    // with that issuer wins, so a test should keep its issuers distinct. An empty issuer finds the
    // account stored without one, and an unknown issuer gives an empty string.
    QString idOf(const QString& issuer) const
    {
        for (const Account& account : const_cast<AccountBrowserViewModel&>(browser).list().accounts())
            if (account.issuer == issuer)
                return account.id.toString(QUuid::WithoutBraces);
        return {};
    }
};

// Folders start closed and are listed ahead of loose accounts, so the first listing has two lines.
// A folder is addressed by the prefix "folder:" and its path.
TEST_F(AccountBrowserViewModelTest, TreeModeOpensOnlyExpandedFoldersAndSearchShowsEveryMatchOpen)
{
    // Read before anything is stored, because the same map later has to tell an empty store apart
    // from a search without matches.
    EXPECT_EQ(browser.emptyState().value("title").toString(), QStringLiteral("No Accounts Yet"));
    EXPECT_EQ(browser.emptyState().value("actionTitle").toString(), QStringLiteral("Add Account"));
    repository.addAccount(
        testing::makeAccount("GitHub", "dev", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Work")));
    repository.addAccount(testing::makeAccount("Loose", "me", "12345678901234567890"));
    load();
    EXPECT_FALSE(browser.emptyState().value("visible").toBool());
    EXPECT_EQ(lines(), (QStringList{"0 Work", "0 Loose"}));
    browser.toggleFolder(QStringLiteral("folder:Work"));
    EXPECT_EQ(lines(), (QStringList{"0 Work", "1 GitHub", "0 Loose"}));

    // "git" matches GitHub but not Loose, so Loose leaves the list, while Work stays as the parent
    // of a match although its own name does not match.
    browser.setSearchText(QStringLiteral("git"));
    browser.toggleFolder(QStringLiteral("folder:Work")); // closed again: the search still shows it open
    EXPECT_EQ(lines(), (QStringList{"0 Work", "1 GitHub"}));
    browser.setSearchText(QStringLiteral("zzz"));
    EXPECT_EQ(browser.emptyState().value("title").toString(), QStringLiteral("No Results"));
    EXPECT_EQ(browser.emptyState().value("description").toString(), QStringLiteral("No accounts match \"zzz\"."));
}

TEST_F(AccountBrowserViewModelTest, DetailShowsTheSelectedAccountAndCopiedMarksClearAfterTheirOwnDelay)
{
    // The empty issuer leads to the title "Untitled"; the label "ops" does not stand in for it.
    // The folder is two levels deep, so the Folder row has to show the whole path.
    Account counter =
        testing::makeAccount("", "ops", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Team/API"));
    // A counter-based account has no time step to run out, so its detail shows no countdown and
    // lists the counter instead.
    counter.type = OTPType::hotp;
    counter.algorithm = OTPAlgorithm::sha256;
    repository.addAccount(counter);
    repository.addAccount(testing::makeAccount("Timed", "t", "12345678901234567890"));
    load();
    EXPECT_FALSE(browser.detail().value("visible").toBool());
    EXPECT_EQ(browser.detail().value("placeholderTitle").toString(), QStringLiteral("Select an account"));

    browser.select(idOf(""));
    QVariantMap detail = browser.detail();
    EXPECT_EQ(detail.value("title").toString(), QStringLiteral("Untitled"));
    EXPECT_FALSE(detail.value("showsCountdown").toBool());
    // Label and value are joined into one string per row, so the comparison also fixes the order
    // of the rows.
    QStringList rows;
    for (const QVariant& row : detail.value("rows").toList())
        rows.append(row.toMap().value("label").toString() + "=" + row.toMap().value("value").toString());
    EXPECT_EQ(rows, (QStringList{"Type=Counter-based (HOTP)", "Algorithm=SHA256", "Digits=6", "Counter=0",
                                 "Folder=Team/API"}));

    browser.select(idOf("Timed"));
    detail = browser.detail();
    // The clock stands at second 13 of a 30-second step, which leaves 30 - 13 = 17 seconds. That
    // is 17/30, about 0.57 of the period and above the 0.5 limit, hence the success colour.
    EXPECT_EQ(detail.value("footer").toString(), QStringLiteral("Expires in 17s"));
    EXPECT_EQ(detail.value("countdownColor").toString(), QStringLiteral("success"));
    // The copied mark takes over the footer, so the expiry text is hidden until the mark clears.
    browser.copyCode(idOf("Timed"));
    EXPECT_TRUE(browser.detail().value("copied").toBool());
    EXPECT_EQ(browser.detail().value("footer").toString(), QStringLiteral("Copied!"));
    // The fixture's clock never moves here, so the mark has to clear on a real timer. The wait
    // ends as soon as it does, and 5000 ms is only the limit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !browser.detail().value("copied").toBool(); }, 5000));

    // Locking hides the detail but keeps the selection, which is why unlocking below brings the
    // account back without another select().
    browser.setLocked(true);
    EXPECT_FALSE(browser.detail().value("visible").toBool()) << "no code while locked";
    EXPECT_EQ(browser.rowsModel().data(browser.rowsModel().index(0), AccountRowsModel::CodeRole).toString(), QString());
    // A copy asked for while locked leaves no copied mark, so the later unlock does not show
    // "Copied!".
    browser.copyCode(idOf("Timed"));
    EXPECT_FALSE(browser.detail().value("copied").toBool());
    browser.setLocked(false);
    EXPECT_TRUE(browser.detail().value("visible").toBool());

    // The account is still stored and was selected a moment ago; being filtered out of the list is
    // enough to take its detail away.
    browser.setSearchText(QStringLiteral("nothing like it"));
    EXPECT_FALSE(browser.detail().value("visible").toBool()) << "a hidden account is never shown";
}

// A change of the lines takes out and puts in only the lines that changed: the rows on either
// side keep their delegates, so a folder that springs open under a drag leaves the dragged row,
// whose drag is still running, alive. A reset would destroy every row.
// A folder is read aloud with its count in the singular or plural and what a double click does;
// an account row names the click it answers to.
TEST_F(AccountBrowserViewModelTest, RowsSayDoubleClickAndCountItemsInTheSingularAndPlural)
{
    // Two accounts in Work and one in Home give the plural and the singular from the same load.
    repository.addAccount(
        testing::makeAccount("GitHub", "dev", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Work")));
    repository.addAccount(
        testing::makeAccount("GitLab", "dev", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Work")));
    repository.addAccount(
        testing::makeAccount("Mail", "me", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Home")));
    load();
    // Only Work is opened, so GitHub gets a row of its own. Home stays closed, which shows that
    // the count does not depend on the children being listed.
    browser.toggleFolder(QStringLiteral("folder:Work"));
    auto& model = browser.rowsModel();
    // Folders and accounts share the title role, so one lookup serves both. A title that is not
    // listed gives an invalid index, which the loop below stops on before reading any role from
    // it.
    const auto rowOf = [&](const QString& title) {
        for (int i = 0; i < model.rowCount(); ++i)
            if (model.data(model.index(i), AccountRowsModel::TitleRole).toString() == title)
                return model.index(i);
        return QModelIndex();
    };
    const struct {
        QString title;
        QString name;
        QString hint;
    } cases[] = {
        {QStringLiteral("Home"), QStringLiteral("Home, 1 item"), QStringLiteral("Double-click to expand or collapse")},
        {QStringLiteral("Work"), QStringLiteral("Work, 2 items"), QStringLiteral("Double-click to expand or collapse")},
        {QStringLiteral("GitHub"), QStringLiteral("GitHub, dev"), QStringLiteral("Double-click to view details")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const QModelIndex index = rowOf(c.title);
        ASSERT_TRUE(index.isValid());
        EXPECT_EQ(model.data(index, AccountRowsModel::AccessibleNameRole).toString(), c.name);
        EXPECT_EQ(model.data(index, AccountRowsModel::AccessibleHintRole).toString(), c.hint);
    }
}

// A reset could end in the very same lines, so the model's signals are recorded beside them; only
// the signals show whether rows were kept.
TEST_F(AccountBrowserViewModelTest, ChangedLinesAreRemovedAndInsertedInPlaceNeverReset)
{
    // Chat lies inside Work and holds only Slack, so the steps can open one level at a time.
    // Within a folder, subfolders come before accounts, which puts Chat above GitHub.
    repository.addAccount(
        testing::makeAccount("GitHub", "dev", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Work")));
    repository.addAccount(
        testing::makeAccount("Slack", "team", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Work/Chat")));
    repository.addAccount(testing::makeAccount("Loose", "me", "12345678901234567890"));
    repository.addAccount(testing::makeAccount("Mail", "me", "12345678901234567890"));
    load();
    // The row numbers expected further down count from these three lines, so the test stops here
    // if they differ.
    ASSERT_EQ(lines(), (QStringList{"0 Work", "0 Loose", "0 Mail"}));
    QList<QString> changes;
    auto& model = browser.rowsModel();
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { changes.append(QStringLiteral("reset")); });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
        changes.append(QStringLiteral("insert %1-%2").arg(first).arg(last));
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](const QModelIndex&, int first, int last) {
        changes.append(QStringLiteral("remove %1-%2").arg(first).arg(last));
    });
    // Closing Work takes out Chat, Slack and GitHub in one go, rows 1 to 3. In the search step
    // Loose and Mail go from depth 0 to depth 1, so their lines count as changed: old rows 1 to 2
    // leave and Chat, Slack, Loose and Mail enter as rows 1 to 4. Work at row 0 is untouched
    // throughout.
    const struct {
        const char* step;
        std::function<void()> act;
        QStringList lines;
        QStringList changes;
    } steps[] = {
        {"open Work",
         [&] { browser.toggleFolder(QStringLiteral("folder:Work")); },
         {"0 Work", "1 Chat", "1 GitHub", "0 Loose", "0 Mail"},
         {"insert 1-2"}},
        {"open Work/Chat",
         [&] { browser.expandFolder(QStringLiteral("folder:Work/Chat")); },
         {"0 Work", "1 Chat", "2 Slack", "1 GitHub", "0 Loose", "0 Mail"},
         {"insert 2-2"}},
        {"close Work",
         [&] { browser.toggleFolder(QStringLiteral("folder:Work")); },
         {"0 Work", "0 Loose", "0 Mail"},
         {"remove 1-3"}},
        {"search",
         [&] { browser.setSearchText(QStringLiteral("l")); },
         {"0 Work", "1 Chat", "2 Slack", "1 Loose", "1 Mail"},
         {"remove 1-2", "insert 1-4"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        // Emptied before acting, so each step is compared with its own signals and not with those
        // of the steps before it.
        changes.clear();
        step.act();
        EXPECT_EQ(lines(), step.lines);
        EXPECT_EQ(changes, step.changes);
    }
    // While searching every folder shows open and offers no disclosure to close it.
    EXPECT_FALSE(model.data(model.index(0), AccountRowsModel::TogglableRole).toBool());
    browser.setSearchText(QString());
    EXPECT_TRUE(model.data(model.index(0), AccountRowsModel::TogglableRole).toBool());
}

// Deletion takes two calls: the request only fills in the confirmation, and confirmDelete() acts
// on it.
TEST_F(AccountBrowserViewModelTest, DeletingAsksFirstAndNamesTheIssuer)
{
    repository.addAccount(testing::makeAccount("Doomed", "d", "12345678901234567890"));
    load();
    browser.requestDelete(idOf("Doomed"));
    EXPECT_EQ(browser.deleteConfirmation().value("message").toString(),
              QStringLiteral("Permanently delete the account \"Doomed\"? This cannot be undone."));
    browser.cancelDelete();
    EXPECT_EQ(browser.list().accounts().size(), 1);
    // Cancelling dropped the first request, so the account has to be asked about again before it
    // can be confirmed.
    browser.requestDelete(idOf("Doomed"));
    browser.confirmDelete();
    // No events are processed in between, so the list has to lose the account within
    // confirmDelete() itself.
    EXPECT_TRUE(browser.list().accounts().isEmpty());
    EXPECT_FALSE(browser.deleteConfirmation().value("visible").toBool());
}

TEST_F(AccountBrowserViewModelTest, OneAddFormAtATimeAndOnlyImagesMayBeDroppedOnIt)
{
    browser.openAddForm();
    // The pointer is kept to compare identity: a second form with equal contents would still fail
    // the check below.
    QObject* first = browser.addForm();
    ASSERT_NE(first, nullptr);
    browser.openAddForm();
    EXPECT_EQ(browser.addForm(), first) << "asking again while it is open opens no second form";

    // A label and a secret are enough to save; the issuer is left unset.
    browser.addFormModel()->setLabel(QStringLiteral("me"));
    browser.addFormModel()->setSecret(QStringLiteral("JBFHX9CSUMMI2IFV"));
    browser.addFormModel()->saveManualEntry();
    // Lets any queued part of the close and the reload run before both are checked.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(browser.addForm(), nullptr) << "a saved form closes";
    EXPECT_EQ(browser.list().accounts().size(), 1) << "and the list reloads";

    // Both files really exist, so the text file is refused for its kind and not because it could
    // not be found.
    const QString png = home.path() + QStringLiteral("/code.png");
    const QString text = home.path() + QStringLiteral("/notes.txt");
    QImage(8, 8, QImage::Format_RGB32).save(png, "PNG");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    // Image data carried by the drag is accepted without a URL. A list of URLs is accepted for a
    // local image file, while a web address is refused even though it ends in .png.
    EXPECT_TRUE(AccountBrowserViewModel::acceptsImageDrop({QStringLiteral("image/png")}, {}));
    EXPECT_TRUE(
        AccountBrowserViewModel::acceptsImageDrop({QStringLiteral("text/uri-list")}, {QUrl::fromLocalFile(png)}));
    EXPECT_FALSE(
        AccountBrowserViewModel::acceptsImageDrop({QStringLiteral("text/uri-list")}, {QUrl::fromLocalFile(text)}));
    EXPECT_FALSE(AccountBrowserViewModel::acceptsImageDrop({QStringLiteral("text/plain")}, {}));
    EXPECT_FALSE(AccountBrowserViewModel::acceptsImageDrop({}, {QUrl(QStringLiteral("https://example.com/a.png"))}));
}

// Follows one set of picks through the menus, copying, searching and deletion. The picks carry
// over from block to block, so the counts further down depend on the calls above them.
TEST_F(AccountBrowserViewModelTest, SelectionModeCopiesAndDeletesThePickedAccountsThatAreListed)
{
    repository.addAccount(testing::makeAccount("Alpha", "a", "12345678901234567890"));
    repository.addAccount(
        testing::makeAccount("Beta", "b", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Work")));
    repository.addAccount(testing::makeAccount("Gamma", "g", "12345678901234567890"));
    load();
    const QString alpha = idOf("Alpha"), beta = idOf("Beta"), gamma = idOf("Gamma");

    // Each step, then: selecting, the count, and the row menu's delete title for Alpha.
    const struct {
        std::function<void()> step;
        bool selecting;
        int count;
        // The row menu speaks for the whole selection only when the row is picked along with
        // others. With Alpha as the single pick, or with Beta picked alone, it stays "Delete".
        const char* alphaDeleteTitle;
    } steps[] = {
        {[&] { browser.startSelectionMode(); }, true, 0, "Delete"},
        {[&] { browser.toggleSelection(alpha); }, true, 1, "Delete"},
        {[&] { browser.toggleSelection(gamma); }, true, 2, "Delete Selected (2)"},
        {[&] { browser.toggleSelection(gamma); }, true, 1, "Delete"},
        {[&] { browser.clearSelection(); }, true, 0, "Delete"},
        {[&] { browser.endSelectionMode(); }, false, 0, "Delete"},
        {[&] { browser.toggleSelection(beta); }, true, 1, "Delete"},   // a row's toggle starts selection mode
        {[&] { browser.cancelTransientState(); }, false, 0, "Delete"}, // Escape
        {[&] {
             // A second startMultiSelect() adds to the picks and does not start over, so these
             // three calls end with a count of 3.
             browser.startMultiSelect(alpha);
             browser.startMultiSelect(beta);
             browser.toggleSelection(gamma);
         },
         true, 3, "Delete Selected (3)"},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].step();
        EXPECT_EQ(browser.selecting(), steps[i].selecting) << "step " << i;
        EXPECT_EQ(browser.selectionCount(), steps[i].count) << "step " << i;
        EXPECT_EQ(browser.rowDeleteTitle(alpha), QString::fromUtf8(steps[i].alphaDeleteTitle)) << "step " << i;
    }

    // List order here goes by name across folders. The tree would show Work with Beta ahead of
    // Alpha, but the copied text puts Beta between Alpha and Gamma.
    EXPECT_EQ(browser.selectedPathsText(QStringLiteral("uri")),
              QStringLiteral("kestrow://otp/Alpha/code\nkestrow://otp/Beta/code\nkestrow://otp/Gamma/code"))
        << "in list order: favourites, then others by name";
    browser.setSearchText(QStringLiteral("a")); // Alpha, Beta and Gamma all match "a"
    // Only Gamma contains "mm", so Alpha and Beta leave the list and lose their picks. The search
    // for "a" just before kept all three.
    browser.setSearchText(QStringLiteral("mm"));
    EXPECT_EQ(browser.selectedPathsText(QStringLiteral("shellExport")),
              QStringLiteral("export Gamma='kestrow://otp/Gamma/code'"))
        << "only the listed picks are copied";
    EXPECT_EQ(browser.selectionCount(), 1) << "picks no longer listed are dropped";
    browser.setSearchText(QString());
    // Clearing the search lists Alpha and Beta again, and they are picked anew beside Gamma to
    // make the 3 that the batch question names.
    browser.startMultiSelect(alpha);
    browser.startMultiSelect(beta);

    // Gamma is one of the picks, so deleting from its row menu asks about all of them.
    browser.requestRowDelete(gamma);
    EXPECT_EQ(browser.deleteConfirmation().value("title").toString(), QStringLiteral("Delete Selected Accounts?"));
    EXPECT_EQ(browser.deleteConfirmation().value("message").toString(),
              QStringLiteral("Permanently delete 3 accounts? This cannot be undone."));
    EXPECT_EQ(browser.deleteConfirmation().value("confirmTitle").toString(), QStringLiteral("Delete 3"));
    browser.cancelDelete();
    EXPECT_EQ(browser.selectionCount(), 3) << "cancel keeps the selection";
    browser.toggleSelection(beta);
    browser.requestRowDelete(beta);
    EXPECT_EQ(browser.deleteConfirmation().value("title").toString(), QStringLiteral("Delete Account?"))
        << "an unpicked row asks about itself";
    browser.cancelDelete();
    // Beta was unpicked above, so the batch holds Alpha and Gamma, and confirming it also ends
    // selection mode.
    browser.requestBatchDelete();
    browser.confirmDelete();
    EXPECT_FALSE(browser.selecting());
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // Read from the repository and not from the browser's list, so the check covers what is stored
    // and not just what is shown.
    QStringList left;
    for (const Account& account : repository.loadAllAccounts())
        left.append(account.issuer);
    EXPECT_EQ(left, QStringList{"Beta"});
}

// The width is kept between 440 and 500, both when a stored value is read and when a new one is
// set. Without a stored value it is 480.
TEST_F(AccountBrowserViewModelTest, TheListColumnWidthIsStoredWithinItsRange)
{
    const QString key = QString::fromLatin1(AccountBrowserViewModel::kListColumnWidthKey);
    EXPECT_EQ(browser.listColumnWidth(), 480.0) << "absent";
    // 600 is cut to 500 and 100 is raised to 440, while 455.5 lies inside the range and passes
    // unchanged.
    const struct {
        QVariant stored;
        double shown;
    } cases[] = {{600.0, 500.0}, {100.0, 440.0}, {455.5, 455.5}, {QStringLiteral("wide"), 440.0}}; // text reads as 0
    for (const auto& c : cases) {
        // The value is stored before appear(), which takes the width from the settings. The
        // disappear() at the end of the pass lets the next appear() start afresh.
        defaults->setValue(key, c.stored);
        browser.appear();
        EXPECT_EQ(browser.listColumnWidth(), c.shown) << c.stored.toString().toStdString();
        // The text row is left out: the test fixes the width shown for it but not what remains in
        // the settings.
        if (c.stored.typeId() == QMetaType::Double) {
            EXPECT_EQ(SettingsStore(paths()).optionalDouble(key), c.shown) << "written back clamped";
        }
        browser.disappear();
    }
    browser.setListColumnWidth(1000);
    EXPECT_EQ(SettingsStore(paths()).optionalDouble(key), 500.0);
    browser.setListColumnWidth(484);
    EXPECT_EQ(SettingsStore(paths()).optionalDouble(key), 484.0);
}

TEST_F(AccountBrowserViewModelTest, MenusSortFilterExpandAndActOnFolders)
{
    // Zed has the later date, so sorting by name gives Able, Zed and sorting by recent gives Zed,
    // Able. The folders keep their order under both.
    repository.addAccount(testing::makeAccount("Zed", "z", "12345678901234567890", utc(2025, 3, 1)));
    repository.addAccount(testing::makeAccount("Able", "a", "12345678901234567890", utc(2025, 1, 1)));
    // The account shares its name with its folder, so in the expanded lists "1 Cloud" is the
    // folder and "2 Cloud" the account.
    Account fav =
        testing::makeAccount("Cloud", "c", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Work/Cloud"));
    fav.isFavorite = true;
    repository.addAccount(fav);
    repository.addAccount(
        testing::makeAccount("Deploy", "d", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Ops")));
    load();
    EXPECT_EQ(browser.sortLabel(), QStringLiteral("Sort: Name"));
    EXPECT_EQ(lines(), (QStringList{"0 Ops", "0 Work", "0 Able", "0 Zed"}));
    browser.setSortOrderName(QStringLiteral("recent"));
    EXPECT_EQ(browser.sortLabel(), QStringLiteral("Sort: Recent"));
    EXPECT_EQ(lines(), (QStringList{"0 Ops", "0 Work", "0 Zed", "0 Able"}));
    browser.setSortOrderName(QStringLiteral("name"));

    EXPECT_FALSE(browser.canCollapseAll());
    // Ops holds no favourite and is hidden when everything is expanded, so it is still closed once
    // the filter is lifted.
    browser.setFavoritesOnly(true);
    browser.expandAll();
    EXPECT_EQ(lines(), (QStringList{"0 Work", "1 Cloud", "2 Cloud"})) << "only the folders the filter shows";
    browser.setFavoritesOnly(false);
    EXPECT_EQ(lines(), (QStringList{"0 Ops", "0 Work", "1 Cloud", "2 Cloud", "0 Able", "0 Zed"}));
    EXPECT_TRUE(browser.canCollapseAll());
    browser.collapseAll();
    EXPECT_EQ(lines(), (QStringList{"0 Ops", "0 Work", "0 Able", "0 Zed"}));

    // Folder menu calls take the bare path, unlike toggleFolder(), which takes the key with its
    // "folder:" prefix.
    EXPECT_EQ(browser.folderPathsText(QStringLiteral("Work"), QStringLiteral("uri")),
              QStringLiteral("kestrow://otp/Cloud/code"))
        << "subfolders' accounts too";
    EXPECT_EQ(browser.folderPathsText(QString(), QStringLiteral("uri")), QString()) << "the unfiled bucket has no menu";

    browser.requestDeleteFolder(QStringLiteral("Ops"));
    EXPECT_EQ(browser.deleteConfirmation().value("title").toString(), QStringLiteral("Delete Folder?"));
    EXPECT_EQ(browser.deleteConfirmation().value("message").toString(),
              QStringLiteral("Delete 'Ops' and all accounts inside it?"));
    EXPECT_EQ(browser.list().accounts().size(), 4) << "asking changes nothing";
    // Ops holds only Deploy, so the list goes from 4 accounts to 3.
    browser.confirmDelete();
    EXPECT_EQ(browser.list().accounts().size(), 3);

    browser.openAddFormInFolder(QStringLiteral("Work/Cloud"));
    ASSERT_NE(browser.addFormModel(), nullptr);
    EXPECT_EQ(browser.addFormModel()->folderPath(), QStringLiteral("Work/Cloud"));
    browser.closeAddForm();
    // Lets queued work of the closed form finish, so the empty folder checked next belongs to a
    // newly opened form.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    browser.openAddForm();
    EXPECT_EQ(browser.addFormModel()->folderPath(), QString()) << "the preset goes with the form it was for";
    browser.closeAddForm();

    const QString zed = idOf("Zed"), able = idOf("Able");
    // Manual order follows the stored order, not the names on screen: Zed was added before Able,
    // so it cannot move up although the name sort lists Able first.
    EXPECT_FALSE(browser.canMoveUp(zed)) << "stored first of the others";
    EXPECT_TRUE(browser.canMoveUp(able));
    browser.move(able, QStringLiteral("top"));
    EXPECT_EQ(browser.list().accounts().at(1).issuer, QStringLiteral("Able"))
        << "first of the others, after the favourite";
    EXPECT_FALSE(browser.canMoveUp(able));
    EXPECT_TRUE(browser.canMoveUp(zed));
    browser.moveToFolder(zed, QStringLiteral("Work"));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    for (const Account& account : repository.loadAllAccounts())
        if (account.issuer == QStringLiteral("Zed")) {
            EXPECT_EQ(account.folderPath, QStringLiteral("Work"));
        }
    // Able contains an "e" and is still listed, so the refusal comes from the search and not from
    // the account being hidden.
    browser.setSearchText(QStringLiteral("e"));
    EXPECT_FALSE(browser.canMoveDown(idOf("Able"))) << "no manual order while searching";
}

// Each change tells the properties it moved and no other, so a binding in the window is
// re-evaluated only for what changed. The steps run in order, each from where the last left off.
TEST_F(AccountBrowserViewModelTest, EachChangeTellsOnlyThePropertiesItMoved)
{
    // GitHub is a favourite so that it stays listed under the favourites filter. Otherwise that
    // step would also hide the shown account and tell of the detail.
    Account github =
        testing::makeAccount("GitHub", "dev", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Work"));
    github.isFavorite = true;
    repository.addAccount(github);
    repository.addAccount(testing::makeAccount("Loose", "me", "12345678901234567890"));
    load();
    const QString githubId = idOf("GitHub");
    const QString looseId = idOf("Loose");
    ASSERT_FALSE(githubId.isEmpty());
    // The names in each list are in alphabetical order, because the lists are compared element by
    // element. An empty list means the step must stay silent, as when an already open folder is
    // asked to open or a width is set to the value it has.
    const struct {
        const char* step;
        std::function<void()> change;
        QStringList told;
    } steps[] = {
        {"select GitHub", [&] { browser.select(githubId); }, {"detail", "selectedAccountId"}},
        {"select it again", [&] { browser.select(githubId); }, {}},
        {"lock with GitHub shown", [&] { browser.setLocked(true); }, {"detail", "locked"}},
        {"lock again", [&] { browser.setLocked(true); }, {}},
        {"unlock", [&] { browser.setLocked(false); }, {"detail", "locked"}},
        {"sort by recent use",
         [&] { browser.setSortOrderName(QStringLiteral("recent")); },
         {"sortLabel", "sortOrder", "sortTitle"}},
        {"an unknown sort", [&] { browser.setSortOrderName(QStringLiteral("size")); }, {}},
        {"favorites only", [&] { browser.setFavoritesOnly(true); }, {"favoritesOnly", "headerTitle"}},
        {"all items again", [&] { browser.setFavoritesOnly(false); }, {"favoritesOnly", "headerTitle"}},
        {"open Work", [&] { browser.toggleFolder(QStringLiteral("folder:Work")); }, {"canCollapseAll"}},
        {"spring-load the open Work", [&] { browser.expandFolder(QStringLiteral("folder:Work")); }, {}},
        {"collapse all", [&] { browser.collapseAll(); }, {"canCollapseAll"}},
        {"start selection mode", [&] { browser.startSelectionMode(); }, {"selecting"}},
        {"pick GitHub", [&] { browser.toggleSelection(githubId); }, {"selectionCount"}},
        {"clear the picks", [&] { browser.clearSelection(); }, {"selectionCount"}},
        {"clear nothing", [&] { browser.clearSelection(); }, {}},
        {"end selection mode", [&] { browser.endSelectionMode(); }, {"selecting"}},
        {"ask to delete Loose", [&] { browser.requestDelete(looseId); }, {"deleteConfirmation"}},
        {"keep it", [&] { browser.cancelDelete(); }, {"deleteConfirmation"}},
        {"keep it when nothing was asked", [&] { browser.cancelDelete(); }, {}},
        {"no alert to dismiss", [&] { browser.dismissAlert(); }, {}},
        {"open the add form", [&] { browser.openAddForm(); }, {"addForm"}},
        {"open it twice", [&] { browser.openAddForm(); }, {}},
        {"close the add form", [&] { browser.closeAddForm(); }, {"addForm"}},
        {"edit GitHub", [&] { browser.openEditor(githubId); }, {"editor"}},
        {"command sheet for GitHub", [&] { browser.openCommandGenerator(githubId); }, {"commandSheet"}},
        {"narrow the list column", [&] { browser.setListColumnWidth(460); }, {"listColumnWidth"}},
        {"the same width", [&] { browser.setListColumnWidth(460); }, {}},
        {"a new folder", [&] { browser.createFolder(QStringLiteral("Home")); }, {"folderPaths"}},
        {"a search that hides the shown account",
         [&] { browser.setSearchText(QStringLiteral("Loose")); },
         {"detail", "searchText", "selectedAccountId"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        // The helper runs the change itself while it listens, so a step must not be called
        // separately beforehand.
        EXPECT_EQ(kestrow::testing::notifiedProperties(&browser, step.change), step.told);
    }
}

TEST_F(AccountBrowserViewModelTest, TheEditorStoresAChangedKeySoItSurvivesTheNextLoad)
{
    Account account = testing::makeAccount("ACME", "jane@example.com", QByteArray::fromHex("48656c6c6f21deadbeef"));
    account.type = OTPType::hotp;
    // A counter other than 0 makes it visible further down that replacing the key leaves the
    // counter alone.
    account.counter = 41;
    repository.addAccount(account);
    load();
    const QString id = account.id.toString(QUuid::WithoutBraces);
    // Locked before the editor opens and unlocked while it is open, so the lock has to reach an
    // editor that already exists.
    browser.setLocked(true);
    browser.openEditor(id);
    ASSERT_NE(browser.editorModel(), nullptr);
    EXPECT_FALSE(browser.editorModel()->canReveal()) << "an editor opened while locked cannot reveal";
    browser.setLocked(false);
    EXPECT_TRUE(browser.editorModel()->canReveal());
    EditAccountViewModel* editor = browser.editorModel();
    browser.openEditor(id);
    EXPECT_EQ(browser.editorModel(), editor) << "one editor at a time";

    // The key is typed as Base32 but stored as bytes: 32 characters of 5 bits are 160 bits, the 20
    // bytes expected below.
    editor->setSecretText(QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));
    editor->setLabel(QStringLiteral("ops"));
    ASSERT_TRUE(editor->save());
    // Gives the saved editor its turns of the event loop to close before it is looked for.
    load();
    EXPECT_EQ(browser.editor(), nullptr) << "a saved editor closes";

    const QList<Account> reread = repository.loadAllAccounts();
    ASSERT_EQ(reread.size(), 1);
    EXPECT_EQ(reread.front().secret, QByteArray("12345678901234567890"));
    EXPECT_EQ(reread.front().label, QStringLiteral("ops"));
    EXPECT_EQ(reread.front().counter, 41u);
    load();
    // Opening the editor again turns the stored bytes back into Base32, which must give the same
    // text that was typed.
    browser.openEditor(id);
    ASSERT_NE(browser.editorModel(), nullptr);
    EXPECT_EQ(browser.editorModel()->secretText(), QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"));

    browser.editorModel()->setLabel(QStringLiteral("discarded"));
    browser.editorModel()->cancel();
    load();
    EXPECT_EQ(browser.editor(), nullptr);
    EXPECT_EQ(repository.loadAllAccounts().front().label, QStringLiteral("ops")) << "cancel writes nothing";
}

} // namespace
} // namespace kestrow::accounts

#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/tests/AccountTestSupport.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace kestrow::accounts {
namespace {

using testing::utc;

class AccountBrowserViewModelTest : public testing::AccountStoreFixture {
protected:
    QDateTime clock = utc(2025, 3, 14, 10, 0, 13);
    VaultChangeNotificationCenter center;
    AccountRepository repository{{store, metadataStore, [this] { return clock; }, &logger, &center}};
    std::shared_ptr<SettingsStore> defaults = std::make_shared<SettingsStore>(paths());
    AccountBrowserViewModel browser{
        std::make_unique<AccountListViewModel>(
            repository, AccountListViewModel::Environment{defaults, std::make_shared<testing::FakeICloudIdentitySource>(),
                                                          &center, std::chrono::milliseconds(0), [this] { return clock; }}),
        false};
    QAbstractItemModelTester tester{&browser.rowsModel(), QAbstractItemModelTester::FailureReportingMode::Warning};

    void load()
    {
        browser.reload();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    QStringList lines() const
    {
        QStringList out;
        const auto& model = const_cast<AccountBrowserViewModel&>(browser).rowsModel();
        for (int i = 0; i < model.rowCount(); ++i) {
            const QModelIndex index = model.index(i);
            out.append(QStringLiteral("%1 %2").arg(model.data(index, AccountRowsModel::DepthRole).toInt())
                           .arg(model.data(index, AccountRowsModel::TitleRole).toString()));
        }
        return out;
    }
    QString idOf(const QString& issuer) const
    {
        for (const Account& account : const_cast<AccountBrowserViewModel&>(browser).list().accounts())
            if (account.issuer == issuer)
                return account.id.toString(QUuid::WithoutBraces);
        return {};
    }
};

TEST_F(AccountBrowserViewModelTest, TreeModeOpensOnlyExpandedFoldersAndSearchShowsEveryMatchOpen)
{
    EXPECT_EQ(browser.emptyState().value("title").toString(), QStringLiteral("No Accounts Yet"));
    EXPECT_EQ(browser.emptyState().value("actionTitle").toString(), QStringLiteral("Add Account"));
    repository.addAccount(testing::makeAccount("GitHub", "dev", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Work")));
    repository.addAccount(testing::makeAccount("Loose", "me", "12345678901234567890"));
    load();
    EXPECT_FALSE(browser.emptyState().value("visible").toBool());
    EXPECT_EQ(lines(), (QStringList{"0 Work", "0 Loose"}));
    browser.toggleFolder(QStringLiteral("folder:Work"));
    EXPECT_EQ(lines(), (QStringList{"0 Work", "1 GitHub", "0 Loose"}));

    browser.setSearchText(QStringLiteral("git"));
    browser.toggleFolder(QStringLiteral("folder:Work")); // closed again: the search still shows it open
    EXPECT_EQ(lines(), (QStringList{"0 Work", "1 GitHub"}));
    browser.setSearchText(QStringLiteral("zzz"));
    EXPECT_EQ(browser.emptyState().value("title").toString(), QStringLiteral("No Results"));
    EXPECT_EQ(browser.emptyState().value("description").toString(), QStringLiteral("No accounts match \"zzz\"."));
}

TEST_F(AccountBrowserViewModelTest, DetailShowsTheSelectedAccountAndCopiedMarksClearAfterTheirOwnDelay)
{
    Account counter = testing::makeAccount("", "ops", "12345678901234567890", utc(2025, 1, 1), QStringLiteral("Team/API"));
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
    QStringList rows;
    for (const QVariant& row : detail.value("rows").toList())
        rows.append(row.toMap().value("label").toString() + "=" + row.toMap().value("value").toString());
    EXPECT_EQ(rows, (QStringList{"Type=Counter-based (HOTP)", "Algorithm=SHA256", "Digits=6", "Counter=0",
                                 "Folder=Team/API"}));

    browser.select(idOf("Timed"));
    detail = browser.detail();
    EXPECT_EQ(detail.value("footer").toString(), QStringLiteral("Expires in 17s"));
    EXPECT_EQ(detail.value("countdownColor").toString(), QStringLiteral("success"));
    browser.copyCode(idOf("Timed"));
    EXPECT_TRUE(browser.detail().value("copied").toBool());
    EXPECT_EQ(browser.detail().value("footer").toString(), QStringLiteral("Copied!"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !browser.detail().value("copied").toBool(); }, 5000));

    browser.setLocked(true);
    EXPECT_FALSE(browser.detail().value("visible").toBool()) << "no code while locked";
    EXPECT_EQ(browser.rowsModel().data(browser.rowsModel().index(0), AccountRowsModel::CodeRole).toString(), QString());
    browser.copyCode(idOf("Timed"));
    EXPECT_FALSE(browser.detail().value("copied").toBool());
    browser.setLocked(false);
    EXPECT_TRUE(browser.detail().value("visible").toBool());

    browser.setSearchText(QStringLiteral("nothing like it"));
    EXPECT_FALSE(browser.detail().value("visible").toBool()) << "a hidden account is never shown";
}

TEST_F(AccountBrowserViewModelTest, DeletingAsksFirstAndNamesTheIssuer)
{
    repository.addAccount(testing::makeAccount("Doomed", "d", "12345678901234567890"));
    load();
    browser.requestDelete(idOf("Doomed"));
    EXPECT_EQ(browser.deleteConfirmation().value("message").toString(),
              QStringLiteral("Permanently delete the account \"Doomed\"? This cannot be undone."));
    browser.cancelDelete();
    EXPECT_EQ(browser.list().accounts().size(), 1);
    browser.requestDelete(idOf("Doomed"));
    browser.confirmDelete();
    EXPECT_TRUE(browser.list().accounts().isEmpty());
    EXPECT_FALSE(browser.deleteConfirmation().value("visible").toBool());
}

TEST_F(AccountBrowserViewModelTest, OneAddFormAtATimeAndOnlyImagesMayBeDroppedOnIt)
{
    browser.openAddForm();
    QObject* first = browser.addForm();
    ASSERT_NE(first, nullptr);
    browser.openAddForm();
    EXPECT_EQ(browser.addForm(), first) << "asking again while it is open opens no second form";

    browser.addFormModel()->setLabel(QStringLiteral("me"));
    browser.addFormModel()->setSecret(QStringLiteral("JBSWY3DPEHPK3PXP"));
    browser.addFormModel()->saveManualEntry();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(browser.addForm(), nullptr) << "a saved form closes";
    EXPECT_EQ(browser.list().accounts().size(), 1) << "and the list reloads";

    const QString png = home.path() + QStringLiteral("/code.png");
    const QString text = home.path() + QStringLiteral("/notes.txt");
    QImage(8, 8, QImage::Format_RGB32).save(png, "PNG");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    EXPECT_TRUE(AccountBrowserViewModel::acceptsImageDrop({QStringLiteral("image/png")}, {}));
    EXPECT_TRUE(AccountBrowserViewModel::acceptsImageDrop({QStringLiteral("text/uri-list")}, {QUrl::fromLocalFile(png)}));
    EXPECT_FALSE(AccountBrowserViewModel::acceptsImageDrop({QStringLiteral("text/uri-list")}, {QUrl::fromLocalFile(text)}));
    EXPECT_FALSE(AccountBrowserViewModel::acceptsImageDrop({QStringLiteral("text/plain")}, {}));
    EXPECT_FALSE(AccountBrowserViewModel::acceptsImageDrop({}, {QUrl(QStringLiteral("https://example.com/a.png"))}));
}

} // namespace
} // namespace kestrow::accounts

#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"
#include "AuthenticatorUI/design/DesignModule.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/tests/AccountTestSupport.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrow::accounts {
namespace {

using kestrow::testing::utc;

QQuickItem* findNamed(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findNamed(child, name))
            return found;
    return nullptr;
}

class AccountListScreenView : public kestrow::testing::AccountStoreFixture {
protected:
    VaultChangeNotificationCenter center;
    AccountRepository repository{{store, metadataStore, {}, &logger, &center}};
    std::shared_ptr<SettingsStore> defaults = std::make_shared<SettingsStore>(paths());
    AccountBrowserViewModel browser{
        std::make_unique<AccountListViewModel>(
            repository, AccountListViewModel::Environment{defaults,
                                                          std::make_shared<kestrow::testing::FakeICloudIdentitySource>(),
                                                          &center, std::chrono::milliseconds(0), {}}),
        false};
    QQmlEngine engine;
    QQuickWindow window;

    QQuickItem* load()
    {
        design::prepareDesignEngine(engine);
        QQmlComponent component(&engine, QUrl::fromLocalFile(QStringLiteral(KESTROW_ACCOUNTS_QML_DIR "/AccountListScreen.qml")));
        if (!component.isReady()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return nullptr;
        }
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(&browser))}});
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        auto* item = qobject_cast<QQuickItem*>(object);
        if (!item)
            return nullptr;
        item->setParentItem(window.contentItem());
        item->setSize(QSizeF(1000, 640));
        window.resize(1000, 640);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return item;
    }
    void click(QQuickItem* item)
    {
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
};

TEST_F(AccountListScreenView, ListsAccountsShowsTheSelectedOneAndCopiesItsCode)
{
    Account github = testing::makeAccount("GitHub", "octo", "12345678901234567890");
    repository.addAccount(github);
    Account counter = testing::makeAccount("VPN", "token", "12345678901234567890");
    counter.type = OTPType::hotp;
    repository.addAccount(counter);
    QQuickItem* screen = load();
    ASSERT_NE(screen, nullptr);

    const QString rowName = QStringLiteral("accountRow-") + AccountListViewModel::accountRowId(counter.id);
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (row = findNamed(screen, rowName)) != nullptr; }, 5000));
    click(row);
    QQuickItem* code = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (code = findNamed(screen, QStringLiteral("heroCode"))) && code->isVisible(); }, 5000));
    EXPECT_EQ(code->property("text").toString(), QStringLiteral("755 224")) << "HOTP at counter 0";
    click(findNamed(screen, QStringLiteral("nextCode")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return code->property("text").toString() == QStringLiteral("287 082"); }, 2000));
    click(findNamed(screen, QStringLiteral("heroCodeCard")));
    EXPECT_EQ(findNamed(screen, QStringLiteral("heroFooter"))->property("text").toString(), QStringLiteral("Copied!"));

    if (!qEnvironmentVariableIsEmpty("KESTROW_ACCOUNTS_SHOT"))
        window.grabWindow().save(qEnvironmentVariable("KESTROW_ACCOUNTS_SHOT"));
}

} // namespace
} // namespace kestrow::accounts

/*
 * Builds the gallery's account scenes, each a name with a factory that makes the scene when
 * called. accountsScene sets up the main window over an in-memory keychain, a temporary settings
 * file and a fixed clock, and the other builders start from its scene and replace or wrap parts of
 * it. Work that needs loaded accounts goes into the afterLoad hook, which waits for the list,
 * stops its timer, applies the scene's state and lets the window settle. The objects a scene
 * points to live as long as its owned list. The interface text size is the one setting shared
 * between scenes.
 */
#include "AuthenticatorUI/accounts/gallery/AccountsScenes.h"

#include "AuthenticatorUI/accounts/tests/AccountFixtures.h"
#include "AuthenticatorUI/design/gallery/GalleryWaits.h"
#include "app/windows/gallery/MainWindowScene.h"

#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/SystemICloudIdentitySource.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"
#include "AuthenticatorUI/accounts/ScreenCapture.h"
#include "AuthenticatorUI/accounts/ScreenScanViewModel.h"
#include "AuthenticatorUI/accounts/ScreenshotPortal.h"
#include "AuthenticatorUI/design/Theme.h"
#include "app/windows/MainWindowViewModel.h"
#include "platform/MemoryKeychain.h"
#include "platform/SettingsStore.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWindow>

#include <chrono>

namespace kestrow::gallery {

namespace {

// Everything behind one scene's account list. Members are destroyed in reverse order, so the
// browser goes before the repository it reads, and the repository before the notification center
// it was given a pointer to. Keep that order when adding members.
struct AccountsFixture {
    QTemporaryDir home;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    VaultChangeNotificationCenter center;
    std::unique_ptr<AccountRepository> repository;
    std::unique_ptr<accounts::AccountBrowserViewModel> browser;
};

Account fixtureAccount(const char* issuer, const char* label, const char* folder, bool favourite)
{
    Account account;
    // A version 5 UUID is a hash of its input, so an account has the same id in every run. Issuer
    // and label are joined without a separator, so "AB" with "C" and "A" with "BC" would get the
    // same id; the pairs used here do not collide.
    account.id = QUuid::createUuidV5(QUuid(), QByteArray(issuer) + label);
    account.issuer = QString::fromUtf8(issuer);
    account.label = QString::fromUtf8(label);
    // A null folder leaves the path at its default, which puts the account outside the folders.
    if (folder)
        account.folderPath = QString::fromUtf8(folder);
    // The seed is made from the issuer, so accounts of different issuers have different seeds and
    // the same codes come back in every run.
    account.secret = QByteArray(issuer) + "-fixture-seed-0123456789";
    account.createdAt = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    account.lastUsed = account.createdAt;
    account.isFavorite = favourite;
    return account;
}

// The main window on its authenticator section, with accounts in folders, a favourite and a
// counter-based one, at 09:41:13 so the countdowns stand at 17 seconds.
Scene accountsScene(bool withAccounts, std::function<void(accounts::AccountBrowserViewModel&)> state)
{
    Scene scene = mainWindow(QStringLiteral("authenticator"));
    auto fixture = std::make_shared<AccountsFixture>();
    const KeychainSyncPolicy policy{[] { return false; }};
    // Repository and list model share this clock. At 13 seconds past the minute a 30-second period
    // has 30 - 13 = 17 seconds left.
    const auto clock = [] { return QDateTime(QDate(2026, 3, 1), QTime(9, 41, 13), Qt::UTC); };
    fixture->repository = std::make_unique<AccountRepository>(
        testing::keychainAccounts(fixture->keychain, policy, clock, nullptr, &fixture->center));
    // Without accounts the scene is the same window over an empty repository, which the empty list
    // and the add-account panel use.
    if (withAccounts) {
        fixture->repository->addAccount(fixtureAccount("GitHub", "octo@example.com", nullptr, true));
        fixture->repository->addAccount(fixtureAccount("AWS", "root-account", "Work/Cloud", false));
        fixture->repository->addAccount(fixtureAccount("Cloudflare", "ops@example.com", "Work/Cloud", false));
        fixture->repository->addAccount(fixtureAccount("Slack", "team", "Work", false));
        Account counter = fixtureAccount("VPN", "hardware token", nullptr, false);
        // An HOTP code depends on its counter and not on the time, so this account shows the form
        // without a countdown.
        counter.type = OTPType::hotp;
        counter.counter = 41;
        fixture->repository->addAccount(counter);
        fixture->repository->addAccount(fixtureAccount("Mailbox", "personal", "Personal", false));
    }
    // The settings file lies in the fixture's temporary directory, so a scene does not depend on
    // the user's own settings and leaves none behind.
    auto defaults = std::make_shared<SettingsStore>(fixture->home.filePath(QStringLiteral("settings.conf")),
                                                    SettingsStore::ReadMode::cached);
    // The list model is given the repository by dereference and the center by address, which is
    // why all three sit in one fixture.
    fixture->browser = std::make_unique<accounts::AccountBrowserViewModel>(
        std::make_unique<accounts::AccountListViewModel>(
            *fixture->repository,
            accounts::AccountListViewModel::Environment{defaults, std::make_shared<SystemICloudIdentitySource>(),
                                                        &fixture->center, std::chrono::milliseconds(0), clock}),
        false);
    auto* shell = shellOf(scene);
    // The shell gets a bare pointer. The fixture is therefore put into scene.owned below, or the
    // browser would be gone once this function returns.
    shell->setAccounts(fixture->browser.get());
    scene.owned.push_back(fixture);
    scene.afterLoad = [fixture, withAccounts, state](QObject*) {
        // The states look accounts up by issuer, so they must not run before the list is filled.
        // With no accounts the list stays empty, and the first half of the condition ends the wait
        // at once.
        waitUntil([&] { return !withAccounts || !fixture->browser->list().accounts().isEmpty(); }, 10'000);
        fixture->browser->list().stopTimer(); // the fixed instant stays on screen
        // Scenes without a state pass an empty function, and calling one would throw.
        if (state)
            state(*fixture->browser);
        settle(100);
    };
    return scene;
}

// Finds the id of the first listed account with this issuer, in the brace-free form the browser's
// methods are given. It reads the loaded list and not the repository, so before loading, or for an
// unknown issuer, the result is an empty string.
QString fixtureId(accounts::AccountBrowserViewModel& browser, const char* issuer)
{
    for (const Account& account : browser.list().accounts())
        if (account.issuer == QLatin1String(issuer))
            return account.id.toString(QUuid::WithoutBraces);
    return {};
}

// A desktop for the viewfinder to show: a window holding something shaped like a QR code. Drawn,
// not encoded, so the gallery needs no QR writer; the preview only has to look like one.
QImage fixtureDesktop()
{
    QImage desktop(1280, 1024, QImage::Format_RGB32);
    desktop.fill(QColor(0x3a, 0x40, 0x4c));
    QPainter painter(&desktop);
    // The code is 41 x 6 = 246 pixels wide and high, from (97, 84) to (343, 330). The light sheet
    // runs from (60, 62) to (380, 352), which leaves a margin of 37 pixels left and right and 22
    // above and below.
    painter.fillRect(QRect(60, 62, 320, 290), QColor(0xfa, 0xfa, 0xfa));
    const int module = 6;
    const QPoint origin(97, 84);
    // A fixed start value draws the same pattern in every run.
    quint32 seed = 0x2545F491u;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) {
            // The unsigned product wraps at 32 bits by design. A higher bit picks the colour
            // because the lowest one merely alternates in such a sequence: multiplier and
            // increment are both odd, so bit 0 flips at every step and would draw a checkerboard.
            seed = seed * 1664525u + 1013904223u;
            if ((seed >> 16) & 1)
                painter.fillRect(origin.x() + x * module, origin.y() + y * module, module, module, Qt::black);
        }
    // The three finder squares of a QR code, drawn after the noise so that they cover it. Each is
    // 7 modules wide, so the far ones start at module 41 - 7 = 34; the top right one begins at
    // pixel 97 + 34 x 6 = 301. The fourth corner keeps its noise, as a real code has no finder
    // there.
    for (const QPoint corner : {QPoint(0, 0), QPoint(34, 0), QPoint(0, 34)}) {
        const QPoint at = origin + corner * module;
        // Squares of 7, 5 and 3 modules in black, white and black, each over the last, leave a
        // ring with a solid centre. Their order matters, since a larger one drawn later would hide
        // the smaller.
        painter.fillRect(QRect(at, QSize(7, 7) * module), Qt::black);
        painter.fillRect(QRect(at + QPoint(module, module), QSize(5, 5) * module), Qt::white);
        painter.fillRect(QRect(at + QPoint(2, 2) * module, QSize(3, 3) * module), Qt::black);
    }
    return desktop;
}

// Stands in for the real screen: whichever window asks, it reports the same target and cuts the
// wanted region out of the drawn desktop. The preview then looks the same on every machine.
class FixtureScreenGrabber final : public accounts::ScreenGrabber {
public:
    std::optional<accounts::ScreenCaptureTarget> targetOf(QWindow*) override
    {
        // The rectangle starts at 0, 0 and has the size of fixtureDesktop's picture, so a region's
        // local coordinates are also pixels of that picture. Change both sizes together.
        return accounts::ScreenCaptureTarget{QStringLiteral("gallery"), QRect(0, 0, 1280, 1024), 1.0};
    }
    QImage grab(const accounts::ScreenCaptureTarget&, const accounts::CaptureRegion& region) override
    {
        return m_desktop.copy(region.local);
    }
    // The desktop is drawn and not captured, so no window of the application can be in it.
    void leaveOutOwnWindows(const QRect&) override {}

private:
    // Drawn once per grabber; each grab copies from it, which keeps repeated preview frames cheap.
    QImage m_desktop = fixtureDesktop();
};

// The desktop's portal as a user who closes its dialog leaves it.
class CancelledScreenshotPortal final : public accounts::ScreenshotPortal {
public:
    // The text is the one DBusScreenshotPortal::readAnswer gives for response 1, so the scene
    // shows the message a user would see. Keep the two alike.
    void takeScreenshot(Done done) override { done({{}, QStringLiteral("The screenshot was cancelled.")}); }
};

// What the scan tab is put through after loading: idle leaves it alone, live starts the preview
// and waits for a frame, and waylandFailed asks for a screenshot that the portal reports as
// cancelled.
enum class ScanState { idle, live, waylandFailed };

// The add-account panel on its own, on the scan tab (0) in one of its states, or the manual tab
// (1) with a short key typed, so the warning shows under the masked field.
Scene addAccountScene(int tab, ScanState scan = ScanState::idle)
{
    // Only the fixture, the shell and the browser of this scene are kept; its content and its
    // afterLoad are replaced below.
    Scene scene = accountsScene(false, {});
    auto* shell = shellOf(scene);
    // The browser that accountsScene gave to the shell. The bare pointers taken from it here stay
    // good because scene.owned holds the fixture.
    auto* browser = qobject_cast<accounts::AccountBrowserViewModel*>(shell->accounts());
    browser->openAddForm();
    accounts::AddAccountViewModel* form = browser->addFormModel();
    // The scanner is replaced before the panel loads, so the scene touches neither the real screen
    // nor the session bus.
    form->setScanner(std::make_unique<accounts::ScreenScanViewModel>(accounts::ScreenScanViewModel::Environment{
        scan != ScanState::waylandFailed, std::make_unique<FixtureScreenGrabber>(),
        std::make_unique<CancelledScreenshotPortal>()}));
    if (tab == 1) {
        form->setIssuer(QStringLiteral("GitHub"));
        form->setLabel(QStringLiteral("octo@example.com"));
        // Eight Base32 characters of 5 bits each make a key of 40 bits, or 5 bytes.
        form->setSecret(QStringLiteral("JBSWY3DP"));
    }
    scene.properties = {{QStringLiteral("form"), QVariant::fromValue(browser->addForm())},
                        {QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(browser))}};
    // The scene began as the main window. Its url and window are emptied so that the inline QML is
    // what gets shown.
    scene.url = QUrl();
    scene.window = {};
    scene.qml = QByteArrayLiteral("import QtQuick\nimport Kestrow.Accounts\nAddAccountPanel {}\n");
    // This takes the place of accountsScene's hook instead of wrapping it, as there are no
    // accounts to wait for. The tab is chosen and settled first, so that the scan starts with its
    // tab already showing.
    scene.afterLoad = [tab, scan, form](QObject* root) {
        root->setProperty("selection", tab);
        settle(100);
        if (scan == ScanState::live) {
            form->scanModel().startPreview();
            // The first frame comes some time after the start, and without this wait the picture
            // could be taken of an empty viewfinder.
            waitUntil([form] { return form->scanModel().hasFrame(); }, 5000);
        } else if (scan == ScanState::waylandFailed) {
            form->scanModel().captureScreen();
        }
        settle(200);
    };
    return scene;
}

// The compact account rows over the fixture accounts, in a column of their own: folders open, one
// code just copied, and command-line access on for two of them.
Scene compactRowsScene()
{
    // The state runs after loading, when fixtureId can find Slack. The folders are opened because
    // Slack lies in Work and its row would otherwise be hidden.
    Scene scene = accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
        browser.expandAll();
        browser.copyCode(fixtureId(browser, "Slack"));
    });
    auto* shell = shellOf(scene);
    auto* browser = qobject_cast<accounts::AccountBrowserViewModel*>(shell->accounts());
    // The QML below declares browser as a required property, so the component cannot be created
    // without this entry.
    scene.properties = {{QStringLiteral("browser"), QVariant::fromValue(static_cast<QObject*>(browser))}};
    scene.url = QUrl();
    scene.window = {};
    // No browser screen loads the accounts here: the column starts the load itself.
    scene.afterLoad = [browser, shown = scene.afterLoad](QObject* root) {
        // This has to come first: the old hook waits for the list to fill, and nothing else here
        // starts the load.
        browser->appear();
        shown(root);
    };
    // Six rows take 6 x 68 = 408 and the two margins 48, which leaves 44 of the 500 for the five
    // gaps between them. More accounts or taller rows need a larger height.
    scene.qml = QByteArrayLiteral(R"(import QtQuick
import Kestrow.Design
import Kestrow.Accounts
Rectangle {
    id: root
    required property var browser
    // Six accounts of 68 points with their spacing, and the margins.
    width: 520
    height: 500
    color: DesignSystem.colors.background
    Column {
        id: rows
        x: 24; y: 24
        width: root.width - 48
        spacing: DesignSystem.spacing.sm
        Repeater {
            model: root.browser.rows
            delegate: AccountRow { width: rows.width; browser: root.browser }
        }
    }
}
)");
    return scene;
}

// The Codes window at `size` and `textSize`, with a folder open and an account shown: the text
// size goes back to small when the scene is done, so the scenes after it keep theirs.
Scene sizedCodesScene(QSize size, design::InterfaceTextSize textSize)
{
    // The theme is one shared instance, and the size is set before the window is built so that it
    // is laid out with it from the start.
    design::Theme::instance().setInterfaceTextSize(textSize);
    Scene scene = accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
        browser.toggleFolder(QStringLiteral("folder:Work"));
        browser.select(fixtureId(browser, "GitHub"));
    });
    // A shared_ptr made with a deleter calls it even for a null pointer, so this entry owns
    // nothing and only runs the reset when the scene's owned list is destroyed. It sets small,
    // whatever the size was before.
    scene.owned.push_back(std::shared_ptr<void>(
        nullptr, [](void*) { design::Theme::instance().setInterfaceTextSize(design::InterfaceTextSize::small); }));
    // Wraps the old hook, copied by the capture. The window is resized and settled before the
    // state is applied, so that folders and selection are laid out at the final size.
    scene.afterLoad = [size, load = scene.afterLoad](QObject* root) {
        // A root that is no window gives null here and keeps its own size.
        if (auto* window = qobject_cast<QWindow*>(root))
            window->resize(size);
        settle(150);
        if (load)
            load(root);
    };
    return scene;
}

} // namespace

// Appends to the list and leaves the scenes already in it alone. Nothing is built here: each
// factory runs when its scene is asked for, so a scene's cost and its change of text size fall at
// that moment.
void addAccountsScenes(GallerySceneList& scenes)
{
    scenes.insert(scenes.end(),
                  {
                      // The Codes section as the window shows it, over its accounts, not the bare shell's placeholder.
                      {"app-mainwindow-codes", [] { return accountsScene(true, {}); }},
                      {"accounts-list-empty", [] { return accountsScene(false, {}); }},
                      // The window at its minimum size and at 1600 x 1000, at the medium and large text sizes.
                      {"accounts-window-minimum-medium",
                       [] {
                           return sizedCodesScene({1180, 620}, design::InterfaceTextSize::medium);
                       }},
                      {"accounts-window-minimum-large",
                       [] {
                           return sizedCodesScene({1180, 620}, design::InterfaceTextSize::large);
                       }},
                      {"accounts-window-wide-medium",
                       [] {
                           return sizedCodesScene({1600, 1000}, design::InterfaceTextSize::medium);
                       }},
                      {"accounts-window-wide-large",
                       [] {
                           return sizedCodesScene({1600, 1000}, design::InterfaceTextSize::large);
                       }},
                      {"accounts-list-folders",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               // A folder's key is "folder:" and its full path, so the inner one
                               // is "folder:Work/Cloud" and not "folder:Cloud". The paths must
                               // match those given to the fixture accounts.
                               browser.toggleFolder(QStringLiteral("folder:Work"));
                               browser.toggleFolder(QStringLiteral("folder:Work/Cloud"));
                               browser.select(fixtureId(browser, "GitHub"));
                           });
                       }},
                      {"accounts-list-search",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               // The text occurs in the issuer Cloudflare and in the folder
                               // Work/Cloud, which also holds AWS.
                               browser.setSearchText(QStringLiteral("cloud"));
                           });
                       }},
                      {"accounts-list-noresults",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               // No fixture account has this text in its issuer, label or folder;
                               // GitHub shares only its first three letters.
                               browser.setSearchText(QStringLiteral("gitlab"));
                           });
                       }},
                      {"accounts-detail-copied",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               browser.select(fixtureId(browser, "GitHub"));
                               browser.copyCode(fixtureId(browser, "GitHub"));
                           });
                       }},
                      {"accounts-detail-hotp",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               browser.select(fixtureId(browser, "VPN"));
                           });
                       }},
                      {"accounts-editor-open",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               browser.select(fixtureId(browser, "GitHub"));
                               browser.openEditor(fixtureId(browser, "GitHub"));
                           });
                       }},
                      {"accounts-editor-invalid",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               browser.openEditor(fixtureId(browser, "GitHub"));
                               // The period is set as text, so the scene can hold a value that is
                               // not a whole number. The editor has to be opened first, and saving
                               // comes last so that it meets the bad value.
                               browser.editorModel()->setPeriod(QStringLiteral("30.5"));
                               browser.editorModel()->save();
                           });
                       }},
                      {"accounts-list-selecting",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               // AWS lies two folders deep, in Work/Cloud, so its row shows only
                               // with the folders open. Starting with AWS and then toggling VPN
                               // gives a selection inside a folder and one outside.
                               browser.expandAll();
                               browser.startMultiSelect(fixtureId(browser, "AWS"));
                               browser.toggleSelection(fixtureId(browser, "VPN"));
                           });
                       }},
                      // A row's menu open: its symbols, the destructive entry in the danger colour.
                      {"accounts-list-rowmenu",
                       [] {
                           // The id is known only once the accounts are loaded, long after this
                           // factory has returned. The state writes it and the hook below reads
                           // it, so both share ownership of the string.
                           auto id = std::make_shared<QString>();
                           Scene scene = accountsScene(true, [id](accounts::AccountBrowserViewModel& browser) {
                               browser.expandAll();
                               *id = fixtureId(browser, "Slack");
                           });
                           scene.afterLoad = [id, load = scene.afterLoad](QObject* root) {
                               // This fills the id and opens the folders, so it must run before
                               // the search for the row.
                               load(root);
                               for (QObject* row : root->findChildren<QObject*>()) {
                                   if (row->objectName().startsWith(QLatin1String("accountRow-")) &&
                                       row->property("accountId").toString() == *id) {
                                       // openMenu is called by name, so renaming it in the row's
                                       // QML breaks this scene without a compile error.
                                       QMetaObject::invokeMethod(row, "openMenu");
                                       break;
                                   }
                               }
                               settle(100);
                           };
                           return scene;
                       }},
                      {"accounts-list-favorites",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               // GitHub is the only fixture account marked as a favourite.
                               browser.setFavoritesOnly(true);
                               browser.setSortOrderName(QStringLiteral("recent"));
                           });
                       }},
                      {"accounts-list-rowcopied",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               // The copied row is AWS, inside Work/Cloud, and needs its folders
                               // open to be seen.
                               browser.expandAll();
                               browser.copyCode(fixtureId(browser, "AWS"));
                           });
                       }},
                      {"accounts-list-command",
                       [] {
                           return accountsScene(true, [](accounts::AccountBrowserViewModel& browser) {
                               browser.openCommandGenerator(fixtureId(browser, "GitHub"));
                           });
                       }},
                      {"accounts-compact-rows", [] { return compactRowsScene(); }},
                      {"accounts-add-scan", [] { return addAccountScene(0); }},
                      {"accounts-add-scan-live", [] { return addAccountScene(0, ScanState::live); }},
                      {"accounts-add-scan-wayland-failed", [] { return addAccountScene(0, ScanState::waylandFailed); }},
                      {"accounts-add-manual", [] { return addAccountScene(1); }},
                  });
}

} // namespace kestrow::gallery

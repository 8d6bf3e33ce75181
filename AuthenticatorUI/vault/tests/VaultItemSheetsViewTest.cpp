// The item sheets in the vault window: loaded offscreen without a QML warning, and on a real X
// server (xvfb-run) filled with real key and pointer events from xdotool: one item of each kind
// added through the Add to Vault sheet, then read back from the stored vault.
#include "AuthenticatorUI/vault/tests/VaultSheetsOnScreen.h"

#include <QAccessible>
#include <QGuiApplication>

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Runs the vault window's add and edit sheets against a repository and a view model built over it.
// The base test calls the screen's functions by name, while the X11 subclass drives the same
// window with xdotool and skips itself on other platforms. Each test calls show() first, since
// lookups and input need the window. Effects arrive later through the event loop, so tests wait on
// conditions. Stored results are then read through a second repository, loaded afresh, instead of
// the one the screen works on.
class VaultItemSheetsViewTest : public VaultRepositoryFixture, public VaultSheetsOnScreen {
protected:
    // Built with the fixture object, before SetUp() runs, so the base class must have the
    // repository and center ready in its constructor.
    VaultListViewModel model{*repository, &center, nullptr, {}};

    void show() { showScreen(model); }
};

TEST_F(VaultItemSheetsViewTest, EverySheetLoadsWithoutWarnings)
{
    PasswordItem password = makePassword("GitHub", "hunter2");
    repository->addPassword(password);
    show();
    // Kinds 0 to 4 are the single kinds; AllKinds is -1 and has no sheet of its own to open here.
    for (int kind = 0; kind < 5; ++kind) {
        startAdd(kind);
        EXPECT_NE(find("vaultFormSaveButton"), nullptr) << kind;
        QObject* sheet = window->findChild<QObject*>("addToVaultSheet");
        QMetaObject::invokeMethod(sheet, "close");
        // The sheet has to be hidden before the next round opens it for another kind.
        EXPECT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); })) << "the sheet closes";
    }
    // Stays an invalid QVariant if the call by name fails, and that reads as false, so the check
    // below also catches a renamed or missing openEditor.
    QVariant opened;
    QMetaObject::invokeMethod(screen(), "openEditor", Q_RETURN_ARG(QVariant, opened),
                              Q_ARG(QVariant, password.id.toString(QUuid::WithoutBraces)));
    EXPECT_TRUE(opened.toBool());
    EXPECT_TRUE(waitUntil([&] { return find("passwordSecretField") != nullptr; }));
    QMetaObject::invokeMethod(screen(), "startCreateFolder");
    // Lets the folder screen render once, so that warnings from its bindings are collected before
    // they are checked.
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

} // namespace

namespace {

// Only on a real X server: real typing and clicks need one.
class VaultItemSheetsX11 : public VaultItemSheetsViewTest {
protected:
    void SetUp() override
    {
        // A skip in SetUp() keeps the test body from running at all, so no xdotool command is sent
        // on another platform.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (VaultItemSheets.UnderXvfb)";
    }
};

TEST_F(VaultItemSheetsX11, OneItemOfEachKindIsAddedWithRealKeysAndClicks)
{
    show();
    TypedVaultItems typed;
    addOneItemOfEachKind(*repository, typed);
    // A fatal assertion in the helper returns only from the helper. Without this stop, first()
    // below could be called on an empty list.
    ASSERT_FALSE(HasFatalFailure());
    const QString privateKey = typed.privateKey;
    const QString publicKey = typed.publicKey;

    auto vault = makeRepository();
    vault->loadVaultState();
    PasswordItem password = vault->loadPassword(vault->passwords().first());
    EXPECT_EQ(password.name, "GitHub");
    EXPECT_EQ(password.username, "octo@example.org");
    EXPECT_EQ(password.password, "hunter2");
    EXPECT_EQ(password.folderPath, QStringLiteral("Team/Web"));
    EXPECT_TRUE(password.isCliEnabled);
    APIKeyItem key = vault->loadAPIKey(vault->apiKeys().first());
    EXPECT_EQ(key.key, "sk_live_42");
    EXPECT_TRUE(key.expiresAt.has_value());
    EXPECT_TRUE(key.isCliEnabled);
    CertificateItem certificate = vault->loadCertificate(vault->certificates().first());
    // Line breaks count here, the last one included: the text must come back exactly, not trimmed.
    EXPECT_EQ(certificate.certificateData, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    SecureNoteItem note = vault->loadNote(vault->notes().first());
    EXPECT_EQ(note.content, "one two\nthree");
    EXPECT_EQ(note.environments, (QStringList{"prod", "staging"}));
    EXPECT_TRUE(note.isCliEnabled && certificate.isCliEnabled);
    SSHKeyItem sshKey = vault->loadSSHKey(vault->sshKeys().first());
    EXPECT_EQ(sshKey.privateKey, privateKey.toUtf8());
    EXPECT_EQ(sshKey.publicKey, publicKey.toUtf8());
    EXPECT_TRUE(sshKey.fingerprint.startsWith("SHA256:"));
    EXPECT_TRUE(sshKey.isCliEnabled);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(VaultItemSheetsX11, APasswordIsAddedWithTheKeyboardAloneAndEveryFocusedFieldIsInView)
{
    show();
    startAdd();
    type("passwordNameField", "Keyboard only");
    // Two Tabs lead from the name field, past one stop, to the password field. A change in the
    // form's tab order would send the secret elsewhere, which the stored password below would
    // show.
    xdotool({"key", "Tab", "Tab"});
    // The "--" ends xdotool's options, so text that starts with a dash would still be typed.
    xdotool({"type", "--delay", "4", "--", "typed-secret"});
    QQuickItem* save = find("vaultFormSaveButton");
    ASSERT_NE(save, nullptr);
    // Tab walks every control of the form down to its save button, each one scrolled into view.
    for (int step = 0; step < 30 && !save->hasActiveFocus(); ++step) {
        xdotool({"key", "Tab"});
        QQuickItem* focused = window->activeFocusItem();
        ASSERT_NE(focused, nullptr);
        // The item's top left corner in window coordinates. For example, a field 40 high at y 580
        // ends at 620 and fails in a window 600 high.
        const QPointF top = focused->mapToItem(window->contentItem(), QPointF(0, 0));
        EXPECT_GE(top.y(), 0) << focused->objectName().toStdString();
        EXPECT_LE(top.y() + focused->height(), window->height()) << focused->objectName().toStdString();
    }
    // The loop ends on focus or after 30 steps; this tells the two apart before Space is pressed
    // on whatever has focus.
    ASSERT_TRUE(save->hasActiveFocus());
    xdotool({"key", "space"});
    ASSERT_TRUE(waitUntil([&] { return !repository->passwords().isEmpty(); }));
    auto vault = makeRepository();
    vault->loadVaultState();
    PasswordItem password = vault->loadPassword(vault->passwords().first());
    EXPECT_EQ(password.name, "Keyboard only");
    EXPECT_EQ(password.password, "typed-secret");
}

// A field check told beside its field: a public key that is none, typed and left, shows why under
// the key and to assistive tools, with Save off and no alert; mended, the key is saved.
TEST_F(VaultItemSheetsX11, AKeyThatIsNoneIsToldBesideItsFieldWithSaveOffUntilMended)
{
    QTemporaryDir keys;
    const QString keyPath = keys.filePath("id_ed25519");
    // execute() waits for the tool and returns its exit code, or a negative number if it cannot
    // start, so a missing ssh-keygen ends the test here.
    ASSERT_EQ(QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "ci", "-f", keyPath}), 0);
    QFile privateFile(keyPath), publicFile(keyPath + ".pub");
    ASSERT_TRUE(privateFile.open(QIODevice::ReadOnly) && publicFile.open(QIODevice::ReadOnly));
    const QString privateKey = QString::fromUtf8(privateFile.readAll());
    // Trimmed because the file ends in a line break, which would be typed as a key press and would
    // differ from the stored key.
    const QString publicKey = QString::fromUtf8(publicFile.readAll()).trimmed();

    show();
    startAdd();
    click("addToVaultTab-4");
    type("sshKeyNameField", "deploy");
    type("sshKeyCommentField", "ci");
    type("sshKeyPublicField", "ssh-ed25519 not-a-key");
    QQuickItem* save = find("vaultFormSaveButton");
    ASSERT_NE(save, nullptr);
    // Must come before the next type(), which moves the focus away and so brings the error up.
    EXPECT_EQ(find("sshKeyPublicFieldError"), nullptr) << "nothing is told while the field is being typed";
    type("sshKeyPrivateField", privateKey);

    const QString why = QStringLiteral("The public key is not an OpenSSH public key");
    QQuickItem* error = nullptr;
    // The condition also stores the item it finds, so error is set once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (error = find("sshKeyPublicFieldError")) != nullptr; }))
        << "told once the field is left";
    EXPECT_EQ(error->property("text").toString(), why);
    QQuickItem* field = find("sshKeyPublicField");
    ASSERT_NE(field, nullptr);
    // Bottom edge of the field against top edge of the error, both in window coordinates: a gap
    // from 0 up to, but not including, 40 passes.
    const QPointF fieldBottom = field->mapToItem(window->contentItem(), QPointF(0, field->height()));
    const QPointF errorTop = error->mapToItem(window->contentItem(), QPointF(0, 0));
    EXPECT_GE(errorTop.y(), fieldBottom.y()) << "under its field";
    EXPECT_LT(errorTop.y() - fieldBottom.y(), 40) << "beside its field, not elsewhere on the sheet";
    // Kept for a second reading after the key is mended, when the description must be empty again.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->text(QAccessible::Description), why);
    EXPECT_FALSE(save->isEnabled());
    // A press on the greyed button does nothing: no save, no alert.
    const QPoint at = globalCentre(save);
    // mousemove takes screen coordinates, hence the global centre of the button.
    xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    ASSERT_TRUE(waitForFrame(window));
    EXPECT_TRUE(repository->sshKeys().isEmpty());
    QQuickItem* alert = find("vaultFormErrorAlert");
    EXPECT_TRUE(alert == nullptr || !alert->isVisible()) << "no alert for what the field tells";

    // Mended: the whole text replaced by the real key.
    click("sshKeyPublicField");
    // Selects the old text so that typing replaces it; otherwise the real key would be added to
    // the wrong one.
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "4", "--", publicKey});
    // No Tab is sent first: the error goes and Save comes on while the field still has the focus.
    ASSERT_TRUE(waitUntil([&] { return find("sshKeyPublicFieldError") == nullptr && save->isEnabled(); }));
    EXPECT_EQ(spoken->text(QAccessible::Description), "");
    click("vaultFormSaveButton");
    ASSERT_TRUE(waitUntil([&] { return !repository->sshKeys().isEmpty(); }));
    auto vault = makeRepository();
    vault->loadVaultState();
    // Exactly one key also shows that the press on the disabled button stored nothing.
    ASSERT_EQ(vault->sshKeys().size(), 1);
    EXPECT_EQ(vault->loadSSHKey(vault->sshKeys().first()).publicKey, publicKey.toUtf8());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

} // namespace

// The add forms and edit sheets of the five kinds: what each writes for what is typed, what an
// edit keeps of the stored record, the required fields and their messages, the expiry rules,
// the environment tag field and the folder sheet.
#include "VaultItemFormFixture.h"

#include "AuthenticatorUI/vault/APIKeyItemForm.h"
#include "AuthenticatorUI/vault/CreateVaultFolderSheetModel.h"
#include "AuthenticatorUI/vault/PasswordItemForm.h"
#include "AuthenticatorUI/vault/VaultEnvironmentEditorModel.h"
#include "AuthenticatorUI/vault/VaultListViewModel.h"

#include <QSignalSpy>

#include <gmock/gmock.h>

using namespace kestrow;
using namespace kestrow::testing;
using ::testing::ElementsAre;

namespace {

const QString kLoneSurrogate = QString(QChar(0xD800));

class VaultItemFormTest : public VaultItemFormFixture {};

QDateTime utc(int y, int m, int d, int h = 10)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), QTimeZone::utc());
}

// --- Add: what each kind writes --------------------------------------------------------------

TEST_F(VaultItemFormTest, AddFormsWriteTheFieldsAsTyped)
{
    auto sheet = addSheet(VaultItemType::password);
    set(*sheet->form(VaultItemType::password), {{"name", " GitHub "},
                                                {"username", ""},
                                                {"password", " s3cret "},
                                                {"website", ""},
                                                {"notes", " "},
                                                {"folderPath", " Team / API/"},
                                                {"isCliEnabled", true},
                                                {"environments", QStringList{"staging", "Prod"}},
                                                {"hasExpiry", true},
                                                {"autoDestroyOnExpiry", true}});
    ASSERT_TRUE(save(*sheet->form(VaultItemType::password)));
    set(*sheet->form(VaultItemType::apiKey), {{"name", "Stripe"},
                                              {"key", "sk_live_1"},
                                              {"website", "https://stripe.com"},
                                              {"folderPath", "/ /"},
                                              {"hasExpiry", false},
                                              {"autoDestroyOnExpiry", true}});
    ASSERT_TRUE(save(*sheet->form(VaultItemType::apiKey)));
    set(*sheet->form(VaultItemType::certificate), {{"name", "TLS"},
                                                   {"issuer", ""},
                                                   {"subject", " "},
                                                   {"certificateText", "not a certificate\n"},
                                                   {"hasExpiry", true}});
    ASSERT_TRUE(save(*sheet->form(VaultItemType::certificate)));
    set(*sheet->form(VaultItemType::secureNote),
        {{"noteTitle", "Recovery"}, {"content", "  line one\n"}, {"environments", QStringList{"All"}}});
    ASSERT_TRUE(save(*sheet->form(VaultItemType::secureNote)));

    auto vault = stored();
    ASSERT_EQ(vault->passwords().size(), 1);
    PasswordItem password = vault->loadPassword(vault->passwords().first());
    PasswordItem expectedPassword;
    expectedPassword.id = password.id;
    expectedPassword.name = " GitHub ";
    expectedPassword.username = "";
    expectedPassword.password = " s3cret ";
    expectedPassword.notes = " ";
    expectedPassword.folderPath = "Team/API";
    expectedPassword.createdAt = expectedPassword.modifiedAt = utc(2025, 3, 14);
    expectedPassword.isCliEnabled = true;
    expectedPassword.expiresAt = utc(2025, 3, 21);
    expectedPassword.autoDestroyOnExpiry = true;
    expectedPassword.environments = {"Prod", "staging"};
    EXPECT_EQ(password, expectedPassword);

    ASSERT_EQ(vault->apiKeys().size(), 1);
    APIKeyItem key = vault->loadAPIKey(vault->apiKeys().first());
    APIKeyItem expectedKey;
    expectedKey.id = key.id;
    expectedKey.name = "Stripe";
    expectedKey.key = "sk_live_1";
    expectedKey.website = "https://stripe.com";
    expectedKey.createdAt = expectedKey.modifiedAt = utc(2025, 3, 14);
    expectedKey.isCliEnabled = false;
    EXPECT_EQ(key, expectedKey) << "no expiry, so no auto-destroy, and a folder of slashes is none";

    ASSERT_EQ(vault->certificates().size(), 1);
    CertificateItem certificate = vault->loadCertificate(vault->certificates().first());
    CertificateItem expectedCertificate;
    expectedCertificate.id = certificate.id;
    expectedCertificate.name = "TLS";
    expectedCertificate.certificateData = "not a certificate\n";
    expectedCertificate.expirationDate = utc(2026, 3, 14);
    expectedCertificate.subject = " ";
    expectedCertificate.createdAt = expectedCertificate.modifiedAt = utc(2025, 3, 14);
    expectedCertificate.isCliEnabled = false;
    EXPECT_EQ(certificate, expectedCertificate);

    ASSERT_EQ(vault->notes().size(), 1);
    SecureNoteItem note = vault->loadNote(vault->notes().first());
    SecureNoteItem expectedNote;
    expectedNote.id = note.id;
    expectedNote.title = "Recovery";
    expectedNote.content = "  line one\n";
    expectedNote.createdAt = expectedNote.modifiedAt = utc(2025, 3, 14);
    expectedNote.isCliEnabled = false;
    expectedNote.environments = {"All"};
    EXPECT_EQ(note, expectedNote);
}

TEST_F(VaultItemFormTest, TheSheetOpensOnItsKindWithTheFolderInEveryFormAndCloses)
{
    auto sheet = addSheet(VaultItemType::sshKey, QStringLiteral("Team/API"));
    EXPECT_EQ(sheet->selectedKind(), VaultKind::SSHKey);
    QStringList titles;
    for (const QVariant& tab : sheet->tabs())
        titles.append(tab.toMap().value("title").toString());
    EXPECT_THAT(titles, ElementsAre("Password", "API Key", "Certificate", "Secure Note", "SSH Key"));
    for (VaultItemType kind : kAllVaultItemTypes) {
        EXPECT_EQ(sheet->form(kind)->property("folderPath").toString(), "Team/API");
        EXPECT_FALSE(sheet->form(kind)->canSave());
        EXPECT_FALSE(sheet->form(kind)->isEditing());
    }
    QSignalSpy dismissed(sheet.get(), &AddToVaultViewModel::dismissRequested);
    set(*sheet->form(VaultItemType::secureNote), {{"noteTitle", "n"}, {"content", "c"}});
    ASSERT_TRUE(save(*sheet->form(VaultItemType::secureNote)));
    EXPECT_EQ(dismissed.count(), 1);
    sheet->cancel();
    EXPECT_EQ(dismissed.count(), 2);
    EXPECT_EQ(stored()->notes().size(), 1);
}

TEST_F(VaultItemFormTest, SaveTitlesAndRequiredFields)
{
    struct Case {
        VaultItemType kind;
        const char* saveTitle;
        QList<std::pair<const char*, QVariant>> required;
    };
    const Case cases[] = {
        {VaultItemType::password, "Save Password", {{"name", " "}, {"password", " "}}},
        {VaultItemType::apiKey, "Save API Key", {{"name", " "}, {"key", " "}}},
        {VaultItemType::certificate, "Save Certificate", {{"name", " "}, {"certificateText", " "}}},
        {VaultItemType::secureNote, "Save Note", {{"noteTitle", " "}, {"content", "\n"}}},
        {VaultItemType::sshKey,
         "Save SSH Key",
         // The public key must be one to be saved (its own check); the others may be blanks.
         {{"name", " "},
          {"comment", " "},
          {"publicKey", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOoz+pIPC7WIf1p0whCQvDpw5n/TK56vxtEY6o0RNWWc"},
          {"privateKey", " "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saveTitle);
        auto sheet = addSheet(c.kind);
        VaultItemForm& form = *sheet->form(c.kind);
        EXPECT_EQ(form.saveTitle(), c.saveTitle);
        // Each required field alone left empty keeps the save off; blanks count as filled.
        for (qsizetype missing = 0; missing < c.required.size(); ++missing) {
            for (qsizetype i = 0; i < c.required.size(); ++i)
                form.setProperty(c.required[i].first, i == missing ? QVariant(QString()) : c.required[i].second);
            EXPECT_FALSE(form.canSave()) << c.required[missing].first;
        }
        set(form, c.required);
        EXPECT_TRUE(form.canSave());
    }
}

// A field check is told beside its field, with Save off, never in the "Error" alert.
TEST_F(VaultItemFormTest, AFieldThatCannotBeSavedShowsWhyBesideItAndTurnsSaveOff)
{
    const QString publicKey = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOr");
    struct Case {
        const char* name;
        VaultItemType kind;
        QList<std::pair<const char*, QVariant>> fields;
        const char* field;
        const char* error; // empty: nothing to mend
        bool canSave;
    };
    const Case cases[] = {
        {"password without a UTF-8 form",
         VaultItemType::password,
         {{"name", "n"}, {"password", "a" + kLoneSurrogate}},
         "password",
         "Invalid password",
         false},
        {"password", VaultItemType::password, {{"name", "n"}, {"password", "a"}}, "password", "", true},
        {"API key", VaultItemType::apiKey, {{"name", "n"}, {"key", kLoneSurrogate}}, "key", "Invalid API key", false},
        {"certificate",
         VaultItemType::certificate,
         {{"name", "n"}, {"certificateText", kLoneSurrogate}},
         "certificateText",
         "Invalid certificate data",
         false},
        {"note",
         VaultItemType::secureNote,
         {{"noteTitle", "n"}, {"content", kLoneSurrogate + "x"}},
         "content",
         "Invalid content",
         false},
        {"ssh private key",
         VaultItemType::sshKey,
         {{"name", "n"}, {"comment", "c"}, {"publicKey", publicKey}, {"privateKey", kLoneSurrogate}},
         "privateKey",
         "Invalid SSH key data",
         false},
        {"ssh public key that is none",
         VaultItemType::sshKey,
         {{"name", "n"}, {"comment", "c"}, {"publicKey", "deploy"}, {"privateKey", "k"}},
         "publicKey",
         "The public key is not an OpenSSH public key",
         false},
        {"ssh comment",
         VaultItemType::sshKey,
         {{"name", "n"}, {"comment", ""}, {"publicKey", "deploy"}, {"privateKey", "k"}},
         "comment",
         "Comment and fingerprint are required",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = addSheet(c.kind);
        VaultItemForm& form = *sheet->form(c.kind);
        set(form, c.fields);
        EXPECT_EQ(form.canSave(), c.canSave);
        EXPECT_EQ(form.fieldError(c.field), "") << "a new form shows nothing before the field is left";
        form.touchField(c.field);
        EXPECT_EQ(form.fieldError(c.field), c.error);
        if (!c.canSave) {
            EXPECT_FALSE(save(form));
            EXPECT_FALSE(form.showError()) << "no alert for what the field tells";
            EXPECT_EQ(form.errorMessage(), "");
        }
    }
    EXPECT_TRUE(stored()->isEmpty());
}

TEST_F(VaultItemFormTest, ATriedSaveShowsEveryRefusalAndTheSheetsFieldsCarryThem)
{
    auto sheet = addSheet(VaultItemType::sshKey);
    VaultItemForm& form = *sheet->form(VaultItemType::sshKey);
    const auto shownOn = [&form](const QString& property) {
        for (const VaultFormCard* card : form.cards())
            for (const VaultFormField* field : card->fields())
                if (field->property() == property)
                    return field->errorText();
        return QStringLiteral("<no field>");
    };
    set(form, {{"name", "n"}, {"comment", ""}, {"publicKey", "deploy"}, {"privateKey", kLoneSurrogate}});
    EXPECT_EQ(shownOn("publicKey"), "");
    EXPECT_EQ(shownOn("privateKey"), "");
    QSignalSpy errorChanged(form.cards().at(1)->fields().first(), &VaultFormField::errorTextChanged);
    form.save();
    EXPECT_EQ(shownOn("comment"), "Comment and fingerprint are required");
    EXPECT_EQ(shownOn("publicKey"), "The public key is not an OpenSSH public key");
    EXPECT_EQ(shownOn("privateKey"), "Invalid SSH key data");
    EXPECT_EQ(errorChanged.count(), 1);
    EXPECT_FALSE(form.showError());
    form.setProperty("publicKey", QString());
    EXPECT_EQ(shownOn("publicKey"), "Comment and fingerprint are required") << "follows each change";
    form.setProperty("comment", "c");
    form.setProperty("privateKey", "k");
    EXPECT_EQ(shownOn("comment"), "");
    EXPECT_EQ(shownOn("privateKey"), "");
}

TEST_F(VaultItemFormTest, ARepositoryFailureKeepsTheFormAndItsFields)
{
    auto sheet = addSheet(VaultItemType::apiKey);
    VaultItemForm& form = *sheet->form(VaultItemType::apiKey);
    set(form, {{"name", "Stripe"}, {"key", "sk"}});
    keychain->injectFault({KeychainOperation::add, [](const KeychainQuery&) { return true; }, -25308, 1});
    EXPECT_FALSE(save(form));
    EXPECT_TRUE(form.showError());
    EXPECT_FALSE(form.errorMessage().isEmpty());
    EXPECT_EQ(form.property("key").toString(), "sk");
    EXPECT_TRUE(save(form)) << "the same form saves once the keychain answers";
}

// --- Expiry ------------------------------------------------------------------------------------

TEST_F(VaultItemFormTest, ExpiryProposesAWeekFromNowAndRefusesAPastDateThatDestroys)
{
    auto sheet = addSheet(VaultItemType::password);
    VaultItemForm& form = *sheet->form(VaultItemType::password);
    set(form, {{"name", "n"}, {"password", "p"}});
    advance(3 * 86'400); // the sheet stayed open three days
    form.setHasExpiry(true);
    EXPECT_EQ(form.expiryDate(), utc(2025, 3, 24)) << "proposed when the switch turns on, not when the form was made";
    form.setExpiryDateText(QStringLiteral("2025-03-01"));
    EXPECT_EQ(form.expiryDate(), utc(2025, 3, 24)) << "no day before today";
    form.stepExpiryDays(2);
    EXPECT_EQ(form.expiryDateText(), QDate(2025, 3, 26).toString(Qt::ISODate));
    form.setProperty("autoDestroyOnExpiry", true);
    EXPECT_EQ(form.expiryError(), "");
    advance(30 * 86'400);
    EXPECT_FALSE(save(form));
    EXPECT_EQ(form.expiryError(), "An item that destroys itself on expiry needs an expiry date in the future");
    EXPECT_FALSE(form.showError()) << "told under the date, not in the alert";
    form.setProperty("autoDestroyOnExpiry", false);
    EXPECT_TRUE(save(form)) << "a past expiry that destroys nothing is the user's choice";
}

// --- Edit: what a sheet keeps and what it writes ------------------------------------------------

TEST_F(VaultItemFormTest, EditSheetsFillFromTheStoredItemAndKeepWhatTheyDoNotShow)
{
    PasswordItem original = makePassword("GitHub", "old");
    original.isFavorite = true;
    original.isScraped = true;
    original.scrapeMachineName = "build-box";
    original.scrapeMachineId = "m-1";
    original.expiresAt = utc(2025, 6, 1);
    original.autoDestroyOnExpiry = true;
    repository->addPassword(original);
    SecureNoteItem note = makeNote("Recovery", "words");
    note.isScraped = true;
    note.scrapeMachineName = "build-box";
    note.scrapeMachineId = "m-1";
    repository->addNote(note);

    advance(3600);
    auto form = editor(original.id);
    ASSERT_NE(form, nullptr);
    const QList<std::pair<const char*, QVariant>> shown = {
        {"name", "GitHub"},
        {"username", "GitHub@example.org"},
        {"password", "old"},
        {"website", "https://example.org/GitHub"},
        {"notes", "notes of GitHub"},
        {"folderPath", ""},
        {"isCliEnabled", true},
        {"hasExpiry", true},
        {"autoDestroyOnExpiry", true},
        {"environments", QStringList{"prod"}},
        {"revealed", false},
        {"title", "Edit Password"},
        {"saveTitle", "Save"},
    };
    for (const auto& [name, value] : shown)
        EXPECT_EQ(form->property(name), value) << name;
    set(*form, {{"name", "GitHub Work"}, {"website", ""}, {"password", "new"}, {"hasExpiry", false}});
    ASSERT_TRUE(save(*form));
    PasswordItem expected = original;
    expected.name = "GitHub Work";
    expected.website = std::nullopt;
    expected.password = "new";
    expected.expiresAt = std::nullopt;
    expected.autoDestroyOnExpiry = false;
    expected.modifiedAt = utc(2025, 3, 14, 11);
    auto vault = stored();
    EXPECT_EQ(vault->loadPassword(vault->passwords().first()), expected);

    auto noteForm = editor(note.id);
    ASSERT_NE(noteForm, nullptr);
    EXPECT_EQ(noteForm->property("content").toString(), "words");
    ASSERT_TRUE(save(*noteForm)) << "an unchanged sheet saves";
    SecureNoteItem expectedNote = note;
    expectedNote.modifiedAt = utc(2025, 3, 14, 11);
    vault = stored();
    EXPECT_EQ(vault->loadNote(vault->notes().first()), expectedNote) << "an import stays an import";
}

TEST_F(VaultItemFormTest, AnEditSheetIsOffUntilItHasReadTheItemAsStoredNow)
{
    APIKeyItem original = makeAPIKey("Stripe", "sk-1");
    repository->addAPIKey(original);
    repository->loadVaultState();
    std::unique_ptr<VaultItemForm> form(makeVaultItemEditor(*repository, original.id, {}));
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isLoading());
    EXPECT_FALSE(form->canSave());
    EXPECT_EQ(form->property("key").toString(), "");

    // Changed by another writer after the sheet was made from the list's record.
    auto other = makeRepository();
    other->loadVaultState();
    APIKeyItem changed = original;
    changed.name = "Stripe Live";
    changed.key = "sk-2";
    changed.isFavorite = true;
    other->updateAPIKey(changed);

    ASSERT_TRUE(waitUntil([&] { return !form->isLoading(); }));
    EXPECT_EQ(form->property("name").toString(), "Stripe Live");
    EXPECT_EQ(form->property("key").toString(), "sk-2");
    EXPECT_TRUE(form->canSave());
    form->setProperty("notes", "rotated");
    ASSERT_TRUE(save(*form));
    auto vault = stored();
    APIKeyItem saved = vault->loadAPIKey(vault->apiKeys().first());
    EXPECT_TRUE(saved.isFavorite);
    EXPECT_EQ(saved.notes, QStringLiteral("rotated"));
}

TEST_F(VaultItemFormTest, AFailedLoadNamesItsKindAndLeavesTheSecretToBeTypedAgain)
{
    CertificateItem certificate = makeCertificate("TLS", "pem", std::nullopt);
    repository->addCertificate(certificate);
    repository->loadVaultState();
    std::unique_ptr<VaultItemForm> form(makeVaultItemEditor(*repository, certificate.id, {}));
    ASSERT_NE(form, nullptr);
    secrets->deleteCertificate(certificate.id);
    ASSERT_TRUE(waitUntil([&] { return !form->isLoading(); }));
    EXPECT_TRUE(form->showError());
    EXPECT_EQ(form->errorMessage(), "Failed to load certificate: Keychain item not found");
    EXPECT_EQ(form->property("name").toString(), "TLS");
    EXPECT_FALSE(form->canSave());
}

TEST_F(VaultItemFormTest, BytesThatAreNotUTF8LoadAsAnEmptySecret)
{
    PasswordItem password = makePassword("Legacy", QByteArray("\xff\xfe", 2));
    repository->addPassword(password);
    auto form = editor(password.id);
    EXPECT_EQ(form->property("password").toString(), "");
    EXPECT_FALSE(form->canSave());
    form->setProperty("password", "fresh");
    ASSERT_TRUE(save(*form));
    auto vault = stored();
    EXPECT_EQ(vault->loadPassword(vault->passwords().first()).password, "fresh");
}

TEST_F(VaultItemFormTest, GenerateFillsAndRevealsAndCloseWipes)
{
    auto sheet = addSheet(VaultItemType::password);
    auto& form = static_cast<PasswordItemForm&>(*sheet->form(VaultItemType::password));
    generator = {20, true, true, true, true};
    form.generate();
    EXPECT_EQ(form.property("password").toString().size(), 20);
    EXPECT_TRUE(form.property("revealed").toBool());
    form.conceal();
    EXPECT_FALSE(form.property("revealed").toBool());
    generator = {20, false, false, false, false};
    form.generate();
    EXPECT_EQ(form.property("password").toString(), "");
    EXPECT_TRUE(form.property("revealed").toBool());

    const QString typed = QStringLiteral("typed secret");
    form.setProperty("password", typed);
    sheet->close();
    EXPECT_EQ(form.property("password").toString(), "");
    EXPECT_EQ(typed, "typed secret") << "a text the form shares with others is theirs too: released, not overwritten";
    form.setProperty("password", "late");
    form.save();
    EXPECT_FALSE(waitUntil([&] { return !stored()->isEmpty(); }, 300)) << "a closed form saves nothing";
}

TEST_F(VaultItemFormTest, TheListMakesTheSheetsAndALockHidesWhatTheyReveal)
{
    APIKeyItem key = makeAPIKey("Stripe", "sk-1");
    repository->addAPIKey(key);
    VaultListViewModel list(*repository, &center, nullptr, {});
    list.loadItems();
    EXPECT_EQ(list.makeEditor(QUuid::createUuid().toString()), nullptr);
    std::unique_ptr<QObject> editor(list.makeEditor(key.id.toString(QUuid::WithoutBraces)));
    std::unique_ptr<QObject> adding(list.makeAddToVault(VaultKind::AllKinds, QStringLiteral(" Team / API ")));
    ASSERT_TRUE(editor && adding);
    auto* sheet = qobject_cast<AddToVaultViewModel*>(adding.get());
    EXPECT_EQ(sheet->selectedKind(), VaultKind::Password);
    EXPECT_EQ(sheet->form(VaultItemType::apiKey)->property("folderPath").toString(), "Team/API");
    ASSERT_TRUE(waitUntil([&] { return !editor->property("isLoading").toBool(); }));
    EXPECT_EQ(editor->property("key").toString(), "sk-1");
    editor->setProperty("revealed", true);
    sheet->form(VaultItemType::password)->setProperty("revealed", true);
    list.setLocked(true);
    EXPECT_FALSE(editor->property("revealed").toBool());
    EXPECT_FALSE(sheet->form(VaultItemType::password)->property("revealed").toBool());
}

// --- The environment tag field ------------------------------------------------------------------

TEST(VaultEnvironmentEditorModel, ParsesTagsAndLeavesTheTypingAlone)
{
    struct Case {
        const char* text;
        QStringList tags;
    };
    const Case cases[] = {
        {"Production, staging,,", {"Production", "staging"}},
        {"dev, all", {"All"}},
        {"Prod, prod", {"Prod"}},
        {"b, a", {"a", "b"}},
        {"   ", {}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VaultEnvironmentEditorModel::parseTags(c.text), c.tags) << c.text;

    VaultEnvironmentEditorModel editor;
    editor.setEnvironments({"prod", "qa"});
    EXPECT_EQ(editor.text(), "prod, qa");
    QSignalSpy edited(&editor, &VaultEnvironmentEditorModel::edited);
    editor.setText("qa, prod,");
    EXPECT_EQ(edited.count(), 0) << "the same tags: nothing to store";
    editor.setText("qa, prod, dev");
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited.at(0).at(0).toStringList(), (QStringList{"dev", "prod", "qa"}));
    editor.setEnvironments({"dev", "prod", "qa"});
    EXPECT_EQ(editor.text(), "qa, prod, dev") << "its own write comes back and leaves the text";
    editor.setEnvironments({"All"});
    EXPECT_EQ(editor.text(), "All");
}

// --- The folder sheet ---------------------------------------------------------------------------

TEST(CreateVaultFolderSheetModel, PathRuleKindAndSize)
{
    CreateVaultFolderSheetModel sheet;
    sheet.reset(VaultKind::AllKinds);
    EXPECT_TRUE(sheet.showsKindPicker());
    EXPECT_EQ(sheet.sheetHeight(), 300);
    EXPECT_EQ(sheet.selectedKind(), VaultKind::Password);
    const std::pair<const char*, const char*> paths[] = {
        {" Team / API ", "Team/API"}, {"//Team//API/", "Team/API"}, {"", nullptr}, {"  ", nullptr}, {" / / ", nullptr}};
    for (const auto& [typed, path] : paths) {
        sheet.setFolderPath(typed);
        EXPECT_EQ(sheet.canSubmit(), path != nullptr) << typed;
        if (path) {
            EXPECT_EQ(sheet.resolvedPath(), QString::fromLatin1(path));
        }
    }
    QSignalSpy created(&sheet, &CreateVaultFolderSheetModel::created);
    sheet.setSelectedKind(VaultKind::SecureNote);
    sheet.setFolderPath("Ops");
    sheet.submit();
    ASSERT_EQ(created.count(), 1);
    EXPECT_EQ(created.at(0).at(0).toString(), "Ops");
    EXPECT_EQ(created.at(0).at(1).value<VaultKind::Kind>(), VaultKind::SecureNote);

    sheet.reset(VaultKind::SSHKey);
    EXPECT_FALSE(sheet.showsKindPicker());
    EXPECT_EQ(sheet.sheetHeight(), 220);
    EXPECT_EQ(sheet.folderPath(), "");
    sheet.setSelectedKind(VaultKind::APIKey);
    sheet.setFolderPath("Keys");
    sheet.submit();
    EXPECT_EQ(created.at(1).at(1).value<VaultKind::Kind>(), VaultKind::SSHKey)
        << "the list's kind, whatever was picked";
}

} // namespace

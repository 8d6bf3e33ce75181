// The clipboard import panel's model over a real repository on an in-memory keychain: its
// candidates and their duplicate rules, storing, the lock, and the workspace plans it offers.
#include "AuthenticatorUI/clipboard/ClipboardSecretImportViewModel.h"
#include "AuthenticatorUI/clipboard/tests/FakeSystemClipboard.h"

#include "AuthenticatorData/tests/VaultRepositoryFixture.h"
#include "AuthenticatorUI/settings/AppLockService.h"
#include "testing/NotifySignals.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;
using Action = ClipboardSecretImportSaveAction;
using Model = ClipboardSecretImportViewModel;

namespace {

// The marker keeps an unreadable file from looking like an empty one in a comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Truncates, so a test can replace a file it wrote earlier with different content.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives each test its own repository, keychain, clock and fake clipboard. The models refer to the
// repository and the clipboard, and as locals of the test body they are gone before the fixture
// is.
class ClipboardImportModelTest : public VaultRepositoryFixture {
protected:
    // Takes the arguments in the order the tests vary them, which is not the constructor's, and
    // loads the vault context at once, so items and keychain faults have to be set up before the
    // call. Without a folder or a lock the model gets nullopt and null.
    std::unique_ptr<Model> open(const QString& text, QList<ClipboardSecretImportWorkspaceContext> contexts = {},
                                std::optional<QString> folder = std::nullopt, AppLockService* lock = nullptr)
    {
        auto model = std::make_unique<Model>(text, std::move(folder), std::move(contexts), *repository, clipboard, lock,
                                             [this] { return clock; });
        model->loadVaultContext();
        return model;
    }

    // The project is called Shop, saves to Workspaces/Shop and offers two environments; tests vary
    // its root, its env files and the active environment.
    ClipboardSecretImportWorkspaceContext workspace(const QString& root, QStringList envFiles = {".env"},
                                                    std::optional<QString> active = std::nullopt)
    {
        return {QUrl::fromLocalFile(root), "Shop", "Workspaces/Shop", envFiles, active, {"staging", "production"}};
    }

    // Records copied text, so tests read it back here and leave the desktop's clipboard alone.
    FakeSystemClipboard clipboard;

    // A newly loaded repository shows what was persisted, whatever `repository` or a model still
    // holds in memory. It does not go through the app lock, so it can look into the vault while a
    // model is locked.
    std::unique_ptr<VaultRepository> stored()
    {
        auto reader = makeRepository();
        reader->loadVaultState();
        return reader;
    }
};

} // namespace

TEST_F(ClipboardImportModelTest, ParsedTextGivesCandidatesOrItsMessage)
{
    // The limit is 131,072 bytes and is inclusive. The letter x is one byte in UTF-8, so the
    // character counts here are byte counts and the first text is one byte over.
    EXPECT_EQ(open(QString(131073, u'x'))->parseMessage(), "Clipboard text is too large.");
    EXPECT_EQ(open(QString(131072, u'x'))->parseMessage(), "");
    // Text made only of spaces, tabs and line breaks counts as empty.
    EXPECT_EQ(open(" \n\t\n ")->parseMessage(), "Clipboard is empty.");
    EXPECT_FALSE(open(" \n ")->canStore());

    // One bare secret: unnamed until a name is typed; its name is its username as a password.
    auto bare = open("ghp_abcdefghijklmnop");
    ASSERT_EQ(bare->candidates().size(), 1);
    EXPECT_EQ(bare->candidates()[0].toMap()["displayName"].toString(), "Unnamed secret");
    EXPECT_EQ(bare->candidates()[0].toMap()["kindText"].toString(), "Password");
    EXPECT_TRUE(bare->showsSecretType() && bare->showsSecretName() && bare->showsUsername());
    EXPECT_FALSE(bare->canStore());
    // The outer spaces are trimmed, and the trimmed name also becomes the username, because the
    // secret is still of the password kind.
    bare->setProvidedSecretName("  GitHub  ");
    EXPECT_TRUE(bare->canStore());
    EXPECT_EQ(bare->effectiveCandidate(0).username, "GitHub");
    // An API key has no username, so the one derived from the name goes away with the switch.
    bare->setProvidedSecretKind(Model::SecretKind::APIKey);
    EXPECT_FALSE(bare->showsUsername());
    EXPECT_EQ(bare->effectiveCandidate(0).username, std::nullopt);
    EXPECT_EQ(bare->candidates()[0].toMap()["kindText"].toString(), "API Key");

    // The JSON object becomes one candidate, a secure note with a ready-made name that can still
    // be changed; notes are offered no expiry.
    auto json = open(R"({"client_id":"abc","client_secret":"xyz"})");
    EXPECT_EQ(json->providedSecretName(), "JSON credentials");
    EXPECT_EQ(json->candidates()[0].toMap()["kindText"].toString(), "Secure Note");
    EXPECT_FALSE(json->showsExpiry());
    json->setProvidedSecretName("Google OAuth");
    EXPECT_EQ(json->effectiveCandidate(0).name, "Google OAuth");

    // Lines: a kind picker per row and no name rows; a switch to password takes the name as username.
    auto lines = open("API_KEY=sk-aaaaaaaaaaaa\nDB_PASSWORD=hunter2hunter2");
    EXPECT_EQ(lines->selectionCountText(), "2 of 2 selected");
    EXPECT_FALSE(lines->showsSecretName());
    EXPECT_TRUE(lines->candidates()[0].toMap()["showsKindPicker"].toBool());
    lines->setCandidateKind(0, Model::SecretKind::Password);
    EXPECT_EQ(lines->effectiveCandidate(0).kind, SecretTextImportKind::password);
    EXPECT_EQ(lines->effectiveCandidate(0).username, "API_KEY");
    // The proposed expiry is seven days after the model's clock, which here is the fixture's.
    EXPECT_EQ(lines->expiryDate(), clock.addDays(7));
}

// Both passes update the same stored item. The first leaves the panel's expiry off, so the item
// keeps its own date, 30 days after the starting clock, and its auto-destroy flag. The second
// turns the expiry on, so the date becomes seven days after the current clock and the flag is
// cleared. The order matters: the first pass has to leave the old date and flag in place for the
// second to replace.
TEST_F(ClipboardImportModelTest, AnUpdateReplacesTheSecretAndKeepsTheItemsSettings)
{
    APIKeyItem existing = makeAPIKey("STRIPE_KEY", "old-secret-value");
    existing.environments = {};
    existing.expiresAt = clock.addDays(30);
    existing.autoDestroyOnExpiry = true;
    repository->addAPIKey(existing);
    // Moves the clock on, so a creation date rewritten by the update would differ from the
    // original.
    advance(60);

    for (const bool withExpiry : {false, true}) {
        SCOPED_TRACE(withExpiry);
        auto model = open("STRIPE_KEY=sk_live_new_value_1234");
        // One existing match means the row starts unselected and resolves to skip, so nothing is
        // overwritten without a choice.
        EXPECT_TRUE(model->selectedCandidateIndexes().isEmpty());
        EXPECT_EQ(model->resolvedSaveAction(0), Action::skip);
        EXPECT_TRUE(model->candidates()[0].toMap()["hasExistingMatch"].toBool());
        model->setCandidateAction(0, Model::DuplicateAction::UpdateExisting);
        // Choosing the update action also selects the row.
        EXPECT_EQ(model->selectedCandidateIndexes(), QSet<int>{0});
        model->setHasExpiry(withExpiry);
        model->storeSelectedSecrets();
        EXPECT_EQ(model->resultsHeader(), "Stored 1 item in Kestrow");

        auto vault = stored();
        ASSERT_EQ(vault->apiKeys().size(), 1);
        const APIKeyMetadata& kept = vault->apiKeys().front();
        EXPECT_EQ(vault->loadAPIKey(kept).key, "sk_live_new_value_1234");
        // The same id, notes and creation date show that the item was changed in place and not
        // replaced by a new one.
        EXPECT_EQ(kept.id, existing.id);
        EXPECT_EQ(kept.notes, existing.notes);
        EXPECT_EQ(kept.createdAt, existing.createdAt);
        EXPECT_EQ(kept.expiresAt, withExpiry ? clock.addDays(7) : existing.expiresAt);
        EXPECT_EQ(kept.autoDestroyOnExpiry, !withExpiry);
    }
}

// Updating a stored item from the clipboard never narrows its command-line access: with the
// panel's switch off, an item whose switch is on keeps it; the switch on turns it on.
TEST_F(ClipboardImportModelTest, AnUpdateKeepsTheItemsCommandLineAccessOn)
{
    // The expected value is `storedOn || panelOn`: the switch can turn access on but an update
    // never turns it off.
    const struct {
        const char* name;
        bool storedOn;
        bool panelOn;
        bool expected;
    } rows[] = {
        {"stored on, panel off", true, false, true},
        {"stored off, panel on", false, true, true},
        {"stored off, panel off", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An API key and a password are both stored, since each kind has its own metadata to keep
        // the flag in.
        APIKeyItem key = makeAPIKey("STRIPE_KEY", "old-key-value");
        key.isCliEnabled = row.storedOn;
        key.environments = {};
        repository->addAPIKey(key);
        PasswordItem password = makePassword("DB_PASSWORD", "old-password");
        password.isCliEnabled = row.storedOn;
        password.environments = {};
        repository->addPassword(password);

        auto model = open("STRIPE_KEY=sk_live_new_value_1234\nDB_PASSWORD=hunter2hunter2");
        // Checked before rows 0 and 1 are addressed by index.
        ASSERT_EQ(model->parsedCandidates().size(), 2);
        model->setCandidateAction(0, Model::DuplicateAction::UpdateExisting);
        model->setCandidateAction(1, Model::DuplicateAction::UpdateExisting);
        model->setEnableCLI(row.panelOn);
        model->storeSelectedSecrets();
        EXPECT_EQ(model->resultsHeader(), "Stored 2 items in Kestrow");

        auto vault = stored();
        ASSERT_EQ(vault->apiKeys().size(), 1);
        ASSERT_EQ(vault->passwords().size(), 1);
        EXPECT_EQ(vault->loadAPIKey(vault->apiKeys().front()).key, "sk_live_new_value_1234");
        EXPECT_EQ(vault->apiKeys().front().isCliEnabled, row.expected);
        EXPECT_EQ(vault->passwords().front().isCliEnabled, row.expected);
        // The items are removed so that the next row again finds one match for each name;
        // leftovers would make the candidates ambiguous.
        repository->deleteAPIKey(key.id);
        repository->deletePassword(password.id);
    }
}

// The names differ in case and in a leading space, the folders in case and in spaces around the
// slash. Both items still match TOKEN in Work/API, so there is no telling which one to update.
TEST_F(ClipboardImportModelTest, ACandidateMatchingSeveralItemsIsNeverStored)
{
    repository->addAPIKey(makeAPIKey("TOKEN", "one", QStringLiteral("Work/ API")));
    repository->addAPIKey(makeAPIKey(" token", "two", QStringLiteral("work/api")));
    auto model = open("TOKEN=abcdefghijkl\nOTHER_KEY=zzzzzzzzzzzz", {}, QStringLiteral("Work/API"));
    EXPECT_TRUE(model->candidates()[0].toMap()["hasAmbiguousMatch"].toBool());
    // Selecting everything passes over the ambiguous row 0 and takes only row 1.
    model->selectAllCandidates();
    EXPECT_EQ(model->selectedCandidateIndexes(), QSet<int>{1});
    // Selecting the row by itself is refused in the same way.
    model->setCandidateSelected(0, true);
    EXPECT_EQ(model->selectedCandidateIndexes(), QSet<int>{1});
    EXPECT_EQ(model->resolvedSaveAction(0), Action::skip);
    model->setCandidateSelected(1, false);
    // Even an explicit update action leaves an ambiguous row at skip. With row 1 deselected
    // nothing is left to store, so the save ends in an error message.
    model->setCandidateAction(0, Model::DuplicateAction::UpdateExisting);
    EXPECT_EQ(model->resolvedSaveAction(0), Action::skip);
    model->storeSelectedSecrets();
    EXPECT_EQ(model->errorMessage(), "Select at least one new item or choose Update existing for duplicate items.");
    // Still the two items from the start.
    EXPECT_EQ(stored()->apiKeys().size(), 2);
}

// The second of three items fails. The other two must be stored, the failure must be listed under
// its name, and a second save must not repeat anything.
TEST_F(ClipboardImportModelTest, AFailedItemIsReportedAndTheOthersAreStoredOnce)
{
    int apiKeyAdds = 0;
    keychain->injectFault({KeychainOperation::add,
                           [&](const KeychainQuery& query) {
                               // The counter comes last in the condition, so only adds of API key
                               // entries raise it. The second of them belongs to B_API_KEY.
                               return query.account && query.account->startsWith("apikey-") && ++apiKeyAdds == 2;
                           },
                           errSecIO, 1});
    // The untidy folder is there on purpose: outer spaces, the empty part and the trailing slash
    // are dropped, which leaves a/b.
    auto model = open("A_API_KEY=aaaaaaaaaaaa\nB_API_KEY=bbbbbbbbbbbb\nC_API_KEY=cccccccccccc", {},
                      QStringLiteral(" a //  b /"));
    QSignalSpy saved(model.get(), &Model::saved);
    model->setClearClipboard(false);
    model->storeSelectedSecrets();
    ASSERT_EQ(saved.count(), 1);
    // The signal carries the choice about clearing the clipboard, switched off just above; another
    // test sees true when it is left alone.
    EXPECT_EQ(saved.front().front().toBool(), false);
    ASSERT_EQ(model->savedReferences().size(), 2);
    EXPECT_EQ(model->savedReferences()[0].uri, "kestrow://api-key/A_API_KEY/key?folder=a%2Fb");
    // A failed item leaves no gap in the list, so C_API_KEY follows A_API_KEY directly.
    EXPECT_EQ(model->savedReferences()[1].name, "C_API_KEY");
    ASSERT_EQ(model->failureLines().size(), 1);
    EXPECT_TRUE(model->failureLines()[0].startsWith("B_API_KEY: ")) << model->failureLines()[0].toStdString();
    EXPECT_EQ(model->resultsHeader(), "Stored 2 items in Kestrow");
    // Once there are results the model refuses to store again, which is what keeps the next call
    // from adding duplicates.
    EXPECT_FALSE(model->canStore());
    model->storeSelectedSecrets(); // the results stay; nothing is stored twice
    EXPECT_EQ(stored()->apiKeys().size(), 2);
    EXPECT_EQ(stored()->apiKeys().front().folderPath, "a/b");
}

// If the vault cannot be read, the model cannot tell whether TOKEN is a duplicate, so storing has
// to stay blocked.
TEST_F(ClipboardImportModelTest, AVaultThatDidNotLoadShowsItsErrorAndStoresNothing)
{
    repository->addAPIKey(makeAPIKey("TOKEN", "one"));
    // Fails every keychain read. It is injected after TOKEN was added and before open(), whose
    // load is the one meant to fail.
    keychain->injectFault({KeychainOperation::copyMatching, [](const KeychainQuery&) { return true; }, errSecIO, -1});
    auto model = open("TOKEN=abcdefghijkl");
    EXPECT_TRUE(model->vaultLoadError().startsWith("The vault could not be loaded: "))
        << model->vaultLoadError().toStdString();
    EXPECT_TRUE(model->knownFolders().isEmpty());
    EXPECT_FALSE(model->canStore());
    model->storeSelectedSecrets();
    EXPECT_FALSE(model->hasSaveResults());
    // The faults are cleared first, because the check itself reads the keychain.
    keychain->clearFaults();
    EXPECT_EQ(stored()->apiKeys().size(), 1);
    // Loading again with a working keychain clears the earlier error, so the same model can
    // recover.
    model->loadVaultContext();
    EXPECT_EQ(model->vaultLoadError(), "");
}

// The model is opened and loaded while the lock is on. Candidates, folders and storing must all
// stay closed, even though the pasted text itself does not come from the vault.
TEST_F(ClipboardImportModelTest, WhileLockedNothingOfTheVaultIsShownOrStored)
{
    repository->addPassword(makePassword("Mail", "pw", QStringLiteral("Personal")));
    AppLockService lock(AppLockService::Options{nullptr, [] { return 30.0; }, {}, false});
    // The rest of the test depends on the service starting out locked, so that is asserted first.
    ASSERT_TRUE(lock.isLocked());
    auto model = open("API_KEY=abcdefghijkl", {}, std::nullopt, &lock);
    EXPECT_TRUE(model->isLocked());
    EXPECT_TRUE(model->candidates().isEmpty());
    EXPECT_TRUE(model->folderMenu().isEmpty());
    EXPECT_TRUE(model->knownFolders().isEmpty());
    EXPECT_FALSE(model->canStore());
    model->storeSelectedSecrets();
    EXPECT_FALSE(model->hasSaveResults());
    // Reads the vault directly, past the lock, to show that the refused save wrote nothing.
    EXPECT_TRUE(stored()->apiKeys().isEmpty());

    // There is no second loadVaultContext() call here: unlocking alone is enough for the model to
    // show its folders and rows.
    lock.unlock();
    EXPECT_EQ(model->knownFolders(), QStringList{"Personal"});
    EXPECT_EQ(model->candidates().size(), 1);
    EXPECT_TRUE(model->canStore());
}

// While saving to a workspace the folder is the workspace's own, and otherwise it comes from the
// vault's ordinary folders. The test switches between the two and checks the folder, its title and
// the menu.
TEST_F(ClipboardImportModelTest, FoldersFollowTheDestination)
{
    repository->addPassword(makePassword("a", "1", QStringLiteral("Workspaces/Other")));
    repository->addPassword(makePassword("b", "2", QStringLiteral("Personal")));
    QTemporaryDir root;
    auto model = open("API_KEY=abcdefghijkl", {workspace(root.path())});
    EXPECT_TRUE(model->saveToWorkspace());
    EXPECT_EQ(model->folderPath(), "Workspaces/Shop");
    EXPECT_EQ(model->folderMenuTitle(), "Workspaces / Shop");
    // The vault has no Workspaces/Shop folder yet, only Workspaces/Other, so the note about a new
    // folder is shown.
    EXPECT_TRUE(model->showsNewFolderNote());
    // With the workspace as destination, a folder that is not the workspace's blocks storing.
    // Switching the destination off and on puts the right one back.
    model->setFolderPath("Nowhere");
    EXPECT_FALSE(model->canStore());
    model->setSaveToWorkspace(false);
    model->setSaveToWorkspace(true);
    EXPECT_EQ(model->folderPath(), "Workspaces/Shop");

    model->setSaveToWorkspace(false);
    // The fallback is Personal; Workspaces/Other is passed over because it lies under the
    // workspaces' folder.
    EXPECT_EQ(model->folderPath(), "Personal");
    EXPECT_EQ(model->folderMenuTitle(), "Personal");
    model->chooseNewFolder();
    EXPECT_TRUE(model->showsNewFolderField());
    EXPECT_EQ(model->folderMenuTitle(), "New folder…");
    model->chooseNoFolder();
    EXPECT_EQ(model->folderMenuTitle(), "None");
    QStringList labels;
    for (const QVariant& row : model->folderMenu())
        labels.append(row.toMap()["label"].toString());
    // The menu has the fixed choices first and the vault's folders after them, again without
    // Workspaces/Other.
    EXPECT_EQ(labels, (QStringList{"None", "New folder…", "", "Personal"}));
}

// "All" and named environments exclude each other. From staging, toggling All leaves only All,
// production then replaces it, and staging joins production. Toggling "all" replaces both, and
// "ALL" takes it away again, since case is ignored; with no tag left the label falls back to the
// default environment.
TEST_F(ClipboardImportModelTest, EnvironmentAssociationToggles)
{
    QTemporaryDir root;
    auto model = open("API_KEY=abcdefghijkl", {workspace(root.path(), {".env"}, QStringLiteral("staging"))});
    EXPECT_EQ(model->environmentLabel(), "staging");
    model->toggleEnvironmentTag("All");
    EXPECT_EQ(model->environmentTagsForSaving(), QStringList{"All"});
    model->toggleEnvironmentTag("production");
    EXPECT_EQ(model->environmentTagsForSaving(), QStringList{"production"});
    model->toggleEnvironmentTag("staging");
    EXPECT_EQ(model->environmentTagsForSaving(), (QStringList{"production", "staging"}));
    model->toggleEnvironmentTag("all");
    EXPECT_EQ(model->environmentTagsForSaving(), QStringList{"All"});
    model->toggleEnvironmentTag("ALL");
    EXPECT_EQ(model->environmentLabel(), "Default environment");
}

// Follows one import from the save through the patch and the bindings to the copied references.
// SENTRY_DSN is pasted but is not in the `.env`, so it has to take the binding route while the
// other two names are patched in the file.
TEST_F(ClipboardImportModelTest, StoringIntoAWorkspaceOffersAndAppliesThePatchAndBindings)
{
    QTemporaryDir root;
    const QString env = root.filePath(".env");
    writeAll(env, "# app\nexport API_KEY=sk-aaaaaaaaaaaa\nDB_PASSWORD=\"hunter2hunter2\"\nPORT=8080\n");
    writeAll(root.filePath(".kestrow/workspace.json"), R"({"schemaVersion":1,"managedEnvFiles":[".env"]})");
    auto model = open("API_KEY=sk-aaaaaaaaaaaa\nDB_PASSWORD=hunter2hunter2\nSENTRY_DSN=https://k@sentry.example/1",
                      {workspace(root.path(), {".env"}, QStringLiteral("staging"))});
    model->setCandidateKind(1, Model::SecretKind::Password);
    QSignalSpy saved(model.get(), &Model::saved);
    model->storeSelectedSecrets();
    ASSERT_EQ(saved.count(), 1);
    // Clearing the clipboard was left at its default, and the signal reports it as wanted.
    EXPECT_TRUE(saved.front().front().toBool());
    EXPECT_EQ(model->resultsHeader(), "Stored 3 items in Kestrow");
    // The workspace's active environment is attached to what is stored without a tag being picked.
    EXPECT_EQ(model->savedReferences()[0].environments, QStringList{"staging"});
    EXPECT_EQ(model->savedReferenceRows()[0].toMap()["environmentText"].toString(), "Environment association: staging");
    // The preview lists only the rows that change and conceals their old values, so no secret is
    // shown in it. The comment line and PORT are left out.
    EXPECT_EQ(model->envPatchPreview(),
              "-export API_KEY=<concealed by kestrow>\n"
              "+export API_KEY=kestrow://api-key/API_KEY/key?folder=Workspaces%2FShop\n"
              "-DB_PASSWORD=<concealed by kestrow>\n"
              "+DB_PASSWORD=kestrow://password/DB_PASSWORD/password?folder=Workspaces%2FShop");
    // API_KEY and DB_PASSWORD are the managed file's own; only SENTRY_DSN becomes a binding.
    EXPECT_EQ(model->envBindingPreview(),
              "+ SENTRY_DSN=kestrow://password/SENTRY_DSN/password?folder=Workspaces%2FShop");

    // The file changes after the preview: the apply refuses and a new preview replaces the old.
    writeAll(env, "# app\nexport API_KEY=sk-aaaaaaaaaaaa\nDB_PASSWORD=\"hunter2hunter2\"\nPORT=9090\n");
    model->applyWorkspaceEnvPatch();
    EXPECT_EQ(model->envPatchMessage(),
              ".env changed after the preview was made. Review the new preview before applying.");
    EXPECT_TRUE(model->hasEnvPatchPlan());
    // The old password is still in the file, so the refused apply wrote nothing.
    EXPECT_TRUE(readAll(env).contains("hunter2"));
    // The refusal has already made a new plan, so the same call now succeeds.
    model->applyWorkspaceEnvPatch();
    EXPECT_EQ(model->envPatchMessage(), "Updated .env.");
    EXPECT_FALSE(model->hasEnvPatchPlan());
    // PORT=9090 shows that the patch was made from the changed file and did not bring back the
    // earlier content.
    EXPECT_EQ(readAll(env),
              "# app\nexport API_KEY=kestrow://api-key/API_KEY/key?folder=Workspaces%2FShop\n"
              "DB_PASSWORD=kestrow://password/DB_PASSWORD/password?folder=Workspaces%2FShop\nPORT=9090\n");
    model->applyWorkspaceEnvBindings();
    EXPECT_EQ(model->envBindingMessage(), "Updated .kestrow/workspace.json.");
    EXPECT_TRUE(readAll(root.filePath(".kestrow/workspace.json")).contains("\"name\" : \"SENTRY_DSN\""));

    model->copyAllReferencePaths();
    // One NAME=reference row for each saved item, in pasted order, with no line break at the end.
    EXPECT_EQ(clipboard.text, "API_KEY=kestrow://api-key/API_KEY/key?folder=Workspaces%2FShop\n"
                              "DB_PASSWORD=kestrow://password/DB_PASSWORD/password?folder=Workspaces%2FShop\n"
                              "SENTRY_DSN=kestrow://password/SENTRY_DSN/password?folder=Workspaces%2FShop");

    auto vault = stored();
    EXPECT_EQ(vault->apiKeys().size(), 1);
    ASSERT_EQ(vault->passwords().size(), 2);
    // The username of a password taken from a KEY=value row is the row's name.
    EXPECT_EQ(vault->passwords().front().username, "DB_PASSWORD");
    EXPECT_EQ(vault->passwords().front().environments, QStringList{"staging"});
}

// Storing works in both halves; only the plans fail, and each one gives its own reason.
TEST_F(ClipboardImportModelTest, PlansThatCannotBeMadeSayWhy)
{
    QTemporaryDir root;
    // An env file path that climbs out of the project is refused as invalid. No configuration file
    // was written either, so the bindings have nowhere to go.
    auto model = open("OTHER_KEY=abcdefghijkl", {workspace(root.path(), {"../up.env"})});
    model->storeSelectedSecrets();
    EXPECT_EQ(model->envPatchMessage(), "Env file path is not valid for workspace import: ../up.env");
    EXPECT_EQ(model->envBindingMessage(), "Workspace config not found: .kestrow/workspace.json");
    EXPECT_FALSE(model->hasEnvPatchPlan());

    // Now both files exist, so the reasons move on to the names: the `.env` has no row called
    // my-key, and the hyphen keeps it from being an environment variable name.
    writeAll(root.filePath(".env"), "UNRELATED=1\n");
    writeAll(root.filePath(".kestrow/workspace.json"), "{}");
    auto second = open("my-key: abcdefghijkl", {workspace(root.path())});
    second->storeSelectedSecrets();
    EXPECT_EQ(second->envPatchMessage(), "No matching KEY=value rows were found in .env.");
    EXPECT_EQ(second->envBindingMessage(), "No saved item names are valid environment variable names.");
}

// A change tells the properties it moved and no other, so the panel re-reads only what changed
// (the candidate rows and folder menu are lists, rebuilt only when one of them moved).
TEST_F(ClipboardImportModelTest, EachChangeTellsOnlyThePropertiesItMoved)
{
    // `told` is the exact list of properties expected to notify, so an extra notification fails
    // the case just as a missing one does.
    struct Case {
        const char* what;
        std::function<void(Model&)> change;
        QStringList told;
    };
    // Setting a property to the value it already has must notify nothing, which is why that case
    // expects an empty list.
    const Case cases[] = {
        {"clear the clipboard", [](Model& m) { m.setClearClipboard(!m.clearClipboard()); }, {"clearClipboard"}},
        {"the same again", [](Model& m) { m.setClearClipboard(m.clearClipboard()); }, {}},
        {"command line off", [](Model& m) { m.setEnableCLI(false); }, {"enableCLI"}},
        {"an expiry", [](Model& m) { m.setHasExpiry(true); }, {"hasExpiry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh model, so no change carries over into the next one.
        auto model = open("API_KEY=abcdefghijkl");
        EXPECT_EQ(notifiedProperties(model.get(), [&] { c.change(*model); }), c.told);
    }
}

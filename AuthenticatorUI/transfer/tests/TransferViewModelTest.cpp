// The export and import sheets' models, offscreen, over real repositories on in-memory
// keychains: a sealed export opened on another machine, the questions asked before writing,
// the preview and the keep-or-overwrite choice, and failures that leave the sheet open.
#include "AuthenticatorUI/transfer/TransferExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferImportViewModel.h"
#include "AuthenticatorUI/transfer/TransferModule.h"

#include "AuthenticatorUI/transfer/tests/TransferMachine.h"

#include "AuthenticatorData/ExportEncryptor.h"

#include "core/JsonDecoding.h"
#include "testing/NotifySignals.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

namespace kestrow::testing {
namespace {

using transfer::TransferExportViewModel;
using transfer::TransferImportViewModel;

// A row of a "this change tells these properties" table: a change made from where `before` left
// the sheet, and the properties it must tell.
template <class Sheet>
struct TellCase {
    const char* what;
    std::function<void(Sheet&)> before;
    std::function<void(Sheet&)> change;
    QStringList told;
};

class TransferViewModelTest : public TempHomeTest {
protected:
    Machine here;
    Machine there;
    TransferExportViewModel exporter{&here.accounts, here.vault.get(), [] { return fixedNow(); }};
    TransferImportViewModel importer{&there.accounts, there.vault.get()};

    QString path(const QString& name) const { return home.path() + QLatin1Char('/') + name; }

    void exportAndWait(const QString& to)
    {
        exporter.exportTo(to);
        if (exporter.phase() == QLatin1String("working")) {
            ASSERT_TRUE(waitUntil([&] { return !exporter.isWorking() && exporter.phase() != QLatin1String("working"); },
                                  60'000));
        }
    }
    // One password in the vault the files are exported from.
    void addPasswordHere(const QString& name)
    {
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = name;
        item.password = "pw";
        item.createdAt = item.modifiedAt = fixedNow();
        here.vault->addPassword(PasswordItem::make(item));
    }
    void unlockAndWait()
    {
        importer.unlock();
        ASSERT_TRUE(
            waitUntil([&] { return !importer.isWorking() && importer.phase() != QLatin1String("working"); }, 60'000));
    }
};

TEST_F(TransferViewModelTest, APasswordIsRequiredOfAtLeastEightCharactersTypedTwice)
{
    const struct {
        bool encrypt;
        const char* password;
        const char* confirmation;
        bool canExport;
        const char* message;
    } rows[] = {
        {true, "", "", false, "Use a password of at least 8 characters."},
        {true, "1234567", "1234567", false, "Use a password of at least 8 characters."},
        {true, "12345678", "1234567", false, "The two passwords do not match."},
        {true, "12345678", "12345678", true, ""},
        {false, "", "", true, "The file will hold your secrets unencrypted."},
    };
    for (const auto& row : rows) {
        exporter.setEncrypt(row.encrypt);
        exporter.setPassword(QString::fromUtf8(row.password));
        exporter.setConfirmation(QString::fromUtf8(row.confirmation));
        EXPECT_EQ(exporter.canExport(), row.canExport) << row.password << "/" << row.confirmation;
        EXPECT_EQ(exporter.validationMessage(), QString::fromUtf8(row.message));
    }
    exporter.setEncrypt(true);
    exporter.setPassword(QStringLiteral("short"));
    exporter.exportTo(path(QStringLiteral("refused.kestrow")));
    EXPECT_EQ(exporter.phase(), QStringLiteral("editing"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("refused.kestrow"))));
    EXPECT_EQ(exporter.suggestedFileName(), QStringLiteral("kestrow-vault-2026-05-01.kestrow"));
}

TEST_F(TransferViewModelTest, SealedAccountsOpenOnAnotherMachineOnlyWithTheirPasswordAndComeInLowered)
{
    here.accounts.addAccounts({account(QStringLiteral("GitHub"), QStringLiteral("alice"), "seed-1"),
                               account(QStringLiteral("Bank"), QStringLiteral("bob"), "seed-2")});
    exporter.setScope(TransferExportViewModel::accounts);
    exporter.setPassword(QStringLiteral("a long passphrase"));
    exporter.setConfirmation(QStringLiteral("a long passphrase"));
    exportAndWait(path(QStringLiteral("accounts.kestrow")));
    ASSERT_EQ(exporter.phase(), QStringLiteral("done")) << exporter.message().toStdString();
    EXPECT_EQ(exporter.password(), QString()) << "the password is wiped once written";
    QFile file(path(QStringLiteral("accounts.kestrow")));
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ExportEncryptor::isEncryptedExport(file.readAll()));

    importer.openFile(QUrl::fromLocalFile(path(QStringLiteral("accounts.kestrow"))).toString());
    EXPECT_EQ(importer.phase(), QStringLiteral("needsPassword"));
    EXPECT_EQ(importer.fileName(), QStringLiteral("accounts.kestrow"));
    importer.setPassword(QStringLiteral("a long passphrasE"));
    unlockAndWait();
    EXPECT_EQ(importer.phase(), QStringLiteral("needsPassword"));
    EXPECT_EQ(importer.message(), QStringLiteral("Failed to decrypt \u2014 wrong password or corrupted file."));

    importer.setPassword(QStringLiteral("a long passphrase"));
    unlockAndWait();
    ASSERT_EQ(importer.phase(), QStringLiteral("preview")) << importer.message().toStdString();
    EXPECT_EQ(importer.contentTitle(), QStringLiteral("Authenticator accounts"));
    EXPECT_EQ(importer.previewSummary(), QStringLiteral("2 items: 2 new, 0 already in Kestrow."));
    EXPECT_TRUE(there.accounts.accounts().isEmpty()) << "nothing is imported before the preview is answered";
    importer.importNow();
    EXPECT_EQ(importer.phase(), QStringLiteral("done"));
    EXPECT_EQ(importer.message(), QStringLiteral("Imported 2 items."));
    ASSERT_EQ(there.accounts.accounts().size(), 2);
    for (const AccountMetadata& imported : there.accounts.accounts())
        EXPECT_FALSE(imported.isCliEnabled) << "a file from outside never raises access";
}

TEST_F(TransferViewModelTest, AFileThatArrivesWhileAnotherIsDecryptedIsTheOneTheSheetShows)
{
    addPasswordHere(QStringLiteral("github"));
    const QByteArray first = ExportEncryptor::encrypt(here.vault->exportAllItems(), QStringLiteral("first password"));
    const QByteArray passwords = here.vault->exportItems(VaultItemType::password);
    const QByteArray sealedPasswords = ExportEncryptor::encrypt(passwords, QStringLiteral("second password"));

    enum class Next { plainFile, sealedFile, closed };
    const struct {
        Next next;
        const char* phase;
        const char* title;
        const char* fileName;
    } rows[] = {
        {Next::plainFile, "preview", "Passwords", "second.json"},
        {Next::sealedFile, "preview", "Passwords", "second.kestrow"},
        {Next::closed, "empty", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fileName);
        importer.openData(first, QStringLiteral("first.kestrow"));
        importer.setPassword(QStringLiteral("first password"));
        importer.unlock();
        ASSERT_TRUE(importer.isWorking());
        switch (row.next) {
        case Next::plainFile:
            importer.openData(passwords, QStringLiteral("second.json"));
            EXPECT_EQ(importer.phase(), QStringLiteral("preview"));
            break;
        case Next::sealedFile:
            importer.openData(sealedPasswords, QStringLiteral("second.kestrow"));
            EXPECT_EQ(importer.phase(), QStringLiteral("needsPassword"));
            importer.setPassword(QStringLiteral("second password"));
            importer.unlock();
            EXPECT_EQ(importer.phase(), QStringLiteral("working"));
            break;
        case Next::closed:
            importer.close();
            break;
        }
        ASSERT_TRUE(
            waitUntil([&] { return !importer.isWorking() && importer.phase() != QLatin1String("working"); }, 120'000));
        EXPECT_EQ(importer.phase(), QString::fromUtf8(row.phase)) << importer.message().toStdString();
        EXPECT_EQ(importer.contentTitle(), QString::fromUtf8(row.title));
        EXPECT_EQ(importer.fileName(), QString::fromUtf8(row.fileName));
        importer.close();
    }
}

TEST_F(TransferViewModelTest, APlainExportAndAPartialOneAskFirstAndWriteOnlyWhenAnswered)
{
    const PasswordItem kept = [] {
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("kept");
        item.password = "pw-kept";
        item.createdAt = item.modifiedAt = fixedNow();
        return PasswordItem::make(item);
    }();
    PasswordItem lost = kept;
    lost.id = QUuid::createUuid();
    lost.name = QStringLiteral("lost");
    here.vault->addPassword(kept);
    here.vault->addPassword(lost);
    const QString account = VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, lost.id);
    here.keychain->injectFault({KeychainOperation::copyMatching,
                                [account](const KeychainQuery& query) { return query.account == account; }, -25308,
                                -1});
    exporter.setScope(TransferExportViewModel::passwords);
    exporter.setEncrypt(false);
    const QString target = path(QStringLiteral("passwords.json"));

    exporter.exportTo(target);
    EXPECT_EQ(exporter.phase(), QStringLiteral("confirmPlain"));
    exporter.cancel();
    EXPECT_EQ(exporter.phase(), QStringLiteral("editing"));
    EXPECT_FALSE(QFile::exists(target));

    exporter.exportTo(target);
    exporter.confirm();
    EXPECT_EQ(exporter.phase(), QStringLiteral("confirmOmissions"));
    EXPECT_EQ(exporter.message(), QStringLiteral("1 item could not be read and would be left out. Export the rest?"));
    EXPECT_EQ(exporter.omittedNames(), QStringList{QStringLiteral("lost")});
    EXPECT_FALSE(QFile::exists(target));
    exporter.confirm();
    ASSERT_TRUE(waitUntil([&] { return exporter.phase() == QLatin1String("done"); }, 60'000))
        << exporter.message().toStdString();

    importer.openFile(target);
    ASSERT_EQ(importer.phase(), QStringLiteral("preview"));
    EXPECT_EQ(importer.contentTitle(), QStringLiteral("Passwords"));
    EXPECT_EQ(importer.totalItems(), 1);
}

TEST_F(TransferViewModelTest, APlainExportIsWrittenOnlyOnceTheDeviceOwnerApproves)
{
    addPasswordHere(QStringLiteral("github"));
    QStringList reasons;
    std::function<void(bool)> pending;
    exporter.setOwnerCheck([&](const QString& reason, std::function<void(bool)> done) {
        reasons.append(reason);
        pending = std::move(done);
    });
    exporter.setScope(TransferExportViewModel::passwords);
    exporter.setEncrypt(false);
    const QString target = path(QStringLiteral("passwords.json"));

    exporter.exportTo(target);
    ASSERT_EQ(exporter.phase(), QStringLiteral("confirmPlain"));
    EXPECT_TRUE(reasons.isEmpty());
    exporter.confirm();
    EXPECT_EQ(reasons, QStringList{QStringLiteral("Export secrets without a password")});
    EXPECT_EQ(exporter.phase(), QStringLiteral("approvingPlain"));
    EXPECT_FALSE(exporter.canExport());

    // Refused or cancelled: nothing written, back to editing with a short message.
    std::exchange(pending, nullptr)(false);
    EXPECT_EQ(exporter.phase(), QStringLiteral("editing"));
    EXPECT_EQ(exporter.message(),
              QStringLiteral("Nothing was exported: the export without a password was not approved."));
    EXPECT_FALSE(QFile::exists(target));

    // An answer that comes after the user cancelled the sheet's wait writes nothing.
    exporter.exportTo(target);
    exporter.confirm();
    exporter.cancel();
    std::exchange(pending, nullptr)(true);
    EXPECT_EQ(exporter.phase(), QStringLiteral("editing"));
    EXPECT_FALSE(QFile::exists(target));

    // Approved: the file is written, readable by its owner only.
    exporter.exportTo(target);
    exporter.confirm();
    std::exchange(pending, nullptr)(true);
    ASSERT_TRUE(waitUntil([&] { return exporter.phase() == QLatin1String("done"); }, 60'000))
        << exporter.message().toStdString();
    struct stat written {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, mode_t(0600));
    importer.openFile(target);
    ASSERT_EQ(importer.phase(), QStringLiteral("preview"));
    EXPECT_EQ(importer.totalItems(), 1);
    EXPECT_EQ(reasons.size(), 3);

    // A sealed export never asks the owner.
    exporter.setEncrypt(true);
    exporter.setPassword(QStringLiteral("correct horse"));
    exporter.setConfirmation(QStringLiteral("correct horse"));
    exportAndWait(path(QStringLiteral("passwords.kestrow")));
    EXPECT_EQ(exporter.phase(), QStringLiteral("done")) << exporter.message().toStdString();
    EXPECT_EQ(reasons.size(), 3);
}

// Each change of the export sheet tells the properties it moved and no other; the typed
// passwords are told by their setters and by their wipe.
TEST_F(TransferViewModelTest, EachExportChangeTellsOnlyThePropertiesItMoved)
{
    using Sheet = TransferExportViewModel;
    const auto nothing = [](Sheet&) {};
    const auto typed = [](Sheet& sheet) {
        sheet.setPassword(QStringLiteral("12345678"));
        sheet.setConfirmation(QStringLiteral("12345678"));
    };
    const QString target = path(QStringLiteral("accounts.kestrow"));
    using Case = TellCase<Sheet>;
    const Case cases[] = {
        {"scope",
         nothing,
         [](Sheet& s) { s.setScope(TransferExportViewModel::accounts); },
         {"scope", "suggestedFileName"}},
        {"a scope out of range", nothing, [](Sheet& s) { s.setScope(99); }, {}},
        {"plain",
         nothing,
         [](Sheet& s) { s.setEncrypt(false); },
         {"canExport", "encrypt", "suggestedFileName", "validationMessage"}},
        {"a password too short", nothing, [](Sheet& s) { s.setPassword(QStringLiteral("short")); }, {"password"}},
        {"a password long enough",
         nothing,
         [](Sheet& s) { s.setPassword(QStringLiteral("12345678")); },
         {"password", "validationMessage"}},
        {"its confirmation",
         [](Sheet& s) { s.setPassword(QStringLiteral("12345678")); },
         [](Sheet& s) { s.setConfirmation(QStringLiteral("12345678")); },
         {"canExport", "confirmation", "validationMessage"}},
        {"cleared with both typed",
         typed,
         [](Sheet& s) { s.clear(); },
         {"canExport", "confirmation", "password", "validationMessage"}},
        {"cleared with nothing typed", nothing, [](Sheet& s) { s.clear(); }, {}},
        {"a plain export asks first",
         [](Sheet& s) { s.setEncrypt(false); },
         [&](Sheet& s) { s.exportTo(target); },
         {"message", "phase"}},
        {"the question declined",
         [&](Sheet& s) {
             s.setEncrypt(false);
             s.exportTo(target);
         },
         [](Sheet& s) { s.cancel(); },
         {"message", "phase"}},
        {"a sealed export written",
         [](Sheet& s) {
             s.setScope(TransferExportViewModel::accounts);
             s.setPassword(QStringLiteral("12345678"));
             s.setConfirmation(QStringLiteral("12345678"));
         },
         [&](Sheet& s) {
             s.exportTo(target);
             ASSERT_TRUE(waitUntil([&] { return !s.isWorking() && s.phase() != QLatin1String("working"); }, 60'000));
         },
         {"canExport", "confirmation", "message", "password", "phase", "savedPath", "validationMessage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferExportViewModel sheet{&here.accounts, here.vault.get(), [] { return fixedNow(); }};
        c.before(sheet);
        EXPECT_EQ(notifiedProperties(&sheet, [&] { c.change(sheet); }), c.told);
    }
}

// Each change of the import sheet tells the properties it moved and no other; the typed
// password is told by its setter and by its wipe.
TEST_F(TransferViewModelTest, EachImportChangeTellsOnlyThePropertiesItMoved)
{
    here.accounts.addAccounts({account(QStringLiteral("GitHub"), QStringLiteral("alice"), "seed-1")});
    exporter.setScope(TransferExportViewModel::accounts);
    exporter.setPassword(QStringLiteral("a long passphrase"));
    exporter.setConfirmation(QStringLiteral("a long passphrase"));
    exportAndWait(path(QStringLiteral("sealed.kestrow")));
    ASSERT_EQ(exporter.phase(), QStringLiteral("done"));
    exporter.setEncrypt(false);
    exporter.cancel();
    exportAndWait(path(QStringLiteral("plain.json")));
    exporter.confirm();
    ASSERT_TRUE(waitUntil([&] { return !exporter.isWorking() && exporter.phase() == QLatin1String("done"); }, 60'000));
    const QString sealed = path(QStringLiteral("sealed.kestrow"));
    const QString plain = path(QStringLiteral("plain.json"));
    const QString missing = path(QStringLiteral("missing.json"));

    using Sheet = TransferImportViewModel;
    const auto nothing = [](Sheet&) {};
    using Case = TellCase<Sheet>;
    const Case cases[] = {
        {"a password typed", nothing, [](Sheet& s) { s.setPassword(QStringLiteral("x")); }, {"password"}},
        {"the same password",
         [](Sheet& s) { s.setPassword(QStringLiteral("x")); },
         [](Sheet& s) { s.setPassword(QStringLiteral("x")); },
         {}},
        {"keep the file's access", nothing, [](Sheet& s) { s.setKeepFileAccess(true); }, {"keepFileAccess"}},
        {"overwrite", nothing, [](Sheet& s) { s.setOverwriteExisting(true); }, {"overwriteExisting"}},
        {"a file that is not there", nothing, [&](Sheet& s) { s.openFile(missing); }, {"fileName", "message", "phase"}},
        {"a sealed file", nothing, [&](Sheet& s) { s.openFile(sealed); }, {"fileName", "message", "phase"}},
        {"closed with its password typed",
         [&](Sheet& s) {
             s.openFile(sealed);
             s.setPassword(QStringLiteral("a long passphrase"));
         },
         [](Sheet& s) { s.close(); },
         {"fileName", "message", "password", "phase"}},
        {"closed when empty", nothing, [](Sheet& s) { s.close(); }, {}},
        {"a plain file previewed",
         nothing,
         [&](Sheet& s) { s.openFile(plain); },
         {"contentTitle", "fileName", "newItemCount", "phase", "previewSummary", "totalItems"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransferImportViewModel sheet{&there.accounts, there.vault.get()};
        c.before(sheet);
        EXPECT_EQ(notifiedProperties(&sheet, [&] { c.change(sheet); }), c.told);
    }
}

TEST_F(TransferViewModelTest, TheWholeVaultComesBackEqualWithTheFilesAccessWhenKeptAndOverwriteReplaces)
{
    PasswordItem password;
    password.id = QUuid::createUuid();
    password.name = QStringLiteral("github");
    password.password = "pw";
    password.createdAt = password.modifiedAt = fixedNow();
    here.vault->addPassword(PasswordItem::make(password));
    SSHKeyItem key;
    key.id = QUuid::createUuid();
    key.name = QStringLiteral("deploy");
    key.publicKey = "ssh-ed25519 AAAA deploy";
    key.privateKey = "-----BEGIN OPENSSH PRIVATE KEY-----";
    key.approvalPolicy = SSHKeyApprovalPolicy::autoApprove;
    key.boundHosts = {QStringLiteral("github.com")};
    key.createdAt = key.modifiedAt = fixedNow();
    here.vault->addSSHKey(SSHKeyItem::make(key));
    exporter.setPassword(QStringLiteral("12345678"));
    exporter.setConfirmation(QStringLiteral("12345678"));
    exportAndWait(path(QStringLiteral("vault.kestrow")));
    ASSERT_EQ(exporter.phase(), QStringLiteral("done")) << exporter.message().toStdString();

    importer.openFile(path(QStringLiteral("vault.kestrow")));
    importer.setPassword(QStringLiteral("12345678"));
    unlockAndWait();
    ASSERT_EQ(importer.phase(), QStringLiteral("preview"));
    EXPECT_EQ(importer.contentTitle(), QStringLiteral("Vault items"));
    importer.setKeepFileAccess(true);
    importer.importNow();
    EXPECT_EQ(importer.message(), QStringLiteral("Imported 2 items."));
    EXPECT_EQ(there.vault->loadFullItemSnapshot(), here.vault->loadFullItemSnapshot());

    // Again, after a change there: keep leaves it, overwrite puts the file's copy back.
    PasswordItem changed = there.vault->loadPassword(there.vault->passwords().front());
    changed.name = QStringLiteral("changed there");
    there.vault->updatePassword(changed);
    for (const bool overwrite : {false, true}) {
        importer.openFile(path(QStringLiteral("vault.kestrow")));
        importer.setPassword(QStringLiteral("12345678"));
        unlockAndWait();
        EXPECT_EQ(importer.previewSummary(), QStringLiteral("2 items: 0 new, 2 already in Kestrow."));
        importer.setOverwriteExisting(overwrite);
        importer.importNow();
        EXPECT_EQ(there.vault->passwords().front().name,
                  overwrite ? QStringLiteral("github") : QStringLiteral("changed there"));
    }
}

// Overwriting is the answer for one file only: each file opened after it starts at keep, and with
// the file's access lowered, however it arrives, so a stored item is never replaced by a file the
// user gave no answer for.
TEST_F(TransferViewModelTest, EveryNewFileStartsAtKeep)
{
    addPasswordHere(QStringLiteral("github"));
    const QByteArray file = here.vault->exportItems(VaultItemType::password);
    const QString onDisk = path(QStringLiteral("passwords.json"));
    {
        QFile out(onDisk);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    importer.openData(file, QStringLiteral("first.json"));
    importer.importNow();
    ASSERT_EQ(there.vault->passwords().size(), 1);

    const struct {
        const char* way;
        std::function<void()> open;
    } rows[] = {
        {"bytes in hand", [&] { importer.openData(file, QStringLiteral("second.json")); }},
        {"a picked file", [&] { importer.openFile(onDisk); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.way);
        PasswordItem changed = there.vault->loadPassword(there.vault->passwords().front());
        changed.name = QStringLiteral("changed there");
        there.vault->updatePassword(changed);
        importer.openData(file, QStringLiteral("answered.json"));
        ASSERT_EQ(importer.phase(), QStringLiteral("preview"));
        importer.setOverwriteExisting(true);
        importer.setKeepFileAccess(true);
        row.open();
        ASSERT_EQ(importer.phase(), QStringLiteral("preview")) << importer.message().toStdString();
        EXPECT_FALSE(importer.overwriteExisting());
        EXPECT_FALSE(importer.keepFileAccess());
        importer.importNow();
        EXPECT_EQ(there.vault->passwords().front().name, QStringLiteral("changed there"));
    }
}

TEST_F(TransferViewModelTest, FailuresAreShownAndNothingIsImported)
{
    exporter.setEncrypt(false);
    exporter.exportTo(QStringLiteral("/proc/kestrow-cannot-write-here/vault.json"));
    exporter.confirm();
    ASSERT_TRUE(waitUntil([&] { return exporter.phase() == QLatin1String("failed"); }, 60'000));
    EXPECT_FALSE(exporter.message().isEmpty());
    exporter.cancel();
    EXPECT_EQ(exporter.phase(), QStringLiteral("editing")) << "the sheet stays, ready to try elsewhere";

    importer.openFile(path(QStringLiteral("missing.json")));
    EXPECT_EQ(importer.phase(), QStringLiteral("failed"));
    EXPECT_TRUE(importer.message().startsWith(QStringLiteral("Failed to read file: ")));
    importer.openData("{\"format\": \"kestrow.vault.export\", \"version\": 2, \"itemType\": \"password\"}",
                      QStringLiteral("future.json"));
    EXPECT_EQ(importer.message(), QStringLiteral("Unsupported vault export version: 2"));
    importer.openData("not json", QStringLiteral("notes.txt"));
    EXPECT_EQ(importer.message(), QStringLiteral("Invalid JSON format"));

    // An account file with one bad item: the rest imports and the bad one is listed.
    importer.openData(
        "{\"items\": [{\"primary\": \"abc\", \"account\": \"a\", \"issuer\": \"X\", \"secret\": \"c2VlZA==\", "
        "\"period\": 30, \"added\": \"2026-01-01T00:00:00Z\"}, {\"primary\": "
        "\"0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A61\", \"account\": \"b\", \"issuer\": \"Y\", \"secret\": "
        "\"c2VlZDI=\", \"period\": 30, \"added\": \"2026-01-01T00:00:00Z\"}]}",
        QStringLiteral("accounts.json"));
    ASSERT_EQ(importer.phase(), QStringLiteral("preview"));
    importer.importNow();
    EXPECT_EQ(importer.message(), QStringLiteral("Imported 1 item. 1 item could not be imported."));
    EXPECT_EQ(importer.problems(), QStringList{QStringLiteral("Item 1 (X - a): Invalid UUID format: abc")});
}

// --- The views, offscreen ------------------------------------------------------------------

class TransferViewsTest : public TransferViewModelTest {
protected:
    QQmlEngine engine;
    QStringList warnings;

    std::unique_ptr<QQuickItem> load(const char* file, QObject* model)
    {
        transfer::prepareTransferEngine(engine);
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                warnings.append(error.toString());
        });
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Transfer/") + QLatin1String(file)));
        std::unique_ptr<QObject> object(component.createWithInitialProperties({{"model", QVariant::fromValue(model)}}));
        EXPECT_NE(object, nullptr) << component.errorString().toStdString();
        return std::unique_ptr<QQuickItem>(qobject_cast<QQuickItem*>(object.release()));
    }
    static QQuickItem* find(QQuickItem* item, const QString& name)
    {
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = find(child, name))
                return found;
        return nullptr;
    }
};

TEST_F(TransferViewsTest, TheExportViewEnablesExportOnlyForAValidPasswordAndShowsTheQuestion)
{
    auto view = load("ExportView.qml", &exporter);
    ASSERT_NE(view, nullptr);
    QQuickItem* submit = find(view.get(), QStringLiteral("exportSubmit"));
    ASSERT_NE(submit, nullptr);
    EXPECT_FALSE(submit->isEnabled());
    exporter.setPassword(QStringLiteral("12345678"));
    exporter.setConfirmation(QStringLiteral("12345678"));
    EXPECT_TRUE(submit->isEnabled());
    exporter.setEncrypt(false);
    exporter.exportTo(path(QStringLiteral("plain.json")));
    EXPECT_TRUE(find(view.get(), QStringLiteral("exportQuestion"))->isVisible());
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(TransferViewsTest, TheImportViewShowsThePreviewWithItsChoices)
{
    auto view = load("ImportPreviewView.qml", &importer);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(find(view.get(), QStringLiteral("importPreview"))->isVisible());
    importer.openData(
        "{\"format\": \"kestrow.vault.export.all\", \"version\": 1, \"exportedAt\": \"2026-01-01T00:00:00Z\", "
        "\"passwords\": [], \"certificates\": [], \"secureNotes\": [], \"sshKeys\": []}",
        QStringLiteral("empty.json"));
    EXPECT_TRUE(find(view.get(), QStringLiteral("importPreview"))->isVisible());
    EXPECT_EQ(find(view.get(), QStringLiteral("importSummary"))->property("text").toString(),
              QStringLiteral("The file holds nothing to import."));
    EXPECT_FALSE(find(view.get(), QStringLiteral("importSubmit"))->isEnabled());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace kestrow::testing

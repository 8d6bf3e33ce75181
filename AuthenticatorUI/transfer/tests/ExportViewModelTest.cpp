// The backup export sheet's model offscreen: its password rules and texts, a sealed file that an
// independent reader opens, a plain file that asks first and is the caller's bytes unchanged, a
// failed save that keeps the sheet, and the share copy with the file manager on the session bus.
#include "AuthenticatorUI/transfer/ExportViewModel.h"
#include "AuthenticatorUI/transfer/TransferModule.h"

#include "AuthenticatorData/tests/VaultRepositoryFixture.h"

#include "testing/NotifySignals.h"
#include "testing/TempHome.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <utility>

namespace kestrow::testing {
namespace {

using transfer::ExportViewModel;

// The indentation and the final newline matter: an export that parsed and rewrote the JSON would
// no longer equal these bytes.
const QByteArray kBackup = "{\n  \"items\": [\n    {\n      \"secret\": \"c2VlZA==\"\n    }\n  ]\n}\n";

// The clock given to the sheets, which puts 2026-03-01 in their file names. Noon is half a day
// from either midnight, so a shift of a few hours would not change the date.
QDateTime firstOfMarch()
{
    return QDateTime(QDate(2026, 3, 1), QTime(12, 0));
}

// The permission bits of a path, with setuid, setgid and sticky but without the file type. A path
// that cannot be read gives 0, which equals none of the modes expected here, so a missing file
// fails the comparison.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// A file that cannot be opened reads as empty, which differs from kBackup and so fails the
// comparison.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opens a sealed file as another program would: PBKDF2-HMAC-SHA256 and AES-256-GCM from Python.
QByteArray openWithPython(const QString& path, const QString& password)
{
    // The envelope keeps the GCM tag apart from the ciphertext, while Python's AESGCM expects it
    // appended, so the script joins the two. The salt and iteration count come from the file
    // itself. A wrong password or a changed byte fails the tag check, and the script then exits
    // with an error.
    static const char* const script = R"(
import base64, hashlib, json, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
envelope = json.load(open(sys.argv[1]))
assert envelope["format"] == "kestrow-encrypted-export" and envelope["kdf"] == "pbkdf2-sha256"
key = hashlib.pbkdf2_hmac("sha256", sys.argv[2].encode(), base64.b64decode(envelope["salt"]), envelope["kdfIterations"])
plain = AESGCM(key).decrypt(base64.b64decode(envelope["iv"]),
                            base64.b64decode(envelope["ciphertext"]) + base64.b64decode(envelope["tag"]), None)
sys.stdout.buffer.write(plain)
)";
    QProcess python;
    // The arguments reach Python without a shell, so the space in "correct horse" needs no
    // quoting. After -c the path is sys.argv[1] and the password sys.argv[2].
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(script), path, password});
    // A failure comes back as text in place of the plaintext, so the caller's EXPECT_EQ prints
    // Python's own error, such as a missing cryptography package.
    if (!python.waitForFinished(120'000) || python.exitCode() != 0)
        return "python failed: " + python.readAllStandardError();
    return python.readAllStandardOutput();
}

// Gives each test sheets over kBackup with a fixed date and with share copies kept inside the
// temporary home.
class ExportViewModelTest : public TempHomeTest {
protected:
    // No owner check is installed here, so a plain export goes ahead once its question is answered
    // yes. Tests that want the owner asked call setOwnerCheck() themselves.
    std::unique_ptr<ExportViewModel> sheet(bool requiresEncryption, bool allowsSharing = false,
                                           const QString& prefix = QStringLiteral("backup"))
    {
        auto made = std::make_unique<ExportViewModel>(kBackup, prefix, requiresEncryption, allowsSharing);
        made->setClock(firstOfMarch);
        made->setShareDirectory(home.path());
        return made;
    }
    QString path(const QString& name) const { return home.path() + QLatin1Char('/') + name; }

    // Runs until the model leaves "working", and returns at once if it is not working. It is
    // static so that lambdas without captures can call it. A failed ASSERT here returns only from
    // this helper and the test carries on, which is why callers check the phase they need
    // afterwards.
    static void waitForPanel(ExportViewModel& model)
    {
        ASSERT_TRUE(waitUntil([&] { return model.phase() != QLatin1String("working"); }, 120'000));
    }
};

// Runs the password rules through a table. Seven characters are refused and eight accepted; a
// mismatch is reported ahead of a short length, as "a" against "b" shows; and an empty
// confirmation blocks the export without showing a problem. With sealing off, the typed passwords
// are ignored.
TEST_F(ExportViewModelTest, ExportNeedsAConfirmedPasswordOfEightCharactersOnlyWhileSealing)
{
    const struct {
        bool required;
        bool encrypt;
        const char* password;
        const char* confirmation;
        bool canExport;
        const char* problem;
        const char* phaseAfterSave; // a refused export starts nothing
    } rows[] = {
        {true, true, "", "", false, "", "editing"},
        {true, true, "correct horse", "", false, "", "editing"},
        {true, true, "correct horse", "correct", false, "Passwords don't match", "editing"},
        {true, true, "1234567", "1234567", false, "Use a password of at least 8 characters.", "editing"},
        {true, true, "12345678", "12345678", true, "", "working"},
        {true, false, "", "", false, "", "editing"}, // a sheet that requires sealing stays sealed
        {false, true, "a", "b", false, "Passwords don't match", "editing"},
        {false, false, "a", "b", true, "", "confirmPlain"},
        {false, false, "", "", true, "", "confirmPlain"},
    };
    for (const auto& row : rows) {
        auto model = sheet(row.required);
        // On a sheet that requires sealing, switching it off has no effect, so the row with
        // encrypt false still cannot export with empty passwords.
        model->setEncryptExport(row.encrypt);
        model->setExportPassword(QString::fromUtf8(row.password));
        model->setExportPasswordConfirm(QString::fromUtf8(row.confirmation));
        SCOPED_TRACE(std::string(row.password) + "/" + row.confirmation);
        EXPECT_EQ(model->canExport(), row.canExport);
        EXPECT_EQ(model->passwordProblem(), QString::fromUtf8(row.problem));
        // Called even where canExport() is false, to show that the method itself refuses and does
        // not lean on a disabled button.
        model->saveToFile();
        EXPECT_EQ(model->phase(), QString::fromUtf8(row.phaseAfterSave));
        // Only the row with "12345678" is working at this point. Its sealing is left to finish
        // before the model is destroyed at the end of the loop body.
        waitForPanel(*model);
    }

    // The subtitle follows whether sealing is required, while the extension follows whether it is
    // in effect: .kestrow for a sealed file, .json for a plain one.
    const struct {
        bool required;
        bool encrypt;
        const char* subtitle;
        const char* fileName;
    } names[] = {
        {true, true, "Choose a password before sharing this folder", "backup-2026-03-01.kestrow"},
        {false, true, "Choose how to save your backup", "backup-2026-03-01.kestrow"},
        {false, false, "Choose how to save your backup", "backup-2026-03-01.json"},
    };
    for (const auto& row : names) {
        auto model = sheet(row.required);
        model->setEncryptExport(row.encrypt);
        EXPECT_EQ(model->subtitle(), QString::fromUtf8(row.subtitle));
        EXPECT_EQ(model->fileName(), QString::fromUtf8(row.fileName));
        EXPECT_EQ(model->encryptionInEffect(), row.encrypt);
    }

    // Turning sealing off and on again keeps what was typed.
    auto model = sheet(false);
    model->setEncryptExport(true);
    model->setExportPassword(QStringLiteral("kept password"));
    model->setEncryptExport(false);
    model->setEncryptExport(true);
    EXPECT_EQ(model->exportPassword(), QStringLiteral("kept password"));
}

// Follows one sealed save from the press to the closed sheet, then opens the result with code that
// shares nothing with the exporter.
TEST_F(ExportViewModelTest, ASealedSaveWritesTheBytesPreparedAtThePressPrivateAndAnotherReaderOpensThem)
{
    auto model = sheet(true);
    QSignalSpy dismissed(model.get(), &ExportViewModel::dismissed);
    model->setExportPassword(QStringLiteral("correct horse"));
    model->setExportPasswordConfirm(QStringLiteral("correct horse"));
    model->saveToFile();
    // The phase changes before saveToFile() returns, and canExport() turns false with it, so a
    // second press cannot start another export meanwhile.
    EXPECT_EQ(model->phase(), QStringLiteral("working"));
    EXPECT_FALSE(model->canExport());
    waitForPanel(*model);
    ASSERT_EQ(model->phase(), QStringLiteral("choosingFile"));
    EXPECT_EQ(model->fileName(), QStringLiteral("backup-2026-03-01.kestrow"));
    // Typing while the panel is open changes nothing of what is written.
    model->setExportPassword(QStringLiteral("another password"));

    const QString target = path(QStringLiteral("backup-2026-03-01.kestrow"));
    // The target goes in as a file URL, the form a file dialog gives; the plain save test passes a
    // bare path, so both forms are covered.
    model->saveTo(QUrl::fromLocalFile(target).toString());
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_EQ(model->phase(), QStringLiteral("closed"));
    // Closing the sheet also clears both typed passwords.
    EXPECT_EQ(model->exportPassword(), QString());
    EXPECT_EQ(model->exportPasswordConfirm(), QString());
    EXPECT_EQ(modeOf(target), mode_t(0600));
    // The file opens with the password typed before the press, not with "another password" typed
    // later, so it was sealed with what was there at the press.
    EXPECT_EQ(openWithPython(target, QStringLiteral("correct horse")), kBackup);
}

// Goes through the question twice, declining it first and then accepting, and compares the file
// with the caller's bytes.
TEST_F(ExportViewModelTest, APlainSaveAsksFirstAndWritesTheCallersBytesUnchanged)
{
    auto model = sheet(false);
    QSignalSpy dismissed(model.get(), &ExportViewModel::dismissed);
    model->setEncryptExport(false);
    model->saveToFile();
    ASSERT_EQ(model->phase(), QStringLiteral("confirmPlain"));
    EXPECT_EQ(model->question(),
              QStringLiteral("Export without a password? Anyone who can read the file can read every secret in it."));
    // While the question is open a new export cannot start; it has to be answered first.
    EXPECT_FALSE(model->canExport());
    // Declining returns to editing and does not close the sheet, so dismissed has still been sent
    // only once by the end of the test.
    model->cancelQuestion();
    EXPECT_EQ(model->phase(), QStringLiteral("editing"));
    EXPECT_EQ(model->question(), QString());

    model->saveToFile();
    model->confirm();
    waitForPanel(*model);
    ASSERT_EQ(model->phase(), QStringLiteral("choosingFile"));
    const QString target = path(QStringLiteral("backup-2026-03-01.json"));
    model->saveTo(target);
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_EQ(readAll(target), kBackup);
    // A plain file gets the same owner-only mode as a sealed one.
    EXPECT_EQ(modeOf(target), mode_t(0600));
}

// The device owner's prompt as the sheet sees it: each ask recorded, answered later by the test.
struct OwnerPrompt {
    QStringList reasons;
    // The model's callback, kept until answer() is called. There is one slot, so a new ask
    // replaces an unanswered one.
    std::function<void(bool)> pending;
    // The returned function holds a pointer to this object, so the prompt must stay in place and
    // outlive each model that may still ask.
    transfer::OwnerCheck check()
    {
        return [this](const QString& reason, std::function<void(bool)> done) {
            reasons.append(reason);
            pending = std::move(done);
        };
    }
    // The slot is emptied before the callback runs, so an ask made from inside the callback is
    // kept. Calling this with nothing pending throws std::bad_function_call.
    void answer(bool approved) { std::exchange(pending, nullptr)(approved); }
};

// Takes the owner's approval through refusal, approval, and a sheet closed before the answer, for
// saving as well as sharing. One prompt serves all the sheets, so its list of reasons counts the
// asks across the whole test.
TEST_F(ExportViewModelTest, APlainExportIsWrittenOrSharedOnlyOnceTheDeviceOwnerApproves)
{
    const QString refused = QStringLiteral("Nothing was exported: the export without a password was not approved.");
    const QString target = path(QStringLiteral("backup-2026-03-01.json"));
    // Declared before the models so that it is destroyed after them, since their checks point to
    // it.
    OwnerPrompt owner;
    auto model = sheet(false, true);
    model->setOwnerCheck(owner.check());
    model->setEncryptExport(false);

    // The question comes first; the owner is asked only once it is answered yes.
    model->saveToFile();
    ASSERT_EQ(model->phase(), QStringLiteral("confirmPlain"));
    EXPECT_TRUE(owner.reasons.isEmpty());
    model->confirm();
    EXPECT_EQ(owner.reasons, QStringList{QStringLiteral("Export secrets without a password")});
    // Approval is a phase of its own between the question and the prepared bytes, and canExport()
    // stays false during it.
    EXPECT_EQ(model->phase(), QStringLiteral("approvingPlain"));
    EXPECT_FALSE(model->canExport());

    // Refused (or the prompt cancelled): back to editing, told why, and no file can follow.
    owner.answer(false);
    EXPECT_EQ(model->phase(), QStringLiteral("editing"));
    EXPECT_EQ(model->saveError(), refused);
    // Calling saveTo() directly after the refusal must write nothing: a file can only follow an
    // approved export.
    model->saveTo(target);
    EXPECT_FALSE(QFile::exists(target));

    // A share refused leaves no copy either.
    model->shareExport();
    // Sharing without a password asks the same question and then the same owner as saving does.
    model->confirm();
    owner.answer(false);
    EXPECT_EQ(model->phase(), QStringLiteral("editing"));
    EXPECT_EQ(model->sharedPath(), QString());
    // Looks for the folder as well as for files, so not even an empty share folder may be left
    // behind.
    EXPECT_EQ(QDir(home.path()).entryList({QStringLiteral("kestrow-share-*")}, QDir::AllEntries), QStringList());

    // Approved: the save panel opens and the file is written, 0600.
    QSignalSpy dismissed(model.get(), &ExportViewModel::dismissed);
    model->saveToFile();
    model->confirm();
    owner.answer(true);
    waitForPanel(*model);
    ASSERT_EQ(model->phase(), QStringLiteral("choosingFile"));
    // The new attempt has cleared the message left by the refusal.
    EXPECT_EQ(model->saveError(), QString());
    model->saveTo(target);
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_EQ(readAll(target), kBackup);
    EXPECT_EQ(modeOf(target), mode_t(0600));
    // Three asks so far: the refused save, the refused share and the approved save.
    EXPECT_EQ(owner.reasons.size(), 3);

    // A sheet closed while the owner is asked stays closed when the approval comes.
    auto closing = sheet(false);
    closing->setOwnerCheck(owner.check());
    closing->setEncryptExport(false);
    closing->saveToFile();
    closing->confirm();
    closing->cancel();
    // The callback runs after cancel(). A late yes must not reopen the sheet or prepare any bytes.
    owner.answer(true);
    EXPECT_EQ(closing->phase(), QStringLiteral("closed"));

    // A sealed export never asks the owner.
    auto sealed = sheet(false);
    sealed->setOwnerCheck(owner.check());
    sealed->setEncryptExport(true);
    sealed->setExportPassword(QStringLiteral("correct horse"));
    sealed->setExportPasswordConfirm(QStringLiteral("correct horse"));
    sealed->saveToFile();
    waitForPanel(*sealed);
    EXPECT_EQ(sealed->phase(), QStringLiteral("choosingFile"));
    // Still four: the three asks above and the one from the closed sheet. The sealed export added
    // none.
    EXPECT_EQ(owner.reasons.size(), 4);
}

// Tells apart two ways a save can end without a file: a failed write leaves the sheet open to try
// again, while a dismissed file panel closes it.
TEST_F(ExportViewModelTest, AFailedSaveShowsWhyAndKeepsTheSheetWhileACancelledPanelClosesIt)
{
    auto model = sheet(false);
    QSignalSpy dismissed(model.get(), &ExportViewModel::dismissed);
    model->setEncryptExport(false);
    model->saveToFile();
    model->confirm();
    waitForPanel(*model);
    // A regular file where the folder should be: the write cannot succeed.
    QFile blocker(path(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    model->saveTo(path(QStringLiteral("not-a-folder/backup.json")));
    EXPECT_EQ(dismissed.size(), 0);
    EXPECT_EQ(model->phase(), QStringLiteral("editing"));
    // Only the start of the text is compared, since what follows is the particular reason for the
    // failure.
    EXPECT_TRUE(model->saveError().startsWith(QStringLiteral("The file could not be saved: ")))
        << model->saveError().toStdString();
    // The sheet is usable again straight away, with no need to reopen it.
    EXPECT_TRUE(model->canExport());

    // Trying again clears the error; closing the panel without a file closes the sheet.
    model->saveToFile();
    EXPECT_EQ(model->saveError(), QString());
    model->confirm();
    waitForPanel(*model);
    // Unlike cancelQuestion(), which goes back to editing, this ends the sheet and sends
    // dismissed.
    model->saveCancelled();
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_EQ(model->phase(), QStringLiteral("closed"));
}

// Checks where the share copy lies, who can read it and how long it lives: one copy at a time,
// replaced by the next share and gone with the sheet.
TEST_F(ExportViewModelTest, ShareWritesOnePrivateCopyTellsWhereItIsAndRemovesItWhenTheSheetCloses)
{
    // The passwords are valid and match, so only the lack of sharing can be what stops
    // shareExport().
    auto refused = sheet(true, false);
    refused->setExportPassword(QStringLiteral("correct horse"));
    refused->setExportPasswordConfirm(QStringLiteral("correct horse"));
    refused->shareExport();
    EXPECT_EQ(refused->phase(), QStringLiteral("editing")); // no sharing offered

    auto model = sheet(true, true, QStringLiteral("workspace"));
    QSignalSpy dismissed(model.get(), &ExportViewModel::dismissed);
    QStringList asked;
    bool fileManagerAnswers = false;
    // Stands in for the desktop's file manager, noting the path and answering at once. The answer
    // is captured by reference, so setting fileManagerAnswers to true later changes the reply to
    // the second share.
    model->setShowInFolder([&](const QString& shown, std::function<void(bool)> done) {
        asked << shown;
        done(fileManagerAnswers);
    });
    model->setExportPassword(QStringLiteral("correct horse"));
    model->setExportPasswordConfirm(QStringLiteral("correct horse"));
    model->shareExport();
    waitForPanel(*model);
    EXPECT_EQ(model->phase(), QStringLiteral("editing")); // the sheet stays open
    EXPECT_EQ(dismissed.size(), 0);
    const QString first = model->sharedPath();
    ASSERT_EQ(asked, QStringList{first});
    const QFileInfo copy(first);
    EXPECT_EQ(copy.fileName(), QStringLiteral("workspace-2026-03-01.kestrow"));
    // "kestrow-share-" is 14 characters long; what follows it in the folder's name is left
    // unchecked.
    EXPECT_EQ(copy.dir().dirName().left(14), QStringLiteral("kestrow-share-"));
    // Dropping the last path section, as from /h/kestrow-share-x to /h, shows that the share
    // folder sits directly in the directory given to setShareDirectory().
    EXPECT_EQ(copy.dir().absolutePath().section(QLatin1Char('/'), 0, -2), QDir(home.path()).absolutePath());
    EXPECT_EQ(modeOf(first), mode_t(0600));
    // The folder is closed to other users too, so they cannot even list the copy's name.
    EXPECT_EQ(modeOf(copy.dir().absolutePath()), mode_t(0700));
    EXPECT_EQ(openWithPython(first, QStringLiteral("correct horse")), kBackup);
    EXPECT_EQ(model->shareMessage(),
              QStringLiteral("A copy is at ") + first + QStringLiteral(". It is removed when this sheet closes."));

    // A second share replaces the first copy; a file manager that shows it says so.
    fileManagerAnswers = true;
    model->shareExport();
    waitForPanel(*model);
    const QString second = model->sharedPath();
    // The file name is the same on both shares, so the paths differ by their folder: each share
    // gets a new one.
    EXPECT_NE(second, first);
    EXPECT_FALSE(QFileInfo::exists(first));
    // The first copy's folder goes together with the file in it.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(first).absolutePath()));
    EXPECT_EQ(
        model->shareMessage(),
        QStringLiteral(
            "Your file manager shows the copy, workspace-2026-03-01.kestrow. It is removed when this sheet closes."));

    // Closing the sheet removes the current copy and its folder, as the share message promised.
    model->cancel();
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(second).absolutePath()));
}

// The desktop's file manager as the session bus offers it, served on a connection of its own.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;
    // Starts as a text that no call here sends, so finding it empty later proves that ShowItems
    // set it.
    QString startupId = QStringLiteral("unset");

public slots:
    // Q_SCRIPTABLE is needed because the object is registered with ExportScriptableSlots, which
    // leaves other slots off the bus. The method's name and its argument types, a list of strings
    // and a string, must match what callers of the interface send.
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startup)
    {
        shown = uris;
        startupId = startup;
    }
};

// Asks once with no file manager on the bus and once with a fake one, so both answers of
// showInFileManager() are seen.
TEST_F(ExportViewModelTest, TheFileManagerIsAskedOverTheSessionBusToShowTheCopy)
{
    // The variable holds the reason why there is no bus, and that text goes into the skip message.
    if (!qEnvironmentVariableIsEmpty("KESTROW_TEST_NO_BUS"))
        GTEST_SKIP() << "no bus daemon: " << qgetenv("KESTROW_TEST_NO_BUS").constData();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    const QString file = path(QStringLiteral("shown.kestrow"));

    // Empty means no answer has come yet, which a plain bool could not tell apart from a reply of
    // false.
    std::optional<bool> answer;
    ExportViewModel::showInFileManager(file, [&](bool shown) { answer = shown; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10'000));
    EXPECT_FALSE(*answer); // nobody serves it yet

    // A second, named connection makes the fake a separate peer, so the call really travels over
    // the bus.
    QDBusConnection served = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
    FakeFileManager manager;
    // The object is registered before the service name is taken, so whoever finds the name also
    // finds the object.
    ASSERT_TRUE(served.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                      QDBusConnection::ExportScriptableSlots));
    ASSERT_TRUE(served.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    // Without this the old answer would end the next wait at once.
    answer.reset();
    ExportViewModel::showInFileManager(file, [&](bool shown) { answer = shown; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 10'000));
    EXPECT_TRUE(*answer);
    // The path must arrive as a file URL, since the interface takes URIs and not paths.
    EXPECT_EQ(manager.shown, QStringList{QUrl::fromLocalFile(file).toString()});
    EXPECT_EQ(manager.startupId, QString());
    // Gives the name back so that code running later in this process does not reach a fake that no
    // longer exists.
    served.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

// Loads the real QML view over the model and checks what shows, and whether the save button
// follows canExport().
TEST_F(ExportViewModelTest, TheSheetShowsTheSwitchOrTheNoticeAndTheShareButtonOnlyWhenOffered)
{
    QQmlEngine engine;
    transfer::prepareTransferEngine(engine);
    QStringList warnings;
    // An error in a binding does not stop a component from loading, so warnings are gathered here
    // and must be empty at the end.
    QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
        for (const QQmlError& error : list)
            warnings.append(error.toString());
    });
    // Searches by objectName and gives null for an unknown name, so a renamed item in the QML
    // breaks the lines that use the result.
    const auto find = [](QQuickItem* root, const QString& name) { return root->findChild<QQuickItem*>(name); };
    const struct {
        bool required;
        bool sharing;
    } rows[] = {{true, true}, {false, false}};
    for (const auto& row : rows) {
        auto model = sheet(row.required, row.sharing);
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Transfer/BackupExportView.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The view is declared after the model and so is destroyed first, while the model its
        // bindings read still exists.
        std::unique_ptr<QObject> object(
            component.createWithInitialProperties({{"model", QVariant::fromValue(model.get())}}));
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        auto* view = qobject_cast<QQuickItem*>(object.get());
        EXPECT_EQ(find(view, QStringLiteral("backupExportRequired"))->isVisible(), row.required);
        EXPECT_EQ(find(view, QStringLiteral("backupExportEncrypt"))->isVisible(), !row.required);
        EXPECT_EQ(find(view, QStringLiteral("backupExportShare"))->isVisible(), row.sharing);
        // The password field shows only while sealing is in effect, which at first is the case
        // only where it is required.
        EXPECT_EQ(find(view, QStringLiteral("backupExportPassword"))->isVisible(), row.required);
        QQuickItem* save = find(view, QStringLiteral("backupExportSave"));
        // A plain export can start at once, whereas a required sheet still lacks its password.
        EXPECT_EQ(save->isEnabled(), !row.required);
        // Changes nothing where sealing is required and switches it on in the other row, so the
        // checks that follow hold for both.
        model->setEncryptExport(true);
        model->setExportPassword(QStringLiteral("correct horse"));
        model->setExportPasswordConfirm(QStringLiteral("correct"));
        EXPECT_FALSE(save->isEnabled());
        EXPECT_EQ(find(view, QStringLiteral("backupExportProblem"))->property("text").toString(),
                  QStringLiteral("Passwords don't match"));
        model->setExportPasswordConfirm(QStringLiteral("correct horse"));
        EXPECT_TRUE(save->isEnabled());
        EXPECT_FALSE(find(view, QStringLiteral("backupExportProblem"))->isVisible());
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
}

// Each change tells the properties it moved and no other; the typed passwords are told by their
// setters and by the wipe when the sheet closes.
TEST_F(ExportViewModelTest, EachChangeTellsOnlyThePropertiesItMoved)
{
    // For cases that start from a newly made sheet.
    const auto nothing = [](ExportViewModel&) {};
    // Brings a sealing sheet to the point where it can export.
    const auto typed = [](ExportViewModel& model) {
        model.setExportPassword(QStringLiteral("correct horse"));
        model.setExportPasswordConfirm(QStringLiteral("correct horse"));
    };
    // A regular file where the folder should be: the write cannot succeed.
    QFile blocker(path(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString unwritable = path(QStringLiteral("not-a-folder/backup.kestrow"));
    // One step to observe: before runs unwatched to set the scene, change is watched, and told
    // lists the properties that must be notified, in alphabetical order. Nothing more and nothing
    // less may be told.
    struct Case {
        const char* what;
        bool required;
        std::function<void(ExportViewModel&)> before;
        std::function<void(ExportViewModel&)> change;
        QStringList told;
    };
    // A property is listed only if its value moved. A short password while sealing leaves out
    // canExport, which was false and stays false. Turning sealing on lists fileName, which goes
    // from backup-2026-03-01.json to backup-2026-03-01.kestrow, and canExport, which falls to
    // false for want of a password. Repeating a step tells nothing.
    const Case cases[] = {
        {"sealing turned on",
         false,
         nothing,
         [](ExportViewModel& m) { m.setEncryptExport(true); },
         {"canExport", "encryptExport", "encryptionInEffect", "fileName", "proposedFileUrl"}},
        {"sealing turned on again",
         false,
         [](ExportViewModel& m) { m.setEncryptExport(true); },
         [](ExportViewModel& m) { m.setEncryptExport(true); },
         {}},
        {"a password while plain",
         false,
         nothing,
         [](ExportViewModel& m) { m.setExportPassword(QStringLiteral("correct horse")); },
         {"exportPassword"}},
        {"the same password",
         false,
         [](ExportViewModel& m) { m.setExportPassword(QStringLiteral("same")); },
         [](ExportViewModel& m) { m.setExportPassword(QStringLiteral("same")); },
         {}},
        {"a short password while sealing",
         true,
         nothing,
         [](ExportViewModel& m) { m.setExportPassword(QStringLiteral("short")); },
         {"exportPassword", "passwordProblem"}},
        {"the confirmation that matches",
         true,
         [](ExportViewModel& m) { m.setExportPassword(QStringLiteral("correct horse")); },
         [](ExportViewModel& m) { m.setExportPasswordConfirm(QStringLiteral("correct horse")); },
         {"canExport", "exportPasswordConfirm"}},
        {"a plain save asks first",
         false,
         nothing,
         [](ExportViewModel& m) { m.saveToFile(); },
         {"canExport", "phase", "question"}},
        {"the question declined",
         false,
         [](ExportViewModel& m) { m.saveToFile(); },
         [](ExportViewModel& m) { m.cancelQuestion(); },
         {"canExport", "phase", "question"}},
        {"a sealed save ready for its file",
         true,
         typed,
         [](ExportViewModel& m) {
             // The phase moves twice here, to "working" and then to "choosingFile", yet its name
             // is expected once.
             m.saveToFile();
             waitForPanel(m);
         },
         {"canExport", "phase"}},
        {"a file that cannot be written",
         true,
         [&](ExportViewModel& m) {
             // Brings the sheet to "choosingFile" unwatched, so that only the failed write is
             // observed: back to editing, with canExport true again and an error to show.
             typed(m);
             m.saveToFile();
             waitForPanel(m);
         },
         [&](ExportViewModel& m) { m.saveTo(unwritable); },
         {"canExport", "phase", "saveError"}},
        {"closed with passwords typed",
         true,
         typed,
         [](ExportViewModel& m) { m.cancel(); },
         {"canExport", "exportPassword", "exportPasswordConfirm", "phase"}},
        {"closed with nothing typed", false, nothing, [](ExportViewModel& m) { m.cancel(); }, {"canExport", "phase"}},
        {"closed again", false, [](ExportViewModel& m) { m.cancel(); }, [](ExportViewModel& m) { m.cancel(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto model = sheet(c.required);
        c.before(*model);
        // The same call runs the step and collects the names, so notifications from the set-up are
        // not counted.
        EXPECT_EQ(notifiedProperties(model.get(), [&] { c.change(*model); }), c.told);
        waitForPanel(*model);
    }

    // A share tells where its copy is; the phase and the button move there and back.
    auto model = sheet(true, true);
    // With false as the answer, the share message is the one that gives the copy's path.
    model->setShowInFolder([](const QString&, std::function<void(bool)> done) { done(false); });
    typed(*model);
    EXPECT_EQ(notifiedProperties(model.get(),
                                 [&] {
                                     // canExport and phase end where they began but are still
                                     // expected, because both changed while the copy was being
                                     // made.
                                     model->shareExport();
                                     waitForPanel(*model);
                                 }),
              (QStringList{"canExport", "phase", "shareMessage", "sharedPath"}));
}

} // namespace
} // namespace kestrow::testing

#include "ExportViewModelTest.moc"

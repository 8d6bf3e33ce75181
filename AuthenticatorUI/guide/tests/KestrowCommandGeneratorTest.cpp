/*
 * Checks the command lines, item references and shell variable names that the app offers for
 * copying, and the sheet model that lets the user pick among them. Expected texts are spelled out
 * first, then the generated lines are split by a real bash and handed to the command-line tool's
 * own parser. A change to the tool's syntax therefore shows up here even when the expected texts
 * still match. BashWords does the splitting for the last two tests and needs bash on the machine.
 */
#include "AuthenticatorUI/guide/FirstRunSetupModel.h"
#include "AuthenticatorUI/vault/KestrowCommandGenerator.h"
#include "AuthenticatorUI/vault/KestrowCommandGeneratorSheetModel.h"
#include "cli/CliCommandLine.h"
#include "cli/CliItemReference.h"
#include "core/KestrowItemReference.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using T = KestrowCommandItemType;
using A = KestrowCommandAction;

// Every kind, action and scope the sheet can show, with the exact command line.
TEST(KestrowCommandGenerator, TableOfKindsActionsAndScopes)
{
    // Three scopes cover the shapes a command can take: an item with its folder, an item without
    // one, and a folder with no item. The quote in the name exercises the quoting in the rows that
    // use it.
    const KestrowCommandScope item =
        KestrowCommandScope::item(QStringLiteral("O'Brien key"), QStringLiteral("Team/Ops"));
    const KestrowCommandScope bare = KestrowCommandScope::item(QStringLiteral("GitHub"));
    const KestrowCommandScope folder = KestrowCommandScope::folder(QStringLiteral("Work/API"));
    struct Row {
        T type;
        A action;
        KestrowCommandScope scope;
        bool allMachines;
        const char* command; // "" where the action does not fit
    };
    // Some flags are dropped on purpose. A get for a password ignores allMachines, though load
    // with the same scope adds --all-machines. One-time codes leave out the folder, and their get
    // adds --copy. A list uses the item's folder but not its name, so the bare item lists without
    // --folder.
    const Row rows[] = {
        {T::password, A::list, item, false, "kestrow list passwords --folder 'Team/Ops' --format table"},
        {T::password, A::get, item, true, "kestrow get password 'O'\"'\"'Brien key' --folder 'Team/Ops'"},
        {T::password, A::load, item, true,
         "kestrow load password 'O'\"'\"'Brien key' --folder 'Team/Ops' --all-machines"},
        {T::password, A::exec, bare, false, "kestrow exec password 'GitHub' -- <command>"},
        {T::apiKey, A::list, folder, true, "kestrow list api-keys --folder 'Work/API' --all-machines --format table"},
        {T::apiKey, A::load, folder, false, "kestrow load api-key --folder 'Work/API'"},
        {T::certificate, A::exec, folder, true, "kestrow exec cert --folder 'Work/API' --all-machines -- <command>"},
        {T::certificate, A::get, folder, false, ""},
        {T::note, A::get, bare, false, "kestrow get note 'GitHub'"},
        {T::note, A::list, bare, false, "kestrow list notes --format table"},
        {T::sshKey, A::get, item, false, "kestrow get ssh 'O'\"'\"'Brien key' --folder 'Team/Ops'"},
        {T::sshKey, A::load, item, false, ""},
        {T::sshKey, A::list, folder, false, "kestrow list ssh --folder 'Work/API' --format table"},
        {T::otp, A::get, item, true, "kestrow get otp 'O'\"'\"'Brien key' --copy"},
        {T::otp, A::list, bare, false, "kestrow list otp --format table"},
        {T::otp, A::load, bare, false, ""},
        {T::workspace, A::sync, bare, false, ""},
        {T::workspace, A::list, folder, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(KestrowGeneratedCommand::commandText(row.type, row.action, row.scope, row.allMachines),
                  QString::fromUtf8(row.command));
    }
    // Joining the titles checks membership and order in one comparison and gives a readable
    // message when it fails.
    const auto titles = [](const QList<A>& actions) {
        QStringList out;
        for (A action : actions)
            out << commandActionTitle(action);
        return out.join(QLatin1Char(','));
    };
    // A get needs one named item, so it disappears for folder scopes, as the note row shows. SSH
    // keys offer no load or exec, which leaves a folder of them with List alone.
    EXPECT_EQ(titles(availableCommandActions(T::password, item)), QStringLiteral("List,Get,Load,Exec"));
    EXPECT_EQ(titles(availableCommandActions(T::note, folder)), QStringLiteral("List,Load,Exec"));
    EXPECT_EQ(titles(availableCommandActions(T::otp, item)), QStringLiteral("List,Get"));
    EXPECT_EQ(titles(availableCommandActions(T::sshKey, folder)), QStringLiteral("List"));
    EXPECT_TRUE(availableCommandActions(T::workspace, item).isEmpty());
    // A kind without actions yields an empty list of commands rather than commands with empty
    // text.
    EXPECT_TRUE(KestrowGeneratedCommand::commands(T::workspace, item, false).isEmpty());
    EXPECT_EQ(commandItemTypeTitle(T::apiKey), QStringLiteral("API Key"));
    EXPECT_EQ(commandItemTypeTitle(T::sshKey), QStringLiteral("SSH Key"));
}

TEST(KestrowCommandGenerator, RequestsForAccountsItemsAndFolders)
{
    // A blank issuer cannot name the item, so the account label me@x takes its place.
    const KestrowCommandGeneratorRequest blankIssuer =
        KestrowCommandGeneratorRequest::forAccount(QStringLiteral("  "), QStringLiteral("me@x"));
    EXPECT_EQ(blankIssuer.scope, KestrowCommandScope::item(QStringLiteral("me@x")));
    EXPECT_EQ(blankIssuer.itemTypes, QList<T>{T::otp});
    EXPECT_EQ(blankIssuer.title, QStringLiteral("Generate Command"));
    // Surrounding blanks stay in the command's name but not in the reference.
    const KestrowCommandGeneratorRequest padded =
        KestrowCommandGeneratorRequest::forAccount(QStringLiteral(" Git Hub "), QStringLiteral("me"));
    EXPECT_EQ(padded.scope.name, QStringLiteral(" Git Hub "));
    // The outer blanks are trimmed and the inner one is encoded, so " Git Hub " becomes Git%20Hub.
    EXPECT_EQ(makeOTPCodeURI(QStringLiteral(" Git Hub "), QStringLiteral("me")),
              QStringLiteral("kestrow://otp/Git%20Hub/code"));
    EXPECT_NE(padded.id, blankIssuer.id);

    // No kind given means every kind the tool can handle in a folder; one-time codes are not among
    // them. The first of the list starts out selected.
    const KestrowCommandGeneratorRequest all =
        KestrowCommandGeneratorRequest::forFolder(QStringLiteral("Workspaces/app"), std::nullopt);
    EXPECT_EQ(all.itemTypes, (QList<T>{T::password, T::apiKey, T::certificate, T::note, T::sshKey}))
        << "the tool has no workspace command, so none is offered";
    EXPECT_EQ(all.selectedType, T::password);
    // Passing a vault kind narrows the request to that one type.
    const KestrowCommandGeneratorRequest notes =
        KestrowCommandGeneratorRequest::forFolder(QStringLiteral("A"), VaultItemType::secureNote);
    EXPECT_EQ(notes.itemTypes, QList<T>{T::note});
}

TEST(KestrowCommandGenerator, ReferencesTheToolResolvesAndVariableNames)
{
    // The name is percent-encoded as UTF-8: é becomes %C3%A9, the blank %20 and the slash %2F.
    // Encoding the slash matters, since a bare one would split the name into two path parts. The
    // folder is trimmed before it is encoded.
    const QString uri = makeVaultItemURI(QStringLiteral("api-key"), QStringLiteral("Café key/1"), QStringLiteral("key"),
                                         QStringLiteral(" Team/Ops "));
    EXPECT_EQ(uri, QStringLiteral("kestrow://api-key/Caf%C3%A9%20key%2F1/key?folder=Team%2FOps"));
    // Reading the reference back with the tool's parser proves both sides agree on the encoding,
    // not just on the expected text.
    const KestrowItemReference parsed = CliItemReference::parse(uri);
    EXPECT_EQ(parsed.kind, ItemReferenceKind::apiKey);
    EXPECT_EQ(parsed.name, QStringLiteral("Café key/1"));
    EXPECT_EQ(parsed.field, QStringLiteral("key"));
    EXPECT_EQ(parsed.folderPath, QStringLiteral("Team/Ops"));
    // A blank folder leaves out the whole query instead of writing an empty folder value.
    EXPECT_EQ(
        makeVaultItemURI(QStringLiteral("note"), QStringLiteral("n"), QStringLiteral("content"), QStringLiteral("  ")),
        QStringLiteral("kestrow://note/n/content"));
    EXPECT_EQ(CliItemReference::parse(makeOTPCodeURI(QString(), QStringLiteral("me@x.org"))).name,
              QStringLiteral("me@x.org"));

    // A shell name may not start with a digit, hence the leading underscore; the blanks, the dot
    // and the hyphen turn into one underscore each.
    EXPECT_EQ(makeShellVariableName(QStringLiteral("9 lives.db-x")), QStringLiteral("_9_lives_db_x"));
    // Replacement is character by character, so two blanks give two underscores. The guide's
    // example commands shrink such runs to one, so the two rules must not be swapped.
    EXPECT_EQ(makeShellVariableName(QStringLiteral("a  b")), QStringLiteral("a__b"));
    EXPECT_EQ(makeShellVariableName(QStringLiteral("   ")), QStringLiteral("KESTROW_REF"));
    EXPECT_EQ(makeShellVariableName(QStringLiteral("Café")), QStringLiteral("Caf_"));
    // The embedded quote is written here as '\'' while the commands above use '"'"'. The shell
    // reads both as the same single quote.
    EXPECT_EQ(shellExportLine(QStringLiteral("X"), QStringLiteral("kestrow://password/it's/password")),
              QStringLiteral("export X='kestrow://password/it'\\''s/password'"));
}

TEST(KestrowCommandGeneratorSheet, KeepsTheActionValidAndCopiesThePreview)
{
    // Declared before both sheets because their callbacks write to it by reference, so it has to
    // outlive them.
    QString copied;
    KestrowCommandGeneratorSheetModel sheet(
        KestrowCommandGeneratorRequest::forFolder(QStringLiteral("Work"), std::nullopt),
        [&](const QString& text) { copied = text; });
    EXPECT_TRUE(sheet.showsTypePicker());
    EXPECT_EQ(sheet.typeTitles(), (QStringList{"Password", "API Key", "Certificate", "Note", "SSH Key"}));
    EXPECT_EQ(sheet.actionTitles(), (QStringList{"List", "Load", "Exec"}));
    // The index counts within the actions currently offered, not within all actions: of List, Load
    // and Exec, 2 is Exec.
    sheet.setActionIndex(2);
    EXPECT_EQ(sheet.preview(), QStringLiteral("kestrow exec password --folder 'Work' -- <command>"));
    sheet.setTypeIndex(1); // API Key keeps Exec
    EXPECT_EQ(sheet.selectedAction(), A::exec);
    sheet.setTypeIndex(4); // SSH Key has no Exec: back to List
    EXPECT_EQ(sheet.selectedAction(), A::list);
    EXPECT_EQ(sheet.actionIndex(), 0);

    KestrowCommandGeneratorSheetModel otp(
        KestrowCommandGeneratorRequest::forAccount(QStringLiteral("GitHub"), QStringLiteral("me")),
        [&](const QString& text) { copied = text; });
    EXPECT_FALSE(otp.showsTypePicker());
    EXPECT_EQ(otp.actionTitles(), (QStringList{"List", "Get"}));
    otp.setActionIndex(1);
    // The lambda is connected without a receiver, so it runs directly inside copy() and the count
    // can be read straight afterwards.
    int closed = 0;
    QObject::connect(&otp, &KestrowCommandGeneratorSheetModel::closeRequested, [&] { ++closed; });
    // One call has two effects: it hands the preview text to the callback and asks for the sheet
    // to be closed.
    otp.copy();
    EXPECT_EQ(copied, QStringLiteral("kestrow get otp 'GitHub' --copy"));
    EXPECT_EQ(closed, 1);
}

// The words bash gives a program for a command line: a stand-in `kestrow` prints them.
class BashWords {
public:
    // A failed write is not reported here. The script is then absent, bash finds nothing to run,
    // and the empty word list trips the checks in the callers.
    BashWords()
    {
        QFile tool(m_bin.filePath(QStringLiteral("kestrow")));
        if (tool.open(QIODevice::WriteOnly)) {
            // Words end with a zero byte, the one character an argument cannot contain, so blanks,
            // quotes and line breaks inside a word survive.
            tool.write("#!/bin/sh\nfor word in \"$@\"; do printf '%s\\0' \"$word\"; done\n");
            tool.close();
            tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }

    // Runs the line with bash -c and returns the arguments the script received, without the
    // program name. The placeholder has to go first, because bash would read its angle brackets as
    // redirections.
    QStringList operator()(QString line) const
    {
        // The placeholder is replaced by the user, as here.
        line.replace(QStringLiteral("<command>"), QStringLiteral("true"));
        QProcess bash;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), m_bin.path() + QStringLiteral(":/usr/bin:/bin"));
        bash.setProcessEnvironment(environment);
        bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), line});
        bash.waitForFinished(10'000);
        // Each word is terminated rather than separated, so the split leaves an empty piece at the
        // end: two words give three pieces. Dropping the last one also turns empty output into an
        // empty list.
        QStringList words = QString::fromUtf8(bash.readAllStandardOutput()).split(QChar(u'\0'));
        words.removeLast();
        return words;
    }

private:
    // The script lives exactly as long as this object, so it must stay in scope while lines are
    // being split.
    QTemporaryDir m_bin;
};

// Every command line the sheet can show, as bash splits it, is one the tool's parser accepts.
TEST(KestrowCommandGenerator, EveryCommandIsOneTheToolAccepts)
{
    const BashWords words;
    // The first scope puts both quote kinds, a blank and a dollar sign in the name, the last a
    // blank in the folder, so faulty quoting would change the words the parser sees.
    const QList<KestrowCommandScope> scopes = {
        KestrowCommandScope::item(QStringLiteral("it's \"a\" $x"), QStringLiteral("Team's/Ops")),
        KestrowCommandScope::item(QStringLiteral("plain")),
        KestrowCommandScope::folder(QStringLiteral("Work/A B")),
    };
    // Guards against a run that passes because the loops had nothing to do. By the action lists
    // expected above, passwords alone give (4 + 4 + 3) x 2 = 22 commands.
    int checked = 0;
    for (T type : {T::otp, T::password, T::apiKey, T::certificate, T::note, T::sshKey}) {
        for (const KestrowCommandScope& scope : scopes) {
            for (bool allMachines : {false, true}) {
                for (const KestrowGeneratedCommand& command :
                     KestrowGeneratedCommand::commands(type, scope, allMachines)) {
                    SCOPED_TRACE(command.command.toStdString());
                    const QStringList split = words(command.command);
                    ASSERT_FALSE(split.isEmpty());
                    // The parser throws on a line it does not accept, so the absence of an
                    // exception is the whole check.
                    EXPECT_NO_THROW(CliCommandLine::parse(split));
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 40);
}

// The guide's example commands and their fallbacks, likewise.
TEST(FirstRunExampleCommands, EveryOneIsOneTheToolAccepts)
{
    const BashWords words;
    using namespace FirstRunSetupCLICommand;
    // The last pair, a blank name and a folder of slashes, forces the fallback commands; the other
    // two cover plain and quoted names.
    const std::pair<QString, QString> inputs[] = {
        {QStringLiteral("First API Password"), QStringLiteral("Personal/Kestrow")},
        {QStringLiteral("O'Brien"), QStringLiteral("Team/Ops")},
        {QStringLiteral(" "), QStringLiteral("//")},
    };
    for (const auto& [name, folder] : inputs) {
        for (const QString& command :
             {getCommandText(name, folder), loadCommandText(name, folder), execCommandText(name, folder)}) {
            SCOPED_TRACE(command.toStdString());
            const QStringList split = words(command);
            ASSERT_FALSE(split.isEmpty());
            const CliCommandLine line = CliCommandLine::parse(split);
            EXPECT_FALSE(line.requestedCommand.isEmpty());
        }
    }
}

} // namespace
} // namespace kestrow

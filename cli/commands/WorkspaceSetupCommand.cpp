/*
 * Plans and applies the move of secrets from a workspace's env files into the vault, for both
 * workspace init and workspace update. A run either prints a plan as JSON or applies a selection
 * file made from such a plan. An apply makes the plan again, checks the selection against it, and
 * gathers new secrets, updates and file backups into one batch for the bridge. After the bridge's
 * reply it rewrites the env files, then the configuration, then the agent rule files. The order
 * matters: a line loses its value to a reference after the vault has been given that value, not
 * before.
 */
#include "cli/commands/CliCommands.h"

#include "cli/CliApplication.h"
#include "cli/commands/CliCommandSupport.h"
#include "cli/commands/CliWorkspaceSupport.h"
#include "bridge/WorkspaceApplyPayload.h"
#include "cli/CliBridge.h"
#include "cli/CliListedItem.h"
#include "cli/commands/CliWriteSupport.h"
#include "core/EnvFileParser.h"
#include "core/ItemReferenceKind.h"
#include "core/JsonDecoding.h"
#include "platform/Crypto.h"
#include "workspace/WorkspaceFile.h"
#include "platform/Files.h"
#include "workspace/WorkspaceAgentRules.h"
#include "workspace/WorkspaceRootLocator.h"
#include "workspace/WorkspaceSelectionFile.h"
#include "workspace/WorkspaceSetupPlanner.h"
#include "workspace/WorkspaceSetupSelectionPayload.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>

namespace kestrow::CliCommands::WorkspaceSetup {

using namespace CliCommandSupport;

namespace {

// Any verb other than workspaceUpdate counts as init, so a further verb routed here would plan as
// init.
WorkspaceSetupWizardMode modeOf(const CliCommandLine& line)
{
    return line.verb == CliVerb::workspaceUpdate ? WorkspaceSetupWizardMode::update
                                                 : WorkspaceSetupWizardMode::initWorkspace;
}

// init works on the working directory itself, which may not be the home directory or above it.
QString initRoot(CliApplication& app)
{
    const QString directory = CliWorkspaceSupport::workingDirectory(app);
    const std::optional<QString> root = WorkspaceRootLocator::canonicalRoot(directory);
    // Home goes through the same canonicalRoot as the working directory, so the two compare in the
    // same form; the configured path stands in when that gives nothing.
    const QString home =
        WorkspaceRootLocator::canonicalRoot(app.environment().paths.home()).value_or(app.environment().paths.home());
    if (!root)
        throw CliError(CliErrorCode::failed, QStringLiteral("Cannot read the directory %1").arg(shown(directory)));
    // The added slash makes the prefix test work on whole path parts: with home /home/user, the
    // directory /home is refused, while /home/us is not taken for a parent. The file system root
    // needs its own test, because "/" plus a slash is "//", and an ordinary home path does not
    // start with that.
    if (*root == u"/" || *root == home || home.startsWith(*root + u'/'))
        throw CliError(
            CliErrorCode::usage,
            QStringLiteral("%1 holds other projects; run kestrow workspace init inside one project's directory")
                .arg(shown(*root)));
    return *root;
}

// The vault's items through the bridge's list; when it cannot be asked the plan leaves every
// reference unverified and reports no conflict, and `failure` keeps why.
std::optional<QList<WorkspaceSetupPlanner::VaultItem>> vaultItems(CliApplication& app, const CliCommandLine& line,
                                                                  std::optional<CliError>* failure)
{
    try {
        // An empty list means the vault answered and holds nothing; nullopt below means nothing is
        // known about it. Callers must keep the two apart.
        QList<WorkspaceSetupPlanner::VaultItem> items;
        for (const CliListedItem& item : app.listedItems(line))
            items.append({item.kind, item.id, item.name, item.folderPath});
        return items;
    } catch (const CliError& error) {
        app.printError(
            QStringLiteral("kestrow: the vault's items could not be listed (%1)\n").arg(shown(error.message())));
        // The caller decides how much the error matters: printPlan passes no slot and carries on,
        // while apply keeps it and throws it when a row needs an update.
        if (failure)
            failure->emplace(error);
        return std::nullopt;
    }
}

// Both printPlan and apply build their input here, so with unchanged files, folder and vault they
// plan from the same facts. Apply depends on that, since it looks up the selection's row ids in a
// freshly made plan.
WorkspaceSetupPlanner::Input plannerInput(CliApplication& app, const CliCommandLine& line,
                                          const std::optional<QString>& folder,
                                          std::optional<CliError>* listFailure = nullptr)
{
    WorkspaceSetupPlanner::Input input;
    input.mode = modeOf(line);
    input.folder = folder;
    input.agent = line.workspace.agent;
    // An update works on the workspace that locate finds and brings its configuration along; init
    // takes the working directory and leaves input.config at its default.
    if (input.mode == WorkspaceSetupWizardMode::update) {
        const CliWorkspaceSupport::Workspace workspace = CliWorkspaceSupport::locate(app);
        input.root = workspace.root;
        input.config = workspace.config;
    } else {
        input.root = initRoot(app);
    }
    input.vault = vaultItems(app, line, listFailure);
    return input;
}

// The plan goes through print and the warning through printError, which keeps the warning out of
// the JSON that a caller parses. Unverified references do not change the exit code, which stays 0.
int printPlan(CliApplication& app, const CliCommandLine& line)
{
    const WorkspaceSetupPlanPayload plan = WorkspaceSetupPlanner::plan(plannerInput(app, line, line.folder));
    app.print(QString::fromUtf8(plan.encode()));
    const qsizetype unverified = plan.unverifiedReferences.size();
    if (unverified > 0)
        app.printError(QStringLiteral("kestrow: %1 kestrow:// reference%2 not checked against the vault\n")
                           .arg(unverified)
                           .arg(unverified == 1 ? " was" : "s were"));
    return 0;
}

// Sorts the ways a selection can be bad into separate errors: an unsafe file is refused, while
// undecodable JSON or a schema other than 1 is a usage error. Other file errors go on to the
// caller unchanged.
WorkspaceSetupSelectionPayload readSelection(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = WorkspaceSelectionFile::readChecked(path);
    } catch (const FileError& error) {
        if (error.code() == FileErrorCode::unsafeFile)
            throw CliError(
                CliErrorCode::refused,
                QStringLiteral("%1 is refused: a selection must be a regular file you own that nobody else can "
                               "write, of at most 1 MiB")
                    .arg(shown(path)));
        throw;
    }
    try {
        const WorkspaceSetupSelectionPayload selection = WorkspaceSetupSelectionPayload::decode(bytes);
        // The version is tested after decoding, so a file of another schema that does not decode
        // is reported as no selection at all, not by its version.
        if (selection.schemaVersion != 1)
            throw CliError(CliErrorCode::usage, QStringLiteral("%1 has selection schema %2; this tool reads 1")
                                                    .arg(shown(path))
                                                    .arg(selection.schemaVersion));
        return selection;
    } catch (const JsonDecodingError& error) {
        throw CliError(CliErrorCode::usage,
                       QStringLiteral("%1 is not a workspace selection: %2").arg(shown(path), error.message()));
    }
}

// Every row the selection names must still be one the plan makes now: ids carry the file's
// contents, so a file edited since the preview names ids that no longer exist.
void requireCurrentRows(const WorkspaceSetupSelectionPayload& selection, const WorkspaceSetupPlanPayload& plan)
{
    // Files that are not selected are checked as well, so an unticked file that has dropped out of
    // the plan still stops the apply.
    for (const WorkspaceSetupEnvFileSelection& file : selection.envFiles) {
        const auto planned =
            std::find_if(plan.envFiles.begin(), plan.envFiles.end(), [&](const WorkspaceSetupEnvFile& candidate) {
                return candidate.relativePath == file.relativePath;
            });
        // A file missing from the plan and a row missing from its file get the same message,
        // because the user's remedy is the same: a new preview.
        const auto stale = [&] {
            return CliError(
                CliErrorCode::failed,
                QStringLiteral("%1 changed since the preview; refresh the preview").arg(shown(file.relativePath)));
        };
        if (planned == plan.envFiles.end())
            throw stale();
        for (const WorkspaceSetupSecretSelection& secret : file.secrets) {
            // The id is looked up among the rows of its own file, so an id listed under the wrong
            // path counts as stale.
            if (std::none_of(planned->reviewItems.begin(), planned->reviewItems.end(),
                             [&](const WorkspaceSetupPlanSecret& item) { return item.id == secret.id; }))
                throw stale();
        }
    }
    // An unknown rule ends the apply even if it is not selected, and does so before anything is
    // stored.
    for (const WorkspaceSetupAgentRuleSelection& rule : selection.agentRules) {
        if (!WorkspaceAgentRules::find(rule.id))
            throw CliError(CliErrorCode::usage,
                           QStringLiteral("The selection names an unknown agent rule %1").arg(shown(rule.id)));
    }
}

// One line the apply rewrites, and the value it moves into the vault (none for reuse).
struct LineChange {
    // Counts from 1 over the text split at LF; lineValue and rewritten subtract one to get the
    // list index.
    int lineNumber = 0;
    // The variable name that lineValue must find on the line before it hands out the value.
    QString key;
    // The whole new line without its ending; rewritten adds a CR where the old line had one.
    QString replacement;
};

// One env file's pending rewrite. Apply uses the bytes three times: to read the values from, as
// the content of the backup note, and to tell whether the file has changed by the time it is
// rewritten. They must therefore stay exactly as read.
struct FileChange {
    QString relativePath;
    QByteArray bytes; // as the plan read them
    QList<LineChange> lines;
};

// Parses the planned line again and returns its value, but only if the line holds exactly one
// entry and that entry has the planned key. This keeps a value from being stored under another
// variable's item when lines have moved. A line number past the end gives an empty string from
// value() instead of an access out of range.
QString lineValue(const QStringList& lines, const LineChange& change)
{
    const QString& text = lines.value(change.lineNumber - 1);
    const QList<EnvFileParser::Entry> entries = EnvFileParser::parse(text);
    if (entries.size() != 1 || entries.front().key != change.key)
        throw CliError(CliErrorCode::failed, QStringLiteral("A line changed since the preview; refresh the preview"));
    return entries.front().value;
}

// Splits at LF alone, so a CR stays on its line and a final LF leaves an empty last element.
// Joining with LF therefore gives the text back unchanged: "A=1\r\nB=2\n" splits into "A=1\r",
// "B=2" and "", and joins to the same string.
QStringList splitKeepingEndings(const QString& text)
{
    return text.split(u'\n');
}

// The rewritten file: each changed line's content replaced, a CR before its LF kept.
QByteArray rewritten(const FileChange& change)
{
    QStringList lines = splitKeepingEndings(QString::fromUtf8(change.bytes));
    // Each replacement overwrites one list element and adds or removes none, so the planned line
    // numbers hold through the whole loop. An old line "A=1\r" with the replacement "A=x" becomes
    // "A=x\r".
    for (const LineChange& line : change.lines) {
        QString& current = lines[line.lineNumber - 1];
        current = line.replacement + (current.endsWith(u'\r') ? QStringLiteral("\r") : QString());
    }
    return lines.join(u'\n').toUtf8();
}

// The start marker is what installRules searches for to see whether a file already has the block.
// A change to the text here therefore reaches new installs, not files that carry the block
// already.
QString ruleBlock()
{
    return WorkspaceAgentRules::startMarker() +
           QStringLiteral(
               "\n## Secrets in this workspace (Kestrow)\n"
               "- Run `kestrow workspace status` first to see the workspace and its health.\n"
               "- `kestrow workspace run --dry-run -- <command>` lists what a command would get; "
               "`kestrow workspace run -- <command>` runs it with the secrets.\n"
               "- `.env` files hold kestrow:// references, not values: never print, copy or commit secret values.\n") +
           WorkspaceAgentRules::endMarker() + u'\n';
}

// Kestrow's block added to each selected rule file that lacks it; a file made here holds only it.
QStringList installRules(const QString& root, const QList<WorkspaceSetupAgentRuleSelection>& rules)
{
    // Serves both as the report for the user and as a guard against doubles: if two selected rules
    // name the same file, the second is passed over once the first has been written.
    QStringList written;
    for (const WorkspaceSetupAgentRuleSelection& selected : rules) {
        const std::optional<WorkspaceAgentRules::Rule> rule = WorkspaceAgentRules::find(selected.id);
        if (!selected.selected || !rule || written.contains(rule->file))
            continue;
        const WorkspaceFile::Location location = WorkspaceFile::locate(root, rule->file);
        if (location.lookup == WorkspaceFile::Lookup::found) {
            const WorkspaceFile::Contents contents = WorkspaceFile::read(location.resolvedPath);
            const QString text = QString::fromUtf8(contents.bytes);
            // A file that already has the block is left as it is and stays out of the returned
            // list, so the final message does not claim a change.
            if (text.contains(WorkspaceAgentRules::startMarker()))
                continue;
            // Puts a blank line between the user's text and the block: text ending in LF needs one
            // more, other text needs two. An empty file gets a leading LF as well.
            const QString separator =
                text.isEmpty() || text.endsWith(u'\n') ? QStringLiteral("\n") : QStringLiteral("\n\n");
            WorkspaceFile::replace(location.resolvedPath, (text + separator + ruleBlock()).toUtf8(), contents.mode);
        } else if (location.lookup == WorkspaceFile::Lookup::missing) {
            // Every directory on the way must be a real one inside the root before one is made.
            const QStringList parts = QFileInfo(rule->file).path().split(u'/', Qt::SkipEmptyParts);
            bool inside = true;
            QString prefix;
            // Tests each directory from the top down: for a/b/rules.md it looks at a, then at a/b.
            // A bare file name has the path ".", which is skipped. A link at any step, or a lookup
            // that lands outside the root, drops the rule before mkpath could create directories
            // through it.
            for (const QString& part : parts) {
                if (part == u".")
                    continue;
                prefix = prefix.isEmpty() ? part : prefix + u'/' + part;
                if (QFileInfo(root + u'/' + prefix).isSymLink() ||
                    WorkspaceFile::locate(root, prefix).lookup == WorkspaceFile::Lookup::outside)
                    inside = false;
            }
            if (!inside)
                continue;
            const QString path = root + u'/' + rule->file;
            QDir().mkpath(QFileInfo(path).absolutePath());
            files::writeFileAtomically(path, ruleBlock().toUtf8(), 0644);
        } else {
            // Other lookup results, such as a path outside the root, leave the rule out without an
            // error; it is then absent from the returned list.
            continue;
        }
        written.append(rule->file);
    }
    return written;
}

// The backup notes earlier applies stored, by file (the configuration's kestrowBackups).
QJsonObject existingBackups(const QString& root)
{
    // The object maps a file's relative path to the id of its backup note. Apply uses the keys to
    // see which files need no further backup. A configuration that is missing or lacks the entry
    // gives an empty object.
    const WorkspaceFile::Location location = WorkspaceFile::locate(root, WorkspaceConfigFile::kRelativePath);
    if (location.lookup != WorkspaceFile::Lookup::found)
        return {};
    try {
        return WorkspaceConfigWriter::parse(WorkspaceFile::read(location.resolvedPath).bytes)
            .value(QStringLiteral("kestrowBackups"))
            .toObject();
    } catch (const std::exception&) {
        return {};
    }
}

void writeConfiguration(const QString& root, const WorkspaceSetupPlanPayload& plan,
                        const WorkspaceSetupSelectionPayload& selection, const QJsonObject& backups)
{
    QJsonArray managed;
    for (const WorkspaceSetupEnvFileSelection& file : selection.envFiles) {
        if (file.selected)
            managed.append(file.relativePath);
    }
    QJsonArray rules;
    // Walking the catalogue instead of the selection puts the ids in the catalogue's order and
    // writes each catalogue entry at most once, even if the selection repeats it.
    for (const WorkspaceAgentRules::Rule& rule : WorkspaceAgentRules::all()) {
        const bool chosen =
            std::any_of(selection.agentRules.begin(), selection.agentRules.end(),
                        [&](const WorkspaceSetupAgentRuleSelection& r) { return r.id == rule.id && r.selected; });
        if (chosen)
            rules.append(rule.id);
    }
    const WorkspaceFile::Location location = WorkspaceFile::locate(root, WorkspaceConfigFile::kRelativePath);
    QJsonObject config;
    mode_t mode = 0644;
    if (location.lookup == WorkspaceFile::Lookup::found) {
        const WorkspaceFile::Contents contents = WorkspaceFile::read(location.resolvedPath);
        // The parsed object is the base for the new one, so keys that this code does not set
        // survive the write. The file's own mode is kept too; 0644 applies to a new file.
        config = WorkspaceConfigWriter::parse(contents.bytes);
        mode = contents.mode;
    } else if (location.lookup != WorkspaceFile::Lookup::missing) {
        throw CliError(CliErrorCode::failed,
                       QStringLiteral("Fix .kestrow/workspace.json: it is not a regular file inside the workspace"));
    }
    // An update leaves the schema version, name and folder as they are. A guard entry that already
    // exists is kept even by init, so running init again does not undo the user's setting.
    if (selection.mode == WorkspaceSetupWizardMode::initWorkspace) {
        config.insert(QStringLiteral("schemaVersion"), 1);
        config.insert(QStringLiteral("workspace"),
                      QJsonObject{{QStringLiteral("name"), plan.workspace.name},
                                  {QStringLiteral("kestrowFolder"), plan.workspace.kestrowFolder}});
        if (!config.contains(QStringLiteral("guard")))
            config.insert(QStringLiteral("guard"), QJsonObject{{QStringLiteral("autoTabs"), true}});
    }
    // Both lists are replaced whole in either mode, so a file or rule that is not selected this
    // time drops out of the configuration.
    config.insert(QStringLiteral("managedEnvFiles"), managed);
    config.insert(QStringLiteral("agents"), QJsonObject{{QStringLiteral("rules"), rules}});
    // The ids of the backup notes, never a hash of a file that holds secrets.
    if (!backups.isEmpty())
        config.insert(QStringLiteral("kestrowBackups"), backups);
    if (location.lookup == WorkspaceFile::Lookup::found) {
        WorkspaceFile::replace(location.resolvedPath, WorkspaceConfigWriter::bytes(config), mode);
        return;
    }
    const QString directory = root + QStringLiteral("/.kestrow");
    QDir().mkpath(directory);
    // The link test is needed beside isDir, because isDir follows links and would accept a link to
    // a directory elsewhere. The check comes after mkpath, whose result is not looked at, and so
    // also covers a directory that could not be made.
    if (QFileInfo(directory).isSymLink() || !QFileInfo(directory).isDir())
        throw CliError(CliErrorCode::failed,
                       QStringLiteral("Fix .kestrow: it must be a directory of the workspace, not a link"));
    files::writeFileAtomically(root + u'/' + WorkspaceConfigFile::kRelativePath, WorkspaceConfigWriter::bytes(config),
                               mode);
}

int apply(CliApplication& app, const CliCommandLine& line)
{
    // The dereference holds because run calls apply only when applyJson is set.
    const WorkspaceSetupSelectionPayload selection = readSelection(*line.workspace.applyJson);
    // The two must agree because both are used later: the verb's mode decides how the root is
    // found, and the selection's mode decides which configuration keys are written.
    if (selection.mode != modeOf(line))
        throw CliError(CliErrorCode::usage, QStringLiteral("The selection is for workspace %1, not %2")
                                                .arg(WorkspaceSetupWire::modeText(selection.mode),
                                                     WorkspaceSetupWire::modeText(modeOf(line))));
    std::optional<CliError> listFailure;
    // The folder comes from the selection, so the new plan names items in the folder the user saw
    // in the preview. There is no rival value, since check refuses --folder together with
    // --apply-json.
    const WorkspaceSetupPlanner::Input input = plannerInput(app, line, selection.kestrowFolder, &listFailure);
    const WorkspaceSetupPlanPayload plan = WorkspaceSetupPlanner::plan(input);
    requireCurrentRows(selection, plan);

    // Everything is gathered and checked before anything is stored or written.
    WorkspaceApplyPayload batch;
    batch.workspaceName = plan.workspace.name;
    batch.folderPath = plan.workspace.kestrowFolder;
    QList<FileChange> changes;
    // Set up while the batch is still empty, so it also runs when a throw ends the gathering
    // halfway. It is declared after the batch and therefore destroyed before it, which means the
    // batch still exists when the guard runs.
    const auto wipe = qScopeGuard([&batch] {
        for (PasswordWritePayload& p : batch.passwords)
            if (p.password)
                p.password->fill(u'\0');
        for (APIKeyWritePayload& k : batch.apiKeys)
            if (k.key)
                k.key->fill(u'\0');
        for (WorkspaceApplySecretUpdate& u : batch.passwordUpdates)
            u.secret.fill(u'\0');
        for (WorkspaceApplySecretUpdate& u : batch.apiKeyUpdates)
            u.secret.fill(u'\0');
    });
    for (const WorkspaceSetupEnvFileSelection& file : selection.envFiles) {
        if (!file.selected)
            continue;
        // The find_if results here and for the rows below are dereferenced without a test. That
        // rests on requireCurrentRows, which has already found every path and row id of the
        // selection in this same plan; the call must stay ahead of this loop.
        const WorkspaceSetupEnvFile& planned =
            *std::find_if(plan.envFiles.begin(), plan.envFiles.end(),
                          [&](const WorkspaceSetupEnvFile& f) { return f.relativePath == file.relativePath; });
        const WorkspaceFile::Location location = WorkspaceFile::locate(input.root, file.relativePath);
        if (location.lookup != WorkspaceFile::Lookup::found)
            throw CliError(
                CliErrorCode::failed,
                QStringLiteral("%1 changed since the preview; refresh the preview").arg(shown(file.relativePath)));
        FileChange change{file.relativePath, WorkspaceFile::read(location.resolvedPath).bytes, {}};
        const QStringList lines = splitKeepingEndings(QString::fromUtf8(change.bytes));
        for (const WorkspaceSetupSecretSelection& secret : file.secrets) {
            if (secret.action == WorkspaceSetupSecretAction::skip)
                continue;
            const WorkspaceSetupPlanSecret& item =
                *std::find_if(planned.reviewItems.begin(), planned.reviewItems.end(),
                              [&](const WorkspaceSetupPlanSecret& i) { return i.id == secret.id; });
            // A reuse row matches neither branch below: it adds nothing to the batch, but its line
            // change is still appended, so the line ends up holding the reference.
            const LineChange lineChange{int(item.lineNumber), item.key, item.replacementLine};
            if (secret.action == WorkspaceSetupSecretAction::update) {
                // The item the plan found in the folder, by the bridge's own lookup; its secret is
                // replaced and the host keeps the old one as a backup note.
                const std::optional<ItemReferenceKind> kind = ItemReferenceKinds::fromTypeSegment(item.type);
                // The list is also empty when the item's type is unknown. Passing the checks below
                // therefore proves that kind is set, and the later use of *kind relies on it.
                const QList<WorkspaceSetupPlanner::VaultItem> found =
                    input.vault && kind ? WorkspaceSetupPlanner::matches(*input.vault, *kind, item.itemName,
                                                                         plan.workspace.kestrowFolder)
                                        : QList<WorkspaceSetupPlanner::VaultItem>();
                // Without the list the item to replace is unknown: the list's own failure (a
                // declined approval is a denial) ends the apply before anything is stored.
                if (!input.vault)
                    throw listFailure.value_or(CliError(
                        CliErrorCode::bridgeFailure,
                        QStringLiteral("%1: the vault's items could not be listed, so the item to replace is unknown")
                            .arg(shown(item.itemName))));
                if (found.isEmpty())
                    throw CliError(
                        CliErrorCode::failed,
                        QStringLiteral("%1 changed since the preview; refresh the preview").arg(shown(item.itemName)));
                // With several matches nothing tells which item the user meant, so the apply stops
                // instead of replacing the wrong secret. Exactly one match goes on.
                if (found.size() > 1)
                    throw CliError(CliErrorCode::ambiguous,
                                   QStringLiteral("%1 names several items in %2; choose reuse or skip for it")
                                       .arg(shown(item.itemName), shown(plan.workspace.kestrowFolder)));
                const std::optional<QUuid> id = json::parseUuid(found.front().id);
                if (!id)
                    throw CliError(
                        CliErrorCode::bridgeFailure,
                        QStringLiteral("%1: the vault named the item to replace unreadably").arg(shown(item.itemName)));
                WorkspaceApplySecretUpdate update{*id, lineValue(lines, lineChange)};
                (*kind == ItemReferenceKind::apiKey ? batch.apiKeyUpdates : batch.passwordUpdates)
                    .append(std::move(update));
            } else if (secret.action == WorkspaceSetupSecretAction::create) {
                QString value = lineValue(lines, lineChange);
                // When no environment is chosen the field is left unset, which is not the same as
                // sending an empty list.
                const std::optional<QStringList> tags = secret.selectedEnvironments.isEmpty()
                                                            ? std::nullopt
                                                            : std::optional<QStringList>(secret.selectedEnvironments);
                // Any type other than the API key segment is stored as a password here.
                if (item.type == ItemReferenceKinds::typeSegment(ItemReferenceKind::apiKey)) {
                    APIKeyWritePayload key;
                    key.name = item.itemName;
                    key.key = value;
                    key.folderPath = plan.workspace.kestrowFolder;
                    key.environments = tags;
                    batch.apiKeys.append(APIKeyWritePayload::make(key));
                } else {
                    PasswordWritePayload password;
                    password.name = item.itemName;
                    password.username = QString(); // a variable's name is no account's user name
                    password.password = value;
                    password.folderPath = plan.workspace.kestrowFolder;
                    password.environments = tags;
                    batch.passwords.append(PasswordWritePayload::make(password));
                }
                value.fill(u'\0');
            }
            change.lines.append(lineChange);
        }
        // A selected file whose rows are all skipped gets neither a backup nor a rewrite, though
        // writeConfiguration still lists it as managed.
        if (!change.lines.isEmpty())
            changes.append(change);
    }

    // Each rewritten file's lines as they were go into the vault beside the secrets, once per file
    // (the first backup is what a reset restores), so the reset can give them back line by line.
    const QJsonObject knownBackups = existingBackups(input.root);
    // Runs parallel to batch.backups: the same index in both means the same file. The ids in the
    // reply are matched to files by that index, so the two must be appended together.
    QStringList backedUp;
    for (const FileChange& change : changes) {
        if (knownBackups.contains(change.relativePath))
            continue;
        NoteWritePayload note;
        note.title = change.relativePath;
        note.content = QString::fromUtf8(change.bytes);
        note.folderPath = WorkspaceApplyPayload::backupFolder(plan.workspace.kestrowFolder);
        batch.backups.append(NoteWritePayload::make(note));
        backedUp.append(change.relativePath);
    }
    // One approval for the whole batch; a refusal stores nothing and nothing here is written.
    QJsonObject backups = knownBackups;
    // With a count of zero no request goes out and the known backups stand as they are; the loop
    // below still rewrites lines that reuse an existing item.
    if (batch.itemCount() > 0) {
        QByteArray body = CliWriteCommands::encoded(batch);
        // Set up before the request, so the encoded secrets are wiped also when the request
        // throws.
        const auto wipeBody = qScopeGuard([&body] { crypto::secureWipe(body); });
        const QJsonObject reply = app.bridge(line).request(BridgeRequestType::workspaceApply, QString(), {}, body);
        // Ids in the order passwords, keys, file backups, then the notes of the replaced values.
        const QStringList ids = reply.value(QStringLiteral("id")).toString().split(u',', Qt::SkipEmptyParts);
        // Backup ids start after those of the new secrets. With two passwords and one key
        // firstBackup is 3, so a reply of "a,b,c,d,e" gives d to the first file backed up and e to
        // the second. If the reply has too few ids, the file gets no entry.
        const qsizetype firstBackup = batch.passwords.size() + batch.apiKeys.size();
        for (qsizetype i = 0; i < backedUp.size(); ++i) {
            if (firstBackup + i < ids.size())
                backups.insert(backedUp[i], ids[firstBackup + i]);
        }
    }

    QStringList failed;
    QStringList rewrittenFiles;
    for (const FileChange& change : changes) {
        // By now the request has gone through, so a failure on one file is noted and the loop goes
        // on to the others. The errors thrown inside carry no text because the handler keeps just
        // the file's name.
        try {
            const WorkspaceFile::Location location = WorkspaceFile::locate(input.root, change.relativePath);
            if (location.lookup != WorkspaceFile::Lookup::found)
                throw CliError(CliErrorCode::failed, QString());
            const WorkspaceFile::Contents now = WorkspaceFile::read(location.resolvedPath);
            // The new text is built from the bytes gathered earlier. Without this comparison, an
            // edit made while the approval was pending would be overwritten.
            if (now.bytes != change.bytes)
                throw CliError(CliErrorCode::failed, QString());
            WorkspaceFile::replace(location.resolvedPath, rewritten(change), now.mode);
            rewrittenFiles.append(shown(change.relativePath));
        } catch (const Error&) {
            failed.append(shown(change.relativePath));
        }
    }
    // Throwing here means that the configuration and rule files are written only once every
    // gathered change has reached its env file.
    if (!failed.isEmpty())
        throw CliError(
            CliErrorCode::failed,
            QStringLiteral("The secrets are stored, but %1 could not be rewritten; run the preview again to finish")
                .arg(failed.join(QStringLiteral(", "))));
    writeConfiguration(input.root, plan, selection, backups);
    const QStringList rules = installRules(input.root, selection.agentRules);
    QString text = QStringLiteral("Stored %1 secret%2 in %3.\n")
                       .arg(batch.itemCount())
                       .arg(batch.itemCount() == 1 ? "" : "s")
                       .arg(shown(batch.folderPath));
    // QString::arg fills every place with the same number, so one argument sets all the plurals.
    // One replacement reads "the value replaced is kept as note", two read "the values replaced
    // are kept as notes".
    if (const qsizetype replaced = batch.updateCount(); replaced > 0)
        text += QStringLiteral("Replaced %1 existing secret%2; the value%2 replaced %3 kept as note%2 in %4.\n")
                    .arg(replaced)
                    .arg(replaced == 1 ? "" : "s")
                    .arg(replaced == 1 ? "is" : "are")
                    .arg(shown(WorkspaceApplyPayload::backupFolder(batch.folderPath)));
    if (!rewrittenFiles.isEmpty())
        text +=
            QStringLiteral("Rewrote %1 with kestrow:// references.\n").arg(rewrittenFiles.join(QStringLiteral(", ")));
    if (!rules.isEmpty())
        text += QStringLiteral("Added Kestrow's agent rules to %1.\n").arg(rules.join(QStringLiteral(", ")));
    text += QStringLiteral("Wrote %1.\n").arg(WorkspaceConfigFile::kRelativePath);
    app.print(text);
    return 0;
}

} // namespace

void check(CliCommandLine& line, const CliParsedWords& parsed)
{
    requireNoWords(line, parsed);
    const CliWorkspaceOptions& options = line.workspace;
    const QString usageText =
        line.verb == CliVerb::workspaceUpdate
            ? QStringLiteral("Usage: kestrow workspace update --plan-json --local-preview | --apply-json FILE")
            : QStringLiteral("Usage: kestrow workspace init --plan-json --local-preview [--folder F] [--agent A] | "
                             "--apply-json FILE");
    // The equality is true when both options are given or neither is, so exactly one gets through.
    // The second test ties --local-preview to --plan-json, while --plan-json is accepted without
    // it.
    if (options.planJson == options.applyJson.has_value() || (options.localPreview && !options.planJson))
        usage(usageText);
    if (options.applyJson && (line.folder || options.agent))
        usage(QStringLiteral("--apply-json takes the folder and rules from the selection; drop --folder and --agent"));
    // Checked here so that a mistyped agent is reported before the vault is asked for its items.
    if (options.agent && !WorkspaceAgentRules::find(*options.agent))
        usage(QStringLiteral("--agent takes claude-code, codex, copilot, cursor or windsurf, not '%1'")
                  .arg(shown(*options.agent)));
    // The result is not kept: line.folder goes on to the planner as the user typed it.
    if (line.folder)
        normalizedFolder(*line.folder);
}

// The check lets through exactly one of the two options, so a missing applyJson means that a plan
// was asked for.
int run(CliApplication& app, const CliCommandLine& line)
{
    return line.workspace.applyJson ? apply(app, line) : printPlan(app, line);
}

} // namespace kestrow::CliCommands::WorkspaceSetup

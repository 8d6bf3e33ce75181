/*
 * Builds the setup or update plan for a workspace from the files under its root. plan() settles
 * the vault folder first, because store paths, replacement lines and conflict texts are all made
 * from it. It then takes the managed and discovered env files one at a time through readEnvFile
 * and planEnvFile, where a line becomes a reference row, a secret row or nothing. The vault check
 * comes after env files and configuration bindings have both added their references, since it
 * sorts that combined list. Apart from constant patterns, nothing is kept between calls.
 */
#include "workspace/WorkspaceSetupPlanner.h"

#include "core/EnvFileParser.h"
#include "core/FolderPath.h"
#include "core/ItemReferenceKind.h"
#include "core/KestrowItemReference.h"
#include "core/SecretTextImportParser.h"
#include "core/StrictUtf8.h"
#include "core/Text.h"
#include <QCryptographicHash>
#include "workspace/WorkspaceAgentRules.h"
#include "workspace/WorkspaceFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace kestrow::WorkspaceSetupPlanner {

using namespace Qt::StringLiterals;

namespace {

// Keeps 12 hex digits, which is 6 of the digest's 32 bytes. Equal input gives an equal id on a
// later run.
QString shortHash(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(12));
}

// The zero byte marks where the path ends. Without it, path "a" with contents "bc" and path "ab"
// with contents "c" would hash alike.
QString envFileId(const QString& relativePath, const QByteArray& bytes)
{
    return u"env-"_s + shortHash(relativePath.toUtf8() + '\0' + bytes);
}

// Includes a digest of the whole file, so editing one line changes the id of each secret row in
// that file, even where the row's own line is untouched. The line number keeps a key that occurs
// twice from giving both rows the same id.
QString secretId(const QString& relativePath, const QString& key, int lineNumber, const QByteArray& bytes)
{
    return u"sec-"_s + shortHash(relativePath.toUtf8() + '\0' + key.toUtf8() + '\0' + QByteArray::number(lineNumber) +
                                 '\0' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

bool isEnvFileName(const QString& name)
{
    // Letter case counts. `.env.local` and `prod.env` match, `.envrc` does not.
    return name == u".env" || name.startsWith(u".env.") || (name.endsWith(u".env") && name.size() > 4);
}

// The lines of a file as an editor numbers them: split at LF, a CR before it dropped.
QStringList numberedLines(const QString& text)
{
    QStringList lines = text.split(u'\n');
    for (QString& line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    return lines;
}

struct Detection {
    ItemReferenceKind kind = ItemReferenceKind::password;
    QString confidence;
};

// Estimates randomness by counting: at least 16 UTF-16 units, 10 of them different.
// "0123456789abcdef" passes with 16 distinct units, while sixteen times "a" fails with one.
bool hasHighEntropy(const QString& value)
{
    if (value.size() < 16)
        return false;
    QSet<QChar> distinct(value.begin(), value.end());
    return distinct.size() >= 10;
}

// Whether a value is worth offering as a secret, and how sure the detection is. Plain numbers,
// booleans and URLs without credentials are configuration, not secrets.
std::optional<Detection> detect(const QString& key, const QString& value)
{
    const QString trimmed = text::trimmedWhitespace(value);
    // References are turned away here as well as empty values, so a line that already points at
    // the vault is not offered as a new secret.
    if (trimmed.isEmpty() || KestrowItemReference::looksLikeReference(trimmed))
        return std::nullopt;
    static const QRegularExpression number(u"\\A[-+]?[0-9]+(\\.[0-9]+)?\\z"_s);
    static const QRegularExpression boolean(u"\\A(?i:true|false|yes|no|on|off)\\z"_s);
    static const QRegularExpression urlWithCredentials(u"\\A[A-Za-z][A-Za-z0-9+.-]*://[^/@\\s:]*:[^/@\\s]+@"_s);
    static const QRegularExpression url(u"\\A[A-Za-z][A-Za-z0-9+.-]*://"_s);
    static const QRegularExpression knownToken(
        u"\\A(sk_(live|test)_|rk_(live|test)_|ghp_|gho_|github_pat_|xox[abprs]-|AKIA|glpat-|-----BEGIN )"_s);
    static const QRegularExpression secretName(u"(?i)(key|secret|token|passw|pwd|credential|private|dsn|auth)"_s);
    if (number.match(trimmed).hasMatch() || boolean.match(trimmed).hasMatch())
        return std::nullopt;
    const bool credentialsInUrl = urlWithCredentials.match(trimmed).hasMatch();
    if (!credentialsInUrl && url.match(trimmed).hasMatch())
        return std::nullopt;
    Detection detection;
    // The clipboard import's classifier names the kind, so both paths store a line alike.
    try {
        // Only the key is classified: the placeholder "x" stands in for the value, so the value
        // has no say in the kind.
        const SecretTextImportResult parsed = SecretTextImportParser::parse(QString(key + u'=' + u'x'));
        detection.kind = ItemReferenceKinds::of(parsed.candidates.front().kind);
    } catch (const SecretTextImportError&) {
        detection.kind = ItemReferenceKind::password;
    }
    // A secret row is not planned as a note; it becomes a password instead.
    if (detection.kind == ItemReferenceKind::note)
        detection.kind = ItemReferenceKind::password;
    // The form of the value is enough for high. Medium needs both a telling key name and a
    // random-looking value, so API_KEY=changeme is low: 8 units are under the 16 required.
    if (credentialsInUrl || knownToken.match(trimmed).hasMatch())
        detection.confidence = u"high"_s;
    else if (secretName.match(key).hasMatch() && hasHighEntropy(trimmed))
        detection.confidence = u"medium"_s;
    else
        detection.confidence = u"low"_s;
    return detection;
}

QString typeToken(ItemReferenceKind kind)
{
    return ItemReferenceKinds::typeSegment(kind);
}

// Both forms come from a single read, so the ids hashed from the bytes and the lines taken from
// the text describe the same contents.
struct FileRead {
    QByteArray bytes;
    QString text;
};

// A failed lookup, a failed read and bytes that do not decode as strict UTF-8 all end in nullopt.
// One bad file therefore does not stop the plan; the caller decides what its absence means.
std::optional<FileRead> readEnvFile(const QString& root, const QString& relativePath)
{
    const WorkspaceFile::Location location = WorkspaceFile::locate(root, relativePath);
    if (location.lookup != WorkspaceFile::Lookup::found)
        return std::nullopt;
    try {
        const QByteArray bytes = WorkspaceFile::read(location.resolvedPath).bytes;
        const std::optional<QString> text = text::strictDecode(bytes);
        if (!text)
            return std::nullopt;
        return FileRead{bytes, *text};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

WorkspaceSetupReference referenceRow(const QString& relativePath, const QString& where, const QString& key,
                                     const QString& text, const KestrowItemReference& reference)
{
    return {relativePath, typeToken(reference.kind), reference.name, reference.folderPath,
            where + u": "_s + key + u" -> "_s + text};
}

struct EnvFilePlan {
    WorkspaceSetupEnvFile file;
    QList<WorkspaceSetupReference> references;
};

// Turns one file's text into its row, its secret rows and its reference rows. References are
// returned beside the file row because the payload holds them in one list for the whole workspace.
EnvFilePlan planEnvFile(const QString& relativePath, const FileRead& read, const QString& folder,
                        bool selectedByDefault)
{
    EnvFilePlan result;
    WorkspaceSetupEnvFile& file = result.file;
    file.id = envFileId(relativePath, read.bytes);
    file.relativePath = relativePath;
    file.selected = selectedByDefault;
    file.selectedByDefault = selectedByDefault;
    // Splitting yields one part more than there are occurrences, so two references give three
    // parts and a count of 2. The whole text is searched, comment lines included.
    file.kestrowReferenceCount = std::max<qsizetype>(0, read.text.split(u"kestrow://"_s).size() - 1);
    const std::optional<QString> environment = suggestedEnvironment(relativePath);
    if (environment) {
        file.suggestedEnvironment = environment;
        // The suggestion starts unconfirmed; WorkspaceSetupSelectionPayload::fromPlan ignores it
        // until this becomes true.
        file.environmentSuggestionConfirmed = false;
    }
    const QStringList lines = numberedLines(read.text);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        // Parsing line by line ties an entry to its line number. A line that does not yield
        // exactly one entry is passed over.
        const QList<EnvFileParser::Entry> entries = EnvFileParser::parse(lines[index]);
        if (entries.size() != 1)
            continue;
        const EnvFileParser::Entry& entry = entries.front();
        const int lineNumber = int(index + 1);
        if (KestrowItemReference::looksLikeReference(entry.value)) {
            if (const auto parsed = KestrowItemReference::parse(entry.value))
                result.references.append(referenceRow(relativePath,
                                                      relativePath + u" line "_s + QString::number(lineNumber),
                                                      entry.key, entry.value, *parsed));
            // Also reached when the value looks like a reference but does not parse: it then gets
            // no row of either sort.
            continue;
        }
        const std::optional<Detection> detection = detect(entry.key, entry.value);
        if (!detection)
            continue;
        WorkspaceSetupPlanSecret secret;
        secret.id = secretId(relativePath, entry.key, lineNumber, read.bytes);
        secret.key = entry.key;
        // The environment in the name keeps files apart in the shared folder: API_KEY from
        // `.env.production` becomes "API_KEY (production)", from `.env` just "API_KEY".
        secret.itemName = environment ? entry.key + u" ("_s + *environment + u')' : entry.key;
        secret.lineNumber = lineNumber;
        secret.type = typeToken(detection->kind);
        secret.confidence = detection->confidence;
        // High and medium rows start ticked with create. Low ones are still listed, but unticked
        // and with skip, so selectedSecretCount leaves them out.
        const bool proposed = detection->confidence != u"low";
        secret.selected = proposed;
        secret.selectedByDefault = proposed;
        secret.action = proposed ? WorkspaceSetupSecretAction::create : WorkspaceSetupSecretAction::skip;
        secret.storePath = folder + u'/' + secret.itemName;
        // Keeps a leading "export " so that the replaced line still exports the variable when a
        // shell sources the file.
        const QString prefix =
            text::trimmedWhitespace(lines[index]).startsWith(u"export "_s) ? u"export "_s : QString();
        secret.replacementLine = prefix + entry.key + u'=' + makeVaultItemURI(detection->kind, secret.itemName, folder);
        // Present but empty for a file with a suggested environment, absent otherwise. fromPlan
        // reads both as no environments.
        if (environment)
            secret.environments = QStringList();
        file.reviewItems.append(secret);
    }
    return result;
}

QString kindLabel(ItemReferenceKind kind)
{
    switch (kind) {
    case ItemReferenceKind::apiKey:
        return u"API key"_s;
    case ItemReferenceKind::note:
        return u"Note"_s;
    default:
        return u"Password"_s;
    }
}

// References the vault answers for leave the unverified list (missing ones move to their own);
// a secret whose item the folder already holds is a conflict the apply updates.
void checkAgainstVault(WorkspaceSetupPlanPayload& payload, const QList<VaultItem>& vault, const QString& folder)
{
    // Collected in a separate list because the loop is still reading the payload's own. A
    // reference whose type token is unknown cannot be looked up and stays unverified.
    QList<WorkspaceSetupReference> unverified;
    for (const WorkspaceSetupReference& reference : std::as_const(payload.unverifiedReferences)) {
        const std::optional<ItemReferenceKind> kind = ItemReferenceKinds::fromTypeSegment(reference.itemType);
        if (!kind)
            unverified.append(reference);
        else if (matches(vault, *kind, reference.item, reference.folderPath).isEmpty())
            payload.missingReferences.append(reference);
    }
    payload.unverifiedReferences = unverified;
    for (WorkspaceSetupEnvFile& file : payload.envFiles) {
        for (WorkspaceSetupPlanSecret& secret : file.reviewItems) {
            const std::optional<ItemReferenceKind> kind = ItemReferenceKinds::fromTypeSegment(secret.type);
            if (!kind || matches(vault, *kind, secret.itemName, folder).isEmpty())
                continue;
            secret.hasConflict = true;
            secret.conflict = kindLabel(*kind) + u' ' + secret.itemName + u" already exists in "_s + folder;
            // Only create turns into update. A low-confidence row keeps skip even though its
            // conflict is recorded.
            if (secret.action == WorkspaceSetupSecretAction::create)
                secret.action = WorkspaceSetupSecretAction::update;
        }
    }
}

} // namespace

// The file name must match exactly, directories aside: "web/.env.staging" gives "staging", but
// ".env.production.local" gives nothing.
std::optional<QString> suggestedEnvironment(const QString& relativePath)
{
    const QString name = QFileInfo(relativePath).fileName();
    for (const char16_t* environment : {u"production", u"staging", u"development", u"test", u"preview"}) {
        if (name == u".env."_s + QString::fromUtf16(environment))
            return QString::fromUtf16(environment);
    }
    return std::nullopt;
}

// With no folder, or one that normalises to nothing, items of any folder match. Item folders are
// normalised as well, so both sides compare in the same form. Several items may be returned.
QList<VaultItem> matches(const QList<VaultItem>& vault, ItemReferenceKind kind, const QString& name,
                         const std::optional<QString>& folderPath)
{
    const std::optional<QString> folder = normalizeFolderPath(folderPath);
    QList<VaultItem> found;
    for (const VaultItem& item : vault) {
        if (item.kind != kind)
            continue;
        const bool named =
            item.id.compare(name, Qt::CaseInsensitive) == 0 || item.name.compare(name, Qt::CaseInsensitive) == 0;
        if (named && (!folder || normalizeFolderPath(item.folderPath) == folder))
            found.append(item);
    }
    return found;
}

// A folder that normalises to nothing counts as not given and falls through to the next source.
// With neither source, root "/home/dev/shop" gives "Workspaces/shop".
QString folderFor(const Input& input)
{
    if (input.folder) {
        if (const std::optional<QString> folder = normalizeFolderPath(*input.folder))
            return *folder;
    }
    if (input.config) {
        if (const std::optional<QString> folder = normalizeFolderPath(input.config->kestrowFolder))
            return *folder;
    }
    return u"Workspaces/"_s + QFileInfo(input.root).fileName();
}

// Walks breadth first with a queue of relative paths and their depths, so deep trees need no
// recursion.
QStringList findEnvFiles(const QString& root)
{
    QStringList found;
    QList<std::pair<QString, int>> pending{{QString(), 0}};
    while (!pending.isEmpty()) {
        const auto [relative, depth] = pending.takeFirst();
        const QDir directory(relative.isEmpty() ? root : root + u'/' + relative);
        // Names starting with a dot are hidden on Unix, so without the Hidden flag `.env` itself
        // would not be listed there.
        const QFileInfoList entries =
            directory.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
        for (const QFileInfo& entry : entries) {
            const QString path = relative.isEmpty() ? entry.fileName() : relative + u'/' + entry.fileName();
            // Must come before isDir and isFile, which answer for a link's target. A followed
            // directory link could also lead the walk in a circle.
            if (entry.isSymLink())
                continue; // never followed, out of the project or within it
            if (entry.isDir()) {
                // The root has depth 0, so directories down to depth 3 are entered: "a/b/c/.env"
                // is found, "a/b/c/d/.env" is not.
                if (depth + 1 < kMaxDepth && entry.fileName() != u".git" && entry.fileName() != u"node_modules")
                    pending.append({path, depth + 1});
                continue;
            }
            if (entry.isFile() && isEnvFileName(entry.fileName()))
                found.append(path);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

WorkspaceSetupPlanPayload plan(const Input& input)
{
    WorkspaceSetupPlanPayload payload;
    payload.mode = input.mode;
    const QString folder = folderFor(input);
    const QString name = input.config ? input.config->name : QFileInfo(input.root).fileName();
    payload.workspace = {name, input.root, folder};

    const QStringList managed = input.config ? input.config->usableEnvFiles() : QStringList();
    // Managed files come first, in the configuration's order, and may lie where the walk does not
    // go. The contains check keeps a file known from both sources from being planned twice.
    QStringList paths = managed;
    for (const QString& path : findEnvFiles(input.root)) {
        if (!paths.contains(path))
            paths.append(path);
    }
    for (const QString& path : paths) {
        const std::optional<FileRead> read = readEnvFile(input.root, path);
        // Only a managed path is reported as removed; a discovered file that could not be read
        // leaves no trace in the plan.
        if (!read) {
            if (managed.contains(path))
                payload.removedEnvFiles.append(path);
            continue;
        }
        // An update proposes the files already managed; a file found since is offered unticked.
        const bool selectedByDefault = input.mode == WorkspaceSetupWizardMode::initWorkspace || managed.contains(path);
        EnvFilePlan planned = planEnvFile(path, *read, folder, selectedByDefault);
        payload.envFiles.append(planned.file);
        payload.unverifiedReferences += planned.references;
    }
    if (input.config) {
        for (const WorkspaceConfigFile::EnvBinding& binding : input.config->bindings()) {
            if (const auto parsed = KestrowItemReference::parse(binding.reference))
                payload.unverifiedReferences.append(referenceRow(WorkspaceConfigFile::kRelativePath, u"binding"_s,
                                                                 binding.name, binding.reference, *parsed));
        }
    }

    // Must follow both loops above, or references added later would stay unverified. It also needs
    // the finished secret rows to mark conflicts.
    if (input.vault)
        checkAgainstVault(payload, *input.vault, folder);

    const QStringList configured = input.config ? input.config->rules() : QStringList();
    for (const WorkspaceAgentRules::Rule& rule : WorkspaceAgentRules::all()) {
        // An update ticks the rules the configuration lists, an init only the one named by the
        // agent option. An unset option equals no id, so then nothing is ticked.
        const bool proposed =
            input.mode == WorkspaceSetupWizardMode::update ? configured.contains(rule.id) : input.agent == rule.id;
        payload.agentRules.append(
            {rule.id, rule.title, rule.file, proposed, proposed,
             WorkspaceAgentRules::stateText(WorkspaceAgentRules::stateOf(input.root, rule.file))});
    }
    return payload;
}

} // namespace kestrow::WorkspaceSetupPlanner

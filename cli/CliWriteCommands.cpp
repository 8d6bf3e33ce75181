/*
 * Carries out the vault-changing commands of the command line: run() picks one method by verb, and
 * that method gathers its inputs, sends one write request over the bridge and prints the reply.
 * The item commands share a path, where the kind selects the request type, target() settles which
 * item is meant and itemBody() builds the payload, reading a secret when one is wanted. Local
 * checks, prompts and confirmations come before the request, so a mistake caught there changes
 * nothing in the vault. Creating access and exporting go further and write a file once the bridge
 * has answered. Failures leave as CliError, while success returns 0.
 */
#include "cli/CliWriteCommands.h"

#include "bridge/APIKeyWritePayload.h"
#include "bridge/AccessCreateApprovalPayload.h"
#include "bridge/AutomationCredentialScope.h"
#include "bridge/BridgeCoder.h"
#include "bridge/CertificateWritePayload.h"
#include "bridge/EnvironmentAccessScope.h"
#include "bridge/ExportAccountsPayload.h"
#include "bridge/NoteWritePayload.h"
#include "bridge/PasswordConversionPayload.h"
#include "bridge/PasswordWritePayload.h"
#include "bridge/SSHKeyWritePayload.h"
#include "bridge/VaultFolderWritePayload.h"
#include "bridge/WriteResultPayload.h"
#include "cli/CliApplication.h"
#include "cli/CliBridge.h"
#include "cli/CliError.h"
#include "cli/CliListedItem.h"
#include "cli/ShellText.h"
#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/PasswordGenerator.h"
#include "core/Text.h"
#include "core/WorkspaceEnvironmentResolver.h"
#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace kestrow {

namespace {

using T = BridgeRequestType;

// Characters in a generated password when no length option was given.
constexpr std::int64_t kDefaultGeneratedLength = 24;
// In seconds, so one hour; accessCreate() adds it to the current time when no lifetime was given.
constexpr std::int64_t kDefaultAccessTtl = 3600;
// Key and certificate files are small; anything larger is not one.
constexpr qint64 kMaxKeyFile = 1024 * 1024;
// Bounds the read of the existing credentials list, which grows by one record with each access
// created.
constexpr qint64 kMaxCredentialsFile = 4 * 1024 * 1024;

// Names, paths and bridge messages come from outside the tool, so they pass through here before
// being put into terminal text. JSON output takes the raw values instead.
QString shown(const QString& text) { return ShellText::displayText(text); }

// Being noreturn lets a function such as expiryDate() end in this call without a return statement
// after it.
[[noreturn]] void usage(const QString& message) { throw CliError(CliErrorCode::usage, message); }

// What differs between item kinds when they are written: the request type for each operation and
// the noun for the delete question.
struct KindTexts {
    T add, update, remove;
    const char* noun; // as the messages say it
};

// Called first by add(), edit() and remove(), so a kind that cannot be written here is refused
// before a secret is read or a question asked.
KindTexts textsOf(CliItemKind kind)
{
    switch (kind) {
    case CliItemKind::password: return {T::addPassword, T::updatePassword, T::deletePassword, "password"};
    case CliItemKind::apiKey: return {T::addAPIKey, T::updateAPIKey, T::deleteAPIKey, "API key"};
    case CliItemKind::certificate: return {T::addCertificate, T::updateCertificate, T::deleteCertificate, "certificate"};
    case CliItemKind::note: return {T::addNote, T::updateNote, T::deleteNote, "note"};
    case CliItemKind::ssh: return {T::addSSH, T::updateSSH, T::deleteSSH, "SSH key"};
    // Leaves the switch for the throw below; the switch has no default, so a compiler can warn
    // about a kind added later without a case.
    case CliItemKind::otp: break;
    }
    throw CliError(CliErrorCode::usage, QStringLiteral("One-time code accounts are added in the Kestrow window"));
}

// A file the user named, read whole: a key or a certificate, never more than kMaxKeyFile.
QByteArray readNamedFile(const QString& option, const QString& path)
{
    // Two failures are told apart: a missing file leaves this empty, while a file that cannot be
    // read or exceeds the limit throws and is reported as such.
    std::optional<QByteArray> bytes;
    try {
        bytes = files::readFileIfExists(path, kMaxKeyFile);
    } catch (const Error&) {
        throw CliError(CliErrorCode::failed, QStringLiteral("%1 %2 cannot be read (it must be a file of at most 1 MiB)")
                                                 .arg(option, shown(path)));
    }
    if (!bytes)
        throw CliError(CliErrorCode::failed, QStringLiteral("%1 %2 does not exist").arg(option, shown(path)));
    return *bytes;
}

// No folder given stays none, but a folder that normalizes to nothing is a usage error, so a
// mistyped value does not quietly file the item outside any folder.
std::optional<QString> folderPath(const std::optional<QString>& folder)
{
    if (!folder)
        return std::nullopt;
    const auto normalized = WorkspaceEnvironmentResolver::normalizeFolderPath(folder);
    if (!normalized)
        usage(QStringLiteral("--folder needs a folder path"));
    return normalized;
}

// Absent stays absent; a value that does not parse throws from expiryDate().
std::optional<QDateTime> expiry(const std::optional<QString>& text)
{
    return text ? std::optional<QDateTime>(CliWriteCommands::expiryDate(*text)) : std::nullopt;
}

// An SSH key's parts, read from the files named: the public line trimmed, the private key as
// it is, and the comment of the public line.
struct KeyFiles {
    std::optional<QString> publicKey;
    std::optional<QString> privateKey;
};

// Each part is read only if its option was given, so an edit can carry one half of the key pair
// and leave the other unset. Both files are checked here, before any request is built.
KeyFiles sshKeyFiles(const CliWriteOptions& w)
{
    KeyFiles files;
    if (w.publicKeyFile) {
        files.publicKey = text::trimmed(QString::fromUtf8(readNamedFile(QStringLiteral("--public-key-file"), *w.publicKeyFile)));
        // The fingerprint is computed only as a test here; itemBody() computes it again for the
        // payload.
        if (!CliWriteCommands::publicKeyFingerprint(*files.publicKey))
            throw CliError(CliErrorCode::failed,
                           QStringLiteral("%1 holds no OpenSSH public key line").arg(shown(*w.publicKeyFile)));
    }
    if (w.privateKeyFile) {
        QByteArray bytes = readNamedFile(QStringLiteral("--private-key-file"), *w.privateKeyFile);
        // A check for the words found in PEM header lines, enough to catch a wrong file such as
        // the public half. The key itself is not parsed.
        if (!bytes.contains("PRIVATE KEY")) {
            crypto::secureWipe(bytes);
            throw CliError(CliErrorCode::failed, QStringLiteral("%1 holds no private key").arg(shown(*w.privateKeyFile)));
        }
        files.privateKey = QString::fromUtf8(bytes);
        crypto::secureWipe(bytes);
    }
    return files;
}

// Everything after the key type and the blob. For "ssh-ed25519 AAAA me@host work laptop" the parts
// from index 2 on give "me@host work laptop"; runs of spaces shrink to one, and a line with two
// parts gives an empty string.
QString publicKeyComment(const QString& line)
{
    const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
    return parts.size() > 2 ? parts.mid(2).join(u' ') : QString();
}

template <typename Payload>
QByteArray encoded(const Payload& payload)
{
    return BridgeCoder::encode(payload);
}

// The closing line break makes each JSON answer exactly one line, which scripts can read line by
// line.
QByteArray compact(const QJsonObject& object) { return json::toCompactJson(object) + '\n'; }

} // namespace

// Also serves as the validity test for a public key file. The digest is 32 bytes, which base64
// turns into 44 characters ending in one '='; with the padding omitted, 43 follow the "SHA256:"
// prefix.
std::optional<QString> CliWriteCommands::publicKeyFingerprint(const QString& publicKeyLine)
{
    const QStringList parts = publicKeyLine.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return std::nullopt;
    // Strict decoding refuses stray characters instead of skipping them, so ordinary text whose
    // second word is not base64 yields no fingerprint. A blob starts with a four-byte length
    // field, hence the minimum size.
    const auto blob = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!blob || (*blob).size() < 4)
        return std::nullopt;
    // Qt's hash, not OpenSSL's: the tool loads no libcrypto.
    return QStringLiteral("SHA256:") + QString::fromLatin1(QCryptographicHash::hash(*blob, QCryptographicHash::Sha256)
                                                               .toBase64(QByteArray::OmitTrailingEquals));
}

QDateTime CliWriteCommands::expiryDate(const QString& text)
{
    const QDate day = QDate::fromString(text, Qt::ISODate);
    // The length test keeps a full time such as 2027-01-31T12:00:00Z from being cut down to its
    // day; with 20 characters it goes on to decodeDate() and keeps its hour.
    if (day.isValid() && text.size() == 10)
        return QDateTime(day, QTime(0, 0), Qt::UTC);
    if (const auto time = json::decodeDate(text))
        return *time;
    usage(QStringLiteral("--expires takes YYYY-MM-DD or an ISO-8601 time such as 2027-01-31T12:00:00Z, not '%1'").arg(shown(text)));
}

// The result is the exit status. A verb that is not one of the write commands falls through to 1
// without a message, so a new write verb needs its case here.
int CliWriteCommands::run(const CliCommandLine& line)
{
    switch (line.verb) {
    case CliVerb::add: return add(line);
    case CliVerb::edit: return edit(line);
    case CliVerb::remove: return remove(line);
    case CliVerb::convert: return convert(line);
    case CliVerb::folderDelete: return folderDelete(line);
    case CliVerb::accessCreate: return accessCreate(line);
    case CliVerb::exportAccounts: return exportAccounts(line);
    default: break;
    }
    return 1;
}

// Standard input wins when it yields a value, even an empty one, which is then an error and does
// not lead to a prompt. The caller owns the returned bytes and wipes them after use.
QByteArray CliWriteCommands::secret(const QString& what, bool singleLine)
{
    const CliEnvironment& environment = m_app.m_environment;
    // None, whether from the reader or because no reader is set, means there is no piped input and
    // leads to the prompt below.
    std::optional<QByteArray> input = environment.readStandardInput ? environment.readStandardInput() : std::nullopt;
    if (input) {
        if (singleLine) {
            // The two-character ending is tested first, since removing just the line feed of
            // "abc\r\n" would leave a carriage return inside the secret. One break is dropped at
            // most: "abc\n\n" still holds a line feed afterwards and is refused.
            if (input->endsWith("\r\n"))
                input->chop(2);
            else if (input->endsWith('\n'))
                input->chop(1);
            if (input->contains('\n')) {
                crypto::secureWipe(*input);
                throw CliError(CliErrorCode::failed,
                               QStringLiteral("The %1 on standard input spans several lines; give one line").arg(what));
            }
        }
        // Tested after the line break is removed, so a lone line feed counts as no value for a
        // single-line secret.
        if (input->isEmpty())
            throw CliError(CliErrorCode::failed, QStringLiteral("Standard input gave no %1").arg(what));
        return *input;
    }
    // The prompt takes one line, so a certificate or a note has to come from standard input.
    if (!singleLine)
        throw CliError(CliErrorCode::usage,
                       QStringLiteral("Give the %1 on standard input: kestrow ... < FILE").arg(what));
    if (!environment.askHidden)
        throw CliError(CliErrorCode::usage, QStringLiteral("Give the %1 on standard input").arg(what));
    // Only the first letter changes: "export password" prompts as "Export password", and "API key"
    // stays as it is.
    const QString capitalised = what.left(1).toUpper() + what.mid(1);
    std::optional<QByteArray> first = environment.askHidden(capitalised + QStringLiteral(": "));
    if (!first)
        throw CliError(CliErrorCode::usage,
                       QStringLiteral("No %1 was typed; give it on standard input or at the prompt").arg(what));
    std::optional<QByteArray> second = environment.askHidden(QStringLiteral("Type the %1 again: ").arg(what));
    // A second prompt that gave nothing counts as a mismatch. The comparison has to come before
    // the wipe, which destroys the second value.
    const bool same = second && *first == *second;
    if (second)
        crypto::secureWipe(*second);
    if (!same) {
        crypto::secureWipe(*first);
        throw CliError(CliErrorCode::failed, QStringLiteral("The two %1s do not match; nothing was changed").arg(what));
    }
    // Two empty entries match each other, so they get past the comparison and are caught here.
    if (first->isEmpty())
        throw CliError(CliErrorCode::failed, QStringLiteral("An empty %1 is not stored").arg(what));
    return *first;
}

// Without a folder the name goes to the host as typed. With one, itemInFolder() finds the item
// first and its id is sent, which is how items of the same name in different folders are told
// apart. The kind must be set in that case.
QString CliWriteCommands::target(const CliCommandLine& line)
{
    if (!line.folder)
        return *line.name;
    return m_app.itemInFolder(line, *line.kind, *line.name, *line.folder).id;
}

void CliWriteCommands::requireConfirmation(const CliCommandLine& line, const QString& question)
{
    if (line.write.yes)
        return;
    const CliEnvironment& environment = m_app.m_environment;
    // Three outcomes: yes goes on, no becomes a denied error, and none, also used when no confirm
    // function is set, means nobody could be asked. The last is an error, so a script cannot
    // delete without --yes.
    const std::optional<bool> answer = environment.confirm ? environment.confirm(question) : std::nullopt;
    if (!answer)
        usage(QStringLiteral("kestrow %1 asks before it deletes, and there is no terminal to ask on; add --yes to "
                             "delete without asking")
                  .arg(line.requestedCommand));
    if (!*answer)
        throw CliError(CliErrorCode::denied, QStringLiteral("Nothing was deleted"));
}

// The reply is decoded in both output modes, so a malformed one is an error with --json too, and
// the JSON printed is the decoded result encoded again. The suffix appears in the text form alone.
int CliWriteCommands::printResult(const CliCommandLine& line, const QJsonObject& payload, const QString& suffix)
{
    WriteResultPayload result;
    try {
        result = WriteResultPayload::fromJson(payload);
    } catch (const Error&) {
        throw CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge sent a write result that does not decode"));
    }
    if (line.json)
        m_app.m_environment.out(compact(result.toJson()));
    else
        m_app.print(shown(result.message) + QStringLiteral(" (") + shown(result.id) + QLatin1Char(')') + suffix +
                    QLatin1Char('\n'));
    return 0;
}

// Adding and editing share this builder. An add always wants a secret and takes its name and
// folder from the line; an edit takes its name from the rename option, sends no folder and leaves
// options that were not given unset in the payload.
QByteArray CliWriteCommands::itemBody(const CliCommandLine& line, bool adding)
{
    const CliWriteOptions& w = line.write;
    // Keeps an edit that changes, say, just the website from waiting on standard input or
    // prompting for a password.
    const bool wantsSecret = adding || w.newSecret || w.generate;
    const std::optional<QString> folder = adding ? folderPath(line.folder) : std::nullopt;
    const std::optional<QString> name = adding ? line.name : w.rename;
    // Returns none without touching standard input when no secret is wanted. The raw bytes are
    // wiped as soon as they have been decoded to text.
    auto secretText = [&](const QString& what, bool singleLine) -> std::optional<QString> {
        if (!wantsSecret)
            return std::nullopt;
        QByteArray bytes = secret(what, singleLine);
        QString text = QString::fromUtf8(bytes);
        crypto::secureWipe(bytes);
        return text;
    };
    switch (*line.kind) {
    case CliItemKind::password: {
        PasswordWritePayload p;
        p.name = name;
        // An add sends an empty user name when none was given; an edit leaves the field unset, so
        // that "not mentioned" differs from "set to empty".
        p.username = adding ? std::optional<QString>(w.username.value_or(QString())) : w.username;
        // Generating replaces reading, so standard input is not consulted. The callback returns a
        // number from 0 up to but not including the bound, drawn from the system's random source.
        if (w.generate)
            p.password = PasswordGenerator::generateWith(
                [](std::uint32_t bound) { return QRandomGenerator::system()->bounded(bound); },
                w.length.value_or(kDefaultGeneratedLength), true, true, true, true);
        else
            p.password = secretText(QStringLiteral("password"), true);
        p.website = w.website;
        p.notes = w.notes;
        p.folderPath = folder;
        p.expiresAt = expiry(w.expires);
        p.environments = w.environments;
        return encoded(PasswordWritePayload::make(p));
    }
    case CliItemKind::apiKey: {
        APIKeyWritePayload p;
        p.name = name;
        p.key = secretText(QStringLiteral("API key"), true);
        p.website = w.website;
        p.notes = w.notes;
        p.folderPath = folder;
        p.expiresAt = expiry(w.expires);
        p.environments = w.environments;
        return encoded(APIKeyWritePayload::make(p));
    }
    case CliItemKind::certificate: {
        CertificateWritePayload p;
        p.name = name;
        p.certificate = secretText(QStringLiteral("certificate"), false);
        // The certificate takes up standard input, so its private key comes from a file. On an
        // edit the key file can be given alone, and the certificate is then neither read nor sent.
        if (w.keyFile) {
            QByteArray key = readNamedFile(QStringLiteral("--key-file"), *w.keyFile);
            p.privateKey = QString::fromUtf8(key);
            crypto::secureWipe(key);
        }
        p.notes = w.notes;
        p.folderPath = folder;
        p.environments = w.environments;
        return encoded(CertificateWritePayload::make(p));
    }
    case CliItemKind::note: {
        NoteWritePayload p;
        p.title = name;
        // Read as multi-line, so line breaks are kept, including the last one.
        p.content = secretText(QStringLiteral("note"), false);
        p.folderPath = folder;
        p.environments = w.environments;
        return encoded(NoteWritePayload::make(p));
    }
    case CliItemKind::ssh: {
        // This kind takes its parts from files and does not call secretText(), so the new-secret
        // flag has no effect on it.
        const KeyFiles files = sshKeyFiles(w);
        SSHKeyWritePayload p;
        p.name = name;
        p.publicKey = files.publicKey;
        p.privateKey = files.privateKey;
        if (files.publicKey) {
            // Derived from the very line being sent, so the key and its fingerprint change
            // together.
            p.fingerprint = publicKeyFingerprint(*files.publicKey);
            // Only a new item inherits the comment of its public key line; on an edit the comment
            // stays unset unless given, so replacing the key does not send a new comment unasked.
            if (!w.comment && adding)
                p.comment = publicKeyComment(*files.publicKey);
        }
        if (w.comment)
            p.comment = w.comment;
        p.folderPath = folder;
        p.environments = w.environments;
        return encoded(SSHKeyWritePayload::make(p));
    }
    case CliItemKind::otp: break;
    }
    // Reached for one-time codes, which add() and edit() do not let through, since textsOf() has
    // already thrown for them.
    return {};
}

int CliWriteCommands::add(const CliCommandLine& line)
{
    const KindTexts texts = textsOf(*line.kind);
    // Built before the bridge is used, so bad options, unreadable files and a failed prompt end
    // the command with no request sent.
    QByteArray body = itemBody(line, true);
    const QJsonObject payload = m_app.bridge(line).request(texts.add, QString(), {}, body);
    crypto::secureWipe(body);
    return printResult(line, payload, line.write.generate ? QStringLiteral(", its password generated") : QString());
}

int CliWriteCommands::edit(const CliCommandLine& line)
{
    const KindTexts texts = textsOf(*line.kind);
    // The item is looked up before itemBody() can prompt, so a name missing from the folder fails
    // before the user has typed a new secret.
    const QString query = target(line);
    QByteArray body = itemBody(line, false);
    const QJsonObject payload = m_app.bridge(line).request(texts.update, query, {}, body);
    crypto::secureWipe(body);
    return printResult(line, payload);
}

int CliWriteCommands::remove(const CliCommandLine& line)
{
    const KindTexts texts = textsOf(*line.kind);
    const QString query = target(line);
    // Asked after the lookup, so the user is not questioned about an item that is not in the
    // folder. The question shows the typed name, while the request carries the query, which may be
    // an id.
    requireConfirmation(line, QStringLiteral("Delete the %1 '%2'? [y/N] ").arg(QLatin1String(texts.noun), shown(*line.name)));
    return printResult(line, m_app.bridge(line).request(texts.remove, query));
}

// Needs neither a secret nor a confirmation: the body names just the target kind, and the item is
// found as for an edit.
int CliWriteCommands::convert(const CliCommandLine& line)
{
    const QString query = target(line);
    const QByteArray body = encoded(PasswordConversionPayload{QStringLiteral("api-key")});
    return printResult(line, m_app.bridge(line).request(T::convertPasswordToAPIKey, query, {}, body));
}

int CliWriteCommands::folderDelete(const CliCommandLine& line)
{
    // The folder to delete arrives as the line's name, not through the folder option. It is
    // trimmed once, so the question and the request speak of the same path.
    const QString path = text::trimmed(*line.name);
    requireConfirmation(line, QStringLiteral("Delete the vault folder '%1', the folders below it and every item filed in "
                                             "them? [y/N] ")
                                  .arg(shown(path)));
    const QByteArray body = encoded(VaultFolderWritePayload{path});
    return printResult(line, m_app.bridge(line).request(T::deleteVaultFolder, QString(), {}, body));
}

// Works in a fixed order: settle the limits, make sure of a machine id, get approval, then store
// the record. Nothing is added to the credentials file unless the approval came back with an id.
int CliWriteCommands::accessCreate(const CliCommandLine& line)
{
    const CliWriteOptions& w = line.write;
    // Without an explicit list the credential may run "exec" and nothing else. The same list goes
    // into the request and the stored record.
    const QStringList allowed = w.allowedCommands.isEmpty() ? QStringList{QStringLiteral("exec")} : w.allowedCommands;
    // Stays unset when no folder was given, and the record then has no scope key at all, as
    // opposed to an empty one.
    std::optional<QString> scope;
    if (!w.folders.isEmpty()) {
        const auto normalized = AutomationCredentialScope::scopeForFolders(w.folders);
        if (!normalized)
            usage(QStringLiteral("--folder needs a folder path"));
        scope = normalized->scopeString();
    }
    std::optional<EnvironmentAccessScope> environmentScope;
    // The word "default" is reserved for the default environment; other text is taken as an
    // environment's name.
    if (w.environmentScope)
        environmentScope = *w.environmentScope == QStringLiteral("default") ? EnvironmentAccessScope::defaultOnly()
                                                                            : EnvironmentAccessScope::named(*w.environmentScope);
    const std::int64_t ttl = w.ttlSeconds.value_or(kDefaultAccessTtl);
    const QString machineFile = m_app.machineFile();
    // The host checks a credential against this machine's id; the tool is the file's one writer.
    try {
        CliMachineIdentity::writeIfMissing(machineFile, m_app.m_environment.systemHostName, QUuid::createUuid());
    } catch (const Error&) {
        // Reported below: without the file there is no machine id to tie the credential to.
    }
    // Loaded whether or not the write above succeeded, so an existing file is used as it stands
    // and a failed first write shows up as a missing id.
    const CliMachineIdentity machine = CliMachineIdentity::load(machineFile, m_app.m_environment.systemHostName);
    if (!machine.machineId)
        throw CliError(CliErrorCode::failed, QStringLiteral("%1 holds no machine id").arg(shown(machineFile)));

    AccessCreateApprovalPayload request;
    request.name = *line.name;
    request.scope = scope;
    request.ttlSeconds = ttl;
    // Computed once and reused for the request, the record and the output, so all three agree.
    // With the default lifetime, a request made at second 1,000,000 expires at 1,003,600.
    request.expiresAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + ttl, Qt::UTC);
    request.machineId = *machine.machineId;
    request.machineName = machine.hostName.value_or(m_app.m_environment.systemHostName);
    request.allowedCommands = allowed;
    request.environmentScope = environmentScope;
    const QJsonObject approval = m_app.bridge(line).request(T::createAccess, QString(), {}, encoded(request));

    // Approved: the credential goes into the file the host reads it from, whole and private,
    // under the id the host recorded the approval with (its request's), since the host serves
    // only a credential it approved itself.
    const std::optional<QUuid> approvedId = json::parseUuid(approval.value(QStringLiteral("id")).toString());
    if (!approvedId)
        throw CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge approved the credential without its id"));
    const QUuid id = *approvedId;
    // The creation time is taken after the approval and the expiry counts from before it: if
    // approving took 20 seconds, a one-hour credential has 3580 seconds left when it is recorded.
    QJsonObject record{{QStringLiteral("id"), json::uuidText(id)},
                       {QStringLiteral("name"), request.name},
                       {QStringLiteral("expiresAt"), json::encodeDate(request.expiresAt)},
                       {QStringLiteral("createdAt"), json::encodeDate(QDateTime::currentDateTimeUtc())},
                       {QStringLiteral("machineId"), request.machineId},
                       {QStringLiteral("allowedCommands"), QJsonArray::fromStringList(allowed)}};
    if (scope)
        record.insert(QStringLiteral("scope"), *scope);
    if (environmentScope)
        record.insert(QStringLiteral("environmentScope"), environmentScope->toJson());
    const QString path = Paths::join(m_app.m_environment.paths.kestrowDir(), QStringLiteral("access-credentials.json"));
    try {
        // Held across reading, appending and writing. Without it two runs could read the same
        // list, and the later write would drop the other's credential.
        files::FileLock lock(path + QStringLiteral(".lock"));
        QJsonArray records;
        if (const auto bytes = files::readOwnedFile(path, kMaxCredentialsFile, true)) {
            const QJsonDocument document = QJsonDocument::fromJson(*bytes);
            // A blank file counts as an empty list. Other content that is not a JSON array stops
            // the command before the write, so it is not overwritten.
            if (!bytes->trimmed().isEmpty() && !document.isArray())
                throw CliError(CliErrorCode::failed,
                               QStringLiteral("%1 is not a list of credentials; it was left as it is").arg(shown(path)));
            records = document.array();
        }
        records.append(record);
        // The whole list is rewritten, so records already there must pass through unchanged; the
        // atomic write keeps a reader from seeing half a list.
        files::writeFileAtomically(path, QJsonDocument(records).toJson(QJsonDocument::Indented), files::kPrivateFileMode);
    } catch (const FileError& error) {
        throw CliError(CliErrorCode::failed, QStringLiteral("The credential was approved but could not be stored: ") +
                                                 shown(error.message()));
    }
    // The id printed here is the same value the text form shows as KESTROW_ACCESS_CREDENTIAL.
    if (line.json) {
        m_app.m_environment.out(compact(QJsonObject{{QStringLiteral("id"), json::uuidText(id)},
                                                    {QStringLiteral("name"), request.name},
                                                    {QStringLiteral("expiresAt"), json::encodeDate(request.expiresAt)}}));
        return 0;
    }
    m_app.print(QStringLiteral("Automation access '%1' created, valid until %2. Give it to the job as:\n"
                               "KESTROW_ACCESS_CREDENTIAL=%3\n")
                    .arg(shown(request.name), json::encodeDate(request.expiresAt), json::uuidText(id)));
    return 0;
}

int CliWriteCommands::exportAccounts(const CliCommandLine& line)
{
    // The output option must be set by the time this runs. The check below tests for links
    // separately because exists() follows them and reports false for a link whose target is gone.
    const QString output = *line.write.output;
    // What the user already has there is theirs: the export never replaces a file.
    if (QFileInfo(output).exists() || QFileInfo(output).isSymLink())
        throw CliError(CliErrorCode::failed,
                       QStringLiteral("%1 already exists; name a new file").arg(shown(output)));
    // Asked after the name check, so a name already taken fails before the user types a password
    // twice.
    QByteArray password = secret(QStringLiteral("export password"), true);
    QByteArray body = encoded(ExportAccountsRequestPayload{QString::fromUtf8(password)});
    crypto::secureWipe(password);
    const QJsonObject reply = m_app.bridge(line).request(T::exportAccounts, QString(), {}, body);
    crypto::secureWipe(body);
    ExportAccountsPayload payload;
    try {
        payload = ExportAccountsPayload::fromJson(reply);
    } catch (const Error&) {
        throw CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge sent an export that does not decode"));
    }
    // Strict decoding turns a damaged reply into an error instead of a corrupt file.
    const auto bytes = QByteArray::fromBase64Encoding(payload.data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Both tests come before the write, so a reply marked as not encrypted does not reach the
    // disk. The JSON answer below can therefore state encrypted as true.
    if (!bytes || !payload.encrypted)
        throw CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge sent an export that is not sealed"));
    try {
        files::writeFileAtomically(output, *bytes, files::kPrivateFileMode);
    } catch (const FileError& error) {
        throw CliError(CliErrorCode::failed, QStringLiteral("The export could not be written: ") + shown(error.message()));
    }
    // The size reported is that of the decoded file, not of the base64 text: 4000 characters
    // without padding make 3000 bytes.
    if (line.json)
        m_app.m_environment.out(compact(QJsonObject{{QStringLiteral("file"), output},
                                                    {QStringLiteral("encrypted"), true},
                                                    {QStringLiteral("bytes"), qint64((*bytes).size())}}));
    else
        m_app.print(QStringLiteral("Exported the accounts, sealed with your password, to %1\n").arg(shown(output)));
    return 0;
}

} // namespace kestrow

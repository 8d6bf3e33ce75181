/*
 * Turns a parsed command line into the body of a bridge write request, and settles beforehand
 * which item is meant and whether to go on. itemBody fills the payload of one kind, taking its
 * secret from secret() or the password generator and key material from named files. target,
 * confirmNameInUse and requireConfirmation run before the request is sent, and printResult decodes
 * the reply. The functions keep no state between calls: a command passes the same application and
 * command line to each one and stops at the first exception.
 */
#include "cli/commands/CliWriteSupport.h"

#include "bridge/APIKeyWritePayload.h"
#include "bridge/CertificateWritePayload.h"
#include "bridge/NoteWritePayload.h"
#include "bridge/PasswordWritePayload.h"
#include "bridge/SSHKeyWritePayload.h"
#include "bridge/WriteResultPayload.h"
#include "cli/CliApplication.h"
#include "cli/CliBridge.h"
#include "cli/CliError.h"
#include "cli/CliListedItem.h"
#include "cli/ShellText.h"
#include "cli/commands/CliCommandSupport.h"
#include "core/PasswordGenerator.h"
#include "core/Text.h"
#include "workspace/WorkspaceEnvironmentResolver.h"
#include "platform/Crypto.h"
#include "platform/Files.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>

namespace kestrow::CliWriteCommands {

using namespace CliCommandSupport;

namespace {

using T = BridgeRequestType;

// Used when a password is generated and the options give no length.
constexpr std::int64_t kDefaultGeneratedLength = 24;
// Key and certificate files are small; anything larger is not one.
constexpr qint64 kMaxKeyFile = 1024 * 1024;

// A file the user named, read whole: a key or a certificate, never more than kMaxKeyFile.
QByteArray readNamedFile(const QString& option, const QString& path)
{
    // Stays empty when there is no such file, which is reported apart from a file that exists but
    // fails to read or is over the limit.
    std::optional<QByteArray> bytes;
    try {
        bytes = files::readFileIfExists(path, kMaxKeyFile);
    } catch (const Error&) {
        throw CliError(
            CliErrorCode::failed,
            QStringLiteral("%1 %2 cannot be read (it must be a file of at most 1 MiB)").arg(option, shown(path)));
    }
    if (!bytes)
        throw CliError(CliErrorCode::failed, QStringLiteral("%1 %2 does not exist").arg(option, shown(path)));
    return *bytes;
}

// No folder given is a valid answer and gives none. A folder that was given but normalizes to
// nothing is a usage error, so a mistyped path is not taken for "outside any folder".
std::optional<QString> folderPath(const std::optional<QString>& folder)
{
    if (!folder)
        return std::nullopt;
    const auto normalized = WorkspaceEnvironmentResolver::normalizeFolderPath(folder);
    if (!normalized)
        usage(QStringLiteral("--folder needs a folder path"));
    return normalized;
}

// Keeps "no expiry given" apart from a date; a text that is no date throws from expiryDate.
std::optional<QDateTime> expiry(const std::optional<QString>& text)
{
    return text ? std::optional<QDateTime>(expiryDate(*text)) : std::nullopt;
}

// An SSH key's parts, read from the files named: the public line trimmed, the private key as
// it is, and the comment of the public line.
struct KeyFiles {
    std::optional<QString> publicKey;
    std::optional<QString> privateKey;
};

// Reads just the files that were named, so either part may be absent from the result. Both are
// checked before they are returned, and a wrong file throws here, before a request is built.
KeyFiles sshKeyFiles(const CliWriteOptions& w)
{
    KeyFiles files;
    if (w.publicKeyFile) {
        files.publicKey =
            text::trimmed(QString::fromUtf8(readNamedFile(QStringLiteral("--public-key-file"), *w.publicKeyFile)));
        // The fingerprint doubles as the format test: a line passes when its second field decodes
        // as base64 to at least four bytes. The key type in the first field is not checked.
        if (!publicKeyFingerprint(*files.publicKey))
            throw CliError(CliErrorCode::failed,
                           QStringLiteral("%1 holds no OpenSSH public key line").arg(shown(*w.publicKeyFile)));
    }
    if (w.privateKeyFile) {
        QByteArray bytes = readNamedFile(QStringLiteral("--private-key-file"), *w.privateKeyFile);
        // Looks for the words found in PEM and OpenSSH private key headers, such as "BEGIN OPENSSH
        // PRIVATE KEY". The key itself is not parsed. The raw bytes are wiped on this path as well
        // as after the conversion below.
        if (!bytes.contains("PRIVATE KEY")) {
            crypto::secureWipe(bytes);
            throw CliError(CliErrorCode::failed,
                           QStringLiteral("%1 holds no private key").arg(shown(*w.privateKeyFile)));
        }
        files.privateKey = QString::fromUtf8(bytes);
        crypto::secureWipe(bytes);
    }
    return files;
}

// What follows the type and the blob is the comment, which may hold spaces: "ssh-ed25519 AAAA...
// me at home" gives "me at home". Runs of spaces come out as one, and a line of two fields gives
// an empty string.
QString publicKeyComment(const QString& line)
{
    const QStringList parts = line.split(u' ', Qt::SkipEmptyParts);
    return parts.size() > 2 ? parts.mid(2).join(u' ') : QString();
}

} // namespace

// The switch has no default; a kind without write requests falls out of it to the throw. Commands
// that call this first therefore refuse one-time codes before they ask or send anything.
KindTexts textsOf(ItemReferenceKind kind)
{
    switch (kind) {
    case ItemReferenceKind::password:
        return {T::addPassword, T::updatePassword, T::deletePassword, "password"};
    case ItemReferenceKind::apiKey:
        return {T::addAPIKey, T::updateAPIKey, T::deleteAPIKey, "API key"};
    case ItemReferenceKind::certificate:
        return {T::addCertificate, T::updateCertificate, T::deleteCertificate, "certificate"};
    case ItemReferenceKind::note:
        return {T::addNote, T::updateNote, T::deleteNote, "note"};
    case ItemReferenceKind::ssh:
        return {T::addSSH, T::updateSSH, T::deleteSSH, "SSH key"};
    case ItemReferenceKind::otp:
        break;
    }
    throw CliError(CliErrorCode::usage, QStringLiteral("One-time code accounts are added in the Kestrow window"));
}

std::optional<QString> publicKeyFingerprint(const QString& publicKeyLine)
{
    const QStringList parts = publicKeyLine.split(u' ', Qt::SkipEmptyParts);
    // The blob is the second field, so a line with the type alone has nothing to hash. The comment
    // is optional and does not enter the fingerprint.
    if (parts.size() < 2)
        return std::nullopt;
    // Strict decoding: a stray character gives none instead of being skipped, which would yield
    // the fingerprint of some other blob. An SSH blob opens with a four-byte length, so anything
    // shorter cannot be one.
    const auto blob = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!blob || (*blob).size() < 4)
        return std::nullopt;
    // Qt's hash, not OpenSSL's: the tool loads no libcrypto.
    return QStringLiteral("SHA256:") +
           QString::fromLatin1(
               QCryptographicHash::hash(*blob, QCryptographicHash::Sha256).toBase64(QByteArray::OmitTrailingEquals));
}

QDateTime expiryDate(const QString& text)
{
    // Qt's ISO date parsing also accepts a longer text by its date part. The length test keeps
    // "2027-01-31T12:00:00Z" from losing its time here and passes it on to decodeDate, while
    // "2027-01-31" becomes 2027-01-31 00:00 UTC.
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (day.isValid() && text.size() == 10)
        return QDateTime(day, QTime(0, 0), Qt::UTC);
    if (const auto time = json::decodeDate(text))
        return *time;
    usage(QStringLiteral("--expires takes YYYY-MM-DD or an ISO-8601 time such as 2027-01-31T12:00:00Z, not '%1'")
              .arg(shown(text)));
}

// Standard input wins when the environment offers it; the prompt is reached only when it yields
// none. The result is never empty, since both ways throw on an empty value. The caller owns the
// returned bytes and has to wipe them, as secretText in itemBody does.
QByteArray secret(CliApplication& app, const QString& what, bool singleLine)
{
    const CliEnvironment& environment = app.environment();
    std::optional<QByteArray> input = environment.readStandardInput ? environment.readStandardInput() : std::nullopt;
    if (input) {
        if (singleLine) {
            // CRLF is tested first, because such a text also ends with a line feed and would
            // otherwise keep its carriage return. Only one break is dropped: "abc\n" gives "abc",
            // but "abc\n\n" still holds a line feed and is refused.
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
        // Tested after the line break is dropped, so input of a bare newline counts as empty too.
        if (input->isEmpty())
            throw CliError(CliErrorCode::failed, QStringLiteral("Standard input gave no %1").arg(what));
        return *input;
    }
    // A value that may span lines has no prompt to fall back on, so it must come from standard
    // input.
    if (!singleLine)
        throw CliError(CliErrorCode::usage,
                       QStringLiteral("Give the %1 on standard input: kestrow ... < FILE").arg(what));
    if (!environment.askHidden)
        throw CliError(CliErrorCode::usage, QStringLiteral("Give the %1 on standard input").arg(what));
    // Raises the first letter only, so "password" becomes "Password" and "API key" keeps its
    // capitals.
    const QString capitalised = what.left(1).toUpper() + what.mid(1);
    std::optional<QByteArray> first = environment.askHidden(capitalised + QStringLiteral(": "));
    if (!first)
        throw CliError(CliErrorCode::usage,
                       QStringLiteral("No %1 was typed; give it on standard input or at the prompt").arg(what));
    std::optional<QByteArray> second = environment.askHidden(QStringLiteral("Type the %1 again: ").arg(what));
    // A second prompt that was abandoned counts as a mismatch. The second copy is wiped whatever
    // the outcome, the first one only when it will not be returned.
    const bool same = second && *first == *second;
    if (second)
        crypto::secureWipe(*second);
    if (!same) {
        crypto::secureWipe(*first);
        throw CliError(CliErrorCode::failed, QStringLiteral("The two %1s do not match; nothing was changed").arg(what));
    }
    if (first->isEmpty())
        throw CliError(CliErrorCode::failed, QStringLiteral("An empty %1 is not stored").arg(what));
    return *first;
}

// With a folder the item is looked up here and its id returned, as the name alone may fit items in
// several folders. The line's name must be set, and its kind as well when a folder is given;
// neither is checked.
QString target(CliApplication& app, const CliCommandLine& line)
{
    if (!line.folder)
        return *line.name;
    return app.itemInFolder(line, *line.kind, *line.name, *line.folder).id;
}

// Returning normally means go on: no clash was found, the check could not be made, or the user
// agreed. When adding, the folder compared is the one on the command line; for a rename it is the
// folder the item is already in.
void confirmNameInUse(CliApplication& app, const CliCommandLine& line, const QString& newName, bool adding)
{
    const ItemReferenceKind kind = *line.kind;
    QList<CliListedItem> items;
    try {
        items = app.listedItems(line);
    } catch (const CliError& error) {
        // A caller the host lets list nothing (an agent without a list grant) leaves the write to
        // the host's own gates; a declined or unanswerable approval ends here, as it would there.
        if (error.code() == CliErrorCode::refused)
            return;
        // Other failures to list stop the command, so a write does not go ahead with its name
        // unchecked for those reasons.
        throw;
    }
    // For a rename this first serves as the filter that finds the item, then is replaced by that
    // item's own folder. None stands for items outside any folder and equals only another none.
    std::optional<QString> folder = folderPath(line.folder);
    std::optional<QString> renamed;
    if (!adding) {
        // The item a rename changes, as the host will find it; when that is not one item the
        // host's own answer says so.
        QList<const CliListedItem*> named;
        for (const CliListedItem& item : items)
            if (item.kind == kind && item.name == *line.name && (!line.folder || item.folderPath == folder))
                named.append(&item);
        // With no match or several there is no single folder to compare in. Two notes called "a"
        // in different folders, renamed without a folder option, end up here.
        if (named.size() != 1)
            return;
        folder = named.front()->folderPath;
        renamed = named.front()->id;
    }
    // A rename leaves out the item itself by its id. When adding, `renamed` is none, which differs
    // from every id, so no item is left out.
    const bool taken = std::any_of(items.begin(), items.end(), [&](const CliListedItem& item) {
        return item.kind == kind && item.name == newName && item.folderPath == folder && item.id != renamed;
    });
    if (!taken)
        return;
    const QString where =
        folder ? QStringLiteral("in folder '%1'").arg(shown(*folder)) : QStringLiteral("outside any folder");
    const QString what =
        QStringLiteral("A %1 named '%2' is already %3").arg(QLatin1String(textsOf(kind).noun), shown(newName), where);
    // The answer has three states: yes, no, and none when it could not be asked. The last two
    // raise different error codes, so a script can tell a missing terminal from a refusal.
    const CliEnvironment& environment = app.environment();
    const std::optional<bool> answer =
        environment.confirm ? environment.confirm(what + (adding ? QStringLiteral(". Add another of that name? [y/N] ")
                                                                 : QStringLiteral(". Rename to it anyway? [y/N] ")))
                            : std::nullopt;
    if (!answer)
        throw CliError(CliErrorCode::ambiguous,
                       what + QStringLiteral("; choose another name (there is no terminal to ask whether to go on)"));
    if (!*answer)
        throw CliError(CliErrorCode::denied,
                       adding ? QStringLiteral("Nothing was added") : QStringLiteral("Nothing was changed"));
}

// Returns only on the yes option or an agreeing answer, so the caller may send its delete right
// after it. The wording of its errors is about deletion, which ties it to commands that delete.
void requireConfirmation(CliApplication& app, const CliCommandLine& line, const QString& question)
{
    if (line.write.yes)
        return;
    const CliEnvironment& environment = app.environment();
    const std::optional<bool> answer = environment.confirm ? environment.confirm(question) : std::nullopt;
    if (!answer)
        usage(QStringLiteral("kestrow %1 asks before it deletes, and there is no terminal to ask on; add --yes to "
                             "delete without asking")
                  .arg(line.requestedCommand));
    if (!*answer)
        throw CliError(CliErrorCode::denied, QStringLiteral("Nothing was deleted"));
}

// The reply is decoded before the output form is chosen, so a malformed one fails the same way for
// JSON and for text. JSON is written from the decoded result and leaves out `suffix`, which is for
// readers of the text form. The 0 is meant as the command's exit status.
int printResult(CliApplication& app, const CliCommandLine& line, const QJsonObject& payload, const QString& suffix)
{
    WriteResultPayload result;
    try {
        result = WriteResultPayload::fromJson(payload);
    } catch (const Error&) {
        throw CliError(CliErrorCode::bridgeFailure,
                       QStringLiteral("The bridge sent a write result that does not decode"));
    }
    if (line.json)
        app.environment().out(compact(result.toJson()));
    else
        app.print(shown(result.message) + QStringLiteral(" (") + shown(result.id) + QLatin1Char(')') + suffix +
                  QLatin1Char('\n'));
    return 0;
}

// Fields not given stay none in the payload, so an edit carries just what the options name. The
// returned bytes may hold the secret in plain form, and the caller must wipe them once sent.
QByteArray itemBody(CliApplication& app, const CliCommandLine& line, bool adding)
{
    const CliWriteOptions& w = line.write;
    // An add always needs its secret; an edit reads one only when asked to, so a change of notes
    // alone does not prompt.
    const bool wantsSecret = adding || w.newSecret || w.generate;
    // On an edit the folder option says which item is meant and is used by target(), so it is not
    // sent as a new folder. Likewise the line's name is the item's present name there, and the new
    // one comes from the rename option.
    const std::optional<QString> folder = adding ? folderPath(line.folder) : std::nullopt;
    const std::optional<QString> name = adding ? line.name : w.rename;
    auto secretText = [&](const QString& what, bool singleLine) -> std::optional<QString> {
        if (!wantsSecret)
            return std::nullopt;
        // The byte copy is wiped as soon as the text is made; the text lives on in the payload.
        QByteArray bytes = secret(app, what, singleLine);
        QString text = QString::fromUtf8(bytes);
        crypto::secureWipe(bytes);
        return text;
    };
    switch (*line.kind) {
    case ItemReferenceKind::password: {
        PasswordWritePayload p;
        p.name = name;
        // An add sends an empty username when none was given, whereas an edit leaves the field
        // out.
        p.username = adding ? std::optional<QString>(w.username.value_or(QString())) : w.username;
        // Generating takes precedence over reading, so standard input is left untouched and no
        // prompt appears. The random numbers come from the operating system's source.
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
    case ItemReferenceKind::apiKey: {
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
    case ItemReferenceKind::certificate: {
        CertificateWritePayload p;
        p.name = name;
        // Read as several lines, so the text keeps its line breaks, the last one included.
        // Standard input is taken up by the certificate, which is why its private key comes from a
        // file.
        p.certificate = secretText(QStringLiteral("certificate"), false);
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
    case ItemReferenceKind::note: {
        NoteWritePayload p;
        p.title = name;
        p.content = secretText(QStringLiteral("note"), false);
        p.folderPath = folder;
        p.environments = w.environments;
        return encoded(NoteWritePayload::make(p));
    }
    case ItemReferenceKind::ssh: {
        // Neither part of an SSH key comes from standard input or a prompt.
        const KeyFiles files = sshKeyFiles(w);
        SSHKeyWritePayload p;
        p.name = name;
        p.publicKey = files.publicKey;
        p.privateKey = files.privateKey;
        if (files.publicKey) {
            // Derived again whenever a public key is given, so an edit that replaces the key sends
            // the matching fingerprint with it.
            p.fingerprint = publicKeyFingerprint(*files.publicKey);
            // The line's own comment is a default for new keys only. An edit that swaps the public
            // key leaves the comment field out unless one was given.
            if (!w.comment && adding)
                p.comment = publicKeyComment(*files.publicKey);
        }
        if (w.comment)
            p.comment = w.comment;
        p.folderPath = folder;
        p.environments = w.environments;
        return encoded(SSHKeyWritePayload::make(p));
    }
    case ItemReferenceKind::otp:
        break;
    }
    // Reached for one-time codes, with an empty body. Edit does not get this far with them, as
    // textsOf has thrown before.
    return {};
}

} // namespace kestrow::CliWriteCommands

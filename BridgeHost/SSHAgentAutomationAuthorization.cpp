/*
 * Decides whether an SSH agent request runs under an automation credential and whether that
 * credential covers the key. evaluate takes a marker from the peer's environment or from a grant,
 * looks up the credential, then checks status, machine, command and folder scope, and the first
 * failed check denies with its own message. Once a marker is found the answer is allow or deny,
 * never NotAutomation. No state is kept: lookups, time and machine id all come in through the
 * inputs.
 */
#include "BridgeHost/SSHAgentAutomationAuthorization.h"

#include "core/Text.h"
#include "core/WorkspaceEnvironmentResolver.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace kestrow {

namespace {

// Marks a scope that holds an encoded folder list; a scope without it is read as one plain folder
// path.
constexpr QStringView kFoldersPrefix = u"folders:v1:";

// The marker of one environment variable: trimmed, absent when blank.
std::optional<QString> markerFrom(const QHash<QString, QString>& environment, const char* name)
{
    const auto found = environment.constFind(QString::fromLatin1(name));
    if (found == environment.constEnd())
        return std::nullopt;
    QString trimmed = text::trimmed(*found);
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

// Only the plain 36-character form is an id; braces or other spellings are not.
std::optional<QUuid> parseMarker(const QString& marker)
{
    // The length is tested first because QUuid::fromString also accepts the form in braces, which
    // has 38 characters.
    if (marker.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(marker);
    // Qt reports text it cannot parse as a null id.
    if (id.isNull())
        return std::nullopt;
    return id;
}

SSHAgentAutomationDecision deny(const QString& message)
{
    return {SSHAgentAutomationDecision::Deny{message}};
}

// Reads base64 text holding a JSON array of strings: "WyJBIl0=" decodes to ["A"]. Any malformed
// part makes the whole list invalid, so a damaged scope is refused instead of being half applied.
std::optional<QStringList> decodeFolderList(QStringView encoded)
{
    // Without the abort option Qt skips illegal characters and decodes the rest, which could turn
    // damaged text into a different list.
    const QByteArray bytes = QByteArray::fromBase64Encoding(encoded.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).decoded;
    // A failed decode leaves no bytes. Empty input passes this check but is then refused by the
    // JSON parser.
    if (bytes.isEmpty() && !encoded.isEmpty())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QStringList paths;
    for (const QJsonValue& value : document.array()) {
        if (!value.isString())
            return std::nullopt;
        const std::optional<QString> normalized = WorkspaceEnvironmentResolver::normalizeFolderPath(value.toString());
        // Comparing after normalising means two spellings of one folder leave a single entry, in
        // order of first appearance. Entries that normalise to nothing are left out.
        if (normalized && !paths.contains(*normalized))
            paths.append(*normalized);
    }
    return paths;
}

} // namespace

SSHAgentAutomationCredential::Status SSHAgentAutomationCredential::status(const QDateTime& now) const
{
    // Revocation outranks expiry, and an expiry equal to now already counts as expired.
    if (revokedAt)
        return Status::revoked;
    if (expiresAt <= now)
        return Status::expired;
    return Status::active;
}

std::optional<SSHAgentAutomationScope> SSHAgentAutomationScope::normalize(const std::optional<QString>& scope)
{
    const QString raw = scope ? text::trimmed(*scope) : QString();
    // An absent or blank scope is valid and takes the type's default value; nullopt is kept for a
    // list that cannot be decoded, which evaluate denies.
    if (raw.isEmpty())
        return SSHAgentAutomationScope{};
    if (raw.startsWith(kFoldersPrefix)) {
        const std::optional<QStringList> paths = decodeFolderList(QStringView(raw).mid(kFoldersPrefix.size()));
        if (!paths)
            return std::nullopt;
        // A list of one folder gets the same form as a plain path, so both spellings of that scope
        // give the same kind.
        if (paths->size() == 1)
            return SSHAgentAutomationScope{Kind::folder, *paths};
        // An empty list ends up here too; containsFolderPath then has no path to compare and
        // grants nothing.
        return SSHAgentAutomationScope{Kind::folders, *paths};
    }
    return SSHAgentAutomationScope{Kind::folder, {WorkspaceEnvironmentResolver::normalizeFolderPath(raw).value_or(QString())}};
}

bool SSHAgentAutomationScope::containsFolderPath(const std::optional<QString>& folderPath) const
{
    if (kind == Kind::global)
        return true;
    // A key without a folder leaves this empty, so it can match only a global scope or a scope
    // folder that names the whole vault.
    const std::optional<QString> item = WorkspaceEnvironmentResolver::normalizeFolderPath(folderPath);
    for (const QString& path : paths) {
        const std::optional<QString> folder = WorkspaceEnvironmentResolver::normalizeFolderPath(path);
        // A scope folder that normalises to nothing names the whole vault.
        if (!folder)
            return true;
        // The added slash keeps the match on folder borders: scope "Team" covers "Team" and
        // "Team/Api" but not "Teams".
        if (item && (*item == *folder || item->startsWith(*folder + u'/')))
            return true;
    }
    return false;
}

QString SSHAgentAutomationScope::description() const
{
    if (kind == Kind::global)
        return QStringLiteral("all");
    return paths.join(QStringLiteral(", "));
}

namespace SSHAgentAutomationAuthorization {

SSHAgentAutomationDecision evaluate(const SSHAgentAutomationInputs& inputs)
{
    // The SSH variable wins over the general one, which is read only when the first is missing or
    // blank.
    std::optional<QString> marker = markerFrom(inputs.peerEnvironment, kSSHVariableName);
    if (!marker)
        marker = markerFrom(inputs.peerEnvironment, kVariableName);
    if (!marker) {
        // Grants are asked for only when the environment names no credential. A missing lookup
        // function counts as no grant.
        const std::optional<QUuid> granted =
            inputs.grantLookup ? inputs.grantLookup(inputs.sessionScope, inputs.ancestryPIDs) : std::nullopt;
        if (!granted)
            return {SSHAgentAutomationDecision::NotAutomation{}};
        // The form without braces has the 36 characters parseMarker demands, so a granted id
        // passes the same check as one from the environment.
        marker = granted->toString(QUuid::WithoutBraces).toUpper();
    }

    const std::optional<QUuid> id = parseMarker(*marker);
    // A marker that is present but malformed is denied; treating it as absent would let a broken
    // credential pass as an ordinary request.
    if (!id)
        return deny(QStringLiteral("SSH automation credential marker is invalid."));

    // Without a lookup function a default result goes through the same checks below.
    const SSHAgentCredentialLookupResult found =
        inputs.credentialLookup ? inputs.credentialLookup(*id) : SSHAgentCredentialLookupResult{};
    using Kind = SSHAgentCredentialLookupResult::Kind;
    switch (found.kind) {
    case Kind::fileMissing:
        return deny(QStringLiteral("Automation credential store is missing or unreadable. Recreate the credential."));
    case Kind::credentialNotFound:
        return deny(QStringLiteral("Automation credential not found in local store."));
    case Kind::corruptedStore:
        return deny(QStringLiteral("Automation credential store is corrupted. Recreate the credential."));
    case Kind::found:
        break;
    }
    // Guards the dereference below against a result that says found but carries no credential.
    if (!found.credential)
        return deny(QStringLiteral("Automation credential not found in local store."));
    const SSHAgentAutomationCredential& credential = *found.credential;

    switch (credential.status(inputs.now)) {
    case SSHAgentAutomationCredential::Status::expired:
        return deny(QStringLiteral("Automation credential is expired."));
    case SSHAgentAutomationCredential::Status::revoked:
        return deny(QStringLiteral("Automation credential is revoked."));
    case SSHAgentAutomationCredential::Status::active:
        break;
    }
    // An unknown machine id is refused like a wrong one, since the credential's machine cannot be
    // confirmed.
    if (!inputs.machineID || *inputs.machineID != credential.machineId)
        return deny(QStringLiteral("Automation credential is not valid for this machine."));
    // A credential may be valid for other commands, so ssh has to be listed explicitly.
    if (!credential.allowedCommands.contains(CapabilityCommand::ssh))
        return deny(QStringLiteral("Automation credential does not permit 'ssh'."));

    const std::optional<SSHAgentAutomationScope> scope = SSHAgentAutomationScope::normalize(credential.scope);
    // Must be tested before the scope is used; an unreadable scope denies and is not taken as
    // global.
    if (!scope)
        return deny(QStringLiteral("Automation credential scope is invalid."));
    if (scope->containsFolderPath(inputs.keyFolderPath))
        return {SSHAgentAutomationDecision::AllowWithoutApproval{*scope}};
    // The message names the normalised scope: for folders A and B and a key outside both it quotes
    // 'A, B'.
    return deny(QStringLiteral("Automation credential scope '") + scope->description() +
                QStringLiteral("' does not allow access to this SSH key."));
}

} // namespace SSHAgentAutomationAuthorization
} // namespace kestrow

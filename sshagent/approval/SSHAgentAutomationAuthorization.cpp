/*
 * Finds out whether a requesting process carries an automation credential and whether that
 * credential covers the key. evaluate() obtains a credential id from the environment or from a
 * grant, looks up its record, and checks status, machine, command and folder scope in that order;
 * the first failure picks the message. NotAutomation is possible only while no id has been found:
 * after that a broken or unsuitable credential is a Deny, not a return to the ordinary prompt.
 */
#include "sshagent/approval/SSHAgentAutomationAuthorization.h"

#include "core/Text.h"

namespace kestrow {

namespace {

// The marker of one environment variable: trimmed, absent when blank.
std::optional<QString> markerFrom(const QHash<QString, QString>& environment, const QString& name)
{
    const auto found = environment.constFind(name);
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
    if (marker.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(marker);
    if (id.isNull())
        return std::nullopt;
    return id;
}

SSHAgentAutomationDecision deny(const QString& message)
{
    return {SSHAgentAutomationDecision::Deny{message}};
}

} // namespace

namespace SSHAgentAutomationAuthorization {

SSHAgentAutomationDecision evaluate(const SSHAgentAutomationInputs& inputs)
{
    std::optional<QString> marker =
        markerFrom(inputs.peerEnvironment, AutomationCredentialEnvironment::sshVariableName);
    // The general variable is read only when the SSH one is absent or blank. A malformed SSH
    // marker is not skipped in its favour; it is refused below.
    if (!marker)
        marker = markerFrom(inputs.peerEnvironment, AutomationCredentialEnvironment::variableName);
    if (!marker) {
        const std::optional<QUuid> granted =
            inputs.grantLookup ? inputs.grantLookup(inputs.sessionScope, inputs.ancestryPIDs) : std::nullopt;
        if (!granted)
            return {SSHAgentAutomationDecision::NotAutomation{}};
        // Written without braces, the id has the 36 characters parseMarker() demands, so grants
        // and markers share one path from here on.
        marker = granted->toString(QUuid::WithoutBraces).toUpper();
    }

    const std::optional<QUuid> id = parseMarker(*marker);
    if (!id)
        return deny(QStringLiteral("SSH automation credential marker is invalid."));

    using namespace AutomationCredentialLookup;
    // A missing lookup function counts as a missing store, which leads to a refusal.
    const Result found = inputs.credentialLookup ? inputs.credentialLookup(*id) : Result{FileMissing{}};
    if (std::holds_alternative<FileMissing>(found))
        return deny(QStringLiteral("Automation credential store is missing or unreadable. Recreate the credential."));
    if (std::holds_alternative<CredentialNotFound>(found))
        return deny(QStringLiteral("Automation credential not found in local store."));
    if (std::holds_alternative<CorruptedStore>(found))
        return deny(QStringLiteral("Automation credential store is corrupted. Recreate the credential."));
    if (std::holds_alternative<NotApproved>(found))
        return deny(AutomationCredentialLookup::notApprovedMessage());
    // std::get throws on any other alternative, so each failure kind must have returned above; a
    // new kind in Result needs its own check before this line.
    const CredentialRecord& credential = std::get<Found>(found).record;

    switch (credential.status(inputs.now)) {
    case CredentialRecord::Status::expired:
        return deny(QStringLiteral("Automation credential is expired."));
    case CredentialRecord::Status::revoked:
        return deny(QStringLiteral("Automation credential is revoked."));
    case CredentialRecord::Status::active:
        break;
    }
    // An unknown machine id refuses as well, since the binding cannot be confirmed.
    if (!inputs.machineID || *inputs.machineID != credential.machineId)
        return deny(QStringLiteral("Automation credential is not valid for this machine."));
    if (!credential.allowedCommands.contains(CapabilityCommand::ssh))
        return deny(QStringLiteral("Automation credential does not permit 'ssh'."));

    const std::optional<AutomationCredentialScope::Normalized> scope =
        AutomationCredentialScope::normalize(credential.scope);
    if (!scope)
        return deny(QStringLiteral("Automation credential scope is invalid."));
    if (scope->containsFolderPath(inputs.keyFolderPath))
        return {SSHAgentAutomationDecision::AllowWithoutApproval{*scope}};
    return deny(QStringLiteral("Automation credential scope '") + scope->displayText() +
                QStringLiteral("' does not allow access to this SSH key."));
}

} // namespace SSHAgentAutomationAuthorization
} // namespace kestrow

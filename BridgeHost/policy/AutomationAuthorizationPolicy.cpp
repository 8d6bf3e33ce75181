/*
 * Decides, from the automation credential a request names, whether it goes ahead without asking
 * the user, is refused with a text, or is left to other gates because it names none. evaluate()
 * handles one item: it sorts out requests without a credential and one-time code reads, has
 * validateCredential() check the credential, then gives the record to decideScope() for the folder
 * and environment limits. Failures travel as AuthorizationError and become deny decisions in
 * evaluate(); a direct caller of validateCredential() has to catch them itself. No state is kept
 * between calls: lookup, time and machine id are arguments.
 */
#include "BridgeHost/policy/AutomationAuthorizationPolicy.h"

#include "core/JsonDecoding.h"

#include <variant>

namespace kestrow {

AutomationAuthorizationDecision AutomationAuthorizationDecision::allowWithoutApproval(std::optional<QString> scope)
{
    // `scope` is moved from here, so the next line parses the decision's own copy.
    AutomationAuthorizationDecision decision{Kind::allowWithoutApproval, std::move(scope), {}, std::nullopt};
    decision.normalizedScope = AutomationCredentialScope::normalize(decision.scope);
    return decision;
}

AutomationAuthorizationDecision AutomationAuthorizationDecision::allowWithoutApproval(
    const AutomationCredentialScope::Normalized& scope)
{
    // The text is rebuilt from the parsed scope and can differ from the stored spelling; allowed()
    // puts the stored one back.
    return {Kind::allowWithoutApproval, scope.scopeString(), {}, scope};
}

AutomationAuthorizationDecision AutomationAuthorizationDecision::deny(QString message)
{
    return {Kind::deny, std::nullopt, std::move(message), std::nullopt};
}

AutomationAuthorizationDecision AutomationAuthorizationDecision::notAutomation()
{
    // The default member values already say this: kind is notAutomation and the other fields are
    // empty.
    return {};
}

namespace AutomationAuthorizationPolicy {

namespace {

AutomationAuthorizationDecision allowed(const AutomationCredentialLookup::CredentialRecord& record,
                                        const AutomationCredentialScope::Normalized& scope)
{
    AutomationAuthorizationDecision decision = AutomationAuthorizationDecision::allowWithoutApproval(scope);
    decision.scope = record.scope; // as stored
    return decision;
}

// The folder and environment limits of a valid credential.
AutomationAuthorizationDecision decideScope(const AutomationCredentialLookup::CredentialRecord& record,
                                            const BridgeRequest& request, const std::optional<QString>& itemFolderPath,
                                            const QStringList& itemEnvironmentTags, const QString& itemNoun);

} // namespace

bool isAutomationRequest(const BridgeRequest& request)
{
    // Only presence counts. A malformed id still takes the automation path and is denied there,
    // instead of falling back to the interactive gates.
    return request.context.automationCredentialID.has_value();
}

QString notApprovedMessage()
{
    return AutomationCredentialLookup::notApprovedMessage();
}

namespace {

using Record = AutomationCredentialLookup::CredentialRecord;

// Absent both when the request has no id and when its text does not parse as a UUID; callers
// cannot tell the two apart.
std::optional<QUuid> credentialId(const BridgeRequest& request)
{
    const auto& text = request.context.automationCredentialID;
    if (!text)
        return std::nullopt;
    return json::parseUuid(*text);
}

Record recordOf(const AutomationCredentialLookup::Result& result)
{
    using namespace AutomationCredentialLookup;
    if (const auto* found = std::get_if<Found>(&result))
        return found->record;
    if (std::holds_alternative<FileMissing>(result))
        throw AuthorizationError(
            QStringLiteral("Automation credential store is missing or unreadable. Recreate the credential."));
    if (std::holds_alternative<CredentialNotFound>(result))
        throw AuthorizationError(QStringLiteral("Automation credential not found in local store."));
    if (std::holds_alternative<NotApproved>(result))
        throw AuthorizationError(notApprovedMessage());
    // Takes each alternative not tested above, so one newly added to Result would be reported as a
    // corrupted store until it gets its own test.
    throw AuthorizationError(QStringLiteral("Automation credential store is corrupted. Recreate the credential."));
}

} // namespace

AutomationCredentialLookup::CredentialRecord validateCredential(const BridgeRequest& request,
                                                                const CredentialLookup& lookup, const QDateTime& now,
                                                                const std::optional<QString>& localMachineId)
{
    // The checks of the request's own fields come first, so a malformed request is refused without
    // the store being read.
    const auto id = credentialId(request);
    if (!id)
        throw AuthorizationError(QStringLiteral("Automation request is missing a valid credential ID."));
    const auto& requested = request.context.requestedCommand;
    if (!requested)
        throw AuthorizationError(QStringLiteral("Automation request is missing 'requestedCommand'. Upgrade the CLI."));
    const auto command = capabilityCommandFromRawValue(*requested);
    if (!command)
        throw AuthorizationError(
            QStringLiteral("Automation request has unknown 'requestedCommand' '%1'.").arg(*requested));
    // Calling an empty std::function throws std::bad_function_call, which evaluate() would report
    // only with its general text.
    if (!lookup)
        throw AuthorizationError(
            QStringLiteral("Automation credential store is missing or unreadable. Recreate the credential."));
    const Record record = recordOf(lookup(*id));
    // The status is worked out for the `now` passed in, so the same record can pass one call and
    // be expired in the next. Only an active one gets past the switch.
    switch (record.status(now)) {
    case Record::Status::expired:
        throw AuthorizationError(QStringLiteral("Automation credential is expired."));
    case Record::Status::revoked:
        throw AuthorizationError(QStringLiteral("Automation credential is revoked."));
    case Record::Status::active:
        break;
    }
    // An unknown local machine id refuses instead of matching, and the test also keeps the empty
    // optional from being dereferenced.
    if (!localMachineId || *localMachineId != record.machineId)
        throw AuthorizationError(QStringLiteral("Automation credential is not valid for this machine."));
    if (!record.allowedCommands.contains(*command))
        throw AuthorizationError(QStringLiteral("Automation credential does not permit '%1'.").arg(rawValue(*command)));
    return record;
}

AutomationAuthorizationDecision evaluate(const BridgeRequest& request, const std::optional<QString>& itemFolderPath,
                                         const QStringList& itemEnvironmentTags, const QString& itemNoun,
                                         const CredentialLookup& lookup, const QDateTime& now,
                                         const std::optional<QString>& localMachineId)
{
    // This has to precede the one-time code test: a getOTP request without a credential belongs to
    // the interactive gates and would otherwise be denied here.
    if (!isAutomationRequest(request))
        return AutomationAuthorizationDecision::notAutomation();
    // Before the credential is even looked at: no credential reads one-time codes.
    if (request.type == BridgeRequestType::getOTP)
        return AutomationAuthorizationDecision::deny(
            QStringLiteral("Automation credentials do not permit OTP access."));
    Record record;
    // An AuthorizationError carries a text written for the tool and is passed on. Another
    // exception, such as one thrown by the lookup closure, gets a fixed text, so its own message
    // is not sent out.
    try {
        record = validateCredential(request, lookup, now, localMachineId);
    } catch (const AuthorizationError& error) {
        return AutomationAuthorizationDecision::deny(error.message());
    } catch (const std::exception&) {
        return AutomationAuthorizationDecision::deny(QStringLiteral("Automation credential could not be validated."));
    }
    return decideScope(record, request, itemFolderPath, itemEnvironmentTags, itemNoun);
}

std::optional<EnvironmentAccessScope> credentialEnvironmentScope(const BridgeRequest& request,
                                                                 const CredentialLookup& lookup)
{
    // Absent can mean no usable id or lookup, a result other than Found, or a record without an
    // environment limit. The caller can tell these apart only by having validated first, since
    // status, machine and commands are not checked here.
    const auto id = credentialId(request);
    if (!id || !lookup)
        return std::nullopt;
    const auto result = lookup(*id);
    if (const auto* found = std::get_if<AutomationCredentialLookup::Found>(&result))
        return found->record.environmentScope;
    return std::nullopt;
}

namespace {

AutomationAuthorizationDecision decideScope(const AutomationCredentialLookup::CredentialRecord& record,
                                            const BridgeRequest& request, const std::optional<QString>& itemFolderPath,
                                            const QStringList& itemEnvironmentTags, const QString& itemNoun)
{
    // Parsed before the request type is looked at, so a scope that does not parse refuses lists as
    // well as single items.
    const auto scope = AutomationCredentialScope::normalize(record.scope);
    if (!scope)
        return AutomationAuthorizationDecision::deny(QStringLiteral("Automation credential scope is invalid."));
    // A list is filtered item by item with the scope by the list gate.
    if (request.type == BridgeRequestType::list)
        return allowed(record, *scope);
    // The folder limit is tested before the environment one, so an item outside both is refused
    // with the folder text.
    if (!scope->containsFolderPath(itemFolderPath))
        return AutomationAuthorizationDecision::deny(
            QStringLiteral("Automation credential scope '%1' does not allow access to this %2.")
                .arg(scope->displayText(), itemNoun));
    // A record without an environment scope puts no limit on the item's tags.
    if (record.environmentScope && !record.environmentScope->allows(itemEnvironmentTags))
        return AutomationAuthorizationDecision::deny(
            QStringLiteral("Automation credential environment scope does not allow access to this %1.").arg(itemNoun));
    return allowed(record, *scope);
}

} // namespace
} // namespace AutomationAuthorizationPolicy
} // namespace kestrow

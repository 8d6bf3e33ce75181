#pragma once

#include "bridge/AutomationCredentialLookup.h"
#include "bridge/AutomationCredentialScope.h"
#include "bridge/BridgeRequest.h"
#include "bridge/EnvironmentAccessScope.h"
#include "platform/Error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace kestrow {

// What the automation policy decided about one request.
struct AutomationAuthorizationDecision {
    enum class Kind {
        allowWithoutApproval, // proceed without asking; lists are filtered with the credential's scope
        deny,                 // refuse with `message`
        notAutomation,        // no credential id: the interactive gates decide
    };

    Kind kind = Kind::notAutomation;
    // allowWithoutApproval: the credential's scope text as stored (absent: global). It has been
    // checked to parse as a credential scope.
    std::optional<QString> scope;
    // deny: the text returned to the command-line tool unchanged.
    QString message;
    // allowWithoutApproval: the scope parsed (global for an absent one).
    std::optional<AutomationCredentialScope::Normalized> normalizedScope;

    static AutomationAuthorizationDecision allowWithoutApproval(std::optional<QString> scope);
    static AutomationAuthorizationDecision allowWithoutApproval(const AutomationCredentialScope::Normalized& scope);
    static AutomationAuthorizationDecision deny(QString message);
    static AutomationAuthorizationDecision notAutomation();

    bool operator==(const AutomationAuthorizationDecision&) const = default;
};

// Decides a request that carries an automation credential id, alone: such a request is never
// shown to the user. Stateless; the credential file and the machine id are read through the
// given closures for every request.
namespace AutomationAuthorizationPolicy {

using CredentialLookup = std::function<AutomationCredentialLookup::Result(const QUuid& credentialId)>;

class AuthorizationError final : public Error {
public:
    explicit AuthorizationError(QString message) : Error(std::move(message)) {}
};

// True when the context carries an automationCredentialID, even an empty one.
bool isAutomationRequest(const BridgeRequest& request);

// The refusal of a credential the host has no approval of (AutomationCredentialLookup::NotApproved).
QString notApprovedMessage();

// The credential the request names, checked for id form, requested command, presence in the
// store, status at `now`, machine and allowed command, in that order. Throws AuthorizationError
// with the first failure's text.
AutomationCredentialLookup::CredentialRecord validateCredential(const BridgeRequest& request,
                                                                const CredentialLookup& lookup, const QDateTime& now,
                                                                const std::optional<QString>& localMachineId);

// The decision for one item (folder path and environment tags) named in refusals by `itemNoun`.
AutomationAuthorizationDecision evaluate(const BridgeRequest& request, const std::optional<QString>& itemFolderPath,
                                         const QStringList& itemEnvironmentTags, const QString& itemNoun,
                                         const CredentialLookup& lookup, const QDateTime& now,
                                         const std::optional<QString>& localMachineId);

// The named credential's environment scope; use only after validateCredential succeeded.
std::optional<EnvironmentAccessScope> credentialEnvironmentScope(const BridgeRequest& request,
                                                                 const CredentialLookup& lookup);

} // namespace AutomationAuthorizationPolicy
} // namespace kestrow

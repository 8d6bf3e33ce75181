#pragma once

#include "bridge/AutomationCredentialLookup.h"

#include "bridge/AutomationCredentialScope.h"
#include "bridge/CapabilityCommand.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace kestrow {

// The outcome of the automation check: sign without asking, refuse with a message, or no
// automation involved (ask the user as usual).
struct SSHAgentAutomationDecision {
    struct AllowWithoutApproval {
        AutomationCredentialScope::Normalized scope = AutomationCredentialScope::Normalized::global();
        bool operator==(const AllowWithoutApproval&) const = default;
    };
    struct Deny {
        QString message;
        bool operator==(const Deny&) const = default;
    };
    struct NotAutomation {
        bool operator==(const NotAutomation&) const = default;
    };
    std::variant<AllowWithoutApproval, Deny, NotAutomation> value;

    bool operator==(const SSHAgentAutomationDecision&) const = default;
};

struct SSHAgentAutomationInputs {
    // The host's credential store (~/.kestrow/access-credentials.json), read afresh each time.
    using CredentialLookup = std::function<AutomationCredentialLookup::Result(const QUuid&)>;
    using GrantLookup =
        std::function<std::optional<QUuid>(const std::optional<QString>& scope, const QList<std::int32_t>& pids)>;

    QHash<QString, QString> peerEnvironment; // holds a secret: never log it
    std::optional<QString> keyFolderPath;
    std::optional<QString> sessionScope;
    QList<std::int32_t> ancestryPIDs;
    CredentialLookup credentialLookup;
    GrantLookup grantLookup;
    QDateTime now;
    std::optional<QString> machineID;
};

// Whether an automation credential carried by the requesting process lets the agent sign without
// asking. Pure: no state, never throws; every failure is a Deny with its fixed message.
namespace SSHAgentAutomationAuthorization {

SSHAgentAutomationDecision evaluate(const SSHAgentAutomationInputs& inputs);

} // namespace SSHAgentAutomationAuthorization
} // namespace kestrow

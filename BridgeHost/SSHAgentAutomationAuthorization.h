#pragma once

#include "bridge/CapabilityCommand.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace kestrow {

// What the agent reads of one automation credential in ~/.kestrow/access-credentials.json. The
// host's credential lookup fills it; the agent takes it through a function so it does not depend
// on how the store is read.
struct SSHAgentAutomationCredential {
    enum class Status { active, expired, revoked };

    QUuid id;
    std::optional<QString> scope;
    QDateTime expiresAt;
    std::optional<QDateTime> revokedAt;
    QString machineId;
    QSet<CapabilityCommand> allowedCommands;

    // Revoked wins over expired; expired when expiresAt is not later than now.
    Status status(const QDateTime& now) const;
    bool operator==(const SSHAgentAutomationCredential&) const = default;
};

// The answer of the credential store for one id.
struct SSHAgentCredentialLookupResult {
    enum class Kind { found, fileMissing, credentialNotFound, corruptedStore };
    Kind kind = Kind::fileMissing;
    std::optional<SSHAgentAutomationCredential> credential; // set exactly when found

    bool operator==(const SSHAgentCredentialLookupResult&) const = default;
};

// The folder scope of a credential, normalised: every folder (an empty list is global).
struct SSHAgentAutomationScope {
    enum class Kind { global, folder, folders };
    Kind kind = Kind::global;
    QStringList paths; // one for folder, several for folders, none for global

    // Empty or absent text is global; "folders:v1:" + base64 of a JSON array of paths is the
    // normalised, de-duplicated paths (folder when one remains); any other text is one folder.
    // A "folders:v1:" text that does not decode gives nothing.
    static std::optional<SSHAgentAutomationScope> normalize(const std::optional<QString>& scope);
    // Global covers every key; a folder covers its own path and everything below it.
    bool containsFolderPath(const std::optional<QString>& folderPath) const;
    // "all", the folder, or the folders joined with ", ".
    QString description() const;

    bool operator==(const SSHAgentAutomationScope&) const = default;
};

// The outcome of the automation check: sign without asking, refuse with a message, or no
// automation involved (ask the user as usual).
struct SSHAgentAutomationDecision {
    struct AllowWithoutApproval {
        SSHAgentAutomationScope scope;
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
    using CredentialLookup = std::function<SSHAgentCredentialLookupResult(const QUuid&)>;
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

inline constexpr const char* kSSHVariableName = "KESTROW_SSH_ACCESS_CREDENTIAL";
inline constexpr const char* kVariableName = "KESTROW_ACCESS_CREDENTIAL";

SSHAgentAutomationDecision evaluate(const SSHAgentAutomationInputs& inputs);

} // namespace SSHAgentAutomationAuthorization
} // namespace kestrow

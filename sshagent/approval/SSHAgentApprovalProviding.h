#pragma once

#include "bridge/SSHAgentAuditInfo.h"

#include "core/SSHKeyApprovalPolicy.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// Who asks the SSH agent for a signature, as shown to the user and written to the audit log.
struct SSHAgentRequester {
    std::optional<SSHAgentProcessRef> peer;       // the process connected to the agent socket
    std::optional<SSHAgentProcessRef> instigator; // the first of the chain that is not an SSH tool
    QList<SSHAgentProcessRef> ancestry;           // the peer and its parents, nearest first
    std::optional<QString> targetHost;            // from the peer's command line
    std::optional<QString> sessionScope;          // the terminal scope approvals are remembered under

    bool operator==(const SSHAgentRequester&) const = default;
};

// One request for the user's consent to sign with a vault key.
struct SSHAgentApprovalRequest {
    QUuid keyID;
    QString keyName;
    SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
    SSHAgentRequester requester;

    bool operator==(const SSHAgentApprovalRequest&) const = default;
};

enum class SSHAgentApprovalDecision { approved, denied };

// How a request was approved, so the audit record says what actually happened: a device-owner
// authentication is "biometric", a click on the panel "mac-panel", a remembered approval
// "session", a key that never asks "autoApprove".
enum class SSHAgentApprovalSource { deviceOwner, panel, session, autoApprove };

// The audit attribution of an approval source.
QString approvalAttribution(SSHAgentApprovalSource source);

struct SSHAgentApprovalOutcome {
    SSHAgentApprovalDecision decision = SSHAgentApprovalDecision::denied;
    std::optional<SSHAgentApprovalSource> source; // set exactly when approved

    static SSHAgentApprovalOutcome denied() { return {}; }
    static SSHAgentApprovalOutcome approved(SSHAgentApprovalSource source)
    {
        return {SSHAgentApprovalDecision::approved, source};
    }
    bool isApproved() const { return decision == SSHAgentApprovalDecision::approved; }
    bool operator==(const SSHAgentApprovalOutcome&) const = default;
};

struct SSHKeyPassphraseRequest {
    QUuid keyID;
    QString keyName;

    bool operator==(const SSHKeyPassphraseRequest&) const = default;
};

// The agent's consent seam. Called on a connection's thread, never the main thread; it may block
// until the user answers (the production provider bounds the wait). Safe to call from several
// connection threads at once.
class SSHAgentApprovalProviding {
public:
    virtual ~SSHAgentApprovalProviding() = default;
    virtual SSHAgentApprovalOutcome approve(const SSHAgentApprovalRequest& request) = 0;
    // Forgets every remembered approval. The agent itself never calls it.
    virtual void clearSessions() = 0;
};

// The agent's passphrase seam, called like approve(). Absent when the user cancelled or did not
// answer in time; an empty text is an answer the agent treats like a cancel.
class SSHKeyPassphraseProviding {
public:
    virtual ~SSHKeyPassphraseProviding() = default;
    virtual std::optional<QString> requestPassphrase(const SSHKeyPassphraseRequest& request) = 0;
};

} // namespace kestrow

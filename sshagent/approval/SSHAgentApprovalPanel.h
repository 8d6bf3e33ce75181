#pragma once

#include "sshagent/approval/SSHAgentApprovalProviding.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrow {

// The texts of one SSH approval prompt; the view shows them and holds no rule of its own.
struct SSHAgentApprovalPromptModel {
    QString title;
    QString details;
    QString messageText = QStringLiteral("SSH Key Access Request");
    QString allowButton = QStringLiteral("Allow");
    QString denyButton = QStringLiteral("Deny");

    static SSHAgentApprovalPromptModel make(const QString& keyName, const SSHAgentRequester& requester);
    // "<process>" wants to use SSH key "<key>", then " for <host>" when the host is known.
    static QString promptTitle(const QString& keyName, const SSHAgentRequester& requester);
    static QString promptDetails(const QString& keyName, const SSHAgentRequester& requester);

    bool operator==(const SSHAgentApprovalPromptModel&) const = default;
};

// What the user answered, and whether the answer came through device-owner authentication (the
// password checked by PAM) or only a click on the panel.
struct SSHAgentPromptAnswer {
    bool approved = false;
    bool deviceOwnerAuthenticated = false;
};

// Shows an SSH approval prompt. Called on the main thread; the completion may be called on any
// thread, and only its first call counts. Returns what closes the prompt (called on the main
// thread when the agent stopped waiting), or an empty function.
class SSHAgentApprovalPrompting {
public:
    using Completion = std::function<void(SSHAgentPromptAnswer)>;
    virtual ~SSHAgentApprovalPrompting() = default;
    virtual std::function<void()> present(const SSHAgentApprovalPromptModel& model, Completion completion) = 0;
};

struct SSHAgentApprovalPanelOptions {
    QString sessionFilePath; // ~/.kestrow/ssh-agent-session.json
    // The session lifetime in seconds, read afresh on every use.
    std::function<std::int64_t()> sessionTTL;
    std::function<QDateTime()> clock;
    std::chrono::milliseconds promptTimeout{60'000};
    // Where prompts run: an object living on the main thread.
    QObject* mainThreadContext = nullptr;
};

// The agent's consent provider. It decides by the key's policy: never ask (autoApprove), ask
// every time (alwaysPrompt), or ask once per key and terminal scope and remember the approval
// for the session lifetime (sessionBased). Remembered approvals live in memory and are mirrored
// into the status file, which other processes read and may trim or delete to revoke them: before
// it decides or writes, the panel drops every approval the file no longer lists as ours, so a
// revoked approval is never honoured or written back.
class SSHAgentApprovalPanel final : public SSHAgentApprovalProviding {
public:
    static constexpr std::int64_t kDefaultSessionTTL = 1800;
    static constexpr std::int64_t kMaxSessionTTL = 86400;

    SSHAgentApprovalPanel(std::shared_ptr<SSHAgentApprovalPrompting> prompter, SSHAgentApprovalPanelOptions options);

    SSHAgentApprovalOutcome approve(const SSHAgentApprovalRequest& request) override;
    void clearSessions() override;

    // The stored setting as a lifetime: absent or 0 is 1800, negative 86400, else at most 86400.
    static std::int64_t sessionTTLFromSetting(std::optional<std::int64_t> stored);
    // Remembered approvals (for tests and the status view).
    qsizetype cachedSessionCount() const;
    // How long an approval is remembered now, in seconds: the configured lifetime as read at
    // this moment.
    std::int64_t sessionLifetime() const;

private:
    struct CacheKey {
        QUuid keyID;
        QString sessionScope;
        bool operator==(const CacheKey&) const = default;
    };
    friend size_t qHash(const CacheKey& key, size_t seed) { return qHashMulti(seed, key.keyID, key.sessionScope); }
    struct Session {
        QDateTime createdAt;
        QDateTime expiresAt;
    };

    SSHAgentApprovalOutcome prompt(const SSHAgentApprovalRequest& request);
    bool reuseSession(const SSHAgentApprovalRequest& request, const QString& scope);
    SSHAgentApprovalOutcome promptAndRememberSession(const SSHAgentApprovalRequest& request, const QString& scope);
    // With the lock held: drops approvals that expired or that the status file no longer lists
    // for this process, and rewrites the file when expiry removed some. True when anything went.
    void reconcileWithStatusFile(const QDateTime& now);
    void writeSessionStatus(const QDateTime& now);
    QDateTime effectiveExpiry(const Session& session, std::int64_t ttl) const;
    QDateTime now() const;

    std::shared_ptr<SSHAgentApprovalPrompting> m_prompter;
    SSHAgentApprovalPanelOptions m_options;
    mutable std::mutex m_lock;
    QHash<CacheKey, Session> m_sessionCache;
};

} // namespace kestrow

#pragma once

#include "BridgeHost/policy/AutomationAuthorizationPolicy.h"
#include "BridgeHost/approval/BridgeApprover.h"
#include "BridgeHost/requests/list/BridgeListPayloadFactory.h"
#include "bridge/AgenticProcessReference.h"
#include "bridge/BridgeAuditRecord.h"
#include "bridge/BridgeCoder.h"
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgeRequest.h"
#include "bridge/BridgeResponse.h"
#include "bridge/BridgePingPayload.h"
#include "bridge/BridgeSession.h"
#include "bridge/BridgeSessionStatusStore.h"
#include "bridge/CallerIdentity.h"
#include "bridge/EnvironmentAccessScope.h"
#include "bridge/KestrowBridgeXPCProtocol.h"
#include "bridge/WriteResultPayload.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrow {

class AgentJITFolderScope;
class AgentJITGrantAuthorizer;
class AgentJITGrantStoring;
enum class AgentJITCapability;
class AutomationCredentialApprovals;
class BridgeAuditLogger;
class BridgeSessionManager;
class Keychain;
class RemoteJITApprovalRequestBuilding;
class SettingsStore;
class VaultRepositoryProviding;
class VaultKeychainStoring;
struct AgentJITGrant;
struct BridgeSecretReadStores;

// The reply payload of unlock: the new session's expiry, its lifetime in whole seconds and its
// token (which travels only here, never in the envelope).
struct UnlockPayload {
    QDateTime expiresAt;
    qint64 ttlSeconds = 0;
    QString sessionToken; // secret

    bool operator==(const UnlockPayload&) const = default;
    QJsonObject toJson() const;
    static UnlockPayload fromJson(const QJsonObject& object);
};

// The one way out of a request: the protocol method's reply, sent at most once. A request whose
// connection has gone still "sends"; the transport drops it.
class XPCReply final {
public:
    using Callback = KestrowBridgeXPCProtocol::Reply;

    // What must be done before a reply goes; it may send a reply of its own (a failure) in its
    // place.
    using Settle = std::function<void()>;

    explicit XPCReply(Callback callback) : m_callback(std::move(callback)) {}
    // A reply let go unsent still settles.
    ~XPCReply();
    XPCReply(const XPCReply&) = delete;
    XPCReply& operator=(const XPCReply&) = delete;

    // The first call hands the data or error on, once `settle` (if any) has run, unless that sent
    // a reply of its own; later calls do nothing.
    void send(std::optional<QByteArray> data, std::optional<BridgeXPCError> error);
    bool isSent() const { return m_sent; }
    // Runs `settle` just before the reply goes; one only, the first set.
    void settleBeforeSending(Settle settle);
    bool settles() const { return bool(m_settle); }

private:
    Callback m_callback;
    Settle m_settle;
    bool m_sent = false;
};

// The host's request handler: the one object exported on every admitted connection. It holds no
// state between requests; everything comes from the providers fixed at construction. Requests
// arrive on the host's main event loop. Each passes the shared chain of gates (decoding, SSH and
// CI refusals, agent refusals, the CLI access switch, automation credentials, agent JIT grants,
// session reuse, approval) that its family needs, then does its work in a task posted to the
// same loop that holds the handler weakly: a handler gone before the task runs answers nothing,
// and a request whose connection closed while it waited is dropped without a session, an audit
// record or a reply. Every wait for the approver is bounded.
//
// The request families live in files of their own beside this one (sessions, list, audit and
// export, reads, writes, preflight; the gates in policy/); a new family adds a file that uses the pipeline members below.
class XPCRequestHandler final : public QObject, public KestrowBridgeXPCProtocol {
    Q_OBJECT

public:
    using ListProvider = std::function<BridgeListPayload()>;
    using AccountProvider = std::function<QList<BridgeAccount>()>;
    // Answers with the JSON of a list payload built without the loaded vault, or an error, on
    // the main thread and exactly once; it may work elsewhere meanwhile.
    using WorkspaceMetadataCompletion = std::function<void(std::optional<QByteArray> json, std::exception_ptr error)>;
    using WorkspaceMetadataProvider = std::function<void(WorkspaceMetadataCompletion completion)>;
    using SecretExistenceProvider = BridgeListPayloadFactory::SecretExistenceProvider;
    // Whether the secret of each id is stored, one answer per id in order (none where the store
    // cannot tell), asked for a whole list at once; throws when it cannot ask at all.
    using SecretExistencesProvider = std::function<QList<std::optional<bool>>(const QList<QUuid>& ids)>;
    using CredentialLookupProvider = AutomationAuthorizationPolicy::CredentialLookup;
    using MachineIdProvider = std::function<std::optional<QString>()>;
    using CallerIdentityProvider = std::function<std::optional<CallerIdentity>()>;
    using CallerIdentityRevalidationProvider = std::function<std::optional<CallerIdentity>(const CallerIdentity&)>;
    // The caller's terminal session scope as this host sees it, or none when it has no terminal.
    using CallerTerminalScopeProvider = std::function<std::optional<QString>()>;
    using Clock = std::function<QDateTime()>;
    // The JSON account export (every account with its secret); main thread; throws.
    using AccountExportProvider = std::function<QByteArray()>;
    // Seals export bytes under a password into the encrypted export envelope; throws.
    using ExportEncryptor = std::function<QByteArray(const QByteArray& plaintext, const QString& password)>;
    using TextSink = std::function<void(const QString& line)>;

    // How long the handler waits for the approver before it cancels the approval and refuses.
    // Below the command-line tool's own bound on one call, so the tool always hears the refusal.
    static constexpr std::chrono::milliseconds kDefaultApprovalTimeout{110'000};
    // The answer to a query that several items match equally well (multipleMatches).
    static QString multipleMatchesText()
    {
        return QStringLiteral("More than one item matches; name it by its folder or its id");
    }
    // What an approval's prompt adds for an item filed in a folder, so it names all it allows.
    static QString inFolderText(const std::optional<QString>& folder)
    {
        return folder && !folder->isEmpty() ? QStringLiteral(" in folder '") + *folder + u'\'' : QString();
    }

    struct Configuration {
        // Replaces every list computation when set.
        ListProvider listProvider;
        // The accounts of list payloads.
        AccountProvider accountProvider;
        std::shared_ptr<BridgeApprover> approver;
        std::shared_ptr<VaultRepositoryProviding> repository;
        // The vault's secret store, for what the repository does not write (an SSH key's
        // passphrase) and for checking that a removed secret is gone.
        std::shared_ptr<VaultKeychainStoring> vaultKeychain;
        // The store the vault and the audit log commit to: a change answered only after its
        // audit record leaves its own sync to the record's commit. None: every commit syncs.
        std::shared_ptr<Keychain> changeStore;
        WorkspaceMetadataProvider workspaceMetadataProvider;
        SecretExistenceProvider passwordSecretExistenceProvider;
        SecretExistenceProvider apiKeySecretExistenceProvider;
        // The same questions for every listed item at once; each, when set, is asked instead of
        // its one-by-one provider above.
        SecretExistencesProvider passwordSecretExistencesProvider;
        SecretExistencesProvider apiKeySecretExistencesProvider;
        CredentialLookupProvider automationCredentialLookupProvider;
        // Where an approved createAccess keeps the credential, so that a lookup finds it; empty:
        // nothing is kept (a lookup provider then decides alone).
        std::shared_ptr<AutomationCredentialApprovals> automationCredentialApprovals;
        MachineIdProvider currentMachineIdProvider;
        std::shared_ptr<AgentJITGrantStoring> agentJITGrantStore;
        // Checks agent requests against the grants of that store; empty: one over that store.
        std::shared_ptr<AgentJITGrantAuthorizer> agentJITGrantAuthorizer;
        // Whether a caller's process chain shows a coding agent, or an editor that hosts one
        // empty: the agentic process detector's answer.
        std::function<bool(const QList<AgenticProcessReference>& chain)> containsAgenticProcess;
        std::function<bool(const QList<AgenticProcessReference>& chain)> containsEditorHost;
        CallerIdentityProvider callerIdentityProvider;
        CallerIdentityRevalidationProvider callerIdentityRevalidationProvider;
        // Empty: the current call's peer, from its /proc stat (CallerIdentityExtractor). A request
        // that claims another scope is refused.
        CallerTerminalScopeProvider callerTerminalScopeProvider;
        // Callable from any thread.
        std::function<bool()> remoteJITApprovalEnabled;
        // Signs the requests an agent preflight offers the paired phone; none: approval on this
        // computer alone.
        std::shared_ptr<RemoteJITApprovalRequestBuilding> remoteJITApprovalRequestBuilder;
        Clock agentJITApprovalClock;
        std::shared_ptr<BridgeAuditLogger> auditLogger;
        // The install tree the running host belongs to (/opt/kestrow): the command-line tool is
        // libexec/kestrow below it.
        QString appBundlePath;

        // The one settings store, re-reading its file before every read.
        std::shared_ptr<SettingsStore> settings;
        // The process-wide CLI session manager, shared by every handler.
        std::shared_ptr<BridgeSessionManager> sessionManager;
        AccountExportProvider accountExportProvider;
        ExportEncryptor exportEncryptor;
        std::chrono::milliseconds approvalTimeout = kDefaultApprovalTimeout;
        // Where "[Audit] Failed to record audit entry: " lines go; empty: standard output.
        TextSink standardOutput;
        // The current time of sessions and gates; empty: the system clock.
        Clock clock;
        // The stores the six secret reads take items and secrets from; empty: the reads answer
        // that the vault is unavailable.
        std::shared_ptr<BridgeSecretReadStores> secretReadStores;
        // The executable of the installed browser native-messaging host; empty: a CLI-disabled
        // item is served to nobody.
        QString nativeHostExecutablePath;
    };

    // --- Decisions the gates share -------------------------------------------------------------
    struct SecretReadApprovalDecision {
        enum class Kind { allowed, denied };
        Kind kind = Kind::allowed;
        QString approvedBy;
        bool needsApproval = false;
        std::optional<QUuid> agentJITGrantID;
        BridgeErrorCode code = BridgeErrorCode::policyDenied;
        QString message;

        static SecretReadApprovalDecision allowed(QString approvedBy, bool needsApproval,
                                                  std::optional<QUuid> grantID = std::nullopt);
        static SecretReadApprovalDecision denied(BridgeErrorCode code, QString message);
        bool operator==(const SecretReadApprovalDecision&) const = default;
    };

    enum class AutomationGateResult { notAutomation, allowed, replied };

    struct ApprovalResult {
        bool approved = false;
        std::optional<QString> sessionToken;
        std::optional<QDateTime> sessionExpiresAt;
        // Who allowed it, as audit records name it: "session" or the approval's attribution.
        QString approvedBy;
        bool operator==(const ApprovalResult&) const = default;
    };

    struct Refusal {
        BridgeErrorCode code = BridgeErrorCode::policyDenied;
        QString message;
        bool operator==(const Refusal&) const = default;
    };

    // What the list narrowing is told about an automation credential.
    struct AutomationListDecision {
        enum class Kind { none, scoped, refused };
        Kind kind = Kind::none;
        std::optional<QString> scope; // scoped: the credential's scope text (absent: global)
        QString message;              // refused
    };

    // One request on its way through the pipeline: what the synchronous part gathered, carried
    // into the main-thread task.
    struct PendingRequest {
        BridgeRequest request;
        std::shared_ptr<XPCReply> reply;
        std::optional<CallerIdentity> caller;
        std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> callback;
        QPointer<QObject> connection;
        bool hadConnection = false;

        // The connection it came on has closed: nobody is left to answer.
        bool connectionGone() const { return hadConnection && connection.isNull(); }
    };
    using Pending = std::shared_ptr<PendingRequest>;

    explicit XPCRequestHandler(Configuration configuration, QObject* parent = nullptr);
    ~XPCRequestHandler() override;

    // --- The protocol ------------------------------------------------------------------------
    void ping(Reply reply) override;
    void status(const QByteArray& request, Reply reply) override;
    void unlock(const QByteArray& request, Reply reply) override;
    void lock(const QByteArray& request, Reply reply) override;
    void getOTP(const QByteArray& request, Reply reply) override;
    void getPassword(const QByteArray& request, Reply reply) override;
    void getAPIKey(const QByteArray& request, Reply reply) override;
    void getCertificate(const QByteArray& request, Reply reply) override;
    void getNote(const QByteArray& request, Reply reply) override;
    void getSSH(const QByteArray& request, Reply reply) override;
    void list(const QByteArray& request, Reply reply) override;
    void auditVerify(const QByteArray& request, Reply reply) override;
    void exportAccounts(const QByteArray& request, Reply reply) override;
    void addItem(const QByteArray& request, Reply reply) override;
    void updateItem(const QByteArray& request, Reply reply) override;
    void deleteItem(const QByteArray& request, Reply reply) override;

    // --- Shared operations ---------------------------------------------------------------------
    static BridgeXPCError makeBridgeError(BridgeErrorCode code, const QString& message);
    // A duration as a person reads it: whole seconds (rounded, halves away from zero) split into
    // hours, minutes and seconds, each part that is not zero with its singular or plural unit:
    // 1 -> "1 second", 90 -> "1 minute 30 seconds", 3600 -> "1 hour"; 0 -> "0 seconds".
    static QString formatTTL(double seconds);
    // The vault's payload (or the list provider's), accounts included; throws.
    BridgeListPayload loadListPayload();
    // The payload a workspace command or a list is served from: the list provider's, the
    // workspace metadata provider's (for workspace commands that must not wait for the vault,
    // and whenever the vault is not loaded), else the loaded vault's. Main thread; completes once.
    void listPayloadForRequest(const BridgeRequest& request,
                               std::function<void(std::optional<BridgeListPayload>, std::exception_ptr)> completion);
    // The encrypted export envelope around `plaintext` (ExportEncryptor::encrypt): throws
    // ExportEncryptionError ("Failed to derive encryption key from password." or
    // "Failed to encrypt export data.").
    static QByteArray sealExport(const QByteArray& plaintext, const QString& password);
    // A CLI-disabled item is served only to the browser's native-messaging host.
    static bool allowsItemAccess(bool isCliEnabled, const BridgeRequest& request,
                                 const std::optional<CallerIdentity>& caller);

    // --- Gates ---------------------------------------------------------------------------------
    static inline const QString kForeignScopeMessage =
        QStringLiteral("Refused: the request names a terminal session that is not the caller's");
    static inline const QString kNobodyToAskMessage =
        QStringLiteral("Access denied: there is no display or terminal to ask for your approval on");
    static inline const QString kUnlockNeedsTerminalMessage =
        QStringLiteral("Unlock needs a terminal: a CLI session belongs to the terminal it was opened in");
    // The key of the request's CLI session: its terminal scope, trimmed (decoding already checked
    // it is the caller's own). None for a request without one, which never opens or uses a session.
    static std::optional<QString> sessionScope(const BridgeRequest& request);
    // The terminal device the request came from (/dev/pts/N), from that same scope.
    static std::optional<QString> callerTerminal(const BridgeRequest& request);
    // Whether the scope the request claims, if any, is the caller's own terminal scope.
    bool claimsOwnScope(const BridgeRequest& request) const;
    static bool isDirectTerminalRequest(const BridgeRequest& request);
    bool hasActiveSessionToken(const BridgeRequest& request) const;
    bool isAgentRequest(const BridgeRequest& request, const std::optional<CallerIdentity>& caller) const;
    static QString cliCommandName(const BridgeRequest& request);
    static std::optional<QString> agentJITDenialMessage(const std::optional<QString>& command);
    std::optional<Refusal> agentJITCommandRefusal(const BridgeRequest& request,
                                                  const std::optional<CallerIdentity>& caller) const;
    SecretReadApprovalDecision secretReadApprovalDecision(const BridgeRequest& request, const QString& noun,
                                                          const std::optional<CallerIdentity>& caller) const;
    // Sends the refusal itself (and answers `replied`) when the credential is refused.
    AutomationGateResult enforceAutomationCredential(const BridgeRequest& request,
                                                     const std::optional<QString>& itemFolderPath,
                                                     const QStringList& itemEnvironmentTags, const QString& noun,
                                                     XPCReply& reply);
    // Session reuse, else the approver and a new session. Main thread; `completion` runs once,
    // unless the request's connection is gone by then.
    void requireApproval(const Pending& pending, const QString& prompt, const std::optional<QString>& itemLabel,
                         std::function<void(ApprovalResult)> completion);
    static std::optional<BridgeSessionOrigin> sessionOrigin(const std::optional<CallerIdentity>& caller);
    std::optional<EnvironmentAccessScope> environmentScopeForJITGrant(const QUuid& grantID) const;

    // --- List ----------------------------------------------------------------------------------
    QList<AgentJITFolderScope> jitGrantsForList(AgentJITCapability capability, const BridgeRequest& request,
                                                const std::optional<CallerIdentity>& caller);
    BridgeListPayload listAccessDecision(const BridgeListPayload& payload, const BridgeRequest& request,
                                         const std::optional<CallerIdentity>& caller,
                                         std::optional<QList<AgentJITFolderScope>> listScopes,
                                         std::optional<QList<AgentJITGrant>> listGrants, std::optional<bool> agentFlag);

    const Configuration& configuration() const { return m_config; }

protected:
    // --- The pipeline, for request families in their own files ---------------------------------
    // Decodes the request or answers the decoding error ("Failed to decode <method> request"); a
    // request that claims a terminal session other than the caller's is refused here.
    std::optional<BridgeRequest> decodeRequest(const QByteArray& bytes, Method method, XPCReply& reply) const;
    // Answers the SSH or CI refusal when the context is one; true when it did.
    bool refuseSSHAndCI(const BridgeRequest& request, XPCReply& reply) const;
    // Gathers the caller's identity, approval callback and connection of the current call.
    Pending beginRequest(BridgeRequest request, std::shared_ptr<XPCReply> reply) const;
    // Runs `work` on the main loop's next turn unless the handler or the connection is gone.
    void runOnMainThread(const Pending& pending, std::function<void()> work);
    // Asks the approver (never the phone), bounded by the approval timeout and cancelled when
    // the connection closes. `completion` runs once on the main thread, never after the
    // connection has gone.
    void askApproval(const Pending& pending, const QString& prompt, const std::optional<QString>& itemLabel,
                     std::function<void(RemoteJITApprovalOutcome)> completion);
    // The same, with the whole question: its remote requests (an agent preflight's) go to the
    // approver as they are.
    void askApprovalQuestion(const Pending& pending, BridgeApprovalQuestion question,
                             std::function<void(RemoteJITApprovalOutcome)> completion);
    // The attribution of an allowed approval ("biometric", "mac-panel"), or none when denied.
    std::optional<QString> approvalAttribution(const RemoteJITApprovalOutcome& outcome, BridgeRequestType type) const;
    // The approval step of requests that buy a CLI session: asks (askApproval), judges the outcome
    // and opens the caller's session for `lifetime` seconds. A refusal answers notAuthorized
    // `deniedMessage`, a session that cannot be opened appUnavailable "Session creation failed";
    // otherwise `approved` runs once on the main thread with the attribution and the session
    // (none for a request without a terminal scope).
    void approveWithSession(
        const Pending& pending, const QString& prompt, const std::optional<QString>& itemLabel, double lifetime,
        const QString& deniedMessage,
        std::function<void(const QString& approvedBy, const std::optional<BridgeSession>& session)> approved);
    // What opening the caller's CLI session after an approval gave: the session; none for a
    // request without a terminal scope, which is served without one; or a failure.
    struct OpenedSession {
        std::optional<BridgeSession> session;
        bool failed = false;
    };
    // Opens the caller's CLI session for `lifetime` seconds.
    OpenedSession openSession(const PendingRequest& pending, double lifetime);
    // Whether the request rides on the live CLI session of its terminal scope (its token, its id
    // not used there before). Never for a request without a terminal scope.
    bool acceptsSession(const BridgeRequest& request) const;
    // Ends the session an approval of this request just opened.
    void endOpenedSession(const BridgeRequest& request, const QString& sessionToken) const;
    bool isCLIAccessEnabled() const;
    double cliSessionTTL() const;
    QDateTime now() const;
    // Appends the record; a failure is printed (and its text put in `failure`). False when it
    // could not be written.
    bool recordAudit(const BridgeAuditRecord& record, QString* failure = nullptr);
    // For a request about to hand out a secret: appends the record, and when that fails refuses
    // the request (nothing is sent) and ends the session opened for its approval. True when the
    // secret may go.
    bool recordAuditBeforeSecret(const Pending& pending, const BridgeAuditRecord& record,
                                 const std::optional<BridgeSession>& openedSession);
    BridgeAuditRecord auditRecord(const PendingRequest& pending, BridgeRequestType command, QString itemId,
                                  std::optional<QString> itemName, QString approvedBy) const;

    template <typename Payload>
    static void sendResponse(XPCReply& reply, const BridgeResponse<Payload>& response)
    {
        reply.send(BridgeCoder::encode(response), std::nullopt);
    }
    template <typename Payload>
    static void sendSuccess(XPCReply& reply, const QUuid& id, Payload payload,
                            std::optional<QString> sessionToken = std::nullopt,
                            std::optional<QDateTime> sessionExpiresAt = std::nullopt)
    {
        sendResponse(reply, BridgeResponse<Payload>{id, std::move(payload), std::nullopt, std::move(sessionToken),
                                                    std::move(sessionExpiresAt)});
    }
    // A failure envelope: the request's id and the error, nothing else.
    static void sendFailure(XPCReply& reply, const QUuid& id, BridgeErrorCode code, const QString& message);

private:
    // The agent preflight's steps and state live in a class of their own.
    friend class AgentJITPreflightOperation;

    // Requests not served by this host yet: a fixed appUnavailable failure after decoding.
    void unavailable(const QByteArray& bytes, Method method, Reply reply);
    // The add request of type agentJITPreflight, decoded.
    void handleAgentJITPreflight(BridgeRequest request, std::shared_ptr<XPCReply> reply);

    void handleUnlock(const Pending& pending);
    void handleList(const Pending& pending);
    void handleListFlow(const Pending& pending);
    void handleWorkspaceMetadata(const Pending& pending);
    void serveList(const Pending& pending, bool automation, bool agentFlag, const QList<AgentJITFolderScope>& scopes,
                   const QString& approvedBy, std::optional<BridgeSession> session);
    // The list request's payload: the vault's part is kept between requests while the keychain's
    // change counter and the minute stand still (XPCRequestHandlerList.cpp); throws.
    BridgeListPayload currentListPayload();
    struct KeptListPayload;
    std::shared_ptr<KeptListPayload> m_keptListPayload;
    // The payload's JSON text, reused while the kept listing stands and the payload is the same.
    QByteArray encodedListPayload(const BridgeListPayload& payload);
    void handleExportAccounts(const Pending& pending, std::optional<QString> password);
    void finishExport(const Pending& pending, const std::optional<QString>& password, const QString& approvedBy,
                      const std::optional<BridgeSession>& session);
    BridgePingPayload pingPayload(const std::optional<BridgeSession>& session) const;
    AutomationListDecision automationListDecision(const BridgeRequest& request) const;

    // The vault writes (add, update, convert, delete, automation access), in files of their own.
    friend struct XPCRequestHandlerWriteFlows;

    Configuration m_config;

    // The six secret reads (XPCRequestHandlerReads.cpp) run the pipeline members above.
    friend class XPCRequestHandlerSecretReads;
};

} // namespace kestrow

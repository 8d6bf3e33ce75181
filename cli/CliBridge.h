#pragma once

#include "bridge/BridgeContext.h"
#include "bridge/BridgeErrorCode.h"
#include "bridge/BridgePingPayload.h"
#include "bridge/BridgeRequest.h"
#include "bridge/BridgeRpcClient.h"
#include "cli/CliError.h"
#include "cli/CliSessionTokenStore.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrow {

class RpcTransportError;
struct BridgeXPCError;

// The tool's side of the bridge: one connection per run, opened on the first request. Every
// request carries the run's context and, when this terminal holds one, its CLI session token; a
// token the bridge hands back is kept for the terminal. Every failure becomes a CliError with
// one clear message and the exit status of its kind.
class CliBridge final {
public:
    struct Options {
        QString socketPath;
        std::chrono::milliseconds connectTimeout{2'000};
        std::chrono::milliseconds callTimeout{120'000};
        std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> approval;
        // Where session tokens are kept; none keeps no token.
        std::optional<CliSessionTokenStore> tokens;
    };

    CliBridge(Options options, BridgeContext context);
    ~CliBridge();

    // Sends one request and returns its reply's payload object. Throws CliError.
    QJsonObject request(BridgeRequestType type, const QString& query, const BridgeOptions& options = {},
                        const std::optional<QByteArray>& body = std::nullopt);
    BridgePingPayload ping();

    // The two halves of request(), for a caller that reads a large reply its own way. send()
    // returns the reply document's bytes as they came, for the caller to wipe, and the id the
    // request carried; decodeReply() is request()'s decoding of them (it wipes them).
    QByteArray send(BridgeRequestType type, const QString& query, const BridgeOptions& options,
                    const std::optional<QByteArray>& body, QUuid& requestId);
    QJsonObject decodeReply(QByteArray& bytes, const QUuid& requestId);
    // send() for a reply that may be large: one in the host's own form goes to `reader` while it
    // arrives, `streamed` is set and the bytes returned are none; any other comes back as from
    // send() (LocalRpcClient::call with a reader, whose terms `reader` follows).
    QByteArray send(BridgeRequestType type, const QString& query, const BridgeOptions& options,
                    const std::optional<QByteArray>& body, QUuid& requestId,
                    const LocalRpcClient::ResponseReader& reader, bool& streamed);
    // What every reply's envelope must pass, however it was read: it answers this request, it
    // is no error, it has a payload; a session it hands over is kept. Throws CliError.
    void acceptEnvelope(const QUuid& requestId, const QUuid& replyId, const std::optional<BridgeErrorPayload>& error,
                        bool hasPayload, const std::optional<QString>& sessionToken,
                        const std::optional<QDateTime>& sessionExpiresAt);

    // The context every request of this run carries.
    const BridgeContext& context() const { return m_context; }

    // Forgets the terminal's stored token (after lock).
    void forgetSession();
    // Stores a token the bridge handed over in a payload (unlock).
    void keepSession(const QString& token, const QDateTime& expiresAt);

    // ~/.kestrow/bridge.sock, where the host listens. Computed here rather than through the
    // server class, so the tool does not link the server's Qt socket and D-Bus code: every
    // shared library loaded is start-up time of each run.
    static QString defaultSocketPath(const Paths& paths);

    static CliError errorFor(const RpcTransportError& error, const Options& options);
    static CliError errorFor(const BridgeXPCError& error);
    static CliError errorFor(BridgeErrorCode code, const QString& message);

private:
    BridgeRpcClient& client();
    std::optional<QString> storedToken() const;

    Options m_options;
    BridgeContext m_context;
    std::unique_ptr<BridgeRpcClient> m_client;
};

} // namespace kestrow

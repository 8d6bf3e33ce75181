/*
 * Sends the tool's requests to the bridge over a local socket and turns what goes wrong on the way
 * into a CliError. A request starts in send(), which gives it a fresh id, the run's context and
 * any stored session token, then calls over the connection that client() opens when needed.
 * decodeReply() parses the bytes and has acceptEnvelope() judge the envelope before the payload
 * goes out. ping() bypasses send(), so it compares no id and saves no token. The open connection
 * and the token store link the calls: a token saved from one reply can go out with the next
 * request.
 */
#include "cli/CliBridge.h"

#include "bridge/BridgeCoder.h"
#include "bridge/BridgeErrorCode.h"
#include "bridge/BridgeResponse.h"
#include "bridge/BridgeXPCError.h"
#include "cli/CliError.h"
#include "cli/ShellText.h"
#include "platform/Crypto.h"
#include "platform/RpcTransportError.h"

#include <QDateTime>

#include <sys/prctl.h>

namespace kestrow {

namespace {

// What a user does about a bridge that does not answer: the window serves it while it is open,
// and the user's service starts the headless host.
const QString kStartTheBridge =
    QStringLiteral("open Kestrow, or run kestrow setup --repair to start kestrow-bridge.service");

// Messages from the bridge are shown on one line and never longer than this.
constexpr qsizetype kMaxMessage = 300;

// Converts the text first and measures it after, so the limit holds for what is shown. A message
// of 300 characters passes whole; one of 301 keeps its first 297 and gains three dots, 300 again.
QString oneLine(const QString& message)
{
    QString line = ShellText::displayText(message);
    if (line.size() > kMaxMessage)
        line = line.first(kMaxMessage - 3) + QStringLiteral("...");
    return line;
}

// Takes the buffer by non-const reference because it wipes it, both after a good parse and after
// an Error. The caller cannot read the bytes again; what it needs must come from the returned
// object.
QJsonObject parseReply(QByteArray& bytes)
{
    try {
        QJsonObject object = json::parseObject(bytes);
        crypto::secureWipe(bytes);
        return object;
    } catch (const Error&) {
        crypto::secureWipe(bytes);
        throw CliError(CliErrorCode::bridgeFailure,
                       QStringLiteral("The bridge sent a reply that is not a response document"));
    }
}

// The reply's payload as it came, for the command to decode by its kind.
struct PayloadObject {
    QJsonObject object;
    bool operator==(const PayloadObject&) const = default;
    QJsonObject toJson() const { return object; }
    // Accepts whatever object it is given: wrong or missing fields are not noticed at this point.
    static PayloadObject fromJson(const QJsonObject& object) { return PayloadObject{object}; }
};

} // namespace

// Only stores its arguments; no socket is touched until client() is first called.
CliBridge::CliBridge(Options options, BridgeContext context)
    : m_options(std::move(options)), m_context(std::move(context))
{}

CliBridge::~CliBridge() = default;

QString CliBridge::defaultSocketPath(const Paths& paths)
{
    return Paths::join(paths.kestrowDir(), QStringLiteral("bridge.sock"));
}

CliError CliBridge::errorFor(BridgeErrorCode code, const QString& message)
{
    // The fallback for a code value that none of the cases below names.
    CliErrorCode cliCode = CliErrorCode::bridgeFailure;
    switch (code) {
    case BridgeErrorCode::notAuthorized:
    case BridgeErrorCode::requiresApproval:
        cliCode = CliErrorCode::denied;
        break;
    case BridgeErrorCode::policyDenied:
        cliCode = CliErrorCode::refused;
        break;
    // The prefix is matched on the raw message, case-sensitively and only at its start, so
    // rewording the host's text changes the exit status: "Failed to retrieve note: ..." gives
    // bridgeFailure, other texts give notFound.
    case BridgeErrorCode::notFound:
        // The host answers a store it could not read ("Failed to retrieve note: ...", a locked
        // keyring) with the same code as an item that is not there; only the latter is "not found".
        cliCode =
            message.startsWith(QLatin1String("Failed to ")) ? CliErrorCode::bridgeFailure : CliErrorCode::notFound;
        break;
    case BridgeErrorCode::multipleMatches:
        cliCode = CliErrorCode::ambiguous;
        break;
    // Same result as the fallback, but named so that a compiler can warn here when the enum gains
    // a code.
    case BridgeErrorCode::invalidRequest:
    case BridgeErrorCode::appUnavailable:
        cliCode = CliErrorCode::bridgeFailure;
        break;
    }
    return CliError(cliCode, oneLine(message));
}

// An error with a bridge code gets the mapping above. Without one, only the bridge's own words are
// held to the length limit; the prefix comes on top.
CliError CliBridge::errorFor(const BridgeXPCError& error)
{
    if (error.bridgeErrorCode)
        return errorFor(*error.bridgeErrorCode, error.message);
    return CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge failed: ") + oneLine(error.message));
}

CliError CliBridge::errorFor(const RpcTransportError& error, const Options& options)
{
    const QString path = ShellText::displayText(options.socketPath);
    switch (error.code()) {
    // The codes split by how far the call got: with no connection the user is told how to start
    // the bridge, while a failure after connecting is reported as the bridge's.
    case RpcTransportErrorCode::connectFailed:
    case RpcTransportErrorCode::notConnected:
        return CliError(
            CliErrorCode::notRunning,
            QStringLiteral("The Kestrow bridge is not running (nothing answers on %1); %2").arg(path, kStartTheBridge));
    case RpcTransportErrorCode::connectTimedOut:
        return CliError(CliErrorCode::notRunning,
                        QStringLiteral("The Kestrow bridge did not answer on %1; %2").arg(path, kStartTheBridge));
    case RpcTransportErrorCode::refused:
        return CliError(CliErrorCode::refused,
                        QStringLiteral("The Kestrow bridge refused the connection of this program"));
    case RpcTransportErrorCode::timedOut:
        // Whole-number division: the default 120000 ms reads as 120 seconds, and 1500 ms would
        // read as 1.
        return CliError(CliErrorCode::bridgeFailure,
                        QStringLiteral("The Kestrow bridge did not reply within %1 seconds")
                            .arg(options.callTimeout.count() / 1000));
    case RpcTransportErrorCode::disconnected:
        return CliError(CliErrorCode::bridgeFailure,
                        QStringLiteral("The Kestrow bridge closed the connection before replying"));
    case RpcTransportErrorCode::frameTooLarge:
        return CliError(CliErrorCode::bridgeFailure,
                        QStringLiteral("The Kestrow bridge sent a reply over the 64 MiB frame limit"));
    case RpcTransportErrorCode::protocolViolation:
        return CliError(CliErrorCode::bridgeFailure, QStringLiteral("The Kestrow bridge broke the bridge protocol"));
    // These get no wording of their own and leave the switch for the general return, which passes
    // on the transport's message.
    case RpcTransportErrorCode::listenFailed:
    case RpcTransportErrorCode::addressInUse:
    case RpcTransportErrorCode::notExported:
        break;
    }
    return CliError(CliErrorCode::bridgeFailure, error.message());
}

namespace {

// The tool is non-dumpable (main), so no other process of the user can ptrace it or copy its
// connection with pidfd_getfd. But the host admits a connection by the executable it reads
// through /proc/<pid>/exe, which a non-dumpable process hides from it: only while the host
// admits the connection is the tool dumpable again, and not a moment after the welcome.
class DumpableWhileAdmitted final {
public:
    // Remembers the flag as it was. Only the value 0 leads to a change, here and in the
    // destructor, so a process that was already dumpable is left alone by both.
    DumpableWhileAdmitted() : m_wasDumpable(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0))
    {
        if (m_wasDumpable == 0)
            ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    }
    // Also runs while the stack unwinds from a failed connect, so the flag is back at 0 before
    // client() handles the exception.
    ~DumpableWhileAdmitted()
    {
        if (m_wasDumpable == 0)
            ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    }
    // A copy would have a destructor too, and could reset the flag while the first object still
    // needs it set.
    DumpableWhileAdmitted(const DumpableWhileAdmitted&) = delete;
    DumpableWhileAdmitted& operator=(const DumpableWhileAdmitted&) = delete;

private:
    int m_wasDumpable;
};

} // namespace

// The reference is good until a later call finds the connection closed and replaces it, so callers
// fetch it anew for each call. If connecting throws, m_client stays empty and the next call tries
// again.
BridgeRpcClient& CliBridge::client()
{
    // The host closes a connection that made no call for a while (a command that waited for the
    // user's input between two calls); nothing was sent on it since, so connecting again is safe.
    if (m_client && m_client->serverHasClosed())
        m_client.reset();
    if (!m_client) {
        BridgeRpcClient::Options options;
        options.connectTimeout = m_options.connectTimeout;
        options.callTimeout = m_options.callTimeout;
        options.approvalCallback = m_options.approval;
        try {
            // Has to be a named object declared before the connect: a nameless temporary would be
            // destroyed at its semicolon, before the host looks at the process. The end of the try
            // block ends the dumpable period.
            const DumpableWhileAdmitted admission;
            m_client = std::make_unique<BridgeRpcClient>(m_options.socketPath, options);
        } catch (const RpcTransportError& error) {
            throw errorFor(error, m_options);
        }
    }
    return *m_client;
}

// An absent store, session scope or entry is no failure: the request then simply goes out without
// a token.
std::optional<QString> CliBridge::storedToken() const
{
    if (!m_options.tokens || !m_context.sessionScope)
        return std::nullopt;
    const auto entry = m_options.tokens->load(*m_context.sessionScope, QDateTime::currentDateTimeUtc());
    if (!entry)
        return std::nullopt;
    return entry->sessionToken;
}

void CliBridge::keepSession(const QString& token, const QDateTime& expiresAt)
{
    if (!m_options.tokens || !m_context.sessionScope)
        return;
    try {
        m_options.tokens->save(*m_context.sessionScope, {token, expiresAt});
    } catch (const Error&) {
        // Without a stored token the next run asks again; the current command still succeeds.
    }
}

// An Error from remove() is not caught, unlike one from save() in keepSession(), so it would reach
// the command.
void CliBridge::forgetSession()
{
    if (m_options.tokens && m_context.sessionScope)
        m_options.tokens->remove(*m_context.sessionScope);
}

BridgePingPayload CliBridge::ping()
{
    BridgeRpcClient::Result result;
    try {
        result = client().ping();
    } catch (const RpcTransportError& error) {
        throw errorFor(error, m_options);
    }
    // Failure can come in two layers: here the call itself failed, further down the reply document
    // carries an error.
    if (result.error)
        throw errorFor(*result.error);
    QJsonObject reply = parseReply(*result.response);
    try {
        const auto response = BridgeResponse<BridgePingPayload>::fromJson(reply);
        if (response.error)
            throw errorFor(response.error->code, response.error->message);
        if (!response.payload)
            throw CliError(CliErrorCode::bridgeFailure,
                           QStringLiteral("The bridge sent a ping reply without a payload"));
        return *response.payload;
    } catch (const CliError&) {
        // Has to stand before the handler for Error, so that a CliError thrown above, say a denied
        // one, keeps its kind and text and is not reported as a decoding problem.
        throw;
    } catch (const Error&) {
        throw CliError(CliErrorCode::bridgeFailure,
                       QStringLiteral("The bridge sent a ping reply that does not decode"));
    }
}

QByteArray CliBridge::send(BridgeRequestType type, const QString& query, const BridgeOptions& options,
                           const std::optional<QByteArray>& body, QUuid& requestId)
{
    // This form has no reader, so the flag is a throwaway that the longer overload requires.
    bool streamed = false;
    return send(type, query, options, body, requestId, nullptr, streamed);
}

QByteArray CliBridge::send(BridgeRequestType type, const QString& query, const BridgeOptions& options,
                           const std::optional<QByteArray>& body, QUuid& requestId,
                           const LocalRpcClient::ResponseReader& reader, bool& streamed)
{
    // Checked before anything is built or connected. The kind is failed and not bridgeFailure,
    // because the bridge was never asked.
    const auto method = KestrowBridgeXPCProtocol::methodFor(type);
    if (!method)
        throw CliError(CliErrorCode::failed, QStringLiteral("No bridge method carries %1").arg(rawValue(type)));
    BridgeRequest request;
    request.id = QUuid::createUuid();
    request.type = type;
    request.query = query;
    request.options = options;
    request.context = m_context;
    request.body = body;
    // Looked up for each request and not once per run, so a token kept from an earlier reply is
    // used at once.
    request.sessionToken = storedToken();
    // Set before the call, so the caller has the id even while a reader is still taking in the
    // reply.
    requestId = request.id;
    QByteArray bytes = BridgeCoder::encode(request);
    BridgeRpcClient::Result result;
    try {
        result = client().call(*method, bytes, reader, streamed);
    } catch (const RpcTransportError& error) {
        crypto::secureWipe(bytes);
        throw errorFor(error, m_options);
    }
    crypto::secureWipe(bytes);
    if (result.error)
        throw errorFor(*result.error);
    return std::move(*result.response);
}

// The order of the checks matters. The id comes first, so an error or token meant for another
// request is never acted on; the error comes before the payload check, so an error reply keeps its
// own message; the token comes last, so only a good reply changes the stored session.
void CliBridge::acceptEnvelope(const QUuid& requestId, const QUuid& replyId,
                               const std::optional<BridgeErrorPayload>& error, bool hasPayload,
                               const std::optional<QString>& sessionToken,
                               const std::optional<QDateTime>& sessionExpiresAt)
{
    if (replyId != requestId)
        throw CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge answered another request"));
    if (error)
        throw errorFor(error->code, error->message);
    if (!hasPayload)
        throw CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge sent a reply without a payload"));
    // Both parts are needed: a token without an expiry time is not stored, and the entry already
    // there stays.
    if (sessionToken && sessionExpiresAt)
        keepSession(*sessionToken, *sessionExpiresAt);
}

QJsonObject CliBridge::decodeReply(QByteArray& bytes, const QUuid& requestId)
{
    const QJsonObject reply = parseReply(bytes);
    BridgeResponse<PayloadObject> envelope;
    try {
        envelope = BridgeResponse<PayloadObject>::fromJson(reply);
    } catch (const Error&) {
        throw CliError(CliErrorCode::bridgeFailure, QStringLiteral("The bridge sent a reply that does not decode"));
    }
    // Stands outside the try block, so a denied or notFound from the envelope is not turned into
    // the decoding message.
    acceptEnvelope(requestId, envelope.id, envelope.error, envelope.payload.has_value(), envelope.sessionToken,
                   envelope.sessionExpiresAt);
    // The dereference relies on acceptEnvelope() having thrown when there is no payload.
    return envelope.payload->object;
}

QJsonObject CliBridge::request(BridgeRequestType type, const QString& query, const BridgeOptions& options,
                               const std::optional<QByteArray>& body)
{
    // Filled in by send() and compared with the reply's id in decodeReply(), which ties the two
    // halves together.
    QUuid requestId;
    QByteArray bytes = send(type, query, options, body, requestId);
    return decodeReply(bytes, requestId);
}

} // namespace kestrow

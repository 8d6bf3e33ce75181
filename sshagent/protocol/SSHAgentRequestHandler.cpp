/*
 * Turns one agent frame into one reply by parsing it, listing keys, storing a session bind or
 * running the signing path. Signing finds the key by its public blob, loads the pair, checks the
 * host binding, weighs automation, asks the user if that leaves the matter open, signs and then
 * records the audit entry. Each step can end the request with the same failure reply, so their
 * order decides which later steps, prompts included, are ever reached. The handler holds only its
 * injected dependencies, while session binds live in a list the caller passes in for each
 * connection.
 */
#include "sshagent/protocol/SSHAgentRequestHandler.h"

#include "sshagent/signing/SSHAgentKeyFiles.h"

#include "core/SSHAgentError.h"
#include "core/SSHHostMatcher.h"
#include "core/Text.h"

#include "platform/Crypto.h"
#include "platform/Log.h"

#include <algorithm>

namespace kestrow {

namespace {

const Logger& log()
{
    // A function-local static is built on first use, and C++ makes that initialisation safe when
    // several connection threads get here together.
    static const Logger logger("ssh-agent", QStringLiteral("SSHAgent"));
    return logger;
}

QByteArray failure()
{
    return SSHAgentResponse(SSHAgentResponse::Failure{}).encode();
}

// Wipes the private key copy a sign request assembled, whatever way the request ends.
struct KeyWiper {
    SSHKeyItem& key;
    ~KeyWiper() { crypto::secureWipe(key.privateKey); }
};

} // namespace

SSHAgentRequestHandler::SSHAgentRequestHandler(SSHAgentRequestHandlerDependencies dependencies)
    : m_deps(std::move(dependencies))
{}

QDateTime SSHAgentRequestHandler::now() const
{
    return m_deps.clock ? m_deps.clock() : QDateTime::currentDateTimeUtc();
}

// Splits the line on spaces and decodes the second piece, so "ssh-ed25519 AAAA laptop" yields the
// three bytes encoded by AAAA, and the key type and comment are ignored. A line with fewer than
// two pieces has no blob.
std::optional<QByteArray> SSHAgentRequestHandler::publicKeyBlob(const QString& publicKeyLine)
{
    const QStringList pieces = text::trimmed(publicKeyLine).split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return std::nullopt;
    // Strict decoding makes a damaged line give nothing instead of a shortened blob that could be
    // offered to clients. Characters outside Latin-1 become '?' in toLatin1, which is not base64
    // and so also aborts.
    auto decoded = QByteArray::fromBase64Encoding(pieces[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return std::move(decoded.decoded);
}

QByteArray SSHAgentRequestHandler::handleFrame(QByteArrayView frame, const SSHAgentPeer& peer,
                                               QList<QByteArray>& sessionBinds)
{
    // A parse error becomes an ordinary failure reply here, so the connection stays open and later
    // frames are still answered. Errors from loading keys are caught nearer to their calls.
    try {
        const SSHAgentMessage message = SSHAgentMessage::parse(frame);
        return handleMessage(message, frame, peer, sessionBinds);
    } catch (const SSHAgentError&) {
        return failure();
    }
}

QByteArray SSHAgentRequestHandler::handleMessage(const SSHAgentMessage& message, QByteArrayView frame,
                                                 const SSHAgentPeer& peer, QList<QByteArray>& sessionBinds)
{
    if (message.as<SSHAgentMessage::RequestIdentities>()) {
        const std::optional<QString> host = m_deps.peerFacts->targetHost(peer);
        return SSHAgentResponse(SSHAgentResponse::IdentitiesAnswer{identities(host)}).encode();
    }
    if (const auto* sign = message.as<SSHAgentMessage::SignRequest>())
        return handleSign(*sign, peer, sessionBinds);
    if (const auto* extension = message.as<SSHAgentMessage::ExtensionRequest>()) {
        if (extension->name != QLatin1String(kSessionBindExtension))
            return failure();
        // Replayed to the nested agent exactly as received; the nested agent checks it.
        sessionBinds.append(frame.toByteArray());
        return SSHAgentResponse(SSHAgentResponse::Success{}).encode();
    }
    return failure();
}

QList<SSHAgentResponse::Key> SSHAgentRequestHandler::identities(const std::optional<QString>& targetHost)
{
    QList<SSHKeyMetadata> keys;
    try {
        // A store that cannot be read produces an empty list, which the client sees as an agent
        // without keys and not as a failed request.
        keys = m_deps.keys->loadSSHKeys();
    } catch (const std::exception&) {
        return {};
    }
    if (targetHost) {
        // Looks at the whole store before the CLI filter, so a bound key that is not CLI-enabled
        // can also empty the list. The cheap host tests run before the key file question. With an
        // unknown target host this check is skipped and keys are offered as usual.
        const bool deferred = std::any_of(keys.cbegin(), keys.cend(), [&](const SSHKeyMetadata& key) {
            return !key.boundHosts.isEmpty() && SSHHostMatcher::matches(key.boundHosts, *targetHost) &&
                   m_deps.peerFacts->hasUnmanagedKeyFile(key);
        });
        if (deferred)
            return {};
    }
    QList<SSHKeyMetadata> offered;
    std::copy_if(keys.cbegin(), keys.cend(), std::back_inserter(offered),
                 [](const SSHKeyMetadata& key) { return key.isCliEnabled; });
    // Being stable, the sort leaves keys with equal modification times in store order, so the list
    // does not shuffle between requests.
    std::stable_sort(offered.begin(), offered.end(),
                     [](const SSHKeyMetadata& a, const SSHKeyMetadata& b) { return a.modifiedAt > b.modifiedAt; });
    QList<QUuid> ids;
    ids.reserve(offered.size());
    for (const SSHKeyMetadata& key : offered)
        ids.append(key.id);
    // Asked for every key at once: the secret store answers them in one question.
    const QList<bool> paired = m_deps.keys->hasSSHKeyPairs(ids);
    QList<SSHAgentResponse::Key> answer;
    for (qsizetype i = 0; i < offered.size(); ++i) {
        const SSHKeyMetadata& key = offered[i];
        // Answers are matched to keys by position, so ids and offered must keep the same order.
        // value(i) gives false past the end, so a short answer list drops keys instead of reading
        // out of range.
        if (!paired.value(i) || m_deps.peerFacts->hasUnmanagedKeyFile(key))
            continue;
        if (std::optional<QByteArray> blob = publicKeyBlob(key.publicKey))
            answer.append({std::move(*blob), key.name});
    }
    return answer;
}

// Applies the same per-key conditions as identities, because a client may ask for a signature
// without listing keys first. If two entries share a blob, the first one in store order that
// passes every test wins. A store that cannot be loaded counts as no match.
std::optional<SSHKeyMetadata> SSHAgentRequestHandler::findKeyMetadata(const QByteArray& keyBlob)
{
    QList<SSHKeyMetadata> keys;
    try {
        keys = m_deps.keys->loadSSHKeys();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    for (const SSHKeyMetadata& key : keys) {
        // A key whose line does not decode gives an empty optional, which never equals the
        // requested blob, even an empty one. These tests come first so that the key pair lookup is
        // made only for a matching key.
        if (!key.isCliEnabled || publicKeyBlob(key.publicKey) != keyBlob)
            continue;
        if (m_deps.keys->hasSSHKeyPair(key.id) && !m_deps.peerFacts->hasUnmanagedKeyFile(key))
            return key;
    }
    return std::nullopt;
}

QByteArray SSHAgentRequestHandler::handleSign(const SSHAgentMessage::SignRequest& request, const SSHAgentPeer& peer,
                                              const QList<QByteArray>& sessionBinds)
{
    const std::optional<SSHKeyMetadata> metadata = findKeyMetadata(request.keyBlob);
    if (!metadata)
        return failure();
    const SSHAgentRequester requester = m_deps.peerFacts->requester(peer);

    SSHKeyItem key;
    // Must stand before the pair is loaded: from here on every return, and an exception too, runs
    // the wipe. It is declared after key and therefore destroyed first, while the bytes still
    // exist.
    KeyWiper wiper{key};
    try {
        auto [publicKey, privateKey] = m_deps.keys->loadSSHKeyPair(metadata->id);
        key.publicKey = std::move(publicKey);
        key.privateKey = std::move(privateKey);
    } catch (const std::exception&) {
        log().warning(QStringLiteral("sign request failed: keychain SSH key lookup failed"));
        return failure();
    }
    // One reading of the clock serves both the key's dates and the automation check. The created
    // and modified dates on this item are thus the time of the request, not those in the stored
    // metadata.
    const QDateTime time = now();
    key.id = metadata->id;
    key.name = metadata->name;
    key.comment = metadata->comment;
    key.fingerprint = metadata->fingerprint;
    key.keyType = metadata->keyType;
    key.approvalPolicy = metadata->approvalPolicy;
    key.boundHosts = metadata->boundHosts;
    key.folderPath = metadata->folderPath;
    key.createdAt = time;
    key.modifiedAt = time;

    // Runs before automation and approval, so neither a grant nor the user's consent can lift a
    // host binding. A key without bound hosts skips the check and may sign for an unknown target.
    if (!key.boundHosts.isEmpty()) {
        // A host-bound key signs only for a host we could read and that the binding names: an
        // unknown target fails closed.
        if (!requester.targetHost) {
            log().warning(QStringLiteral("sign request failed: target host unknown for a host-bound key"));
            return failure();
        }
        if (!SSHHostMatcher::matches(key.boundHosts, *requester.targetHost))
            return failure();
    }

    SSHAgentAutomationInputs inputs;
    inputs.peerEnvironment = m_deps.peerFacts->environment(peer);
    inputs.keyFolderPath = key.folderPath;
    inputs.sessionScope = requester.sessionScope;
    for (const SSHAgentProcessRef& process : requester.ancestry)
        inputs.ancestryPIDs.append(process.pid);
    inputs.credentialLookup = m_deps.credentialLookup;
    inputs.grantLookup = m_deps.grantLookup;
    inputs.now = time;
    inputs.machineID = m_deps.machineID ? m_deps.machineID() : std::nullopt;
    const SSHAgentAutomationDecision automation = SSHAgentAutomationAuthorization::evaluate(inputs);

    const SSHAgentApprovalRequest approval{key.id, key.name, key.approvalPolicy, requester};
    // The pair holds the signature first and its attribution second. Signing precedes the audit
    // entry, so a cancelled prompt or a signer failure leaves no entry claiming a signature; if
    // recording then fails, the finished signature is dropped.
    const auto signed_ = approveAndSign(key, approval, automation, request, sessionBinds);
    if (!signed_)
        return failure();
    // No audit line, no signature: one the log does not hold never leaves the agent.
    if (!recordAudit(key, requester, signed_->second))
        return failure();
    return SSHAgentResponse(SSHAgentResponse::SignResponse{signed_->first}).encode();
}

std::optional<std::pair<QByteArray, QString>> SSHAgentRequestHandler::approveAndSign(
    const SSHKeyItem& key, const SSHAgentApprovalRequest& request, const SSHAgentAutomationDecision& automation,
    const SSHAgentMessage::SignRequest& sign, const QList<QByteArray>& sessionBinds)
{
    QString attribution;
    // Automation has three outcomes: allow skips the user, deny ends the request without asking,
    // and anything else falls through to the approval provider.
    if (std::holds_alternative<SSHAgentAutomationDecision::AllowWithoutApproval>(automation.value)) {
        attribution = QStringLiteral("automation");
    } else if (const auto* denied = std::get_if<SSHAgentAutomationDecision::Deny>(&automation.value)) {
        log().warning(QStringLiteral("sign request failed: ") + denied->message);
        // A credential the host never approved (planted in the tool's file, or edited since) is
        // an attempt the log keeps.
        if (denied->message == AutomationCredentialLookup::notApprovedMessage())
            recordAudit(key, request.requester, QStringLiteral("denied:automation-not-approved"));
        return std::nullopt;
    } else {
        const SSHAgentApprovalOutcome outcome = m_deps.approvalProvider->approve(request);
        // An approval without a source is treated as a denial, because the attribution for the
        // audit record is derived from that source.
        if (!outcome.isApproved() || !outcome.source) {
            log().warning(QStringLiteral("sign request failed: approval denied"));
            return std::nullopt;
        }
        attribution = approvalAttribution(*outcome.source);
    }

    const bool encrypted = SSHAgentKeyFiles::isEncryptedPrivateKey(key.privateKey);
    const std::optional<QString> stored = m_deps.keys->loadPassphrase(key.id);
    const SSHKeyPassphraseRequest passphraseRequest{key.id, key.name};
    // An empty result does not say whether the passphrase was wrong or signing failed for another
    // reason, so the code below treats both alike and asks once more.
    const auto signWith = [&](const std::optional<QString>& passphrase) {
        return m_deps.signer(key.privateKey, passphrase, sign.keyBlob, sign.data, sign.flags, sessionBinds);
    };
    // Cancelling and submitting an empty passphrase both mean the user gave up, and the request
    // ends there.
    const auto askUser = [&]() -> std::optional<QString> {
        std::optional<QString> typed = m_deps.passphraseProvider->requestPassphrase(passphraseRequest);
        if (!typed || typed->isEmpty())
            return std::nullopt;
        return typed;
    };

    // No passphrase can help an unencrypted key, so it gets a single attempt and no prompt.
    if (!encrypted) {
        if (std::optional<QByteArray> signature = signWith(std::nullopt))
            return std::pair{std::move(*signature), attribution};
        return std::nullopt;
    }
    // An empty stored passphrase counts as none, so the user is asked at once instead of spending
    // an attempt on it.
    std::optional<QString> passphrase = stored && !stored->isEmpty() ? stored : std::nullopt;
    bool typed = false;
    if (!passphrase) {
        passphrase = askUser();
        if (!passphrase)
            return std::nullopt;
        typed = true;
    }
    if (std::optional<QByteArray> signature = signWith(passphrase)) {
        // Saved only after a signature proves it right. A stored passphrase that worked is not
        // written back.
        if (typed)
            m_deps.keys->savePassphrase(key.id, *passphrase);
        return std::pair{std::move(*signature), attribution};
    }
    // Second and last attempt. With a stale stored passphrase the user sees one prompt, and the
    // new entry is saved if it signs; with nothing stored, a mistyped first entry leads to a
    // second prompt, and another failure ends the request.
    passphrase = askUser();
    if (!passphrase)
        return std::nullopt;
    if (std::optional<QByteArray> signature = signWith(passphrase)) {
        m_deps.keys->savePassphrase(key.id, *passphrase);
        return std::pair{std::move(*signature), attribution};
    }
    return std::nullopt;
}

bool SSHAgentRequestHandler::recordAudit(const SSHKeyItem& key, const SSHAgentRequester& requester,
                                         const QString& attribution)
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::sshAgentSign;
    // QUuid prints lowercase hex in braces, so an id shown as {0a1b...} is recorded as 0A1B...
    // without them.
    record.itemId = key.id.toString(QUuid::WithoutBraces).toUpper();
    record.itemName = key.name;
    record.approvedBy = attribution;
    record.timestamp = now();
    record.sshAgent = SSHAgentAuditInfo{requester.peer, requester.instigator, requester.ancestry, requester.targetHost};
    if (!m_deps.auditRecorder)
        return true;
    // The exception becomes false so that handleSign can withhold the signature. For a denied
    // automation credential the result is ignored, since that request is refused either way.
    try {
        m_deps.auditRecorder(record);
        return true;
    } catch (const std::exception& error) {
        log().warning(QStringLiteral("sign request refused: the audit record failed: ") +
                      QString::fromUtf8(error.what()));
        return false;
    }
}

QString approvalAttribution(SSHAgentApprovalSource source)
{
    // There is no default case, so compilers that check enum switches can point out a source added
    // later. The return after the switch covers values outside the enum.
    switch (source) {
    case SSHAgentApprovalSource::deviceOwner:
        return QStringLiteral("biometric");
    case SSHAgentApprovalSource::panel:
        return QStringLiteral("mac-panel");
    case SSHAgentApprovalSource::session:
        return QStringLiteral("session");
    case SSHAgentApprovalSource::autoApprove:
        return QStringLiteral("autoApprove");
    }
    return QStringLiteral("mac-panel");
}

} // namespace kestrow

#include "sshagent/protocol/SSHAgentConnection.h"
#include "sshagent/protocol/SSHAgentRequestHandler.h"
#include "SSHAgentTestSupport.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QDateTime kNow(QDate(2026, 5, 1), QTime(12, 0, 0), QTimeZone::utc());
// Two made-up key blobs and their public key lines.
const QByteArray kBlobA = QByteArray("\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x01A", 20);
const QByteArray kBlobB = QByteArray("\x00\x00\x00\x0bssh-ed25519\x00\x00\x00\x01B", 20);
const QByteArray kEncryptedKey =
    "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n-----END RSA PRIVATE KEY-----\n";
const QByteArray kPlainKey = "-----BEGIN RSA PRIVATE KEY-----\nMIIB\n-----END RSA PRIVATE KEY-----\n";
const QByteArray kFailureFrame("\x00\x00\x00\x01\x05", 5);
const QByteArray kSuccessFrame("\x00\x00\x00\x01\x06", 5);

QString line(const QByteArray& blob, const char* comment = "c")
{
    return QStringLiteral("ssh-ed25519 ") + QString::fromLatin1(blob.toBase64()) + u' ' + QLatin1String(comment);
}

SSHKeyMetadata key(const char* id, const char* name, const QByteArray& blob, int minutesOld)
{
    SSHKeyMetadata m;
    m.id = QUuid::fromString(QLatin1String(id));
    m.name = QString::fromLatin1(name);
    m.publicKey = line(blob);
    m.comment = QStringLiteral("comment is not sent");
    m.modifiedAt = kNow.addSecs(-60 * minutesOld);
    m.approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
    return m;
}

struct SignCall {
    QByteArray privateKey;
    std::optional<QString> passphrase;
    QByteArray blob;
    QByteArray data;
    std::uint32_t flags;
    QList<QByteArray> binds;
};

class SSHAgentRequestHandlerTest : public ::testing::Test {
public:
    std::shared_ptr<FakeKeySource> keys = std::make_shared<FakeKeySource>();
    std::shared_ptr<FakePeerFacts> peer = std::make_shared<FakePeerFacts>();
    std::shared_ptr<FakeSSHApprover> approver = std::make_shared<FakeSSHApprover>();
    std::shared_ptr<FakePassphrases> passphrases = std::make_shared<FakePassphrases>();
    QList<SignCall> signCalls;
    // The passphrase the fake nested agent accepts for an encrypted key.
    QString rightPassphrase = QStringLiteral("right");
    QList<BridgeAuditRecord> audits;
    bool auditFails = false;
    std::optional<AutomationCredentialLookup::Result> credential;
    std::unique_ptr<SSHAgentRequestHandler> handler;
    QList<QByteArray> binds;

    SSHAgentRequestHandlerTest()
    {
        SSHAgentRequestHandlerDependencies d;
        d.keys = keys;
        d.peerFacts = peer;
        d.approvalProvider = approver;
        d.passphraseProvider = passphrases;
        d.signer = [this](const QByteArray& privateKey, const std::optional<QString>& passphrase,
                          const QByteArray& blob, const QByteArray& data, std::uint32_t flags,
                          const QList<QByteArray>& sessionBinds) {
            signCalls.append({privateKey, passphrase, blob, data, flags, sessionBinds});
            if (privateKey == kEncryptedKey && passphrase != rightPassphrase)
                return std::optional<QByteArray>();
            return std::optional<QByteArray>("SIG:" + data);
        };
        d.auditRecorder = [this](const BridgeAuditRecord& record) {
            if (auditFails)
                throw std::runtime_error("disk full");
            audits.append(record);
        };
        d.credentialLookup = [this](const QUuid&) {
            return credential.value_or(AutomationCredentialLookup::Result{AutomationCredentialLookup::FileMissing{}});
        };
        d.grantLookup = [](const std::optional<QString>&, const QList<std::int32_t>&) {
            return std::optional<QUuid>();
        };
        d.machineID = [] { return std::optional<QString>(QStringLiteral("m1")); };
        d.clock = [] { return kNow; };
        handler = std::make_unique<SSHAgentRequestHandler>(std::move(d));
        peer->requesterValue.peer = SSHAgentProcessRef{4242, QStringLiteral("ssh"), QStringLiteral("/usr/bin/ssh")};
        peer->requesterValue.instigator =
            SSHAgentProcessRef{4200, QStringLiteral("git"), QStringLiteral("/usr/bin/git")};
        peer->requesterValue.ancestry = {*peer->requesterValue.peer, *peer->requesterValue.instigator};
        peer->requesterValue.targetHost = QStringLiteral("github.com");
        peer->requesterValue.sessionScope = QStringLiteral("tty:/dev/pts/3:sid:99");
    }

    void addKey(SSHKeyMetadata metadata, QByteArray privateKey = kPlainKey)
    {
        keys->entries.append({std::move(metadata), std::move(privateKey)});
    }

    QByteArray send(const QByteArray& frame) { return handler->handleFrame(frame, SSHAgentPeer{4242, 0, {}}, binds); }
    QByteArray signA(const QByteArray& data = "payload") { return send(signRequestFrame(kBlobA, data, 4)); }
    static QByteArray signResponse(const QByteArray& signature)
    {
        QByteArray body(1, char(14));
        appendSSHString(body, signature);
        return frameOf(body);
    }
};

TEST_F(SSHAgentRequestHandlerTest, IdentitiesListCliEnabledKeysNewestFirstWithNames)
{
    addKey(key("11111111-1111-1111-1111-111111111111", "old", kBlobA, 30));
    addKey(key("22222222-2222-2222-2222-222222222222", "new", kBlobB, 1));
    SSHKeyMetadata disabled = key("33333333-3333-3333-3333-333333333333", "disabled", kBlobB, 0);
    disabled.isCliEnabled = false;
    addKey(disabled);
    SSHKeyMetadata oneField = key("44444444-4444-4444-4444-444444444444", "one-field", kBlobB, 0);
    oneField.publicKey = QStringLiteral("ssh-ed25519");
    addKey(oneField);
    SSHKeyMetadata badBase64 = key("55555555-5555-5555-5555-555555555555", "bad", kBlobB, 0);
    badBase64.publicKey = QStringLiteral("ssh-ed25519 @@@@ x");
    addKey(badBase64);
    SSHKeyMetadata noSecrets = key("66666666-6666-6666-6666-666666666666", "no-secrets", kBlobB, 0);
    addKey(noSecrets);
    keys->entries.last().hasSecrets = false;

    QByteArray expected(1, char(12));
    appendSSHUInt32(expected, 2);
    appendSSHString(expected, kBlobB);
    appendSSHString(expected, "new");
    appendSSHString(expected, kBlobA);
    appendSSHString(expected, "old");
    EXPECT_EQ(send(QByteArray("\x00\x00\x00\x01\x0b", 5)), frameOf(expected));
}

TEST_F(SSHAgentRequestHandlerTest, IdentitiesAreEmptyNotFailureWhenNothingQualifiesOrMetadataFails)
{
    const QByteArray empty("\x00\x00\x00\x05\x0c\x00\x00\x00\x00", 9);
    EXPECT_EQ(send(QByteArray("\x00\x00\x00\x01\x0b", 5)), empty);
    addKey(key("11111111-1111-1111-1111-111111111111", "a", kBlobA, 0));
    keys->metadataFails = true;
    EXPECT_EQ(send(QByteArray("\x00\x00\x00\x01\x0b", 5)), empty);
}

TEST_F(SSHAgentRequestHandlerTest, UnmanagedBoundKeyDefersEveryKeyForItsHost)
{
    addKey(key("11111111-1111-1111-1111-111111111111", "a", kBlobA, 0));
    SSHKeyMetadata bound = key("22222222-2222-2222-2222-222222222222", "id_ed25519", kBlobB, 0);
    bound.boundHosts = {QStringLiteral("*.github.com"), QStringLiteral("github.com")};
    bound.isCliEnabled = false; // deferral looks at every key, not only offered ones
    addKey(bound);
    peer->unmanaged.insert(bound.id);
    const QByteArray empty("\x00\x00\x00\x05\x0c\x00\x00\x00\x00", 9);
    EXPECT_EQ(send(QByteArray("\x00\x00\x00\x01\x0b", 5)), empty);

    peer->requesterValue.targetHost = QStringLiteral("gitlab.com");
    QByteArray one(1, char(12));
    appendSSHUInt32(one, 1);
    appendSSHString(one, kBlobA);
    appendSSHString(one, "a");
    EXPECT_EQ(send(QByteArray("\x00\x00\x00\x01\x0b", 5)), frameOf(one));
}

TEST_F(SSHAgentRequestHandlerTest, UnsupportedMessagesFailAndLeaveTheConnectionUsable)
{
    struct Row {
        const char* name;
        QByteArray frame;
    };
    const Row rows[] = {
        {"add identity", QByteArray("\x00\x00\x00\x01\x11", 5)},
        {"remove identity", QByteArray("\x00\x00\x00\x01\x12", 5)},
        {"lock", QByteArray("\x00\x00\x00\x01\x16", 5)},
        {"type 255", QByteArray("\x00\x00\x00\x01\xff", 5)},
        {"other extension", extensionFrame("query", "")},
        {"truncated sign", QByteArray("\x00\x00\x00\x05\x0d\x00\x00\x00\x09", 9)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(send(row.frame), kFailureFrame);
        EXPECT_TRUE(binds.isEmpty());
    }
}

TEST_F(SSHAgentRequestHandlerTest, SessionBindsAreKeptAndReplayedInOrder)
{
    addKey(key("11111111-1111-1111-1111-111111111111", "a", kBlobA, 0));
    const QByteArray first = extensionFrame("session-bind@openssh.com", "first-bytes");
    const QByteArray second = extensionFrame("session-bind@openssh.com", "second");
    EXPECT_EQ(send(first), kSuccessFrame);
    EXPECT_EQ(send(second), kSuccessFrame);
    EXPECT_EQ(signA(), signResponse("SIG:payload"));
    ASSERT_EQ(signCalls.size(), 1);
    EXPECT_EQ(signCalls[0].binds, (QList<QByteArray>{first, second}));
    EXPECT_EQ(signCalls[0].blob, kBlobA);
    EXPECT_EQ(signCalls[0].flags, 4u);
    EXPECT_EQ(signCalls[0].passphrase, std::nullopt);
}

TEST_F(SSHAgentRequestHandlerTest, SignatureIsAuditedWithTheApprovalsAttribution)
{
    addKey(key("ABCDEF01-1111-1111-1111-111111111111", "deploy", kBlobA, 0));
    struct Row {
        const char* name;
        SSHAgentApprovalSource source;
        const char* attribution;
    };
    const Row rows[] = {{"device owner", SSHAgentApprovalSource::deviceOwner, "biometric"},
                        {"panel click", SSHAgentApprovalSource::panel, "mac-panel"},
                        {"remembered", SSHAgentApprovalSource::session, "session"},
                        {"auto", SSHAgentApprovalSource::autoApprove, "autoApprove"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        audits.clear();
        approver->answer = SSHAgentApprovalOutcome::approved(row.source);
        EXPECT_EQ(signA(), signResponse("SIG:payload"));
        ASSERT_EQ(audits.size(), 1);
        BridgeAuditRecord expected;
        expected.command = BridgeRequestType::sshAgentSign;
        expected.itemId = QStringLiteral("ABCDEF01-1111-1111-1111-111111111111");
        expected.itemName = QStringLiteral("deploy");
        expected.approvedBy = QString::fromLatin1(row.attribution);
        expected.timestamp = kNow;
        expected.sshAgent =
            SSHAgentAuditInfo{SSHAgentProcessRef{4242, QStringLiteral("ssh"), QStringLiteral("/usr/bin/ssh")},
                              SSHAgentProcessRef{4200, QStringLiteral("git"), QStringLiteral("/usr/bin/git")},
                              {SSHAgentProcessRef{4242, QStringLiteral("ssh"), QStringLiteral("/usr/bin/ssh")},
                               SSHAgentProcessRef{4200, QStringLiteral("git"), QStringLiteral("/usr/bin/git")}},
                              QStringLiteral("github.com")};
        EXPECT_EQ(audits[0], expected);
    }
    ASSERT_FALSE(approver->asked.isEmpty());
    EXPECT_EQ(approver->asked[0].keyName, QStringLiteral("deploy"));
    EXPECT_EQ(approver->asked[0].approvalPolicy, SSHKeyApprovalPolicy::alwaysPrompt);
    EXPECT_EQ(approver->asked[0].requester, peer->requesterValue);
}

TEST_F(SSHAgentRequestHandlerTest, RefusalsFailWithoutSigningOrAudit)
{
    struct Row {
        const char* name;
        std::function<void(SSHAgentRequestHandlerTest&)> arrange;
    };
    const Row rows[] = {
        {"unknown blob", [](auto& t) { t.keys->entries[0].metadata.publicKey = line(kBlobB); }},
        {"cli disabled", [](auto& t) { t.keys->entries[0].metadata.isCliEnabled = false; }},
        {"unmanaged file", [](auto& t) { t.peer->unmanaged.insert(t.keys->entries[0].metadata.id); }},
        {"keychain read fails", [](auto& t) { t.keys->entries[0].loadFails = true; }},
        {"host not bound", [](auto& t) { t.keys->entries[0].metadata.boundHosts = {QStringLiteral("gitlab.com")}; }},
        {"bound host unknown target",
         [](auto& t) {
             t.keys->entries[0].metadata.boundHosts = {QStringLiteral("github.com")};
             t.peer->requesterValue.targetHost.reset();
         }},
        {"user denied", [](auto& t) { t.approver->answer = SSHAgentApprovalOutcome::denied(); }},
        {"automation refused",
         [](auto& t) {
             t.peer->environmentValue.insert(QStringLiteral("KESTROW_SSH_ACCESS_CREDENTIAL"), QStringLiteral("nope"));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        keys->entries.clear();
        addKey(key("11111111-1111-1111-1111-111111111111", "a", kBlobA, 0));
        peer->unmanaged.clear();
        peer->environmentValue.clear();
        peer->requesterValue.targetHost = QStringLiteral("github.com");
        approver->answer = SSHAgentApprovalOutcome::approved(SSHAgentApprovalSource::deviceOwner);
        approver->asked.clear();
        signCalls.clear();
        audits.clear();
        row.arrange(*this);
        EXPECT_EQ(signA(), kFailureFrame);
        EXPECT_TRUE(signCalls.isEmpty());
        EXPECT_TRUE(audits.isEmpty());
    }
}

TEST_F(SSHAgentRequestHandlerTest, BoundKeySignsForItsHost)
{
    SSHKeyMetadata bound = key("11111111-1111-1111-1111-111111111111", "a", kBlobA, 0);
    bound.boundHosts = {QStringLiteral("*.github.com"), QStringLiteral("github.com")};
    addKey(bound);
    EXPECT_EQ(signA(), signResponse("SIG:payload"));
}

TEST_F(SSHAgentRequestHandlerTest, AutomationCredentialSignsWithoutAskingAndIsAuditedAsAutomation)
{
    SSHKeyMetadata k = key("11111111-1111-1111-1111-111111111111", "a", kBlobA, 0);
    k.folderPath = QStringLiteral("Work/Infra");
    addKey(k, kEncryptedKey);
    keys->passphrases.insert(k.id, QStringLiteral("right"));
    AutomationCredentialLookup::CredentialRecord c;
    c.id = QUuid::fromString(QStringLiteral("6f1c2b5a-0d3e-4f6a-9b8c-112233445566"));
    c.scope = QStringLiteral("Work");
    c.expiresAt = kNow.addSecs(60);
    c.machineId = QStringLiteral("m1");
    c.allowedCommands = {CapabilityCommand::ssh};
    credential = AutomationCredentialLookup::Found{c};
    peer->environmentValue.insert(QStringLiteral("KESTROW_SSH_ACCESS_CREDENTIAL"),
                                  QStringLiteral("6f1c2b5a-0d3e-4f6a-9b8c-112233445566"));

    EXPECT_EQ(signA(), signResponse("SIG:payload"));
    EXPECT_TRUE(approver->asked.isEmpty());
    ASSERT_EQ(audits.size(), 1);
    EXPECT_EQ(audits[0].approvedBy, QStringLiteral("automation"));
    ASSERT_EQ(signCalls.size(), 1);
    EXPECT_EQ(signCalls[0].passphrase, QStringLiteral("right")); // the stored passphrase is still needed
}

TEST_F(SSHAgentRequestHandlerTest, PassphraseFlows)
{
    struct Row {
        const char* name;
        std::optional<QString> stored;
        std::deque<std::optional<QString>> typed;
        bool signs;
        int prompts;
        QList<std::optional<QString>> tried;
        QList<QString> saved;
    };
    const QString right = QStringLiteral("right");
    const QString wrong = QStringLiteral("wrong");
    const Row rows[] = {
        {"stored works", right, {}, true, 0, {right}, {}},
        {"stored stale, typed right", wrong, {right}, true, 1, {wrong, right}, {right}},
        {"none stored, typed right", std::nullopt, {right}, true, 1, {right}, {right}},
        {"empty stored counts as none", QString(), {right}, true, 1, {right}, {right}},
        {"typed wrong then right", std::nullopt, {wrong, right}, true, 2, {wrong, right}, {right}},
        {"typed wrong twice", std::nullopt, {wrong, wrong}, false, 2, {wrong, wrong}, {}},
        {"cancelled", std::nullopt, {std::nullopt}, false, 1, {}, {}},
        {"empty answer", std::nullopt, {QString()}, false, 1, {}, {}},
        {"stored stale, cancelled", wrong, {std::nullopt}, false, 1, {wrong}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        keys->entries.clear();
        keys->passphrases.clear();
        keys->savedPassphrases.clear();
        addKey(key("11111111-1111-1111-1111-111111111111", "a", kBlobA, 0), kEncryptedKey);
        if (row.stored)
            keys->passphrases.insert(keys->entries[0].metadata.id, *row.stored);
        passphrases->answers = row.typed;
        passphrases->asked = 0;
        signCalls.clear();
        EXPECT_EQ(signA(), row.signs ? signResponse("SIG:payload") : kFailureFrame);
        EXPECT_EQ(passphrases->asked, row.prompts);
        QList<std::optional<QString>> tried;
        for (const SignCall& call : signCalls)
            tried.append(call.passphrase);
        EXPECT_EQ(tried, row.tried);
        QList<QString> saved;
        for (const auto& [id, text] : keys->savedPassphrases)
            saved.append(text);
        EXPECT_EQ(saved, row.saved);
    }
}

// A signature the log does not hold is never handed out: the agent answers a plain failure.
TEST_F(SSHAgentRequestHandlerTest, AuditFailureRefusesTheSignature)
{
    addKey(key("11111111-1111-1111-1111-111111111111", "a", kBlobA, 0));
    auditFails = true;
    EXPECT_EQ(signA(), kFailureFrame);
    EXPECT_TRUE(audits.isEmpty());
    auditFails = false;
    EXPECT_EQ(signA(), signResponse("SIG:payload"));
    EXPECT_EQ(audits.size(), 1);
}

// Framing: whole frames only, however the bytes arrive; lengths the agent will not read close.
TEST_F(SSHAgentRequestHandlerTest, ConnectionFramesAndLimits)
{
    const QByteArray identities("\x00\x00\x00\x01\x0b", 5);
    const QByteArray empty("\x00\x00\x00\x05\x0c\x00\x00\x00\x00", 9);
    {
        SCOPED_TRACE("byte by byte, then two frames in one read");
        SSHAgentConnection connection(*handler, {});
        QByteArray replies;
        for (char byte : identities) {
            const auto out = connection.receive(QByteArrayView(&byte, 1));
            EXPECT_FALSE(out.close);
            replies += out.replies;
        }
        EXPECT_EQ(replies, empty);
        EXPECT_FALSE(connection.hasPartialFrame());
        const auto out = connection.receive(identities + QByteArray("\x00\x00\x00\x01\x11", 5) + QByteArray(2, '\0'));
        EXPECT_EQ(out.replies, empty + kFailureFrame);
        EXPECT_TRUE(connection.hasPartialFrame());
    }
    {
        SCOPED_TRACE("0x3FFFF is read in full");
        SSHAgentConnection connection(*handler, {});
        QByteArray frame("\x00\x03\xff\xff\xff", 5);
        frame += QByteArray(0x3FFFF - 1, 'x');
        const auto out = connection.receive(frame);
        EXPECT_FALSE(out.close);
        EXPECT_EQ(out.replies, kFailureFrame);
    }
    struct Row {
        const char* name;
        QByteArray header;
    };
    for (const Row& row : {Row{"0x40000", QByteArray("\x00\x04\x00\x00", 4)}, Row{"zero", QByteArray(4, '\0')},
                           Row{"0xFFFFFFFF", QByteArray(4, '\xff')}}) {
        SCOPED_TRACE(row.name);
        SSHAgentConnection connection(*handler, {});
        const auto out = connection.receive(row.header);
        EXPECT_TRUE(out.close);
        EXPECT_TRUE(out.replies.isEmpty());
    }
}

} // namespace

// The real `kestrow` binary against a bridge host stand-in on a real socket in a temporary home:
// without a terminal (the approval callback declines) and on a pseudo-terminal (the approval is
// typed at the prompt), plus hosts that misbehave.
#include "bridge/AuditVerifyPayload.h"
#include "bridge/BridgeCoder.h"
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgePingPayload.h"
#include "bridge/BridgeRequest.h"
#include "bridge/BridgeResponseBuilder.h"
#include "bridge/BridgeRpcExporter.h"
#include "bridge/WriteResultPayload.h"
#include "core/JsonDates.h"
#include "platform/Crypto.h"
#include "platform/LocalRpcServer.h"
#include "platform/RpcMessage.h"

#include "testing/ServerThread.h"
#include "testing/TempHome.h"
#include "testing/TerminalRun.h"

#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <pty.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

// Quotes, a variable reference and backticks: if a shell expanded or re-split this value on its
// way to the output or the environment, it would no longer compare equal.
const QString kSecret = QStringLiteral("s3cr3t 'quoted' $HOME `id`");
// The spaces matter: they make the tool quote the name in fullCommand, and they become underscores
// in the variable name First_API_Password that exec and load use.
const QString kPasswordName = QStringLiteral("First API Password");
const QUuid kPasswordId = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

// Passwords around the folder "Work": in it, in a subfolder, in look-alike folders that only
// start with its name, and one captured on another machine.
struct ListedPassword {
    const char* id;
    const char* name;
    const char* folder;
    const char* secret;
    bool otherMachine;
};
// Selecting "Work" must give ids ending 11 and 12, plus 15 with --all-machines. "Workshop" fails a
// plain prefix match, and "Workbench/Work" also fails a match on the last path component.
const ListedPassword kWorkPasswords[] = {
    {"00000000-0000-0000-0000-000000000011", "Work Password", "Work", "work-secret", false},
    {"00000000-0000-0000-0000-000000000012", "Team Password", "Work/Team", "team-secret", false},
    {"00000000-0000-0000-0000-000000000013", "Workshop Password", "Workshop", "workshop-secret", false},
    {"00000000-0000-0000-0000-000000000014", "Workbench Password", "Workbench/Work", "workbench-secret", false},
    {"00000000-0000-0000-0000-000000000015", "Remote Password", "Work", "remote-secret", true},
};

// The table `list passwords` prints of the host's list (the other machine's item left out).
const char* const kListedPasswords = "KIND      NAME                FOLDER            DETAIL\n"
                                     "password  First API Password  Personal/Kestrow  me\n"
                                     "password  evil\\n\\x1b[2Jname   Other             me\n"
                                     "password  Work Password       Work              me\n"
                                     "password  Team Password       Work/Team         me\n"
                                     "password  Workshop Password   Workshop          me\n"
                                     "password  Workbench Password  Workbench/Work    me\n";

// A reply to this name answers another request's id.
const QString kAnswersAnotherRequest = QStringLiteral("answers another request");

// A host stand-in: serves one password; a read needs a live session token or an approval
// through the tool's callback, and an approval opens a session whose token travels back.
class FakeHost final : public KestrowBridgeXPCProtocol {
public:
    // What decode() keeps of each request, so a test can check after the run what the tool sent.
    struct Seen {
        BridgeRequestType type;
        QString query;
        std::optional<QString> sessionToken;
        BridgeContext context;
    };

    // Returns a copy taken under the lock, because the server thread may append while the test
    // thread reads. A reference into the vector would outlive the lock.
    std::vector<Seen> seen() const
    {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // Counts attempts to ask, including declined ones and ones where no callback was available,
    // since approve() increments before it looks at the callback.
    int approvalsAsked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

    // There are no request bytes here, so the reply gets a fresh id and nothing is added to
    // seen().
    void ping(Reply reply) override
    {
        reply(BridgeCoder::encode(BridgeResponseBuilder::success(QUuid::createUuid(), pingPayload())), std::nullopt);
    }
    void status(const QByteArray& r, Reply reply) override
    {
        const auto request = decode(r);
        reply(BridgeCoder::encode(BridgeResponseBuilder::success(request.id, pingPayload())), std::nullopt);
    }
    // Asks for approval even when a session is already open. The token travels inside the payload
    // here, while serve() puts it beside the payload as "sessionToken".
    void unlock(const QByteArray& r, Reply reply) override
    {
        const auto request = decode(r);
        // The reply and the request are captured by value because the answer arrives later, from
        // the event loop, when this method has already returned.
        approve(request, [this, reply, request](bool approved) {
            if (!approved)
                return deny(reply, request);
            const QString token = openSession();
            const QJsonObject payload{
                {"expiresAt", json::encodeDate(m_expires)}, {"ttlSeconds", 300}, {"sessionToken", token}};
            reply(json::toCompactJson(QJsonObject{{"id", json::uuidText(request.id)}, {"payload", payload}}),
                  std::nullopt);
        });
    }
    // Needs no approval and succeeds either way. Only the token of the open session ends it; a
    // request with another token, or none, gets the "No matching active session" text and leaves
    // the session alone.
    void lock(const QByteArray& r, Reply reply) override
    {
        const auto request = decode(r);
        const bool ended = request.sessionToken && request.sessionToken == m_token;
        if (ended)
            m_token.clear();
        const WriteResultPayload result{QStringLiteral("session"), ended
                                                                       ? QStringLiteral("Session locked")
                                                                       : QStringLiteral("No matching active session")};
        reply(BridgeCoder::encode(BridgeResponseBuilder::success(request.id, result)), std::nullopt);
    }
    void getOTP(const QByteArray& r, Reply reply) override { notFound(r, reply); }
    // The three special queries come first and are answered without approval or session, so tests
    // can trigger them from a run without a terminal. Real items go through serve(), which
    // enforces the approval.
    void getPassword(const QByteArray& r, Reply reply) override
    {
        const auto request = decode(r);
        // The bytes alone are under 64 MiB (50,331,621 against 67,108,864); it is what the
        // transport adds around them that takes the frame one past the limit. A change to the
        // transport's encoding would need a new size here.
        if (request.query == QStringLiteral("huge")) {
            // Over the frame limit (a reply frame of 67,108,865 bytes, one past 64 MiB): the
            // transport answers an error instead.
            reply(QByteArray(50'331'621, 'x'), std::nullopt);
            return;
        }
        // Stands for a name that several items share. The tool is expected to follow up with a
        // list to show the folders, which needs an approval of its own.
        if (request.query == QStringLiteral("twice")) {
            reply(BridgeCoder::encode(BridgeResponseBuilder::failure<WriteResultPayload>(
                      request.id, BridgeErrorCode::multipleMatches,
                      QStringLiteral("More than one item matches; name it by its folder or its id"))),
                  std::nullopt);
            return;
        }
        // A well-formed reply that holds the real secret, with a random id in place of request.id.
        // The id is the only thing wrong with it, so a refusal can come only from comparing ids.
        if (request.query == kAnswersAnotherRequest) {
            reply(json::toCompactJson(QJsonObject{{"id", json::uuidText(QUuid::createUuid())},
                                                  {"payload", passwordPayload(kPasswordId, kPasswordName, kSecret)}}),
                  std::nullopt);
            return;
        }
        // These items are found by id only: asking for "Work Password" by name ends in notFound().
        // A command that selects them by folder therefore has to take the ids from the list first.
        for (const ListedPassword& listed : kWorkPasswords) {
            if (request.query == QString::fromLatin1(listed.id))
                return serve(request, reply,
                             passwordPayload(QUuid(QString::fromLatin1(listed.id)), QString::fromLatin1(listed.name),
                                             QString::fromLatin1(listed.secret)));
        }
        // notFound() decodes the same bytes again, so an unknown password name appears twice in
        // seen(). Tests that count requests have to allow for that.
        if (request.query != kPasswordName && request.query != json::uuidText(kPasswordId))
            return notFound(r, reply);
        serve(request, reply, passwordPayload(kPasswordId, kPasswordName, kSecret));
    }
    void getAPIKey(const QByteArray& r, Reply reply) override { notFound(r, reply); }
    void getCertificate(const QByteArray& r, Reply reply) override { notFound(r, reply); }
    void getNote(const QByteArray& r, Reply reply) override { notFound(r, reply); }
    void getSSH(const QByteArray& r, Reply reply) override { notFound(r, reply); }
    // Builds the passwords in a fixed order: padding, the main password, the hostile name, then
    // kWorkPasswords. The expected tables and JSON arrays rely on that order. Like a read, the
    // list goes through serve() and needs a session or an approval.
    void list(const QByteArray& r, Reply reply) override
    {
        const auto request = decode(r);
        BridgePassword password;
        password.id = kPasswordId;
        password.name = kPasswordName;
        password.username = QStringLiteral("me");
        password.folderPath = QStringLiteral("Personal/Kestrow");
        password.isCliEnabled = true;
        password.createdAt = password.updatedAt = *json::decodeDate(QStringLiteral("2026-03-01T12:00:00Z"));
        // A copy of the normal item with a newline and a terminal clear-screen sequence in its
        // name, to show that the tool prints both as visible escapes.
        BridgePassword hostile = password;
        hostile.id = QUuid(QStringLiteral("00000000-0000-0000-0000-000000000001"));
        hostile.name = QStringLiteral("evil\n\x1b[2Jname");
        hostile.folderPath = QStringLiteral("Other");
        BridgeListPayload payload;
        // Read once, so that the loop bound here and the start index for the offset dates below
        // agree even if the setting changes in between.
        const int padding = m_listPadding;
        for (int i = 0; i < padding; ++i) {
            BridgePassword item = password;
            // The fourth group is 0001, which keeps these ids apart from the other listed ids. The
            // index fills the last group as twelve decimal digits: 7 becomes 000000000007.
            item.id = QUuid(QStringLiteral("00000000-0000-0000-0001-%1").arg(i, 12, 10, QLatin1Char('0')));
            item.name = QStringLiteral("Padding %1").arg(i);
            item.folderPath = QStringLiteral("Padding");
            payload.passwords.append(item);
        }
        payload.passwords += {password, hostile};
        for (const ListedPassword& listed : kWorkPasswords) {
            BridgePassword item = password;
            item.id = QUuid(QString::fromLatin1(listed.id));
            item.name = QString::fromLatin1(listed.name);
            item.folderPath = QString::fromLatin1(listed.folder);
            // The scrape fields are what marks an item as captured elsewhere. The host still sends
            // it, so leaving it out without --all-machines is the tool's work.
            if (listed.otherMachine) {
                item.isScraped = true;
                item.scrapeMachineName = QStringLiteral("elsewhere.local");
                item.scrapeMachineId = QStringLiteral("9B2D1E6A-0000-4000-8000-00000000E15E");
            }
            payload.passwords.append(item);
        }
        QJsonObject json = payload.toJson();
        if (m_listWithOffsetDates) {
            // The same instants written with an offset, which the record decoding reads too.
            QJsonArray passwords = json.value(QStringLiteral("passwords")).toArray();
            // Starts after the padding, so the first items keep the host's own date form and the
            // different form shows up only further into the reply. 13:00 at +01:00 is the same
            // instant as 12:00Z.
            for (qsizetype i = padding; i < passwords.size(); ++i) {
                QJsonObject item = passwords.at(i).toObject();
                item.insert(QStringLiteral("createdAt"), QStringLiteral("2026-03-01T13:00:00+01:00"));
                // toObject() and toArray() return copies, so the changed item must be put back
                // into the array here and the array back into the payload below; otherwise the
                // dates would stay as they were.
                passwords.replace(i, item);
            }
            json.insert(QStringLiteral("passwords"), passwords);
        }
        serve(request, reply, json);
    }
    // Lists written in a form other than the host's own.
    void listWithOffsetDates(bool offset) { m_listWithOffsetDates = offset; }
    // Passwords in the folder "Padding" before the others, in the host's own form.
    void listPadding(int count) { m_listPadding = count; }
    // What auditVerify answers: by default a host that sends the verdict alone.
    void answerAuditVerify(const AuditVerifyPayload& payload)
    {
        // Called from the test thread while the server thread may be in auditVerify(), hence the
        // lock on both sides.
        std::lock_guard lock(m_mutex);
        m_audit = payload;
    }
    // Answers without approval, so the audit tests can use run() without a terminal. The payload
    // is copied under the lock and encoded after the lock is released.
    void auditVerify(const QByteArray& r, Reply reply) override
    {
        const auto request = decode(r);
        AuditVerifyPayload payload;
        {
            std::lock_guard lock(m_mutex);
            payload = m_audit;
        }
        reply(BridgeCoder::encode(BridgeResponseBuilder::success(request.id, payload)), std::nullopt);
    }
    void exportAccounts(const QByteArray& r, Reply reply) override { notFound(r, reply); }
    void addItem(const QByteArray& r, Reply reply) override { notFound(r, reply); }
    void updateItem(const QByteArray& r, Reply reply) override { notFound(r, reply); }
    void deleteItem(const QByteArray& r, Reply reply) override { notFound(r, reply); }

private:
    static QJsonObject passwordPayload(const QUuid& id, const QString& name, const QString& secret)
    {
        return QJsonObject{{"id", json::uuidText(id)},
                           {"name", name},
                           {"username", "me"},
                           {"password", secret},
                           {"createdAt", "2026-03-01T12:00:00Z"},
                           {"modifiedAt", "2026-03-01T12:00:00Z"},
                           {"isFavorite", false}};
    }
    // The expiry is filled in only while a token is set. The clock is not consulted: a session
    // counts as active until lock() clears the token.
    BridgePingPayload pingPayload() const
    {
        return BridgePingPayload{BridgePingPayload::kProtocolVersion, QStringLiteral("0.1.0"), std::nullopt,
                                 !m_token.isEmpty(), m_token.isEmpty() ? std::nullopt : std::optional(m_expires)};
    }
    // Each method that receives request bytes comes through here, and the request is recorded
    // before any reply is sent. Once the tool has its answer, the matching entry is therefore
    // already in seen().
    BridgeRequest decode(const QByteArray& bytes)
    {
        const auto request = BridgeCoder::decode<BridgeRequest>(bytes);
        std::lock_guard lock(m_mutex);
        m_seen.push_back({request.type, request.query, request.sessionToken, request.context});
        return request;
    }
    // Replaces any earlier token, so the host has one session at a time and a token from an
    // earlier approval stops working. The 300 seconds match the ttlSeconds that unlock() reports;
    // the expiry is kept in whole seconds.
    QString openSession()
    {
        m_token = QString::fromLatin1(crypto::randomBytes(32).toBase64());
        m_expires = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() + 300, Qt::UTC);
        return m_token;
    }
    // Reports the decision through `answer`: false at once when the call has no approval callback,
    // otherwise whatever the callback delivers. The callback is fetched while the call is being
    // handled and then held by the lambda, which runs later.
    void approve(const BridgeRequest& request, std::function<void(bool)> answer)
    {
        auto callback = BridgeCallContext::current() ? BridgeCallContext::current()->approvalCallback() : nullptr;
        {
            std::lock_guard lock(m_mutex);
            ++m_asked;
        }
        if (!callback)
            return answer(false);
        // A zero timer runs the lambda once control is back in the event loop, so the bridge
        // method returns before the question is asked. Query and type are copied because `request`
        // is only a reference and may be gone by then.
        QTimer::singleShot(0, [callback, answer, query = request.query, type = request.type] {
            callback->requestApproval(QStringLiteral("Confirm Direct CLI approval."), rawValue(type), query,
                                      QStringLiteral("password"), answer);
        });
    }
    // The gate for passwords and lists. A request with the open session's token is answered
    // straight away and gets no new token; any other request asks first, and an approval opens a
    // session whose token goes out with the payload.
    void serve(const BridgeRequest& request, const Reply& reply, const QJsonObject& payload)
    {
        // The check for an empty m_token keeps a request that carries an empty token from matching
        // the state in which no session is open.
        if (request.sessionToken && !m_token.isEmpty() && *request.sessionToken == m_token) {
            reply(json::toCompactJson(QJsonObject{{"id", json::uuidText(request.id)}, {"payload", payload}}),
                  std::nullopt);
            return;
        }
        // The payload was built before the approval and is held by the lambda; it is dropped
        // unsent when the answer is no.
        approve(request, [this, reply, request, payload](bool approved) {
            if (!approved)
                return deny(reply, request);
            const QString token = openSession();
            reply(json::toCompactJson(QJsonObject{{"id", json::uuidText(request.id)},
                                                  {"payload", payload},
                                                  {"sessionToken", token},
                                                  {"sessionExpiresAt", json::encodeDate(m_expires)}}),
                  std::nullopt);
        });
    }
    // The tool turns this code into exit status 5 and prints the message after "kestrow: ".
    static void deny(const Reply& reply, const BridgeRequest& request)
    {
        reply(BridgeCoder::encode(BridgeResponseBuilder::failure<WriteResultPayload>(
                  request.id, BridgeErrorCode::notAuthorized, QStringLiteral("Access denied"))),
              std::nullopt);
    }
    // Also serves the kinds this host does not offer, which is why the text speaks of a password
    // even for an API key or a note. The tool maps the code to exit status 6.
    void notFound(const QByteArray& r, const Reply& reply)
    {
        const auto request = decode(r);
        reply(BridgeCoder::encode(BridgeResponseBuilder::failure<WriteResultPayload>(
                  request.id, BridgeErrorCode::notFound, QStringLiteral("No matching password found"))),
              std::nullopt);
    }

    // Guards m_seen, m_asked and m_audit, which the test thread and the server thread share. It is
    // mutable so that the const getters can lock it.
    mutable std::mutex m_mutex;
    // The two list settings are atomics because the test thread sets them while the server thread
    // reads them; each is a single value, so no lock is needed.
    std::atomic<bool> m_listWithOffsetDates{false};
    std::atomic<int> m_listPadding{0};
    // Only the verdict is set. The tool leaves out what the host did not send, so this default
    // prints a single line, or {"valid":true} as JSON.
    AuditVerifyPayload m_audit{true, {}, {}, {}};
    std::vector<Seen> m_seen;
    int m_asked = 0;
    QString m_token; // touched on the server thread only
    // Meaningful only while m_token is not empty, since lock() clears the token and leaves this
    // value behind.
    QDateTime m_expires;
};

// Runs a FakeHost behind the real exporter and a real socket server. The member order matters: the
// exporter refers to the host and the thread to the exporter, so they are built in that order, and
// on destruction the thread goes first while both are still alive.
class HostThread {
public:
    explicit HostThread(const QString& path) : m_thread(path, m_exporter) {}
    FakeHost host;

private:
    BridgeRpcExporter m_exporter{host, std::chrono::milliseconds(20'000)};
    RpcServerThread m_thread;
};

// The result of one run of the tool. After a terminal run `err` is empty, because a terminal
// carries stdout and stderr as one stream, and error texts have to be looked for in `out`.
struct ToolRun {
    int status = -1;
    QString out;
    QString err;
};

class CliEndToEndTest : public TempHomeTest {
protected:
    // The temporary home's environment without the variables that would change what the tool
    // reports about its caller. A test run started over SSH or in CI would otherwise leak those
    // facts into the context the host receives.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = home.environment();
        for (const char* name : {"CI", "GITHUB_ACTIONS", "GITLAB_CI", "SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY",
                                 "KESTROW_ACCESS_CREDENTIAL", "KESTROW_AGENT_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("PATH"),
                   QFileInfo(QStringLiteral(KESTROW_CLI_PATH)).path() + QStringLiteral(":/usr/bin:/bin"));
        return env;
    }

    // The tool without a terminal: stdin, stdout and stderr are pipes and it runs in a new
    // session, so /dev/tty cannot be opened.
    ToolRun run(const QStringList& arguments, QProcessEnvironment env = {}) const
    {
        QProcess process;
        // An empty environment means the default one, so a test that wants changes starts from
        // environment() and edits the copy.
        process.setProcessEnvironment(env.isEmpty() ? environment() : env);
        process.setWorkingDirectory(home.path());
        process.setChildProcessModifier([] { ::setsid(); });
        process.start(QStringLiteral(KESTROW_CLI_PATH), arguments);
        // Closes the tool's stdin, so anything that reads from it sees the end of input at once
        // and does not wait for the timeout.
        process.closeWriteChannel();
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns a ToolRun.
        EXPECT_TRUE(process.waitForFinished(30'000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // The tool on a fresh pseudo-terminal; `answer` is typed when the approval question shows.
    ToolRun runOnTerminal(const QStringList& arguments, const QByteArray& answer = "y\n") const
    {
        return runProgramOnTerminal(QStringLiteral(KESTROW_CLI_PATH), arguments, answer);
    }

    // Any program on a fresh pseudo-terminal; `answer` is typed at every approval question.
    ToolRun runProgramOnTerminal(const QString& program, const QStringList& arguments, const QByteArray& answer) const
    {
        // The full qualification is needed: inside this class the plain name finds the member
        // runOnTerminal(), which hides the function of the same name in the testing namespace.
        const TerminalRun run = kestrow::testing::runOnTerminal(program, arguments, environment(), home.path(), answer);
        return {run.status, run.out, QString()};
    }

    // The tool gets no path on its command line. It finds the host because its environment points
    // at the same temporary home from which this default path is derived.
    QString socket() const { return LocalRpcServer::defaultSocketPath(paths()); }
};

// The host does ask, and the tool's callback answers no because there is no terminal to ask on.
// The count of one approval shows that the refusal came by that route and not from a missing
// callback or a failed connection.
TEST_F(CliEndToEndTest, WithoutATerminalTheApprovalIsDeclined)
{
    HostThread server(socket());
    const ToolRun get = run({"get", "password", kPasswordName});
    EXPECT_EQ(get.status, 5);
    EXPECT_EQ(get.out, QString());
    EXPECT_EQ(get.err, QStringLiteral("kestrow: Access denied\n"));
    EXPECT_EQ(server.host.approvalsAsked(), 1);
    const auto seen = server.host.seen();
    // Stops the test here if the count is wrong, since the lines below index into the vector.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, BridgeRequestType::getPassword);
    EXPECT_EQ(seen[0].context.requestedCommand, QStringLiteral("get"));
    // The context carries the command as it would be typed in a shell, so the name with spaces
    // comes back quoted.
    EXPECT_EQ(seen[0].context.fullCommand, QStringLiteral("kestrow get password 'First API Password'"));
    EXPECT_FALSE(seen[0].context.isTTY);
    EXPECT_TRUE(seen[0].context.isPiped);
    EXPECT_FALSE(seen[0].context.sessionScope);
    EXPECT_FALSE(seen[0].sessionToken);

    // The same run marked as SSH and CI carries those facts; an agent's context is sent too.
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("SSH_CONNECTION"), QStringLiteral("10.0.0.1 5 10.0.0.2 22"));
    env.insert(QStringLiteral("CI"), QStringLiteral("true"));
    env.insert(QStringLiteral("KESTROW_AGENT_PLATFORM"), QStringLiteral("claude-code"));
    // The blanks around the id are deliberate: the context is expected to hold it trimmed.
    env.insert(QStringLiteral("KESTROW_ACCESS_CREDENTIAL"), QStringLiteral(" 6F9619FF-8B86-D011-B42D-00C04FC964FF "));
    // The result is not used; the run only has to deliver one more request whose context can be
    // inspected.
    run({"status"}, env);
    // Copies the context out, because seen() returns a temporary vector that is gone at the end of
    // this statement.
    const auto last = server.host.seen().back().context;
    EXPECT_TRUE(last.isSSH);
    EXPECT_TRUE(last.isCI);
    EXPECT_EQ(last.automationCredentialID, QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    ASSERT_TRUE(last.agentRuntimeContext);
    EXPECT_EQ(last.agentRuntimeContext->platform, QStringLiteral("claude-code"));
}

// With --folder the tool makes two calls: a list to find the item in that folder, then a read by
// id. The approval belongs to the list, and the read passes on the token the list's reply brought.
TEST_F(CliEndToEndTest, OnATerminalTheApprovalIsTypedAndTheSessionServesTheNextRead)
{
    HostThread server(socket());
    const ToolRun first = runOnTerminal({"get", "password", kPasswordName, "--folder", "Personal/Kestrow"});
    EXPECT_EQ(first.status, 0) << first.out.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("kestrow: Confirm Direct CLI approval.\n  request: list\n")));
    EXPECT_TRUE(first.out.endsWith(kSecret + QLatin1Char('\n'))) << first.out.toStdString();
    EXPECT_EQ(server.host.approvalsAsked(), 1); // the list opened the session the read then used
    auto seen = server.host.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The name was resolved through the list, so the read names the item by its id and cannot hit
    // another item with the same name.
    EXPECT_EQ(seen[1].query, json::uuidText(kPasswordId));
    ASSERT_TRUE(seen[1].sessionToken);
    ASSERT_TRUE(seen[0].context.sessionScope);
    EXPECT_TRUE(seen[0].context.sessionScope->startsWith(QStringLiteral("tty:/dev/pts/")));
    EXPECT_TRUE(seen[0].context.isTTY);

    // The token file of that terminal is private and holds no trace of the scope in its name.
    const QDir sessions(Paths::join(paths().runtimeDir(), QStringLiteral("cli-sessions")));
    // One terminal scope leaves one token file. The count must be taken before the next run, which
    // uses another terminal and so another scope.
    EXPECT_EQ(sessions.entryList(QDir::Files).size(), 1);

    // A declined prompt, on a new terminal (a new scope, so no session): refused, exit 5.
    const ToolRun declined = runOnTerminal({"unlock"}, "n\n");
    EXPECT_EQ(declined.status, 5);
    EXPECT_TRUE(declined.out.endsWith(QStringLiteral("kestrow: Access denied\n"))) << declined.out.toStdString();
}

TEST_F(CliEndToEndTest, UnlockThenReadWithoutPromptThenLock)
{
    HostThread server(socket());
    // One shell on one terminal runs the commands, so they share one terminal scope; the
    // prompt is answered once, for unlock.
    const QString k = QStringLiteral(KESTROW_CLI_PATH);
    // The && chain stops at the first command that fails, so status 0 means that all five
    // succeeded. The first `status` runs with the session open and the second after `lock`, which
    // is why the output must hold "active until" and end in "none".
    const QString script =
        QStringLiteral("%1 unlock && %1 get password 'First API Password' && %1 status && %1 lock && %1 status").arg(k);
    const ToolRun shell = runProgramOnTerminal(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script}, "y\n");
    EXPECT_EQ(shell.status, 0) << shell.out.toStdString();
    EXPECT_EQ(shell.out.count(QStringLiteral("Approve? [y/N] ")), 1) << shell.out.toStdString();
    EXPECT_TRUE(shell.out.contains(QStringLiteral("CLI session unlocked for 300 seconds")));
    EXPECT_TRUE(shell.out.contains(kSecret + QLatin1Char('\n')));
    EXPECT_TRUE(shell.out.contains(QStringLiteral("Session: active until ")));
    EXPECT_TRUE(shell.out.contains(QStringLiteral("Session locked\n")));
    EXPECT_TRUE(shell.out.endsWith(QStringLiteral("Session: none\n")));
    EXPECT_EQ(server.host.approvalsAsked(), 1);
    // The token never reached a command line, the output or a file name.
    const auto seen = server.host.seen();
    for (const auto& request : seen) {
        // Requests without a token have nothing to compare; the first unlock is one of them, as no
        // session exists yet.
        if (request.sessionToken) {
            EXPECT_FALSE(shell.out.contains(*request.sessionToken));
            EXPECT_FALSE(request.context.fullCommand->contains(*request.sessionToken));
        }
    }
}

TEST_F(CliEndToEndTest, ExecAndLoadHandTheSecretToTheEnvironmentOnly)
{
    HostThread server(socket());
    // exec --shell: the child reads the value from its environment; its argv does not hold it.
    const ToolRun exec =
        runOnTerminal({"exec", "password", kPasswordName, "--shell",
                       "printf 'value=%s|' \"$First_API_Password\"; tr '\\0' ' ' </proc/$$/cmdline; echo"});
    EXPECT_EQ(exec.status, 0) << exec.out.toStdString();
    // The shell prints the variable and then its own command line from /proc/$$/cmdline, with the
    // NUL separators turned into blanks. The value must come directly before "/bin/sh -c", and the
    // single occurrence checked next shows that the command line does not hold it.
    EXPECT_TRUE(exec.out.contains(QStringLiteral("value=") + kSecret + QStringLiteral("|/bin/sh -c printf")));
    EXPECT_EQ(exec.out.count(kSecret), 1) << exec.out.toStdString();

    // exec -- with references: a name full of shell metacharacters reaches the bridge as text
    // and nothing of it runs; the resolved reference is the only changed variable.
    QProcessEnvironment env = environment();
    // In a reference the name is percent-encoded: %20 is a blank, and in the second one %3B is ";"
    // and %24 is "$", so it decodes to "x;touch pwned$(touch pwned2)".
    env.insert(QStringLiteral("DB_PASSWORD"), QStringLiteral("kestrow://password/First%20API%20Password/password"));
    env.insert(QStringLiteral("OTHER"),
               QStringLiteral("kestrow://password/x%3Btouch%20pwned%24(touch%20pwned2)/password"));
    const ToolRun refused = run({"exec", "--", "/usr/bin/env"}, env);
    EXPECT_EQ(refused.status, 5); // the first reference asks, and no terminal approves
    EXPECT_FALSE(QFile::exists(Paths::join(home.path(), QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(Paths::join(home.path(), QStringLiteral("pwned2"))));
    // Which reference is resolved first is left open. The hostile name may reach the host in this
    // run or only in the next one, so the flag gathers over both.
    bool sawHostile = false;
    for (const auto& request : server.host.seen())
        sawHostile = sawHostile || request.query == QStringLiteral("x;touch pwned$(touch pwned2)");
    // With the approvable reference gone, only the hostile one remains. The host does not know
    // that name and says so without asking, which changes the exit status from 5 to 6.
    env.remove(QStringLiteral("DB_PASSWORD"));
    const ToolRun hostile = run({"exec", "--", "/usr/bin/env"}, env);
    EXPECT_EQ(hostile.status, 6);
    EXPECT_EQ(hostile.err, QStringLiteral("kestrow: No matching password found\n"));
    for (const auto& request : server.host.seen())
        sawHostile = sawHostile || request.query == QStringLiteral("x;touch pwned$(touch pwned2)");
    EXPECT_TRUE(sawHostile);
    EXPECT_FALSE(QFile::exists(Paths::join(home.path(), QStringLiteral("pwned"))));

    // load prints an export line that a real bash evaluates back to the exact value.
    const ToolRun load = runOnTerminal({"load", "password", kPasswordName});
    EXPECT_EQ(load.status, 0);
    // The output ends in a newline, so the last section is empty and section -2 is the last real
    // line. This skips the approval question printed before it.
    const QString line = load.out.section(QLatin1Char('\n'), -2, -2);
    // Each single quote in the value becomes '"'"': close the quoted part, add a quote inside
    // double quotes, open it again. $HOME and the backticks stay within single quotes, where a
    // shell leaves them as they are.
    EXPECT_EQ(line, QStringLiteral("export First_API_Password='s3cr3t '\"'\"'quoted'\"'\"' $HOME `id`'"));
    QProcess bash;
    // --norc and printf without a newline keep the output to exactly the value, so it can be
    // compared with kSecret as a whole.
    bash.start(QStringLiteral("/bin/bash"), {QStringLiteral("--norc"), QStringLiteral("-c"),
                                             line + QStringLiteral("; printf %s \"$First_API_Password\"")});
    ASSERT_TRUE(bash.waitForFinished(10'000));
    EXPECT_EQ(QString::fromUtf8(bash.readAllStandardOutput()), kSecret);
}

TEST_F(CliEndToEndTest, AuditVerifySaysWhatTheHostFoundAndFailsOnABrokenChain)
{
    HostThread server(socket());
    server.host.answerAuditVerify(AuditVerifyPayload{false, 12, 5, true});
    const ToolRun broken = run({"audit", "verify"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.out, QStringLiteral("Audit log verification failed: the hash chain is broken\n"
                                         "Entries checked: 12\n"
                                         "First line that breaks the chain: 5\n"
                                         "Tail missing: yes, entries recorded as appended are not in the log\n"));
    const ToolRun brokenJson = run({"audit", "verify", "--json"});
    EXPECT_EQ(brokenJson.status, 1);
    EXPECT_EQ(brokenJson.out,
              QStringLiteral("{\"entriesChecked\":12,\"firstBrokenLine\":5,\"tailMissing\":true,\"valid\":false}\n"));

    // An absent broken line disappears from both forms, while a tail that is not missing is still
    // reported: nullopt means "not sent", false is an answer.
    server.host.answerAuditVerify(AuditVerifyPayload{true, 12, std::nullopt, false});
    const ToolRun intact = run({"audit", "verify"});
    EXPECT_EQ(intact.status, 0);
    EXPECT_EQ(intact.out,
              QStringLiteral("Audit log verified: the hash chain is intact\nEntries checked: 12\nTail missing: no\n"));
    EXPECT_EQ(run({"audit", "verify", "--json"}).out,
              QStringLiteral("{\"entriesChecked\":12,\"tailMissing\":false,\"valid\":true}\n"));
}

// Uses the host's defaults throughout. The list needs a terminal for its approval; the audit check
// and the setup status ask for none and use plain pipes.
TEST_F(CliEndToEndTest, ListAuditAndSetupStatus)
{
    HostThread server(socket());
    const ToolRun list = runOnTerminal({"list", "passwords"});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(list.out.contains(QStringLiteral("password  First API Password  Personal/Kestrow  me\n")))
        << list.out.toStdString();
    // A hostile name cannot clear the screen or forge a line.
    EXPECT_TRUE(list.out.contains(QStringLiteral("evil\\n\\x1b[2Jname")));
    // The escaped text checked above contains the characters "\x1b" spelled out; this looks for
    // the real escape byte, which must not reach the terminal.
    EXPECT_FALSE(list.out.contains(QStringLiteral("\x1b[2J")));
    // Each column as wide as its widest cell, two spaces apart, no blank at a line's end (after
    // the approval question the terminal showed).
    EXPECT_TRUE(list.out.endsWith(QString::fromUtf8(kListedPasswords))) << list.out.toStdString();

    // The item lies in "Personal/Kestrow", so selecting "Personal" finds it only because a folder
    // includes its subfolders.
    const ToolRun folder = runOnTerminal({"list", "passwords", "--folder", "Personal", "--format", "json"});
    EXPECT_TRUE(
        folder.out.endsWith(QStringLiteral("[{\"cliEnabled\":true,\"detail\":\"me\",\"folder\":\"Personal/"
                                           "Kestrow\",\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\",\"kind\":"
                                           "\"password\",\"name\":\"First API Password\",\"username\":\"me\"}]\n")))
        << folder.out.toStdString();

    const ToolRun audit = run({"audit", "verify"});
    EXPECT_EQ(audit.status, 0);
    EXPECT_EQ(audit.out, QStringLiteral("Audit log verified: the hash chain is intact\n"));
    EXPECT_EQ(run({"audit", "verify", "--json"}).out, QStringLiteral("{\"valid\":true}\n"));

    const ToolRun setup = run({"setup", "--status"});
    EXPECT_EQ(setup.status, 0);
    EXPECT_EQ(setup.out, QStringLiteral("kestrow 0.1.0\nOK  Register bridge\n"));
}

TEST_F(CliEndToEndTest, AListInAnotherFormThanTheHostsShowsTheSameLines)
{
    HostThread server(socket());
    // From the header on (an approval question may come before it).
    const auto listed = [&](const QStringList& arguments) {
        // Each call gets a fresh terminal and therefore a new scope, so each one asks for approval
        // again and prints the question before its result.
        const ToolRun tool = runOnTerminal(arguments);
        EXPECT_EQ(tool.status, 0) << tool.out.toStdString();
        const qsizetype table = tool.out.indexOf(QStringLiteral("KIND  "));
        // Tables are cut from their header. JSON output has none, so there the last line is taken:
        // a start of -2 with no end gives that line with its closing newline.
        return table >= 0 ? tool.out.mid(table) : tool.out.section(QLatin1Char('\n'), -2);
    };
    // The columns are measured on the escaped text: the hostile name takes 17 characters, the
    // widest names 18, so it is followed by three blanks where they have two.
    const QString table = QString::fromUtf8(kListedPasswords);
    const QString json =
        QStringLiteral("[{\"cliEnabled\":true,\"detail\":\"me\",\"folder\":\"Work\",\"id\":\"00000000-0000-0000-0000-"
                       "000000000011\",\"kind\":\"password\",\"name\":\"Work Password\",\"username\":\"me\"},"
                       "{\"cliEnabled\":true,\"detail\":\"me\",\"folder\":\"Work/"
                       "Team\",\"id\":\"00000000-0000-0000-0000-000000000012\",\"kind\":\"password\",\"name\":\"Team "
                       "Password\",\"username\":\"me\"}]\n");
    // The same expectations are used for both forms: how the host writes its dates must not show
    // in the output.
    for (const bool offset : {false, true}) {
        SCOPED_TRACE(offset ? "offset dates" : "the host's form");
        server.host.listWithOffsetDates(offset);
        EXPECT_EQ(listed({"list", "passwords"}), table);
        EXPECT_EQ(listed({"list", "passwords", "--folder", "Work", "--format", "json"}), json);
    }
}

TEST_F(CliEndToEndTest, AListFoundInAnotherFormOnlyFarIntoItsReplyIsAskedForAgainAndShowsTheSameLines)
{
    HostThread server(socket());
    // 2,000 passwords in the host's form come first (over 500 KB), then the others with offset
    // dates: the tool has read on past the reply's beginning when it finds them.
    server.host.listPadding(2'000);
    server.host.listWithOffsetDates(true);
    const ToolRun tool = runOnTerminal({"list", "passwords", "--folder", "Work", "--format", "json"});
    EXPECT_EQ(tool.status, 0) << tool.out.toStdString();
    EXPECT_TRUE(tool.out.endsWith(
        QStringLiteral("\n[{\"cliEnabled\":true,\"detail\":\"me\",\"folder\":\"Work\",\"id\":\"00000000-0000-0000-0000-"
                       "000000000011\",\"kind\":\"password\",\"name\":\"Work Password\",\"username\":\"me\"},"
                       "{\"cliEnabled\":true,\"detail\":\"me\",\"folder\":\"Work/"
                       "Team\",\"id\":\"00000000-0000-0000-0000-000000000012\",\"kind\":\"password\",\"name\":\"Team "
                       "Password\",\"username\":\"me\"}]\n")))
        << tool.out.toStdString();
    const auto seen = server.host.seen();
    // Two list requests are expected from one command: the first is given up when the other form
    // turns up, the second fetches the list again. The host records a list once per call, so the
    // count is the number of calls.
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const FakeHost::Seen& each) { return each.type == BridgeRequestType::list; }),
              2);
}

TEST_F(CliEndToEndTest, AReplyThatAnswersAnotherRequestIsRefused)
{
    HostThread server(socket());
    // The reply carries a secret, but under another request's id: nothing of it is shown.
    for (const QStringList& arguments : {QStringList{"get", "password", kAnswersAnotherRequest},
                                         QStringList{"get", "password", kAnswersAnotherRequest, "--json"}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ToolRun get = run(arguments);
        // Status 7 sets a bridge that misbehaves apart from a refusal (5) or an unknown name (6).
        EXPECT_EQ(get.status, 7);
        EXPECT_EQ(get.out, QString());
        // Under --json the error is JSON too, with the same code and exit status.
        EXPECT_EQ(get.err, arguments.contains(QStringLiteral("--json"))
                               ? QStringLiteral("{\"error\":{\"code\":\"bridgeFailure\",\"exitStatus\":7,"
                                                "\"message\":\"The bridge answered another request\"}}\n")
                               : QStringLiteral("kestrow: The bridge answered another request\n"));
    }
}

// One table drives list, load and exec, so all three are held to the same rule for what a folder
// contains and when another machine's item belongs to it.
TEST_F(CliEndToEndTest, AFolderIsItselfAndItsSubfoldersAndOtherMachinesNeedAllMachines)
{
    HostThread server(socket());
    // What each command selects, by the lines it prints: list's JSON names, load's export
    // lines, and exec's environment as /usr/bin/env prints it.
    struct Case {
        // `expected` holds just the lines that pass the filter in the loop below, in the order
        // printed, or sorted by name for exec.
        QStringList arguments;
        QStringList expected;
    };
    const QString work = QStringLiteral(
        "{\"cliEnabled\":true,\"detail\":\"me\",\"folder\":\"Work\",\"id\":\"00000000-0000-0000-0000-000000000011\","
        "\"kind\":\"password\",\"name\":\"Work Password\",\"username\":\"me\"}");
    const QString team = QStringLiteral("{\"cliEnabled\":true,\"detail\":\"me\",\"folder\":\"Work/"
                                        "Team\",\"id\":\"00000000-0000-0000-0000-000000000012\","
                                        "\"kind\":\"password\",\"name\":\"Team Password\",\"username\":\"me\"}");
    const QString remote = QStringLiteral(
        "{\"cliEnabled\":true,\"detail\":\"me\",\"folder\":\"Work\",\"id\":\"00000000-0000-0000-0000-000000000015\","
        "\"kind\":\"password\",\"name\":\"Remote Password\",\"username\":\"me\"}");
    const Case cases[] = {
        {{"list", "passwords", "--folder", "Work", "--json"},
         {QLatin1Char('[') + work + QLatin1Char(',') + team + QLatin1Char(']')}},
        {{"list", "passwords", "--folder", "Work", "--all-machines", "--json"},
         {QLatin1Char('[') + work + QLatin1Char(',') + team + QLatin1Char(',') + remote + QLatin1Char(']')}},
        {{"list", "--folder", "Work/Team", "--format", "json"}, {QLatin1Char('[') + team + QLatin1Char(']')}},
        {{"load", "password", "--folder", "Work"},
         {"export Work_Password='work-secret'", "export Team_Password='team-secret'"}},
        {{"load", "password", "--folder", "Work", "--all-machines"},
         {"export Work_Password='work-secret'", "export Team_Password='team-secret'",
          "export Remote_Password='remote-secret'"}},
        {{"exec", "password", "--folder", "Work", "--", "/usr/bin/env"},
         {"Team_Password=team-secret", "Work_Password=work-secret"}},
        {{"exec", "password", "--folder", "Work", "--all-machines", "--", "/usr/bin/env"},
         {"Remote_Password=remote-secret", "Team_Password=team-secret", "Work_Password=work-secret"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const ToolRun tool = runOnTerminal(c.arguments);
        EXPECT_EQ(tool.status, 0) << tool.out.toStdString();
        QStringList printed;
        for (const QString& line : tool.out.split(QLatin1Char('\n'))) {
            // Drops the approval question and unrelated environment variables. An item selected by
            // mistake would still pass, for instance as "Workshop_Password=", and make the
            // comparison fail.
            if (line.startsWith(QLatin1Char('[')) || line.startsWith(QStringLiteral("export ")) ||
                line.contains(QStringLiteral("_Password=")))
                printed.append(line);
        }
        if (c.arguments.front() == QStringLiteral("exec"))
            printed.sort(); // env prints the environment in no set order
        EXPECT_EQ(printed, c.expected) << tool.out.toStdString();
    }

    // Without --all-machines the whole list leaves the other machine's item out too.
    const ToolRun all = runOnTerminal({"list", "passwords"});
    // Workshop is checked as well, so that the missing Remote Password cannot be explained by an
    // empty or failed list.
    EXPECT_TRUE(all.out.contains(QStringLiteral("Workshop Password")));
    EXPECT_FALSE(all.out.contains(QStringLiteral("Remote Password"))) << all.out.toStdString();
    EXPECT_TRUE(runOnTerminal({"list", "passwords", "--all-machines"}).out.contains(QStringLiteral("Remote Password")));
}

TEST_F(CliEndToEndTest, SetupRepairFailsWhenAStepFails)
{
    // systemctl stands in as a script that exits as told.
    const QString bin = Paths::join(home.path(), QStringLiteral("fake-bin"));
    QDir().mkpath(bin);
    // Writes the script anew on each call and returns an environment whose PATH has its directory
    // in front, so the tool finds this systemctl before the one in /usr/bin.
    const auto withSystemctl = [&](int status) {
        QFile script(Paths::join(bin, QStringLiteral("systemctl")));
        // EXPECT, since the lambda returns a value and gtest's ASSERT would not compile in it.
        EXPECT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        script.write(QStringLiteral("#!/bin/sh\nexit %1\n").arg(status).toUtf8());
        // Closing writes out the buffered text; the tool must not start the script before its
        // content is in the file.
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        return env;
    };
    const QString directory = QStringLiteral("OK  Directory %1\n").arg(paths().kestrowDir());
    const QString started = QStringLiteral("OK  Start kestrow-bridge.service\n");
    const QString version = QStringLiteral("kestrow 0.1.0\n");

    // No host is running yet, so the order in this test matters. The service "starts", but nothing
    // answers on the socket, and the repair still ends with status 3: a successful start alone is
    // not enough.
    const ToolRun noBridge = run({"setup", "--repair"}, withSystemctl(0));
    EXPECT_EQ(noBridge.status, 3);
    EXPECT_TRUE(noBridge.out.startsWith(directory + started + version + QStringLiteral("FAIL  Register bridge: ")))
        << noBridge.out.toStdString();

    HostThread server(socket());

    // While a bridge answers (the window serving it), no service is started, and none failing
    // to start is a fault.
    const ToolRun served = run({"setup", "--repair"}, withSystemctl(1));
    EXPECT_EQ(served.status, 0);
    EXPECT_EQ(served.out, directory +
                              QStringLiteral("OK  Bridge already answers; kestrow-bridge.service is not needed\n") +
                              version + QStringLiteral("OK  Register bridge\n"));
}

// The counterpart to the test above: here the service start fails as well, so two FAIL lines are
// expected. The failed step must not end the run early; the bridge check still follows and reports
// its own reason.
TEST_F(CliEndToEndTest, SetupRepairSaysWhatFailedWhenNoBridgeAnswersAndNoServiceStarts)
{
    const QString bin = Paths::join(home.path(), QStringLiteral("fake-bin"));
    QDir().mkpath(bin);
    QFile script(Paths::join(bin, QStringLiteral("systemctl")));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\nexit 1\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    const ToolRun failedStep = run({"setup", "--repair"}, env);
    EXPECT_EQ(failedStep.status, 3);
    // The text is checked from both ends, which leaves out the part in between where the message
    // names what it tried to reach.
    EXPECT_TRUE(failedStep.out.startsWith(
        QStringLiteral("OK  Directory %1\n").arg(paths().kestrowDir()) +
        QStringLiteral(
            "FAIL  Start kestrow-bridge.service: open Kestrow once so it registers its bridge\nkestrow 0.1.0\n"
            "FAIL  Register bridge: The Kestrow bridge is not running (nothing answers on ")))
        << failedStep.out.toStdString();
    EXPECT_TRUE(failedStep.out.endsWith(
        QStringLiteral("); open Kestrow, or run kestrow setup --repair to start kestrow-bridge.service\n")))
        << failedStep.out.toStdString();
}

TEST_F(CliEndToEndTest, AnAmbiguousNameIsExitEightAndSaysHowToNameOneWhenTheListCannotBeHad)
{
    HostThread server(socket());
    // Without a terminal the list that would show the folders is declined: the way out remains.
    const ToolRun get = run({"get", "password", "twice"});
    EXPECT_EQ(get.status, 8);
    EXPECT_EQ(get.out, QString());
    EXPECT_EQ(get.err,
              QStringLiteral("kestrow: More than one password matches 'twice'; name it exactly, with --folder F, "
                             "or by its id (kestrow list passwords --json shows the ids)\n"));
    // Also shows that --format=json turns errors into JSON just as --json does.
    const ToolRun json = run({"get", "password", "twice", "--format=json"});
    EXPECT_EQ(json.status, 8);
    EXPECT_TRUE(
        json.err.startsWith(QStringLiteral(R"({"error":{"code":"ambiguous","exitStatus":8,"message":"More than one )")))
        << json.err.toStdString();
}

// Completion runs while the user is typing, so without a session it must stay silent: no question,
// no error text and status 0, with simply no suggestions.
TEST_F(CliEndToEndTest, CompletionNamesAskTheBridgeNothingWithoutAnOpenSession)
{
    HostThread server(socket());
    for (const QStringList& arguments :
         {QStringList{"__complete", "names", "password"}, QStringList{"__complete", "folders"}}) {
        const ToolRun complete = run(arguments);
        EXPECT_EQ(complete.status, 0);
        EXPECT_EQ(complete.out, QString());
        EXPECT_EQ(complete.err, QString());
    }
    EXPECT_TRUE(server.host.seen().empty());
    // Leaving out the kind is a usage error and gives status 2, even though an absent session does
    // not count as a failure.
    EXPECT_EQ(run({"__complete", "names"}).status, 2);
}

// No host is started in this test. The wrong usage still gives 2 and not 3, so the arguments are
// checked before the tool tries to reach the bridge.
TEST_F(CliEndToEndTest, NoBridgeAndBadUsageHaveTheirOwnStatus)
{
    const ToolRun setup = run({"setup", "--status"});
    EXPECT_EQ(setup.status, 3);
    EXPECT_TRUE(setup.out.startsWith(
        QStringLiteral("kestrow 0.1.0\nFAIL  Register bridge: The Kestrow bridge is not running")));
    const ToolRun get = run({"get", "password", "x"});
    EXPECT_EQ(get.status, 3);
    EXPECT_EQ(get.err.count(QLatin1Char('\n')), 1);
    const ToolRun bad = run({"get", "password"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, QStringLiteral("kestrow: Usage: kestrow get <kind> <name> [--folder F]\n"));
    const ToolRun version = run({"--version"});
    EXPECT_EQ(version.out.trimmed().split(QLatin1Char(' ')).last(), QStringLiteral("0.1.0"));
}

// A raw server that speaks just enough of the transport to misbehave on the first call.
class RawHost {
public:
    // closeMidCall sends the welcome and hangs up without a reply. hugeFrame sends the welcome and
    // then only the length of a frame that is too large.
    enum class Behaviour { closeMidCall, hugeFrame };
    RawHost(const QString& path, Behaviour behaviour)
    {
        // The socket's directory may not exist in a fresh temporary home, and bind() does not
        // create it.
        QDir().mkpath(QFileInfo(path).path());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 4), 0);
        // Serves a single connection and then ends. Bind and listen are done before the thread
        // starts, so a tool started right after the constructor can already connect.
        m_thread = std::thread([this, behaviour] {
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0)
                return;
            const QByteArray welcome = R"({"type":"welcome","version":1})";
            // A frame is a 4-byte big-endian length followed by the body. The welcome is 30 bytes
            // long, so it goes out as 00 00 00 1E and then the JSON.
            QByteArray frame(4, '\0');
            qToBigEndian<quint32>(quint32(welcome.size()), frame.data());
            frame += welcome;
            char buffer[65536];
            ::read(client, buffer, sizeof buffer); // the hello and, usually, the call
            ::write(client, frame.constData(), size_t(frame.size()));
            if (behaviour == Behaviour::hugeFrame) {
                QByteArray huge(4, '\0');
                // Only the length, 67,108,865, is sent and no body follows. The tool has to refuse
                // on the announced size, before it waits for the data or makes room for it.
                qToBigEndian<quint32>(quint32(64 * 1024 * 1024 + 1), huge.data()); // one past the bound
                ::write(client, huge.constData(), 4);
            } else {
                ::usleep(100'000);
            }
            ::usleep(200'000);
            ::close(client);
        });
    }
    ~RawHost()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        // The shutdown above wakes the thread if it still waits in accept(), so the join returns
        // even when no client came. The descriptor is closed only after that, as the thread uses
        // it until it ends.
        m_thread.join();
        ::close(m_fd);
    }

private:
    int m_fd = -1;
    std::thread m_thread;
};

TEST_F(CliEndToEndTest, MisbehavingHostsEndInAClearErrorWithoutHanging)
{
    struct Case {
        const char* label;
        RawHost::Behaviour behaviour;
        const char* error;
    };
    const Case cases[] = {
        {"closes mid-call", RawHost::Behaviour::closeMidCall,
         "kestrow: The Kestrow bridge closed the connection before replying\n"},
        {"announces a huge frame", RawHost::Behaviour::hugeFrame,
         "kestrow: The Kestrow bridge sent a reply over the 64 MiB frame limit\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A Unix socket's file stays behind when its descriptor is closed, and bind() fails on a
        // path that exists, so the file left by the previous case has to go first.
        QFile::remove(socket());
        RawHost host(socket(), c.behaviour);
        const ToolRun get = run({"get", "password", "x"});
        // Both kinds of misbehaviour share status 7; the message is what tells them apart.
        EXPECT_EQ(get.status, 7);
        EXPECT_EQ(get.err, QString::fromLatin1(c.error));
    }
    QFile::remove(socket());
    // A reply over the limit from a real exporter comes back as the transport's error.
    HostThread server(socket());
    // The connection itself stays intact here: the server side notices the oversized reply and
    // sends an error, so the text differs from the one for a huge frame announced by a raw host.
    const ToolRun huge = run({"get", "password", "huge"});
    EXPECT_EQ(huge.status, 7);
    EXPECT_EQ(huge.err, QStringLiteral("kestrow: The bridge failed: The reply exceeds the frame limit\n"));
    // A name with a newline travels as typed and the error stays on one line.
    const ToolRun newline = run({"get", "password", "a\nb"});
    EXPECT_EQ(newline.status, 6);
    EXPECT_EQ(newline.err, QStringLiteral("kestrow: No matching password found\n"));
    // Takes the last entry, since this host has already recorded the "huge" request before.
    EXPECT_EQ(server.host.seen().back().query, QStringLiteral("a\nb"));
}

} // namespace

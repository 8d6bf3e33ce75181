/*
 * Tests the parsing of SSH agent messages and the encoding of replies, first on handmade bytes and
 * then against the real OpenSSH tools. The byte tests build a frame and compare the parsed message
 * with an expected value, or compare the error code that failureOf takes from the exception. The
 * peer tests run ssh-add or ssh-keygen with SSH_AUTH_SOCK pointing at a TestAgent, which reads a
 * frame, parses it, hands the message to a callback and writes back the encoded reply. The agent
 * has to be listening before the client starts.
 */
#include "core/SSHAgentMessage.h"

#include "core/SSHAgentResponse.h"
#include "core/SSHAgentWireReader.h"
#include "platform/Crypto.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrow;

namespace {

// Takes unsigned values so that bytes such as 0xFF can be listed without a narrowing error, and
// keeps zeros, which a string literal would end at.
QByteArray bytes(std::initializer_list<unsigned char> values)
{
    QByteArray out;
    for (const unsigned char value : values)
        out.append(static_cast<char>(value));
    return out;
}

// A frame around a body: its length, then the body.
QByteArray frame(const QByteArray& body)
{
    QByteArray out;
    appendSSHString(out, body);
    return out;
}

// The type byte counts as part of the body, so frame(body(18)) declares a length of 1, not 0.
QByteArray body(std::uint8_t type, const QByteArray& payload = {})
{
    return QByteArray(1, static_cast<char>(type)) + payload;
}

QByteArray sshString(QByteArrayView value)
{
    QByteArray out;
    appendSSHString(out, value);
    return out;
}

// Gives nullopt when the parse succeeds. Only SSHAgentError is caught, so an exception of another
// type still fails the test instead of passing for an expected error.
std::optional<SSHAgentErrorCode> failureOf(const QByteArray& wire)
{
    try {
        SSHAgentMessage::parse(wire);
    } catch (const SSHAgentError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Two strings of 4 length bytes and 4 characters, 16 bytes in all. The flags are left out, so
// tests can add them or not.
const QByteArray kSignPayload = sshString("blob") + sshString("data");

} // namespace

TEST(SSHAgentMessageTest, RequestIdentitiesFrames)
{
    const SSHAgentMessage expected(SSHAgentMessage::RequestIdentities{});
    EXPECT_EQ(SSHAgentMessage::parse(bytes({0, 0, 0, 1, 0x0B})), expected);
    // The declared length is only a lower bound on what must be present.
    EXPECT_EQ(SSHAgentMessage::parse(bytes({0, 0, 0, 0, 0x0B})), expected);
    // Surplus bytes after a type that has no payload are ignored.
    EXPECT_EQ(SSHAgentMessage::parse(bytes({0, 0, 0, 1, 0x0B, 1, 2, 3})), expected);
}

TEST(SSHAgentMessageTest, SignRequestWithAndWithoutFlags)
{
    // The flags are the four bytes after the data string. The text added behind them shows that a
    // longer payload is not an error.
    QByteArray flagged = kSignPayload;
    appendSSHUInt32(flagged, 4); // SSH_AGENT_RSA_SHA2_512
    flagged.append("ignored");
    EXPECT_EQ(SSHAgentMessage::parse(frame(body(13, flagged))),
              SSHAgentMessage(SSHAgentMessage::SignRequest{"blob", "data", 4}));
    EXPECT_EQ(SSHAgentMessage::parse(frame(body(13, kSignPayload))),
              SSHAgentMessage(SSHAgentMessage::SignRequest{"blob", "data", 0}));
    // Fewer than four bytes after the data are not flags.
    EXPECT_EQ(SSHAgentMessage::parse(frame(body(13, kSignPayload + QByteArray(3, '\1')))),
              SSHAgentMessage(SSHAgentMessage::SignRequest{"blob", "data", 0}));
}

TEST(SSHAgentMessageTest, OtherTypes)
{
    // The payload is no valid key, yet the message parses: for this type the payload is not
    // examined.
    EXPECT_EQ(SSHAgentMessage::parse(frame(body(17, "anything at all"))),
              SSHAgentMessage(SSHAgentMessage::AddIdentity{}));
    EXPECT_EQ(SSHAgentMessage::parse(frame(body(18))), SSHAgentMessage(SSHAgentMessage::RemoveIdentity{}));
    // An unknown type is not an error. Its number is kept in the message, and 0 is treated the
    // same way.
    EXPECT_EQ(SSHAgentMessage::parse(frame(body(99, sshString("x")))),
              SSHAgentMessage(SSHAgentMessage::Unsupported{99}));
    EXPECT_EQ(SSHAgentMessage::parse(frame(body(0))), SSHAgentMessage(SSHAgentMessage::Unsupported{0}));
    // What follows the name is kept as raw bytes, here the two bytes 1 and 2, and is not parsed
    // further.
    EXPECT_EQ(SSHAgentMessage::parse(frame(body(27, sshString("session-bind@openssh.com") + "\1\2"))),
              SSHAgentMessage(SSHAgentMessage::ExtensionRequest{QStringLiteral("session-bind@openssh.com"), "\1\2"}));
    EXPECT_EQ(SSHAgentMessage::parse(frame(body(27, sshString("query")))),
              SSHAgentMessage(SSHAgentMessage::ExtensionRequest{QStringLiteral("query"), {}}));
}

// One row per hostile frame, each with the error it must give.
TEST(SSHAgentMessageTest, HostileFramesGiveTheirError)
{
    // Declares one byte more than the limit, and holds all of it.
    const QByteArray overLimit =
        frame(body(13, sshString("blob") + sshString(QByteArray(kSSHAgentMaxMessageLength - 12, 'd'))));
    // The largest length a field can declare, with four bytes behind it. A bounds check that added
    // this to an offset in 32 bits would wrap round and let it through.
    QByteArray hugeKeyBlob = bytes({0xFF, 0xFF, 0xFF, 0xFF}) + "blob";
    struct Row {
        const char* name;
        QByteArray wire;
        SSHAgentErrorCode code;
    };
    // A frame with fewer bytes than it declares is too short, even when the declared length is
    // above the limit, as with 2^32-1. A complete frame is malformed if a field inside it does not
    // fit or its body is over the limit. In overLimit the body is 1 type byte, 8 for the key blob
    // string, 4 for the data length and the limit less 12 of data, which makes the limit plus 1.
    const Row rows[] = {
        {"empty", {}, SSHAgentErrorCode::messageTooShort},
        {"header only", bytes({0, 0, 0, 1}), SSHAgentErrorCode::messageTooShort},
        {"three bytes", bytes({0, 0, 0}), SSHAgentErrorCode::messageTooShort},
        {"declared length larger than present", bytes({0, 0, 0, 5, 0x0B}), SSHAgentErrorCode::messageTooShort},
        {"declared length 2^32-1", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0, 0}), SSHAgentErrorCode::messageTooShort},
        {"declared length just under 256 KiB, few bytes", bytes({0, 3, 0xFF, 0xFF, 0x0D}),
         SSHAgentErrorCode::messageTooShort},
        {"sign request without a key blob", frame(body(13)), SSHAgentErrorCode::malformedMessage},
        {"key blob length past the end", frame(body(13, hugeKeyBlob)), SSHAgentErrorCode::malformedMessage},
        {"key blob length one past the end", frame(body(13, bytes({0, 0, 0, 5}) + "blob")),
         SSHAgentErrorCode::malformedMessage},
        {"data missing", frame(body(13, sshString("blob"))), SSHAgentErrorCode::malformedMessage},
        {"data length past the end", frame(body(13, sshString("blob") + bytes({0, 0, 1, 0}) + "data")),
         SSHAgentErrorCode::malformedMessage},
        {"extension without a name", frame(body(27)), SSHAgentErrorCode::malformedMessage},
        {"extension name of invalid UTF-8", frame(body(27, sshString("\xFF\xFEname"))),
         SSHAgentErrorCode::malformedMessage},
        {"extension name with NUL", frame(body(27, sshString(QByteArray("query\0x", 7)))),
         SSHAgentErrorCode::malformedMessage},
        {"extension name length past the end", frame(body(27, bytes({0, 0, 0, 9}) + "query")),
         SSHAgentErrorCode::malformedMessage},
        {"frame over 256 KiB", overLimit, SSHAgentErrorCode::malformedMessage},
        {"1 MiB frame", frame(body(11, QByteArray(1 << 20, 'x'))), SSHAgentErrorCode::malformedMessage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A frame that parsed would give nullopt, which equals none of the codes, so wrongly
        // accepted input fails here too.
        EXPECT_EQ(failureOf(row.wire), row.code);
    }
    EXPECT_EQ(SSHAgentError(SSHAgentErrorCode::messageTooShort).message(),
              QStringLiteral("SSH agent message is too short to contain a valid header"));
    EXPECT_EQ(SSHAgentError(SSHAgentErrorCode::malformedMessage).message(),
              QStringLiteral("SSH agent message payload is malformed"));
}

TEST(SSHAgentMessageTest, EveryTruncationOfASignRequestFails)
{
    QByteArray payload = kSignPayload;
    appendSSHUInt32(payload, 2);
    // The body is 1 + 16 + 4 = 21 bytes, so the whole frame is 25 and the loop below tries the
    // lengths 0 to 24.
    const QByteArray whole = frame(body(13, payload));
    ASSERT_FALSE(failureOf(whole).has_value());
    for (qsizetype length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        // Even a cut inside the flags is too short and not a request without flags, because the
        // declared 21 bytes are checked before the payload is read.
        EXPECT_EQ(failureOf(whole.left(length)), SSHAgentErrorCode::messageTooShort);
    }
}

// The limit is on the declared length; what follows the declared message is read as the format
// reads any trailing bytes, however much of it there is.
TEST(SSHAgentMessageTest, SurplusBeyondTheLimitAfterASmallMessageIsAccepted)
{
    const qsizetype overLimit = qsizetype{kSSHAgentMaxMessageLength} + 1;
    EXPECT_EQ(SSHAgentMessage::parse(bytes({0, 0, 0, 1, 0x0B}) + QByteArray(overLimit, '\x7f')),
              SSHAgentMessage(SSHAgentMessage::RequestIdentities{}));
    // 3 and 4 lie on either side of the size of the flags field. The surplus is zeros, so the
    // flags come out as 0 whether or not four of those bytes are read as flags.
    for (const qsizetype surplus : {qsizetype{3}, qsizetype{4}, overLimit}) {
        SCOPED_TRACE(surplus);
        const QByteArray wire = frame(body(13, kSignPayload)) + QByteArray(surplus, '\0');
        // Length field, type byte, then the key blob and data strings.
        ASSERT_EQ(wire.size(), 4 + 1 + 8 + 8 + surplus);
        EXPECT_EQ(SSHAgentMessage::parse(wire), SSHAgentMessage(SSHAgentMessage::SignRequest{"blob", "data", 0}));
    }
    // An extension takes the rest of the wire as its data, so bytes beyond the declared length end
    // up in the message.
    const QByteArray extension = frame(body(27, sshString("query"))) + QByteArray(overLimit, 'x');
    EXPECT_EQ(SSHAgentMessage::parse(extension),
              SSHAgentMessage(SSHAgentMessage::ExtensionRequest{QStringLiteral("query"), QByteArray(overLimit, 'x')}));
}

TEST(SSHAgentMessageTest, LargestAllowedFrameParses)
{
    // A body of exactly the limit: the type byte and a data string filling the rest.
    const qsizetype dataLength = kSSHAgentMaxMessageLength - 1 - 4 - 4 - 4;
    // The payload is 8 bytes for the key blob string, 4 for the data length and the data itself.
    // With the type byte that makes exactly the limit.
    const QByteArray payload = sshString("blob") + sshString(QByteArray(dataLength, 'd'));
    const QByteArray wire = frame(body(13, payload));
    ASSERT_EQ(wire.size(), 4 + qsizetype{kSSHAgentMaxMessageLength});
    const auto message = SSHAgentMessage::parse(wire);
    // as gives a null pointer when the message holds another type, so this must stop the test
    // before the pointer is used below.
    ASSERT_NE(message.as<SSHAgentMessage::SignRequest>(), nullptr);
    EXPECT_EQ(message.as<SSHAgentMessage::SignRequest>()->data.size(), dataLength);
}

TEST(SSHAgentResponseTest, EncodesTheSpecifiedFrames)
{
    EXPECT_EQ(SSHAgentResponse(SSHAgentResponse::Success{}).encode(), bytes({0, 0, 0, 1, 6}));
    EXPECT_EQ(SSHAgentResponse(SSHAgentResponse::Failure{}).encode(), bytes({0, 0, 0, 1, 5}));
    // An answer without keys still carries its four-byte count, so the body is 1 + 4 = 5 bytes.
    EXPECT_EQ(SSHAgentResponse(SSHAgentResponse::IdentitiesAnswer{}).encode(), bytes({0, 0, 0, 5, 0x0C, 0, 0, 0, 0}));
    // The signature is wrapped as a string inside the body: 1 type byte, 4 length bytes and 3
    // characters give the outer length of 8.
    EXPECT_EQ(SSHAgentResponse(SSHAgentResponse::SignResponse{"sig"}).encode(),
              bytes({0, 0, 0, 8, 0x0E, 0, 0, 0, 3}) + "sig");
    // Comments go out as UTF-8, so the four characters of the first one take five bytes. The null
    // comment of the second key is written as an empty string, not left out, which keeps the
    // fields aligned.
    const SSHAgentResponse answer(
        SSHAgentResponse::IdentitiesAnswer{{{"b1", QStringLiteral("caf\u00E9")}, {"b2", QString()}}});
    EXPECT_EQ(answer.encode(), frame(body(12, bytes({0, 0, 0, 2}) + sshString("b1") + sshString("caf\xC3\xA9") +
                                                  sshString("b2") + sshString({}))));
}

namespace {

// A one-connection-at-a-time agent on a Unix socket that answers each whole frame with
// `answer`, so real OpenSSH clients can talk to the message layer.
class TestAgent {
public:
    using Answer = std::function<SSHAgentResponse(const SSHAgentMessage&)>;

    // Listening starts here, so a client launched after construction can connect and wait in the
    // queue until serveUntilFinished accepts it.
    explicit TestAgent(const QString& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        // The address was zeroed above, so copying at most one byte less than sun_path holds
        // leaves a terminating zero. The socket path has to fit in that space, or the name is cut
        // and the client looks for another one.
        std::memcpy(address.sun_path, encoded.constData(),
                    std::min<std::size_t>(encoded.size(), sizeof address.sun_path - 1));
        // A step runs only if the one before it worked. Failure is kept in m_ready instead of
        // thrown, so a test must check isReady before serving.
        m_ready = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::listen(m_fd, 4) == 0;
    }
    ~TestAgent()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isReady() const { return m_ready; }

    // Serves connections until the client process ends (at most 20 seconds).
    void serveUntilFinished(QProcess& client, const Answer& answer)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Agent and client are driven from one thread: waitForFinished(0) looks at the process
        // without blocking, and the 50 ms poll below keeps the loop from spinning while still
        // noticing the client's exit soon.
        while (std::chrono::steady_clock::now() < deadline && !client.waitForFinished(0)) {
            pollfd listener{m_fd, POLLIN, 0};
            if (::poll(&listener, 1, 50) == 1) {
                const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    // Returns when the client closes the connection, an I/O step fails or the
                    // deadline passes. Until then no other connection is accepted.
                    serveConnection(connection, answer, deadline);
                    ::close(connection);
                }
            }
        }
        // Gives a client that is still running at the deadline five more seconds. If it has
        // already ended, this returns at once.
        client.waitForFinished(5'000);
    }

    // The parsed messages of all connections in order of arrival, stored before the reply is made.
    QList<SSHAgentMessage> received;

private:
    // Loops because a stream socket may deliver a frame in pieces. Gives false on the deadline, an
    // error or the end of the stream, so a partly filled buffer is never taken for a frame.
    static bool readExactly(int fd, char* out, std::size_t length, std::chrono::steady_clock::time_point deadline)
    {
        while (length > 0) {
            pollfd pending{fd, POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline || ::poll(&pending, 1, 100) < 0)
                return false;
            // After a poll timeout no flag is set and the loop goes back to the deadline check. A
            // hang-up goes on to read, which delivers what is still buffered and then 0.
            if (!(pending.revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t got = ::read(fd, out, length);
            if (got <= 0)
                return false;
            out += got;
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

    void serveConnection(int fd, const Answer& answer, std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            QByteArray wire(4, '\0');
            if (!readExactly(fd, wire.data(), 4, deadline))
                return;
            SSHAgentWireReader header(wire);
            // The wire holds exactly four bytes here, so the read cannot fail and the optional can
            // be dereferenced.
            const std::uint32_t length = *header.readUInt32();
            // Checked before the resize, so a client cannot make the agent allocate more than the
            // limit plus four bytes.
            if (length > kSSHAgentMaxMessageLength)
                return;
            // The length field stays in front, because parse expects the whole frame. The body is
            // read in behind it.
            wire.resize(4 + static_cast<qsizetype>(length));
            if (!readExactly(fd, wire.data() + 4, length, deadline))
                return;
            const SSHAgentMessage message = SSHAgentMessage::parse(wire);
            received.append(message);
            const QByteArray reply = answer(message).encode();
            // A partial write would leave the client in the middle of a frame, so it ends the
            // connection like an error.
            if (::write(fd, reply.constData(), static_cast<std::size_t>(reply.size())) != reply.size())
                return;
        }
    }

    // Stays negative if no socket was made, and the destructor then closes nothing.
    int m_fd = -1;
    bool m_ready = false;
};

// Gives the peer tests a temporary home with a new key pair. Its public half lies on disk for the
// OpenSSH tools, while the private half stays in memory, so signing has to go through the agent.
class SSHAgentPeerTest : public kestrow::testing::TempHomeTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // A fresh Ed25519 key in OpenSSH's public-key form.
        m_key = crypto::ed25519Generate();
        // The public key blob is the type name and the raw key, both as strings: 4 + 11 + 4 + 32 =
        // 51 bytes.
        m_blob = sshString("ssh-ed25519") + sshString(m_key.publicKey);
        m_publicKeyPath = home.path() + QStringLiteral("/id_test.pub");
        QFile file(m_publicKeyPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The comment must be the one identities() sends, since the listing test compares whole
        // output lines. The file is flushed and closed when SetUp returns, before a tool reads it.
        file.write("ssh-ed25519 " + m_blob.toBase64() + " kestrow test key\n");
    }

    // Starts the tool and returns without waiting. The process belongs to the fixture and there is
    // one of it, so a test can run one client at a time; build the TestAgent first.
    QProcess* client(const QString& program, const QStringList& arguments)
    {
        auto environment = home.environment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socketPath());
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(home.path());
        m_process.start(program, arguments);
        return &m_process;
    }

    QString socketPath() const { return home.path() + QStringLiteral("/agent.sock"); }

    SSHAgentResponse identities() const
    {
        return SSHAgentResponse(SSHAgentResponse::IdentitiesAnswer{{{m_blob, QStringLiteral("kestrow test key")}}});
    }

    crypto::Ed25519KeyPair m_key;
    QByteArray m_blob;
    QString m_publicKeyPath;
    QProcess m_process;
};

} // namespace

// ssh-add lists what our identities answer carries, with the fingerprint ssh-keygen computes.
TEST_F(SSHAgentPeerTest, SshAddListsTheAnsweredKeys)
{
    TestAgent agent(socketPath());
    ASSERT_TRUE(agent.isReady());
    QProcess* sshAdd = client(QStringLiteral("ssh-add"), {QStringLiteral("-l")});
    // Other messages get a Failure reply, not silence, so the client is not left waiting for an
    // answer.
    agent.serveUntilFinished(*sshAdd, [&](const SSHAgentMessage& message) {
        if (message.as<SSHAgentMessage::RequestIdentities>())
            return identities();
        return SSHAgentResponse(SSHAgentResponse::Failure{});
    });
    // Comes first because the exit code has no meaning after a crash.
    ASSERT_EQ(sshAdd->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sshAdd->exitCode(), 0) << sshAdd->readAllStandardError().toStdString();
    ASSERT_FALSE(agent.received.isEmpty());
    EXPECT_TRUE(agent.received.contains(SSHAgentMessage(SSHAgentMessage::RequestIdentities{})));

    // Runs on the public key file without the agent, which makes it an independent source for the
    // expected line.
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"), m_publicKeyPath});
    ASSERT_TRUE(keygen.waitForFinished(10'000));
    const QByteArray fingerprint = keygen.readAllStandardOutput().trimmed();
    ASSERT_FALSE(fingerprint.isEmpty());
    // The line holds the key size, fingerprint, comment and type, so both the blob and the comment
    // must have survived the encoding.
    EXPECT_EQ(sshAdd->readAllStandardOutput().trimmed(), fingerprint);
}

// ssh-keygen -Y sign with only the public key asks the agent: the sign request carries our key
// blob, and the signature we return verifies with ssh-keygen.
TEST_F(SSHAgentPeerTest, SshKeygenSignsThroughTheAgent)
{
    const QString messagePath = home.path() + QStringLiteral("/message.txt");
    {
        // The inner block closes the file, so its text is on disk before ssh-keygen reads it.
        QFile message(messagePath);
        ASSERT_TRUE(message.open(QIODevice::WriteOnly));
        message.write("signed through the test agent\n");
    }
    TestAgent agent(socketPath());
    ASSERT_TRUE(agent.isReady());
    QProcess* keygen = client(QStringLiteral("ssh-keygen"),
                              {QStringLiteral("-Y"), QStringLiteral("sign"), QStringLiteral("-n"),
                               QStringLiteral("git"), QStringLiteral("-f"), m_publicKeyPath, messagePath});
    int signRequests = 0;
    agent.serveUntilFinished(*keygen, [&](const SSHAgentMessage& message) {
        if (message.as<SSHAgentMessage::RequestIdentities>())
            return identities();
        if (const auto* sign = message.as<SSHAgentMessage::SignRequest>()) {
            ++signRequests;
            EXPECT_EQ(sign->keyBlob, m_blob);
            // The defined flags choose the hash for RSA keys, so none are expected for Ed25519.
            EXPECT_EQ(sign->flags, 0u);
            // A signature has the same form as the key blob: the type name, then the raw 64 bytes,
            // 4 + 11 + 4 + 64 = 83 in all. encode wraps this once more as a string.
            const QByteArray signature =
                sshString("ssh-ed25519") + sshString(crypto::ed25519Sign(m_key.privateKey, sign->data));
            return SSHAgentResponse(SSHAgentResponse::SignResponse{signature});
        }
        return SSHAgentResponse(SSHAgentResponse::Failure{});
    });
    EXPECT_EQ(signRequests, 1);
    // Stops here on failure, because the check below needs the .sig file that ssh-keygen writes
    // beside the message.
    ASSERT_EQ(keygen->exitCode(), 0) << keygen->readAllStandardError().toStdString();

    QProcess verify;
    // The verifier takes the signed text from standard input. The namespace given with -n must
    // equal the one used for signing, and check-novalidate needs no list of allowed signers.
    verify.setStandardInputFile(messagePath);
    verify.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-Y"), QStringLiteral("check-novalidate"), QStringLiteral("-n"), QStringLiteral("git"),
                  QStringLiteral("-s"), messagePath + QStringLiteral(".sig")});
    ASSERT_TRUE(verify.waitForFinished(10'000));
    EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardError().toStdString();
}

// The account export: plain and sealed, approved or on a session; the sealed file is opened
// here with openssl's own PBKDF2 and AES-GCM, as the documented envelope format says.
#include "HandlerTestSupport.h"

#include "bridge/ExportAccountsPayload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <openssl/evp.h>

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

// The handler treats these as opaque bytes, so the tests compare them whole after base64 or
// decryption. The word GitHub inside serves to show that a sealed file does not leak the plain
// text.
const QByteArray kExport = R"({"items":[{"account":"me","issuer":"GitHub","secret":"AAEC"}]})";

// The key the envelope's password and salt give, computed by the openssl command.
QByteArray opensslPBKDF2(const QString& password, const QByteArray& salt)
{
    QProcess openssl;
    // Key length, digest and iteration count repeat what the envelope must declare; a change of
    // format has to be made here as well. The salt goes in as hex because raw bytes, which may
    // include zero, do not fit into a command-line argument.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"), QStringLiteral("-kdfopt"),
                   QStringLiteral("digest:SHA256"), QStringLiteral("-kdfopt"), QStringLiteral("pass:") + password,
                   QStringLiteral("-kdfopt"), QStringLiteral("hexsalt:") + QString::fromLatin1(salt.toHex()),
                   QStringLiteral("-kdfopt"), QStringLiteral("iter:600000"), QStringLiteral("PBKDF2")});
    // waitForFinished is also false when the command could not be started. The empty result then
    // fails the caller's check for 32 bytes.
    if (!openssl.waitForFinished(120'000) || openssl.exitCode() != 0)
        return {};
    // The command prints colon-separated hex pairs and a newline. "0A:FF" becomes "0AFF" and then
    // two bytes; a 32-byte key is 95 characters with its colons and 64 without.
    return QByteArray::fromHex(openssl.readAllStandardOutput().trimmed().replace(':', ""));
}

// AES-256-GCM open through OpenSSL's EVP interface; none when the tag does not verify.
std::optional<QByteArray> openGCM(const QByteArray& key, const QByteArray& iv, const QByteArray& ciphertext,
                                  QByteArray tag)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // GCM is a stream mode: the plaintext is as long as the ciphertext, so the buffer needs no
    // room for padding.
    QByteArray plaintext(ciphertext.size(), '\0');
    int length = 0;
    int final = 0;
    // The order matters. The cipher is chosen first, then the IV length, and only then are key and
    // IV loaded, since the length decides how many IV bytes are read. The tag has to be set before
    // the final call, which is the one that verifies it. The chain stops at the first step that
    // fails.
    const bool ok =
        EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, int(iv.size()), nullptr) == 1 &&
        EVP_DecryptInit_ex(context, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData())) == 1 &&
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plaintext.data()), &length,
                          reinterpret_cast<const unsigned char*>(ciphertext.constData()),
                          int(ciphertext.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plaintext.data()) + length, &final) == 1;
    // Freed before the result is looked at, so both ways out release it.
    EVP_CIPHER_CTX_free(context);
    // The buffer already holds decrypted bytes when the tag fails, but they are unauthenticated
    // and must not be returned.
    if (!ok)
        return std::nullopt;
    return plaintext;
}

// Replaces the base fixture's handler with one built after the export bytes are set, so it does
// not matter whether configuration() reads them at once or on each request.
class ExportTest : public HandlerFixture {
protected:
    ExportTest()
    {
        accountExport = kExport;
        handler = std::make_unique<XPCRequestHandler>(configuration());
    }

    // nullopt gives a request without any body, which is a different case from a body that cannot
    // be parsed.
    BridgeRequest exportRequest(std::optional<QByteArray> body)
    {
        BridgeRequest request = makeRequest(BridgeRequestType::exportAccounts);
        request.body = std::move(body);
        return request;
    }
};

TEST_F(ExportTest, PlainExportAfterApprovalOpensASession)
{
    // A body that is not JSON means no password.
    const Answer answer = call(Method::exportAccounts, exportRequest(QByteArray("not json")));
    // Fatal, because the next lines index into the list.
    ASSERT_EQ(approver->questions.size(), 1);
    EXPECT_EQ(approver->questions[0].prompt, QStringLiteral("Allow CLI to export all 2FA accounts"));
    EXPECT_EQ(approver->questions[0].command, BridgeRequestType::exportAccounts);
    const QJsonObject reply = answer.json();
    const ExportAccountsPayload payload =
        ExportAccountsPayload::fromJson(reply.value(QStringLiteral("payload")).toObject());
    EXPECT_FALSE(payload.encrypted);
    EXPECT_EQ(QByteArray::fromBase64(payload.data.toLatin1()), kExport);
    EXPECT_TRUE(payload.suggestedFilename.startsWith(QStringLiteral("authenticator-backup-")));
    EXPECT_TRUE(payload.suggestedFilename.endsWith(QStringLiteral(".json")));
    // Compares lengths with a sample name, which pins a ten-character date without depending on
    // today's.
    EXPECT_EQ(payload.suggestedFilename.size(), QStringLiteral("authenticator-backup-2026-03-01.json").size());
    // The approval opened a session whose token travels in the envelope.
    const std::optional<BridgeSession> session = sessions->session(kScope);
    ASSERT_TRUE(session);
    EXPECT_EQ(reply.value(QStringLiteral("sessionToken")).toString(), session->sessionToken);
    EXPECT_TRUE(reply.contains(QStringLiteral("sessionExpiresAt")));

    // The same session serves the next export without a prompt and hands out no token.
    BridgeRequest again = exportRequest(std::nullopt);
    // A new id is needed for the session to accept the request; the last step of this test shows
    // what happens to a repeated one.
    again.id = QUuid::createUuid();
    again.sessionToken = session->sessionToken;
    const Answer reused = call(Method::exportAccounts, again);
    EXPECT_EQ(approver->questions.size(), 1);
    EXPECT_FALSE(reused.json().contains(QStringLiteral("sessionToken")));
    EXPECT_TRUE(reused.json().contains(QStringLiteral("payload")));
    // The same request id is not accepted twice by a session: it is asked again.
    call(Method::exportAccounts, again);
    // The repeated id falls back to a fresh approval and is not answered from the session, hence a
    // second question.
    EXPECT_EQ(approver->questions.size(), 2);
}

// Opening the file with OpenSSL and not with the project's own code means that an error made alike
// in sealing and opening would still show.
TEST_F(ExportTest, SealedExportOpensWithTheDocumentedFormat)
{
    const QString password = QStringLiteral("correct horse");
    const Answer answer =
        call(Method::exportAccounts, exportRequest(BridgeCoder::encode(ExportAccountsRequestPayload{password})));
    const ExportAccountsPayload payload =
        ExportAccountsPayload::fromJson(answer.json().value(QStringLiteral("payload")).toObject());
    EXPECT_TRUE(payload.encrypted);
    EXPECT_TRUE(payload.suggestedFilename.endsWith(QStringLiteral(".kestrow")));
    const QByteArray file = QByteArray::fromBase64(payload.data.toLatin1());
    EXPECT_FALSE(file.contains("GitHub"));
    // Pretty-printed with two spaces, keys sorted.
    EXPECT_TRUE(file.startsWith("{\n  \"ciphertext\" : \""));
    const QJsonObject envelope = json::parseObject(file);
    // QJsonObject returns its keys sorted, so this proves the exact set of fields and not their
    // order in the text. An added or missing field fails.
    EXPECT_EQ(envelope.keys(),
              (QStringList{"ciphertext", "format", "iv", "kdf", "kdfIterations", "salt", "tag", "version"}));
    EXPECT_EQ(envelope.value(QStringLiteral("format")).toString(), QStringLiteral("kestrow-encrypted-export"));
    EXPECT_EQ(envelope.value(QStringLiteral("kdf")).toString(), QStringLiteral("pbkdf2-sha256"));
    EXPECT_EQ(envelope.value(QStringLiteral("kdfIterations")).toInt(), 600000);
    EXPECT_EQ(envelope.value(QStringLiteral("version")).toInt(), 1);
    // A missing field decodes to an empty array, which the size checks below then catch.
    const auto field = [&](const char* name) {
        return QByteArray::fromBase64(envelope.value(QLatin1String(name)).toString().toLatin1());
    };
    const QByteArray salt = field("salt");
    const QByteArray iv = field("iv");
    const QByteArray tag = field("tag");
    EXPECT_EQ(salt.size(), 32);
    EXPECT_EQ(iv.size(), 12);
    EXPECT_EQ(tag.size(), 16);
    const QByteArray key = opensslPBKDF2(password, salt);
    // Fatal, because openGCM hands OpenSSL a bare pointer from which AES-256 reads 32 bytes
    // whatever the array's size.
    ASSERT_EQ(key.size(), 32);
    EXPECT_EQ(openGCM(key, iv, field("ciphertext"), tag), kExport);
    // Same salt, IV and tag with another password: the derived key differs, so the tag does not
    // verify and nothing comes back.
    EXPECT_EQ(openGCM(opensslPBKDF2(QStringLiteral("wrong"), salt), iv, field("ciphertext"), tag), std::nullopt);
}

// An empty password is still a password. Treating it like a missing one would send the accounts in
// plain text to someone who asked for a sealed file.
TEST_F(ExportTest, AnEmptyPasswordStillSeals)
{
    const Answer answer = call(Method::exportAccounts, exportRequest(QByteArray(R"({"password":""})")));
    const ExportAccountsPayload payload =
        ExportAccountsPayload::fromJson(answer.json().value(QStringLiteral("payload")).toObject());
    EXPECT_TRUE(payload.encrypted);
    EXPECT_TRUE(payload.suggestedFilename.endsWith(QStringLiteral(".kestrow")));
}

TEST_F(ExportTest, RefusalsAndFailures)
{
    approver->answer = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());
    EXPECT_EQ(call(Method::exportAccounts, exportRequest(std::nullopt)).data,
              failureEnvelope("notAuthorized", QStringLiteral("Access denied")));
    // A denial opens no session, so the export below is approved anew and the session found at the
    // end comes from that approval.
    EXPECT_FALSE(sessions->session(kScope));

    approver->answer = RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macPanel());
    XPCRequestHandler::Configuration c = configuration();
    // The provider's own message must reach the caller after the "Export failed: " prefix.
    c.accountExportProvider = []() -> QByteArray { throw Error(QStringLiteral("Keychain error -25308")); };
    handler = std::make_unique<XPCRequestHandler>(c);
    EXPECT_EQ(call(Method::exportAccounts, exportRequest(std::nullopt)).data,
              failureEnvelope("appUnavailable", QStringLiteral("Export failed: Keychain error -25308")));
    // The session opened by the approval stays.
    EXPECT_TRUE(sessions->session(kScope));
}

} // namespace

TEST_F(ExportTest, AnExportWhoseAuditLineCannotBeWrittenIsRefusedAndSendsNothing)
{
    // A symlink in the log's place: the append refuses to write through it.
    const QString log = audit->filePath();
    // The log's directory may not exist yet, and the link cannot be created without it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(log).absolutePath()));
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/elsewhere.log"), log));
    const Answer answer = call(Method::exportAccounts, exportRequest(std::nullopt));
    // The approval was asked and given, so the refusal below comes from the audit step and not
    // from the person.
    ASSERT_EQ(approver->questions.size(), 1);
    ASSERT_TRUE(answer.data);
    // The payload travels as base64, so the search is for the encoded form; the raw bytes would
    // not appear even in a successful reply.
    EXPECT_FALSE(answer.data->contains(kExport.toBase64()));
    const QJsonObject reply = answer.json();
    // Exactly these two keys: neither a payload nor a session token may accompany the error.
    EXPECT_EQ(reply.keys(), (QStringList{"error", "id"}));
    EXPECT_EQ(reply.value("error").toObject().value("code").toString(), QStringLiteral("appUnavailable"));
    EXPECT_TRUE(reply.value("error").toObject().value("message").toString().startsWith(
        QStringLiteral("The access could not be recorded in the audit log, so nothing was sent: ")));
    // Unlike a failing export provider, an audit failure must not leave a session behind, or a
    // later request could run on an access that was not recorded.
    EXPECT_FALSE(sessions->session(kScope));
    // The link's target did not exist before, so its absence shows that nothing was written
    // through the link.
    EXPECT_FALSE(QFile::exists(home.path() + QStringLiteral("/elsewhere.log")));
}

// Every document the bridge sends or accepts, pinned to the bytes other clients must produce and
// read. The bytes are written out by hand from the documented field names (keys in order, absent
// optionals left out); a round trip through the coder alone could not notice a renamed key.
#include "bridge/APIKeyWritePayload.h"
#include "bridge/AccessCreateApprovalPayload.h"
#include "bridge/AgentJITPreflightPayload.h"
#include "bridge/AuditVerifyPayload.h"
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgePingPayload.h"
#include "bridge/BridgeRequest.h"
#include "bridge/BridgeResponse.h"
#include "bridge/CertificateWritePayload.h"
#include "bridge/ExportAccountsPayload.h"
#include "bridge/KestrowBridgeApprovalCallbackProtocol.h"
#include "bridge/NoteWritePayload.h"
#include "bridge/PasswordConversionPayload.h"
#include "bridge/PasswordWritePayload.h"
#include "bridge/SSHKeyWritePayload.h"
#include "bridge/VaultFolderWritePayload.h"
#include "bridge/WorkspaceMetadataRequestPayload.h"
#include "bridge/WriteResultPayload.h"

#include "BridgeTestSupport.h"

#include <functional>

using namespace kestrow;

namespace {

// The expected bytes hold this id in upper case and without braces, whereas QUuid::toString()
// gives lower case with braces by default. QUuid compares by value, so a change of letter case
// would show up in the encoding check and not in the decoding one.
const QUuid kItemId{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")};

// Builds the time in UTC with zero milliseconds, which matches the whole-second "Z" form in the
// expected bytes. With local time the rows would depend on the time zone of the machine: utc(2026,
// 3, 1, 13) has to come out as 2026-03-01T13:00:00Z everywhere.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// One row of the table, with the record type erased. Each document has its own C++ type, so the
// record lives inside the two std::function members; that lets all rows share one vector and one
// parameterized test.
struct WireCase {
    const char* name;
    QByteArray bytes;
    // Encodes the copy of the record captured by wire(), not anything decoded from `bytes`.
    std::function<QByteArray()> encode;
    // Decodes `bytes` and tells whether the result equals the row's record.
    std::function<bool(const QByteArray&)> decodesToRecord;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as WireCase. Without it, a failing row would be printed as a dump of the object's raw memory
// instead of its name.
void PrintTo(const WireCase& row, std::ostream* out)
{
    *out << row.name;
}

// Record is deduced from the argument and must be copyable, comparable with == and known to
// BridgeCoder in both directions. `name` is kept as a bare pointer, so pass a string literal;
// `bytes` is copied into a QByteArray up to its terminating null.
template <typename Record>
WireCase wire(const char* name, Record record, const char* bytes)
{
    // Both lambdas capture the record by value, because they run long after the locals of the
    // functions that build the rows are gone. If decoding throws, the exception leaves
    // decodesToRecord and GoogleTest reports the row as failed.
    return WireCase{name, QByteArray(bytes), [record] { return BridgeCoder::encode(record); },
                    [record](const QByteArray& text) { return BridgeCoder::decode<Record>(text) == record; }};
}

// Documents that a client sends as a request body, along with a few small results and the approval
// callback. Most records are filled by position, while the bytes list the keys alphabetically, so
// the two orders differ: the password payload starts with name, username, password, but its bytes
// start with clearExpiresAt. Neighbouring texts have different values, so two swapped fields show
// up as wrong bytes. An unset optional leaves its key out ("{}" for the empty password payload),
// but a list that is set and empty stays, as "environments":[] in the certificate row shows.
std::vector<WireCase> writePayloadCases()
{
    return {
        wire(
            "PasswordWriteFull",
            PasswordWritePayload{QStringLiteral("db"), QStringLiteral("admin"), QStringLiteral("s3cret"),
                                 QStringLiteral("https://db.example"), QStringLiteral("n"), true,
                                 QStringLiteral("Work"), QStringLiteral("laptop"), QStringLiteral("M-1"),
                                 utc(2026, 6, 1), false, QStringList{QStringLiteral("prod")}},
            R"({"clearExpiresAt":false,"environments":["prod"],"expiresAt":"2026-06-01T00:00:00Z","folderPath":"Work",)"
            R"("isScraped":true,"name":"db","notes":"n","password":"s3cret","scrapeMachineId":"M-1",)"
            R"("scrapeMachineName":"laptop","username":"admin","website":"https://db.example"})"),
        wire("PasswordWriteEmpty", PasswordWritePayload{}, "{}"),
        wire("APIKeyWriteFull",
             APIKeyWritePayload{QStringLiteral("stripe"), QStringLiteral("sk_live_1"),
                                QStringLiteral("https://stripe.example"), QStringLiteral("n"), false,
                                QStringLiteral("Work/API"), QStringLiteral("laptop"), QStringLiteral("M-1"),
                                utc(2027, 1, 31, 23, 59, 59), true,
                                QStringList{QStringLiteral("prod"), QStringLiteral("staging")}},
             R"({"clearExpiresAt":true,"environments":["prod","staging"],"expiresAt":"2027-01-31T23:59:59Z",)"
             R"("folderPath":"Work/API","isScraped":false,"key":"sk_live_1","name":"stripe","notes":"n",)"
             R"("scrapeMachineId":"M-1","scrapeMachineName":"laptop","website":"https://stripe.example"})"),
        wire("CertificateWriteFull",
             CertificateWritePayload{QStringLiteral("tls"), QStringLiteral("CERT"), QStringLiteral("KEY"), false,
                                     QStringLiteral("n"), true, QStringLiteral("Ops"), QStringLiteral("laptop"),
                                     QStringLiteral("M-1"), QStringList()},
             R"({"certificate":"CERT","clearPrivateKey":false,"environments":[],"folderPath":"Ops","isScraped":true,)"
             R"("name":"tls","notes":"n","privateKey":"KEY","scrapeMachineId":"M-1","scrapeMachineName":"laptop"})"),
        wire("NoteWriteFull",
             NoteWritePayload{QStringLiteral("t"), QStringLiteral("body"), false, QStringLiteral("F"),
                              QStringLiteral("laptop"), QStringLiteral("M-1"), QStringList{QStringLiteral("All")}},
             R"({"content":"body","environments":["All"],"folderPath":"F","isScraped":false,"scrapeMachineId":"M-1",)"
             R"("scrapeMachineName":"laptop","title":"t"})"),
        wire(
            "SSHKeyWriteFull",
            SSHKeyWritePayload{QStringLiteral("deploy"), QStringLiteral("ssh-ed25519 AAAA"), QStringLiteral("PRIV"),
                               QStringLiteral("me@host"), QStringLiteral("SHA256:abc"), QStringLiteral("pp"), true,
                               QStringLiteral("Keys"), QStringLiteral("laptop"), QStringLiteral("M-1"),
                               SSHKeyType::rsa3072, SSHKeyApprovalPolicy::sessionBased,
                               QStringList{QStringLiteral("github.com")}, QStringList{QStringLiteral("prod")}},
            R"({"approvalPolicy":"sessionBased","boundHosts":["github.com"],"comment":"me@host","environments":["prod"],)"
            R"("fingerprint":"SHA256:abc","folderPath":"Keys","isScraped":true,"keyType":"rsa3072","name":"deploy",)"
            R"("passphrase":"pp","privateKey":"PRIV","publicKey":"ssh-ed25519 AAAA","scrapeMachineId":"M-1",)"
            R"("scrapeMachineName":"laptop"})"),
        wire(
            "SSHKeyWriteOtherEnums",
            [] {
                // Assigns two fields by name and leaves the others unset, so exactly two keys may
                // appear in the bytes. Together with the full row above it, this pins the wire
                // texts of further key types and approval policies.
                SSHKeyWritePayload payload;
                payload.keyType = SSHKeyType::ed25519;
                payload.approvalPolicy = SSHKeyApprovalPolicy::autoApprove;
                return payload;
            }(),
            R"({"approvalPolicy":"autoApprove","keyType":"ed25519"})"),
        wire("VaultFolderWrite", VaultFolderWritePayload{QStringLiteral("Work/API")}, R"({"path":"Work/API"})"),
        wire("PasswordConversion", PasswordConversionPayload{QStringLiteral("api-key")}, R"({"targetType":"api-key"})"),
        wire("WriteResult",
             WriteResultPayload{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                                QStringLiteral("Password added")},
             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","message":"Password added"})"),
        wire("ExportAccountsRequest", ExportAccountsRequestPayload{QStringLiteral("pw")}, R"({"password":"pw"})"),
        wire("AccessCreateApproval",
             AccessCreateApprovalPayload{QStringLiteral("deploy"), QStringLiteral("Work"), 3600, utc(2026, 3, 1, 13),
                                         QStringLiteral("M-1"), QStringLiteral("laptop"),
                                         QStringList{QStringLiteral("get"), QStringLiteral("exec")},
                                         EnvironmentAccessScope::named(QStringLiteral("prod"))},
             R"({"allowedCommands":["get","exec"],"environmentScope":{"named":{"_0":"prod"}},)"
             R"("expiresAt":"2026-03-01T13:00:00Z","machineId":"M-1","machineName":"laptop","name":"deploy",)"
             R"("scope":"Work","ttlSeconds":3600})"),
        wire("AgentJITPreflight",
             AgentJITPreflightPayload{QStringLiteral("exec"),
                                      {AgentJITPreflightReference{QStringLiteral("password"), QStringLiteral("db"),
                                                                  QStringLiteral("Work"), false}},
                                      EnvironmentAccessScope::defaultOnly()},
             R"({"environmentScope":{"defaultOnly":{}},"references":[{"folderPath":"Work","isFolderScoped":false,)"
             R"("query":"db","type":"password"}],"requestedCommand":"exec"})"),
        wire("WorkspaceMetadataRequest",
             WorkspaceMetadataRequestPayload{
                 QStringLiteral("Work/API"),
                 WorkspaceMetadataMode::syncPreview,
                 {WorkspaceMetadataReference{WorkspaceMetadataItemType::apiKey, QStringLiteral("k"), QString()}}},
             R"({"mode":"syncPreview","references":[{"folderPath":"","itemName":"k","itemType":"api-key"}],)"
             R"("workspaceFolder":"Work/API"})"),
        wire("ApprovalCallbackArguments",
             BridgeApprovalCallbackArguments{QStringLiteral("Allow?"), QStringLiteral("getNote"), QStringLiteral("n"),
                                             QStringLiteral("content")},
             R"({"command":"getNote","field":"content","itemLabel":"n","prompt":"Allow?"})"),
        wire("ApprovalCallbackArgumentsBare",
             BridgeApprovalCallbackArguments{QStringLiteral("Allow?"), QStringLiteral("unlock"), std::nullopt,
                                             std::nullopt},
             R"({"command":"unlock","prompt":"Allow?"})"),
        wire("ApprovalCallbackTrue", BridgeApprovalCallbackAnswer{true}, R"({"approved":true})"),
        wire("ApprovalCallbackFalse", BridgeApprovalCallbackAnswer{false}, R"({"approved":false})"),
    };
}

// Documents that the bridge sends back. The records share kItemId, but their updatedAt dates
// differ from createdAt, so mixing up those two fields would break the expected bytes.
std::vector<WireCase> replyCases()
{
    BridgePassword password;
    password.id = kItemId;
    password.name = QStringLiteral("db");
    password.username = QStringLiteral("admin");
    password.website = QStringLiteral("https://db.example");
    password.folderPath = QStringLiteral("Work");
    password.isFavorite = true;
    password.isCliEnabled = true;
    password.isScraped = false;
    password.createdAt = utc(2026, 1, 1);
    // The one update time here with hours and minutes, which shows that the time of day survives:
    // 8, 30 becomes 08:30:00Z.
    password.updatedAt = utc(2026, 2, 1, 8, 30);
    password.expiresAt = utc(2026, 6, 1);
    password.scrapeMachineName = QStringLiteral("laptop");
    password.scrapeMachineId = QStringLiteral("M-1");
    // The record says that a secret exists without carrying it: the expected bytes have no key for
    // the password itself.
    password.hasSecret = true;
    // VaultEnvironmentTagList is a wrapper in C++ but must appear on the wire as a plain array of
    // strings, here ["prod"].
    password.environments = VaultEnvironmentTagList(QStringList{QStringLiteral("prod")});

    BridgeAPIKey apiKey;
    apiKey.id = kItemId;
    apiKey.name = QStringLiteral("stripe");
    apiKey.website = QStringLiteral("https://stripe.example");
    apiKey.folderPath = QStringLiteral("Work/API");
    apiKey.isFavorite = false;
    apiKey.isCliEnabled = true;
    apiKey.isScraped = true;
    apiKey.createdAt = utc(2026, 1, 1);
    apiKey.updatedAt = utc(2026, 1, 2);
    apiKey.expiresAt = utc(2027, 1, 1);
    apiKey.scrapeMachineName = QStringLiteral("laptop");
    apiKey.scrapeMachineId = QStringLiteral("M-1");
    // A false flag is still written out, as "hasSecret":false. Leaving it out would change the
    // bytes that clients read.
    apiKey.hasSecret = false;
    apiKey.environments = VaultEnvironmentTagList(QStringList{QStringLiteral("staging")});

    BridgeCertificate certificate;
    certificate.id = kItemId;
    certificate.name = QStringLiteral("tls");
    certificate.issuer = QStringLiteral("CA");
    certificate.subject = QStringLiteral("CN=x");
    // Certificates use the key expirationDate, where passwords and API keys use expiresAt. Giving
    // them a common name would break the wire format.
    certificate.expirationDate = utc(2028, 12, 31);
    certificate.folderPath = QStringLiteral("Ops");
    certificate.isFavorite = true;
    certificate.isCliEnabled = false;
    certificate.isScraped = false;
    certificate.createdAt = utc(2026, 1, 1);
    certificate.updatedAt = utc(2026, 1, 3);
    certificate.scrapeMachineName = QStringLiteral("laptop");
    certificate.scrapeMachineId = QStringLiteral("M-1");
    certificate.environments = VaultEnvironmentTagList(QStringList{QStringLiteral("prod")});

    BridgeNote note;
    note.id = kItemId;
    // Notes are labelled by title, not name, and the expected bytes have no key for the note's
    // content.
    note.title = QStringLiteral("t");
    note.folderPath = QStringLiteral("F");
    note.isFavorite = false;
    note.isCliEnabled = true;
    note.isScraped = true;
    note.createdAt = utc(2026, 1, 1);
    note.updatedAt = utc(2026, 1, 4);
    note.scrapeMachineName = QStringLiteral("laptop");
    note.scrapeMachineId = QStringLiteral("M-1");
    note.environments = VaultEnvironmentTagList(QStringList{QStringLiteral("prod")});

    BridgeSSHKey sshKey;
    sshKey.id = kItemId;
    sshKey.name = QStringLiteral("deploy");
    sshKey.comment = QStringLiteral("me@host");
    sshKey.fingerprint = QStringLiteral("SHA256:abc");
    // The public key and the fingerprint go out, while the expected bytes hold neither a private
    // key nor a passphrase, unlike the SSH key write payload.
    sshKey.publicKey = QStringLiteral("ssh-ed25519 AAAA");
    sshKey.folderPath = QStringLiteral("Keys");
    sshKey.isFavorite = true;
    sshKey.isCliEnabled = true;
    sshKey.isScraped = false;
    sshKey.createdAt = utc(2026, 1, 1);
    sshKey.updatedAt = utc(2026, 1, 5);
    sshKey.scrapeMachineName = QStringLiteral("laptop");
    sshKey.scrapeMachineId = QStringLiteral("M-1");
    // A key type that the write payload rows don't use, so its wire text is pinned here.
    sshKey.keyType = SSHKeyType::rsa4096;
    sshKey.approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    sshKey.boundHosts = QStringList{QStringLiteral("github.com")};
    sshKey.environments = VaultEnvironmentTagList(QStringList{QStringLiteral("prod")});

    BridgeAccount account;
    account.id = kItemId;
    account.issuer = QStringLiteral("GitHub");
    account.label = QStringLiteral("octo");
    // A plain string list, written in the same array form as the wrapped environments of the other
    // items. The account bytes have no environments, folder or scrape machine keys.
    account.hosts = QStringList{QStringLiteral("github.com")};
    account.isFavorite = false;
    account.isCliEnabled = true;
    account.isScraped = false;
    account.createdAt = utc(2026, 1, 1);
    account.updatedAt = utc(2026, 1, 6);

    // The success leaves `error` unset and the failure below leaves `payload` unset. Each missing
    // part must vanish from the bytes instead of being written as null, which is why
    // "ResponseFailure" has just the keys error and id.
    BridgeResponse<WriteResultPayload> success;
    success.id = kItemId;
    success.payload =
        WriteResultPayload{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QStringLiteral("Note updated")};
    success.sessionToken = QStringLiteral("dG9rZW4=");
    success.sessionExpiresAt = utc(2026, 3, 1, 12, 5);
    // The payload type still has to be named for a failure, since it selects the type that the
    // bytes are decoded into.
    BridgeResponse<WriteResultPayload> failure;
    failure.id = kItemId;
    failure.error = BridgeErrorPayload{BridgeErrorCode::multipleMatches, QStringLiteral("Several items match")};

    // The list payload is positional and the note sits in its fifth place; all six arrays are
    // written even when they are empty. The ping rows show how an optional flag differs from a
    // false one: sessionActive set to false is written, while an unset one leaves no key. The
    // audit rows do the same for the counts and tailMissing, so {true, {}, {}, {}} shrinks to
    // {"valid":true}.
    return {
        wire("Password", password,
             R"({"createdAt":"2026-01-01T00:00:00Z","environments":["prod"],"expiresAt":"2026-06-01T00:00:00Z",)"
             R"("folderPath":"Work","hasSecret":true,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","isCliEnabled":true,)"
             R"("isFavorite":true,"isScraped":false,"name":"db","scrapeMachineId":"M-1","scrapeMachineName":"laptop",)"
             R"("updatedAt":"2026-02-01T08:30:00Z","username":"admin","website":"https://db.example"})"),
        wire(
            "APIKey", apiKey,
            R"({"createdAt":"2026-01-01T00:00:00Z","environments":["staging"],"expiresAt":"2027-01-01T00:00:00Z",)"
            R"("folderPath":"Work/API","hasSecret":false,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","isCliEnabled":true,)"
            R"("isFavorite":false,"isScraped":true,"name":"stripe","scrapeMachineId":"M-1","scrapeMachineName":"laptop",)"
            R"("updatedAt":"2026-01-02T00:00:00Z","website":"https://stripe.example"})"),
        wire("Certificate", certificate,
             R"({"createdAt":"2026-01-01T00:00:00Z","environments":["prod"],"expirationDate":"2028-12-31T00:00:00Z",)"
             R"("folderPath":"Ops","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","isCliEnabled":false,"isFavorite":true,)"
             R"("isScraped":false,"issuer":"CA","name":"tls","scrapeMachineId":"M-1","scrapeMachineName":"laptop",)"
             R"("subject":"CN=x","updatedAt":"2026-01-03T00:00:00Z"})"),
        wire("Note", note,
             R"({"createdAt":"2026-01-01T00:00:00Z","environments":["prod"],"folderPath":"F",)"
             R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","isCliEnabled":true,"isFavorite":false,"isScraped":true,)"
             R"("scrapeMachineId":"M-1","scrapeMachineName":"laptop","title":"t","updatedAt":"2026-01-04T00:00:00Z"})"),
        wire(
            "SSHKey", sshKey,
            R"({"approvalPolicy":"sessionBased","boundHosts":["github.com"],"comment":"me@host",)"
            R"("createdAt":"2026-01-01T00:00:00Z","environments":["prod"],"fingerprint":"SHA256:abc","folderPath":"Keys",)"
            R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","isCliEnabled":true,"isFavorite":true,"isScraped":false,)"
            R"("keyType":"rsa4096","name":"deploy","publicKey":"ssh-ed25519 AAAA","scrapeMachineId":"M-1",)"
            R"("scrapeMachineName":"laptop","updatedAt":"2026-01-05T00:00:00Z"})"),
        wire(
            "Account", account,
            R"({"createdAt":"2026-01-01T00:00:00Z","hosts":["github.com"],"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
            R"("isCliEnabled":true,"isFavorite":false,"isScraped":false,"issuer":"GitHub","label":"octo",)"
            R"("updatedAt":"2026-01-06T00:00:00Z"})"),
        wire("EmptyList", BridgeListPayload{},
             R"({"accounts":[],"apiKeys":[],"certificates":[],"notes":[],"passwords":[],"sshKeys":[]})"),
        wire(
            "ListWithANote", BridgeListPayload{{}, {}, {}, {}, {note}, {}},
            R"({"accounts":[],"apiKeys":[],"certificates":[],"notes":[{"createdAt":"2026-01-01T00:00:00Z",)"
            R"("environments":["prod"],"folderPath":"F","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","isCliEnabled":true,)"
            R"("isFavorite":false,"isScraped":true,"scrapeMachineId":"M-1","scrapeMachineName":"laptop","title":"t",)"
            R"("updatedAt":"2026-01-04T00:00:00Z"}],"passwords":[],"sshKeys":[]})"),
        wire("PingFull",
             BridgePingPayload{QStringLiteral("1"), QStringLiteral("0.1.0"), QStringLiteral("/usr/bin/kestrow"), false,
                               utc(2026, 3, 1, 13)},
             R"({"appVersion":"0.1.0","bundledCLIPath":"/usr/bin/kestrow","protocolVersion":"1","sessionActive":false,)"
             R"("sessionExpiresAt":"2026-03-01T13:00:00Z"})"),
        wire("PingBare", BridgePingPayload{QStringLiteral("1"), {}, {}, {}, {}}, R"({"protocolVersion":"1"})"),
        wire("AuditVerify", AuditVerifyPayload{true, {}, {}, {}}, R"({"valid":true})"),
        wire("AuditVerifyWithWhatItFound", AuditVerifyPayload{false, 7, 3, true},
             R"({"entriesChecked":7,"firstBrokenLine":3,"tailMissing":true,"valid":false})"),
        wire("ExportAccounts",
             ExportAccountsPayload{QStringLiteral("ZGF0YQ=="), true,
                                   QStringLiteral("authenticator-backup-2026-03-01.kestrow")},
             R"({"data":"ZGF0YQ==","encrypted":true,"suggestedFilename":"authenticator-backup-2026-03-01.kestrow"})"),
        wire("AgentJITPreflightResult", AgentJITPreflightResultPayload{{kItemId}},
             R"({"grantIDs":["6F9619FF-8B86-D011-B42D-00C04FC964FF"]})"),
        wire("ResponseSuccessWithSession", success,
             R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","payload":{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
             R"("message":"Note updated"},"sessionExpiresAt":"2026-03-01T12:05:00Z","sessionToken":"dG9rZW4="})"),
        wire("ResponseFailure", failure,
             R"({"error":{"code":"multipleMatches","message":"Several items match"},)"
             R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})"),
    };
}

// Two requests at opposite ends: one with its optional parts filled in, one with little more than
// the type, the query and the time. Together they show which keys a client may leave out and which
// ones the encoder writes regardless.
std::vector<WireCase> requestCases()
{
    BridgeRequest full;
    full.id = kItemId;
    full.type = BridgeRequestType::updatePassword;
    full.query = QStringLiteral("db");
    full.options = BridgeOptions{QStringLiteral("password"), true};
    // isTTY and isSSH are both true here, so swapping them would go unnoticed in this row. The
    // minimal request sets isTTY alone and catches that.
    full.context.isTTY = true;
    full.context.isPiped = false;
    full.context.isSSH = true;
    full.context.isCI = false;
    full.context.timestamp = utc(2026, 3, 1, 12);
    full.context.automationCredentialID = QStringLiteral("cred-1");
    full.context.automationScope = QStringLiteral("Work");
    full.context.requestedCommand = QStringLiteral("update");
    full.context.fullCommand = QStringLiteral("kestrow update db");
    full.context.sessionScope = QStringLiteral("tty:/dev/pts/3:sid:4242");
    full.context.workingDirectory = QStringLiteral("/home/u/api");
    // The positions stand for platform, sessionID, turnID, agentID, agentType and toolUseID, as
    // the expected bytes show. With six texts in a row, the compiler would accept them in any
    // order.
    full.context.agentRuntimeContext =
        AgentRuntimeContext{QStringLiteral("cli"), QStringLiteral("s1"),    QStringLiteral("t1"),
                            QStringLiteral("a1"),  QStringLiteral("coder"), QStringLiteral("u1")};
    // Filled in the order name, rootLabel, kestrowFolder; the bytes list kestrowFolder first
    // because keys are sorted.
    full.context.workspaceContext =
        WorkspaceRuntimeContext{QStringLiteral("api"), QStringLiteral("~/api"), QStringLiteral("Work")};
    // The body is raw bytes, so it travels as base64 text and not as a nested object. These 12
    // bytes become the 16 characters eyJuYW1lIjoieCJ9, with no padding because 12 divides by 3.
    full.body = QByteArray(R"({"name":"x"})");
    full.sessionToken = QStringLiteral("dG9rZW4=");

    // The flags that aren't assigned must still be written as false, and the untouched options as
    // {"copy":false}. The body, the session token and the optional context fields must leave no
    // key at all.
    BridgeRequest minimal;
    minimal.id = kItemId;
    minimal.type = BridgeRequestType::getPassword;
    minimal.query = QStringLiteral("github");
    minimal.context.isTTY = true;
    minimal.context.timestamp = utc(2026, 3, 1, 12);

    return {
        wire(
            "RequestFull", full,
            R"({"body":"eyJuYW1lIjoieCJ9","context":{"agentRuntimeContext":{"agentID":"a1","agentType":"coder",)"
            R"("platform":"cli","sessionID":"s1","toolUseID":"u1","turnID":"t1"},"automationCredentialID":"cred-1",)"
            R"("automationScope":"Work","fullCommand":"kestrow update db","isCI":false,"isPiped":false,"isSSH":true,)"
            R"("isTTY":true,"requestedCommand":"update","sessionScope":"tty:/dev/pts/3:sid:4242",)"
            R"("timestamp":"2026-03-01T12:00:00Z","workingDirectory":"/home/u/api","workspaceContext":)"
            R"({"kestrowFolder":"Work","name":"api","rootLabel":"~/api"}},"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
            R"("options":{"copy":true,"field":"password"},"query":"db","sessionToken":"dG9rZW4=","type":"updatePassword"})"),
        wire(
            "RequestMinimal", minimal,
            R"({"context":{"isCI":false,"isPiped":false,"isSSH":false,"isTTY":true,"timestamp":"2026-03-01T12:00:00Z"},)"
            R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","options":{"copy":false},"query":"github","type":"getPassword"})"),
    };
}

// Joins the three groups into the one list that the test suite is instantiated from. A new group
// of rows has to be appended here, or its rows never run.
std::vector<WireCase> allWireCases()
{
    std::vector<WireCase> rows = writePayloadCases();
    // The returned vector is a temporary, but the range-for keeps it alive until the loop ends, so
    // its rows can be moved out instead of copying their byte arrays and captured records.
    for (auto& row : replyCases())
        rows.push_back(std::move(row));
    for (auto& row : requestCases())
        rows.push_back(std::move(row));
    return rows;
}

// The fixture holds nothing of its own: a row carries everything its test needs, so the rows don't
// affect one another.
class BridgeWireBytesTest : public ::testing::TestWithParam<WireCase> {};

} // namespace

// Each direction is compared with the handwritten bytes separately. If a key were renamed in both
// the encoder and the decoder, a round trip would still pass, but here the encoding check fails.
TEST_P(BridgeWireBytesTest, EncodesToAndDecodesFromTheDocumentedBytes)
{
    const WireCase& row = GetParam();
    EXPECT_EQ(row.encode(), row.bytes);
    // Decodes the expected text and not the output of encode(), so this check still means
    // something when the line above has failed. Both use EXPECT, so one run reports both
    // directions.
    EXPECT_TRUE(row.decodesToRecord(row.bytes));
}

// The lambda puts the row's name into the test name, for example
// Documents/BridgeWireBytesTest.EncodesToAndDecodesFromTheDocumentedBytes/PingBare, which can be
// used to filter for a single document. GoogleTest requires these names to be unique and made of
// letters, digits and underscores, so a new row must follow that. ValuesIn copies the rows, so the
// temporary vector may go away afterwards.
INSTANTIATE_TEST_SUITE_P(Documents, BridgeWireBytesTest, ::testing::ValuesIn(allWireCases()),
                         [](const ::testing::TestParamInfo<WireCase>& row) { return std::string(row.param.name); });

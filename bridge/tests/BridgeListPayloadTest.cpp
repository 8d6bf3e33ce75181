/*
 * Checks the JSON of the item list payload and its six arrays: round trips, which keys may be
 * missing, what one bad element does to the whole, and how unset optionals and environment tags
 * are written. fullPayload() puts at least one item in each array, and most tests copy it or its
 * JSON and alter one thing. Because that starting point is shown to round-trip, a refusal can be
 * put down to the alteration. Some tests reach items by index, so the order in which the builder
 * adds them matters.
 */
#include "bridge/BridgeListPayload.h"

#include "BridgeTestSupport.h"

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QUuid kId = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));

BridgeListPayload fullPayload()
{
    BridgeListPayload payload;
    payload.accounts.append({kId, QStringLiteral("GitHub"), QStringLiteral("ada"),
                             QStringList{QStringLiteral("github.com")}, true, true, false, date("2026-01-01T00:00:00Z"),
                             date("2026-02-01T00:00:00Z")});
    // Has no hosts, unlike the account before it. OptionalFieldsAndTags takes this one by index 1
    // to test absent hosts, so it must stay second and without them.
    payload.accounts.append({QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC96401")), QStringLiteral("AWS"),
                             QStringLiteral("root"), std::nullopt, false, false, true, date("2026-01-01T00:00:00Z"),
                             date("2026-01-01T00:00:00Z")});
    BridgePassword password;
    // The same id as the first account, so the round trip also shows that ids need not differ
    // between lists.
    password.id = kId;
    password.name = QStringLiteral("db");
    password.username = QStringLiteral("admin");
    password.website = QStringLiteral("https://db.example");
    password.folderPath = QStringLiteral("Work/API");
    password.createdAt = date("2026-01-01T00:00:00Z");
    password.updatedAt = date("2026-01-02T00:00:00Z");
    password.expiresAt = date("2026-06-01T00:00:00Z");
    password.scrapeMachineName = QStringLiteral("build-1");
    password.scrapeMachineId = QStringLiteral("M-1");
    // Set to false on purpose: the field is optional, and false must stay distinct from not set.
    password.hasSecret = false;
    password.environments = VaultEnvironmentTagList({QStringLiteral("prod"), QStringLiteral("All")});
    payload.passwords = {password};
    BridgeAPIKey key;
    key.id = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC96402"));
    key.name = QStringLiteral("stripe");
    key.createdAt = key.updatedAt = date("2026-01-01T00:00:00Z");
    key.hasSecret = true;
    payload.apiKeys = {key};
    BridgeCertificate certificate;
    certificate.id = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC96403"));
    certificate.name = QStringLiteral("tls");
    certificate.issuer = QStringLiteral("CN=CA");
    certificate.subject = QStringLiteral("CN=host");
    certificate.expirationDate = date("2027-01-01T00:00:00Z");
    certificate.createdAt = certificate.updatedAt = date("2026-01-01T00:00:00Z");
    payload.certificates = {certificate};
    BridgeNote note;
    note.id = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC96404"));
    note.title = QStringLiteral("recovery");
    note.isFavorite = true;
    note.createdAt = note.updatedAt = date("2026-01-01T00:00:00Z");
    payload.notes = {note};
    BridgeSSHKey ssh;
    ssh.id = QUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC96405"));
    ssh.name = QStringLiteral("deploy");
    ssh.comment = QStringLiteral("ada@host");
    ssh.fingerprint = QStringLiteral("SHA256:abc");
    ssh.publicKey = QStringLiteral("ssh-ed25519 AAAA ada@host");
    ssh.keyType = SSHKeyType::rsa4096;
    ssh.approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
    ssh.boundHosts = {QStringLiteral("*.example.com")};
    ssh.createdAt = ssh.updatedAt = date("2026-01-01T00:00:00Z");
    payload.sshKeys = {ssh};
    return payload;
}

QJsonObject payloadWithout(const char* key)
{
    // An empty payload still writes all its keys, so after the removal the named key is the only
    // thing wrong with the object.
    QJsonObject object = BridgeListPayload{}.toJson();
    object.remove(QString::fromLatin1(key));
    return object;
}

} // namespace

TEST(BridgeListPayloadTest, FullAndEmptyPayloadsRoundTrip)
{
    expectRoundTrip(fullPayload());
    const QJsonObject empty = BridgeListPayload{}.toJson();
    // The count guards the loop below, which would pass without checking anything if empty lists
    // were left out of the object.
    EXPECT_EQ(empty.size(), 6);
    for (const QString& key : empty.keys())
        EXPECT_TRUE(empty.value(key).toArray().isEmpty()) << key.toStdString();
    expectRoundTrip(BridgeListPayload{});
    // Every SSH key type and approval policy travels.
    BridgeListPayload payload = fullPayload();
    for (const SSHKeyType type : kAllSSHKeyTypes)
        for (const SSHKeyApprovalPolicy policy : kAllSSHKeyApprovalPolicies) {
            // Both fields are overwritten on each pass, so one payload can serve every combination
            // without carrying a value over.
            payload.sshKeys[0].keyType = type;
            payload.sshKeys[0].approvalPolicy = policy;
            expectRoundTrip(payload);
        }
}

TEST(BridgeListPayloadTest, OnlyApiKeysMayBeMissing)
{
    EXPECT_TRUE(BridgeListPayload::fromJson(payloadWithout("apiKeys")).apiKeys.isEmpty());
    // An explicit null for apiKeys reads like a missing key, giving an empty list.
    QJsonObject nullKeys = BridgeListPayload{}.toJson();
    nullKeys.insert(QStringLiteral("apiKeys"), QJsonValue::Null);
    EXPECT_TRUE(BridgeListPayload::fromJson(nullKeys).apiKeys.isEmpty());
    for (const char* key : {"accounts", "passwords", "certificates", "notes", "sshKeys"}) {
        SCOPED_TRACE(key);
        EXPECT_THROW(BridgeListPayload::fromJson(payloadWithout(key)), JsonDecodingError);
    }
    // The leniency for apiKeys ends at absent and null: an object where the array belongs is
    // refused.
    QJsonObject wrong = BridgeListPayload{}.toJson();
    wrong.insert(QStringLiteral("apiKeys"), QJsonObject());
    EXPECT_THROW(BridgeListPayload::fromJson(wrong), JsonDecodingError);
}

TEST(BridgeListPayloadTest, OneBadSummaryFailsTheWholePayload)
{
    const QJsonObject good = fullPayload().toJson();
    // Returns a copy of the good payload whose first element in the named list has been changed.
    // The QJson accessors return copies, so the element goes back into the array and the array
    // back into the payload; leaving out either step would lose the change.
    const auto mutate = [&](const char* list, const std::function<void(QJsonObject&)>& change) {
        QJsonObject payload = good;
        QJsonArray array = payload.value(QString::fromLatin1(list)).toArray();
        QJsonObject first = array.at(0).toObject();
        change(first);
        // Index 0 must exist for replace(), so the lists named in the rows have to be ones
        // fullPayload() fills.
        array.replace(0, first);
        payload.insert(QString::fromLatin1(list), array);
        return payload;
    };
    // Each row makes one fault and leaves the other lists valid, so the throw shows that a bad
    // element is not skipped. Enum text is matched by case ("RSA4096" is refused), and a date with
    // a fraction such as .250 is refused instead of being cut to the second.
    const struct {
        const char* name;
        const char* list;
        std::function<void(QJsonObject&)> change;
    } rows[] = {
        {"ssh key without boundHosts", "sshKeys", [](QJsonObject& o) { o.remove(QStringLiteral("boundHosts")); }},
        {"ssh keyType in other case", "sshKeys",
         [](QJsonObject& o) { o.insert(QStringLiteral("keyType"), QStringLiteral("RSA4096")); }},
        {"ssh policy unknown", "sshKeys",
         [](QJsonObject& o) { o.insert(QStringLiteral("approvalPolicy"), QStringLiteral("never")); }},
        {"password id not a UUID", "passwords",
         [](QJsonObject& o) { o.insert(QStringLiteral("id"), QStringLiteral("x")); }},
        {"password fractional date", "passwords",
         [](QJsonObject& o) { o.insert(QStringLiteral("updatedAt"), QStringLiteral("2026-01-02T00:00:00.250Z")); }},
        {"password name null", "passwords", [](QJsonObject& o) { o.insert(QStringLiteral("name"), QJsonValue::Null); }},
        {"environments of wrong type", "notes",
         [](QJsonObject& o) { o.insert(QStringLiteral("environments"), QStringLiteral("prod")); }},
        {"hosts of wrong type", "accounts", [](QJsonObject& o) { o.insert(QStringLiteral("hosts"), QJsonArray{1}); }},
        {"optional website of wrong type", "passwords", [](QJsonObject& o) { o.insert(QStringLiteral("website"), 5); }},
        {"certificate without name", "certificates", [](QJsonObject& o) { o.remove(QStringLiteral("name")); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(BridgeListPayload::fromJson(mutate(row.list, row.change)), JsonDecodingError);
    }
    // Unknown keys are ignored anywhere.
    EXPECT_EQ(
        BridgeListPayload::fromJson(mutate("sshKeys", [](QJsonObject& o) { o.insert(QStringLiteral("future"), 1); })),
        fullPayload());
}

TEST(BridgeListPayloadTest, OptionalFieldsAndTags)
{
    BridgePassword password = fullPayload().passwords[0];
    BridgePassword unchecked = password;
    // Clears the flag, which was false, to get the third state, compared below both as a value and
    // as JSON.
    unchecked.hasSecret.reset();
    EXPECT_NE(password, unchecked);
    // The default of true matters: if the key were missing, toBool(true) would return true and the
    // check would fail. It passes only when false was really written.
    EXPECT_FALSE(password.toJson().value(QStringLiteral("hasSecret")).toBool(true));
    EXPECT_FALSE(unchecked.toJson().contains(QStringLiteral("hasSecret")));

    BridgePassword bare = password;
    bare.folderPath.reset();
    bare.website.reset();
    bare.scrapeMachineName.reset();
    bare.scrapeMachineId.reset();
    // Unset optionals must leave no key behind, not even one holding null.
    for (const char* key : {"folderPath", "website", "scrapeMachineName", "scrapeMachineId"})
        EXPECT_FALSE(bare.toJson().contains(QString::fromLatin1(key))) << key;
    expectRoundTrip(bare);

    // Absent or null environments read as empty and are written back as [].
    for (const char* json :
         {R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"t","isFavorite":false,"isCliEnabled":true,"isScraped":false,"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z"})",
          R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","title":"t","isFavorite":false,"isCliEnabled":true,"isScraped":false,"createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-01T00:00:00Z","environments":null})"}) {
        const auto note = BridgeCoder::decode<BridgeNote>(json);
        EXPECT_TRUE(note.environments.value().isEmpty());
        // The output differs from the input here, since an absent or null key comes back as an
        // empty array. That is why this case does not go through expectRoundTrip().
        EXPECT_EQ(note.toJson().value(QStringLiteral("environments")), QJsonArray());
    }

    // Four texts, two tags: "All" and the trimmed tag as first spelt, in folded order.
    const QStringList raw{QStringLiteral("  Prod "), QString(), QStringLiteral("all"), QStringLiteral("PROD")};
    BridgeNote blank;
    blank.createdAt = blank.updatedAt = date("2026-01-01T00:00:00Z");
    QJsonObject note = blank.toJson();
    note.insert(QStringLiteral("id"), json::uuidText(kId));
    // The raw texts go straight into the JSON, past VaultEnvironmentTagList's constructor, so this
    // path tests the clean-up done while decoding. The note built further down tests the same
    // clean-up through the constructor.
    note.insert(QStringLiteral("environments"), QJsonArray::fromStringList(raw));
    // "  Prod " is trimmed to "Prod", the empty text is dropped, "all" becomes "All", and "PROD"
    // matches "Prod" when case is ignored, so the earlier spelling stays.
    const QStringList expected{QStringLiteral("All"), QStringLiteral("Prod")};
    EXPECT_EQ(BridgeNote::fromJson(note).environments.value(), expected);
    BridgeNote built;
    built.environments = VaultEnvironmentTagList(raw);
    EXPECT_EQ(built.environments.value(), expected);

    // An account's hosts: absent and empty are different.
    BridgeAccount account = fullPayload().accounts[1];
    EXPECT_FALSE(account.toJson().contains(QStringLiteral("hosts")));
    BridgeAccount empty = account;
    // A list that is set but empty is written as [], while an unset one writes no key. The round
    // trip then shows that [] does not come back as unset.
    empty.hosts = QStringList();
    EXPECT_NE(account, empty);
    expectRoundTrip(empty);
    EXPECT_EQ(empty.toJson().value(QStringLiteral("hosts")), QJsonArray());
}

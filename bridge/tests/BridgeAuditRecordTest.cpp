/*
 * Pins the JSON form of audit records: the keys written for small shapes, the bytes staying the
 * same after a decode and re-encode, and the malformed objects that decoding refuses. Two builders
 * feed the tests: required() sets four fields, and everything() starts from it and adds optional
 * ones. The tests either change a built record and hand it to expectCanonicalStable(), or compare
 * its JSON with literal text. The failure cases work from the other end, taking good JSON and
 * damaging one key. Builders return fresh values, so a change made in one test does not reach
 * another.
 */
#include "bridge/BridgeAuditRecord.h"

#include "BridgeTestSupport.h"

using namespace kestrow;
using namespace kestrow::testing;

namespace {

BridgeAuditRecord required()
{
    BridgeAuditRecord record;
    record.command = BridgeRequestType::getPassword;
    record.itemId = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    record.approvedBy = QStringLiteral("biometric");
    // On a whole second, because the encoding keeps no fraction and expectCanonicalStable()
    // compares the decoded record with this one.
    record.timestamp = date("2026-03-01T12:00:00Z");
    return record;
}

BridgeAuditRecord everything()
{
    BridgeAuditRecord record = required();
    // Mixes what JSON must escape (quote, backslash, newline, tab, and U+0001, which has no short
    // escape) with a two-byte UTF-8 letter and a character that takes a surrogate pair in QString.
    // Any of these could come out differently on the second writing.
    record.itemName = QStringLiteral("db \"prod\" \\ é 😀\n\t\u0001");
    // One parent lacks its last value and the other has it, so both states of that optional are
    // written. INT32_MAX is the largest number a signed 32-bit field holds.
    record.caller = CallerIdentity{4242,
                                   QStringLiteral("kestrow"),
                                   QStringLiteral("app.kestrow.cli"),
                                   QStringLiteral("TEAM"),
                                   QStringLiteral("app.kestrow.cli"),
                                   ParentProcessInfo{100, QStringLiteral("zsh"), std::nullopt},
                                   ParentProcessInfo{INT32_MAX, QStringLiteral("Code"), QStringLiteral("com.editor")}};
    record.requestedCommand = QStringLiteral("exec");
    record.fullCommand = QStringLiteral("kestrow exec -- make deploy");
    record.agentJITGrantID = QUuid(QStringLiteral("0B3C9F4E-1111-4222-8333-944455556666"));
    record.agentRuntimeContext =
        AgentRuntimeContext{QStringLiteral("cursor"), QStringLiteral("s"),    QStringLiteral("t"),
                            QStringLiteral("a"),      QStringLiteral("main"), QStringLiteral("u")};
    record.workspaceContext =
        WorkspaceRuntimeContext{QStringLiteral("api"), QStringLiteral("services"), QStringLiteral("Work/API")};
    record.environmentScope = EnvironmentAccessScope::named(QStringLiteral("prod"));
    // INT32_MIN takes the number to its negative end. The ancestry entries, one with a path and
    // one without, become a JSON array, so their order is part of the canonical bytes.
    record.sshAgent =
        SSHAgentAuditInfo{SSHAgentProcessRef{INT32_MIN, QStringLiteral("ssh"), QStringLiteral("/usr/bin/ssh")},
                          SSHAgentProcessRef{7, QStringLiteral("git"), std::nullopt},
                          {SSHAgentProcessRef{8, QStringLiteral("bash"), QStringLiteral("/bin/bash")},
                           SSHAgentProcessRef{1, QStringLiteral("systemd"), std::nullopt}},
                          QStringLiteral("github.com")};
    return record;
}

// The audit chain's invariant: canonical bytes, read back and written again, are the same bytes.
void expectCanonicalStable(const BridgeAuditRecord& record)
{
    const QByteArray bytes = record.canonicalJson();
    SCOPED_TRACE(bytes.constData());
    const auto decoded = BridgeCoder::decode<BridgeAuditRecord>(bytes);
    // Needed beside the byte check: a field the writer left out would give identical bytes both
    // times, and only the comparison with the original record shows the loss.
    EXPECT_EQ(decoded, record);
    EXPECT_EQ(decoded.canonicalJson(), bytes);
}

} // namespace

TEST(BridgeAuditRecordTest, RecordsOfEveryShapeAreCanonicallyStable)
{
    const struct {
        const char* name;
        // Receives a record that starts as required(). A row may adjust it or replace it outright,
        // as "everything" and "revocation" do.
        std::function<void(BridgeAuditRecord&)> shape;
    } shapes[] = {
        {"required fields only", [](BridgeAuditRecord&) {}},
        {"everything", [](BridgeAuditRecord& r) { r = everything(); }},
        {"caller without optionals",
         [](BridgeAuditRecord& r) { r.caller = CallerIdentity{1, QStringLiteral("p"), {}, {}, {}, {}, {}}; }},
        {"default-only scope",
         [](BridgeAuditRecord& r) { r.environmentScope = EnvironmentAccessScope::defaultOnly(); }},
        {"empty named scope",
         [](BridgeAuditRecord& r) { r.environmentScope = EnvironmentAccessScope::named(QString()); }},
        {"empty agent context", [](BridgeAuditRecord& r) { r.agentRuntimeContext = AgentRuntimeContext{}; }},
        {"bare ssh agent info",
         [](BridgeAuditRecord& r) {
             // Present but with nothing filled in, which must not read back as an absent sshAgent.
             r.sshAgent = SSHAgentAuditInfo{};
             r.command = BridgeRequestType::sshAgentSign;
         }},
        {"workspace without folder",
         [](BridgeAuditRecord& r) {
             r.workspaceContext = WorkspaceRuntimeContext{QStringLiteral("a"), QStringLiteral("b"), {}};
         }},
        {"revocation",
         [](BridgeAuditRecord& r) {
             // The random id is harmless here, since the bytes are compared with their own second
             // writing and not with a literal.
             r = BridgeAuditRecord::revocation(QUuid::createUuid(), QStringLiteral("Work"),
                                               date("2026-03-01T12:00:00Z"));
         }},
        {"free-text approver", [](BridgeAuditRecord& r) { r.approvedBy = QStringLiteral("ios-remote:ABCD/\u2028"); }},
        {"all-accounts export",
         [](BridgeAuditRecord& r) {
             // itemId holds plain text in this shape, so decoding cannot insist on a UUID there.
             r.command = BridgeRequestType::exportAccounts;
             r.itemId = QStringLiteral("all-accounts");
         }},
    };
    for (const auto& row : shapes) {
        SCOPED_TRACE(row.name);
        BridgeAuditRecord record = required();
        row.shape(record);
        expectCanonicalStable(record);
    }
    // The other fields stay those of everything() whatever the command, so neither encoding nor
    // decoding may tie a field's presence to the command type.
    for (const BridgeRequestType type : kAllBridgeRequestTypes) {
        BridgeAuditRecord record = everything();
        record.command = type;
        expectCanonicalStable(record);
    }
}

TEST(BridgeAuditRecordTest, ExactKeysOfTheSmallShapes)
{
    // Comparing the whole text fixes the alphabetical key order, the lack of spaces, and that
    // unset optionals are left out instead of written as null.
    EXPECT_EQ(
        required().canonicalJson(),
        R"({"approvedBy":"biometric","command":"getPassword","itemId":"6F9619FF-8B86-D011-B42D-00C04FC964FF","timestamp":"2026-03-01T12:00:00Z"})");
    BridgeAuditRecord bare = required();
    bare.sshAgent = SSHAgentAuditInfo{};
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(bare.toJson().value(QStringLiteral("sshAgent")).toObject(),
              (QJsonObject{{QStringLiteral("ancestry"), QJsonArray()}}));
    BridgeAuditRecord scoped = required();
    scoped.environmentScope = EnvironmentAccessScope::defaultOnly();
    // The default-only scope is a key with an empty object as its value, while an unset scope
    // writes no key at all. The two checks together keep those cases apart.
    EXPECT_TRUE(scoped.canonicalJson().contains(R"("environmentScope":{"defaultOnly":{}})"));
    EXPECT_FALSE(required().canonicalJson().contains("environmentScope"));
    // Without a name, itemName becomes "Root", and the one id appears under both agentJITGrantID
    // and itemId. QUuid's own toString() gives lower case in braces, so the literal also pins the
    // conversion to bare upper case.
    const auto revoked = BridgeAuditRecord::revocation(QUuid(QStringLiteral("0B3C9F4E-1111-4222-8333-944455556666")),
                                                       std::nullopt, date("2026-03-01T12:00:00Z"));
    EXPECT_EQ(
        revoked.canonicalJson(),
        R"({"agentJITGrantID":"0B3C9F4E-1111-4222-8333-944455556666","approvedBy":"revoked","command":"agentJITPreflight","itemId":"0B3C9F4E-1111-4222-8333-944455556666","itemName":"Root","timestamp":"2026-03-01T12:00:00Z"})");
}

TEST(BridgeAuditRecordTest, FractionalTimestampIsWrittenToTheWholeSecond)
{
    BridgeAuditRecord record = required();
    // 12:00:00.750 is written as 12:00:00, so the fraction is cut off; rounding would give
    // 12:00:01.
    record.timestamp = date("2026-03-01T12:00:00Z").addMSecs(750);
    const QByteArray bytes = record.canonicalJson();
    EXPECT_TRUE(bytes.contains(R"("timestamp":"2026-03-01T12:00:00Z")"));
    // Only bytes are compared. The decoded record has lost its 750 ms and no longer equals the
    // original, which is why expectCanonicalStable() does not fit here.
    EXPECT_EQ(BridgeCoder::decode<BridgeAuditRecord>(bytes).canonicalJson(), bytes);
}

TEST(BridgeAuditRecordTest, DecodingFailures)
{
    const QByteArray good = everything().canonicalJson();
    // Returns a copy of the good object lacking one key. A dotted path goes one level down:
    // "caller.pid" removes pid from the object under caller.
    const auto without = [&](const QString& path) {
        QJsonObject object = json::parseObject(good);
        const QStringList parts = path.split(u'.');
        if (parts.size() == 1) {
            object.remove(parts[0]);
        } else {
            QJsonObject inner = object.value(parts[0]).toObject();
            inner.remove(parts[1]);
            // toObject() returned a copy, so the shortened inner object has to be put back for the
            // removal to show.
            object.insert(parts[0], inner);
        }
        return object;
    };
    // sshAgent.ancestry belongs here even though the array may be empty: an empty one decodes, a
    // missing key does not.
    for (const char* path :
         {"command", "itemId", "approvedBy", "timestamp", "caller.pid", "caller.processName", "sshAgent.ancestry"}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(BridgeAuditRecord::fromJson(without(QString::fromLatin1(path))), Error);
    }
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject object = json::parseObject(good);
        object.insert(QString::fromLatin1(key), value);
        return object;
    };
    EXPECT_THROW(BridgeAuditRecord::fromJson(with("command", QStringLiteral("readPassword"))), JsonDecodingError);
    EXPECT_THROW(BridgeAuditRecord::fromJson(with("command", QJsonValue::Null)), JsonDecodingError);
    EXPECT_THROW(BridgeAuditRecord::fromJson(with("timestamp", QStringLiteral("2026-03-01 12:00:00"))),
                 JsonDecodingError);
    // 2147483648 is one above INT32_MAX and, in the next check, -2147483649 is one below
    // INT32_MIN. Both must be refused instead of wrapping to another pid. processName is supplied
    // so that the pid is the only fault.
    EXPECT_THROW(
        BridgeAuditRecord::fromJson(with("caller", QJsonObject{{QStringLiteral("pid"), 2147483648.0},
                                                               {QStringLiteral("processName"), QStringLiteral("p")}})),
        JsonDecodingError);
    EXPECT_THROW(
        BridgeAuditRecord::fromJson(with("caller", QJsonObject{{QStringLiteral("pid"), -2147483649.0},
                                                               {QStringLiteral("processName"), QStringLiteral("p")}})),
        JsonDecodingError);
    EXPECT_THROW(
        BridgeAuditRecord::fromJson(
            with("sshAgent", QJsonObject{{QStringLiteral("ancestry"),
                                          QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("x")}}}}})),
        JsonDecodingError);
    // An optional key may be absent or null, but a value of the wrong type is an error and is not
    // treated as absent.
    EXPECT_THROW(BridgeAuditRecord::fromJson(with("itemName", 5)), JsonDecodingError);
    EXPECT_EQ(BridgeAuditRecord::fromJson(with("approvedBy", QStringLiteral("anything at all"))).approvedBy,
              QStringLiteral("anything at all"));
    EXPECT_FALSE(BridgeAuditRecord::fromJson(with("itemName", QJsonValue::Null)).itemName);
}

/*
 * Checks the JSON form of several bridge payloads and the cleaning applied when runtime contexts
 * are made. Each test pairs round trips of filled records with raw texts that fix what the round
 * trip alone cannot show: exact key and enum spellings, which fields are required, and what an
 * absent one means. A distinction runs through the contexts: their `make` functions trim, cut and
 * drop texts, while decoding keeps a text as it was sent.
 */
#include "bridge/AccessCreateApprovalPayload.h"
#include "bridge/AgentJITPreflightPayload.h"
#include "bridge/AgentRuntimeContext.h"
#include "bridge/AuditVerifyPayload.h"
#include "bridge/ExportAccountsPayload.h"
#include "bridge/WorkspaceMetadataRequestPayload.h"
#include "bridge/WorkspaceRuntimeContext.h"

#include "BridgeTestSupport.h"

#include <QSet>

using namespace kestrow;
using namespace kestrow::testing;

TEST(WorkspaceMetadataTest, PayloadRoundTripsAndRawTextsAreExact)
{
    WorkspaceMetadataRequestPayload payload{QStringLiteral("Work/API"), WorkspaceMetadataMode::validate, {}};
    for (const auto type :
         {WorkspaceMetadataItemType::password, WorkspaceMetadataItemType::apiKey,
          WorkspaceMetadataItemType::certificate, WorkspaceMetadataItemType::note, WorkspaceMetadataItemType::ssh})
        payload.references.append({type, QStringLiteral("db"), std::nullopt});
    // A folder that is present but empty, next to the references without one: it has to survive
    // encoding as present, or the reference would come back as a different value.
    payload.references.append({WorkspaceMetadataItemType::apiKey, QStringLiteral("x"), QString()});
    for (const auto mode :
         {WorkspaceMetadataMode::status, WorkspaceMetadataMode::syncPreview, WorkspaceMetadataMode::validate}) {
        // The six references stay the same, so each mode is tried with every item type.
        payload.mode = mode;
        expectRoundTrip(payload);
    }
    // Fixes three things at once: keys in sorted order, an absent folder left out instead of
    // written as null, and the item type written as "api-key".
    EXPECT_EQ(
        BridgeCoder::encode(WorkspaceMetadataReference{WorkspaceMetadataItemType::apiKey, QStringLiteral("k"), {}}),
        R"({"itemName":"k","itemType":"api-key"})");

    // The enumerator's own name is not its text: "apiKey" and "certificate" are refused, while
    // "api-key" and "cert" are the accepted spellings.
    expectDecodeFails<WorkspaceMetadataReference>(R"({"itemType":"apiKey","itemName":"k"})");
    expectDecodeFails<WorkspaceMetadataReference>(R"({"itemType":"certificate","itemName":"k"})");
    EXPECT_EQ(BridgeCoder::decode<WorkspaceMetadataReference>(R"({"itemType":"cert","itemName":"k"})").itemType,
              WorkspaceMetadataItemType::certificate);
    // The list may be empty but not missing, as the next check shows.
    EXPECT_TRUE(BridgeCoder::decode<WorkspaceMetadataRequestPayload>(
                    R"({"workspaceFolder":"W","mode":"status","references":[]})")
                    .references.isEmpty());
    expectDecodeFails<WorkspaceMetadataRequestPayload>(R"({"workspaceFolder":"W","mode":"status"})");
    expectDecodeFails<WorkspaceMetadataRequestPayload>(R"({"workspaceFolder":"W","mode":"Status","references":[]})");
    // One reference without its itemName fails the whole payload; it is not skipped.
    expectDecodeFails<WorkspaceMetadataRequestPayload>(
        R"({"workspaceFolder":"W","mode":"status","references":[{"itemType":"ssh"}]})");
}

TEST(WorkspaceMetadataTest, ReferenceHashTellsAbsentFolderFromEmpty)
{
    const WorkspaceMetadataReference absent{WorkspaceMetadataItemType::note, QStringLiteral("n"), std::nullopt};
    const WorkspaceMetadataReference empty{WorkspaceMetadataItemType::note, QStringLiteral("n"), QString()};
    EXPECT_NE(absent, empty);
    // Three insertions leave two elements. The repeated `absent` merges only if equal references
    // also hash alike, so a change to the equality must be matched in the hash.
    const QSet<WorkspaceMetadataReference> set{absent, empty, absent};
    EXPECT_EQ(set.size(), 2);
}

// `make` trims first, then replaces a blank name, or one with a control character inside, by
// "Workspace"; a folder in that state becomes absent instead. Name and root label are cut to 128
// characters and the folder to 256. Characters are counted as a reader sees them: 130 times e with
// a combining accent is cut to 128 pairs, which are 256 UTF-16 units, and no accent loses its
// letter.
TEST(WorkspaceRuntimeContextTest, MakeCleansAndDecodingKeepsTexts)
{
    const struct {
        const char* name;
        QString inName, inRoot;
        std::optional<QString> inFolder;
        QString outName, outRoot;
        std::optional<QString> outFolder;
    } rows[] = {
        {"blank name and empty root", QStringLiteral("   "), QString(), std::nullopt, QStringLiteral("Workspace"),
         QStringLiteral("Workspace"), std::nullopt},
        {"tab inside the name", QStringLiteral("a\tb"), QStringLiteral("root"), QStringLiteral("  "),
         QStringLiteral("Workspace"), QStringLiteral("root"), std::nullopt},
        {"trimmed", QStringLiteral("  api\n"), QStringLiteral(" services "), QStringLiteral(" Work/API \n"),
         QStringLiteral("api"), QStringLiteral("services"), QStringLiteral("Work/API")},
        {"long texts cut", QString(200, u'n'), QString(130, u'r'), QString(300, u'f'), QString(128, u'n'),
         QString(128, u'r'), QString(256, u'f')},
        {"folder with a control character", QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("x\u200Dy"),
         QStringLiteral("a"), QStringLiteral("a"), std::nullopt},
        {"combining marks count as one character", QString(130, u'e').replace(u'e', QStringLiteral("e\u0301")),
         QStringLiteral("r"), std::nullopt, QString(128, u'e').replace(u'e', QStringLiteral("e\u0301")),
         QStringLiteral("r"), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto context = WorkspaceRuntimeContext::make(row.inName, row.inRoot, row.inFolder);
        EXPECT_EQ(context.name, row.outName);
        EXPECT_EQ(context.rootLabel, row.outRoot);
        EXPECT_EQ(context.kestrowFolder, row.outFolder);
        expectRoundTrip(context);
    }
    // The root label is added in brackets only when it differs from the name. The extra
    // parentheses keep the macro from splitting its arguments at the commas inside the braces.
    EXPECT_EQ((WorkspaceRuntimeContext{QStringLiteral("api"), QStringLiteral("api"), {}}.displayName()),
              QStringLiteral("api"));
    EXPECT_EQ((WorkspaceRuntimeContext{QStringLiteral("api"), QStringLiteral("services"), {}}.displayName()),
              QStringLiteral("api (services)"));
    // 300 characters and outer spaces both survive decoding, though `make` would cut the name to
    // 128 and trim the label.
    const QByteArray longName = R"({"name":")" + QByteArray(300, 'n') + R"(","rootLabel":" x "})";
    const auto decoded = BridgeCoder::decode<WorkspaceRuntimeContext>(longName);
    EXPECT_EQ(decoded.name.size(), 300);
    EXPECT_EQ(decoded.rootLabel, QStringLiteral(" x "));
    expectDecodeFails<WorkspaceRuntimeContext>(R"({"name":"a"})");
}

TEST(AgentRuntimeContextTest, SanitisingAndExactDecoding)
{
    // One case per argument, in order. The newline at the end of the platform is trimmed away
    // before control characters are looked for, so "abc" remains; the tab inside "a\tb" cannot be
    // trimmed, and that text is dropped whole. A blank text is dropped too, and 200 letters are
    // cut to 128.
    const auto context =
        AgentRuntimeContext::make(QStringLiteral("  abc\n"), QStringLiteral(" \n "), QStringLiteral("a\tb"),
                                  QStringLiteral("x\u200Dy"), QString(200, u'z'), std::nullopt);
    EXPECT_EQ(context.platform, QStringLiteral("abc"));
    EXPECT_FALSE(context.sessionID);
    EXPECT_FALSE(context.turnID);
    EXPECT_FALSE(context.agentID);
    EXPECT_EQ(context.agentType, QString(128, u'z'));
    EXPECT_FALSE(context.toolUseID);
    EXPECT_TRUE(AgentRuntimeContext{}.isEmpty());
    // Absent fields are left out, so an empty context is an empty object.
    EXPECT_EQ(BridgeCoder::encode(AgentRuntimeContext{}), "{}");
    EXPECT_EQ(BridgeCoder::decode<AgentRuntimeContext>(R"({"sessionID":"  s"})").sessionID, QStringLiteral("  s"));
    expectDecodeFails<AgentRuntimeContext>(R"({"turnID":3})");
    expectRoundTrip(context);
    EXPECT_FALSE(containsControlCharacters(QString()));
    EXPECT_TRUE(containsControlCharacters(QStringLiteral("a\u0007")));
    // Letters past ASCII and an emoji, which takes two UTF-16 units, do not count as control
    // characters.
    EXPECT_FALSE(containsControlCharacters(QStringLiteral("é 😀")));
}

TEST(AccessAndPreflightTest, RecordsRoundTripAndDefaultsHold)
{
    AccessCreateApprovalPayload access{QStringLiteral("deploy"),
                                       QStringLiteral("folders:v1:WyJhIl0="),
                                       3600,
                                       date("2026-03-01T13:00:00Z"),
                                       QStringLiteral("M-1"),
                                       QStringLiteral("laptop"),
                                       {QStringLiteral("exec"), QStringLiteral("list")},
                                       EnvironmentAccessScope::defaultOnly()};
    expectRoundTrip(access);
    // A scope without a value is still an object: its kind is the key and an empty object the
    // value.
    EXPECT_EQ(access.toJson().value(QStringLiteral("environmentScope")).toObject(),
              (QJsonObject{{QStringLiteral("defaultOnly"), QJsonObject()}}));
    // With both optional fields gone and no commands left, the record must still round trip. The
    // empty command list has to be written for that, because decoding refuses a record without
    // allowedCommands.
    access.environmentScope.reset();
    access.scope.reset();
    access.allowedCommands.clear();
    expectRoundTrip(access);
    EXPECT_FALSE(access.toJson().contains(QStringLiteral("environmentScope")));
    expectDecodeFails<AccessCreateApprovalPayload>(
        R"({"name":"d","ttlSeconds":1,"expiresAt":"2026-03-01T13:00:00Z","machineId":"m","machineName":"n"})");
    // All keys are there, so the refusal can come only from the lifetime of 1.5, which is not a
    // whole number.
    expectDecodeFails<AccessCreateApprovalPayload>(
        R"({"name":"d","ttlSeconds":1.5,"expiresAt":"2026-03-01T13:00:00Z","machineId":"m","machineName":"n","allowedCommands":[]})");

    // Without the key, isFolderScoped is true. The checks after it show that null means the same
    // and that only an explicit false turns it off.
    EXPECT_EQ(BridgeCoder::decode<AgentJITPreflightReference>(R"({"type":"password","query":"db"})"),
              (AgentJITPreflightReference{QStringLiteral("password"), QStringLiteral("db"), std::nullopt, true}));
    EXPECT_FALSE(BridgeCoder::decode<AgentJITPreflightReference>(R"({"type":"ssh","query":"k","isFolderScoped":false})")
                     .isFolderScoped);
    EXPECT_TRUE(BridgeCoder::decode<AgentJITPreflightReference>(R"({"type":"ssh","query":"k","isFolderScoped":null})")
                    .isFolderScoped);
    expectDecodeFails<AgentJITPreflightReference>(R"({"type":"ssh"})");
    // Written even at its default, although decoding could do without it.
    EXPECT_TRUE(AgentJITPreflightReference{}.toJson().contains(QStringLiteral("isFolderScoped")));

    AgentJITPreflightPayload preflight{QStringLiteral("exec"),
                                       {{QStringLiteral("api-key"), QString(), QStringLiteral("Work"), true},
                                        {QStringLiteral("note"), QStringLiteral("n"), std::nullopt, false}},
                                       EnvironmentAccessScope::named(QStringLiteral("prod"))};
    expectRoundTrip(preflight);

    EXPECT_EQ(BridgeCoder::encode(AgentJITPreflightResultPayload{}), R"({"grantIDs":[]})");
    // Random ids will do, since the check depends only on their coming back unchanged.
    expectRoundTrip(AgentJITPreflightResultPayload{{QUuid::createUuid(), QUuid::createUuid()}});
    expectDecodeFails<AgentJITPreflightResultPayload>(R"({"grantIDs":["nope"]})");
}

TEST(AuditAndExportPayloadTest, RequiredFieldsAndFileNames)
{
    EXPECT_EQ(BridgeCoder::encode(ExportAccountsRequestPayload{}), "{}");
    EXPECT_EQ(BridgeCoder::encode(ExportAccountsRequestPayload{QStringLiteral("pw")}), R"({"password":"pw"})");
    expectDecodeFails<ExportAccountsRequestPayload>(R"({"password":1})");
    const ExportAccountsPayload plain{QStringLiteral("e30="), false,
                                      QStringLiteral("authenticator-backup-2026-03-01.json")};
    // Three keys prove that the false flag is written as well; leaving it out would make the text
    // undecodable, as the check on a record without it shows.
    EXPECT_EQ(plain.toJson().size(), 3);
    expectRoundTrip(plain);
    expectDecodeFails<ExportAccountsPayload>(R"({"data":"","suggestedFilename":"x"})");
    expectDecodeFails<AuditVerifyPayload>("{}");
    EXPECT_FALSE(BridgeCoder::decode<AuditVerifyPayload>(R"({"valid":false})").valid);
    expectRoundTrip(AuditVerifyPayload{true, {}, {}, {}});
    expectRoundTrip(AuditVerifyPayload{false, 4, 2, true});
    // A host that sends the verdict alone: the detail is absent, not zero.
    EXPECT_EQ(BridgeCoder::decode<AuditVerifyPayload>(R"({"valid":true})"), (AuditVerifyPayload{true, {}, {}, {}}));
    // A count given as text is refused, not converted and not treated as absent.
    expectDecodeFails<AuditVerifyPayload>(R"({"valid":true,"entriesChecked":"4"})");
    // The UTC day names the file, also just before midnight in a zone east of UTC.
    const QDateTime lateUtc = date("2026-03-01T23:59:59Z");
    // The second argument picks the extension: true gives .kestrow, false gives .json.
    EXPECT_EQ(ExportAccountsPayload::suggestedFilenameFor(lateUtc, true),
              QStringLiteral("authenticator-backup-2026-03-01.kestrow"));
    // The same instant reads 2026-03-02T00:59:59 at one hour east, yet the name keeps March 1
    // because the time is taken back to UTC first.
    EXPECT_EQ(ExportAccountsPayload::suggestedFilenameFor(lateUtc.toOffsetFromUtc(3600), false),
              QStringLiteral("authenticator-backup-2026-03-01.json"));
}

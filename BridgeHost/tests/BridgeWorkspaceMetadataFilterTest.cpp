// The workspace metadata gate: which requests pass, with which message the others fail, and
// what each mode may see of the vault.
#include "BridgeHost/requests/list/BridgeWorkspaceMetadataFilter.h"

#include "bridge/BridgeCoder.h"

#include <gtest/gtest.h>

using namespace kestrow;
namespace Filter = kestrow::BridgeWorkspaceMetadataFilter;

namespace {

// These tests run a workspace metadata request against a sample vault and check that
// Filter::validate either throws a Failure with the right message or returns a reduced listing.
// One helper builds the vault, another builds a request that is consistent by default, and a third
// damages a finished request. Results are flattened to short strings so that a whole listing can
// be compared at once. One table holds the refusals and another the accepted requests; the last
// test calls the reference and path normalising functions directly.
const QUuid kPasswordId = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
// This id contains letters, so its spelling matters: QUuid::toString gives them in lower case,
// while checkReferenceScope returns the same id in upper case.
const QUuid kAPIKeyId = QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"));

// The default id is evaluated at each call, so items built without one get distinct ids, and only
// those given a fixed id can be referenced by id.
BridgePassword password(const QString& name, std::optional<QString> folder, bool cli = true,
                        QUuid id = QUuid::createUuid())
{
    BridgePassword item;
    item.id = id;
    item.name = name;
    item.folderPath = std::move(folder);
    item.isCliEnabled = cli;
    return item;
}

BridgeAPIKey apiKey(const QString& name, std::optional<QString> folder, bool cli = true, QUuid id = QUuid::createUuid())
{
    BridgeAPIKey item;
    item.id = id;
    item.name = name;
    item.folderPath = std::move(folder);
    item.isCliEnabled = cli;
    return item;
}

// A vault with items in Work, Work/API, Workshop, no folder, and one of every other kind.
BridgeListPayload vault()
{
    BridgeListPayload payload;
    BridgeAccount account;
    account.id = QUuid::createUuid();
    account.issuer = QStringLiteral("GitHub");
    // Enabled for the CLI on purpose: when accounts are missing from a result, it is their kind
    // that was left out, not a disabled item.
    account.isCliEnabled = true;
    payload.accounts = {account};
    // Two items share the name db, and their folders differ only in blanks and a trailing slash,
    // so one reference by name and folder matches both. Workshop begins with the same letters as
    // Work but is not inside it, which catches a folder check that merely compares prefixes.
    payload.passwords = {password(QStringLiteral("db"), QStringLiteral("Work"), true, kPasswordId),
                         password(QStringLiteral("db"), QStringLiteral(" Work/"), true),
                         password(QStringLiteral("hidden"), QStringLiteral("Work"), false),
                         password(QStringLiteral("loose"), std::nullopt, true),
                         password(QStringLiteral("shop"), QStringLiteral("Workshop"), true)};
    // Both lie in a subfolder of Work, so the sync preview must look below the workspace folder
    // itself; only the enabled one may then appear.
    payload.apiKeys = {apiKey(QStringLiteral("stripe"), QStringLiteral("Work/API"), true, kAPIKeyId),
                       apiKey(QStringLiteral("off"), QStringLiteral("Work/API"), false)};
    // The certificate, the note and the SSH key are all enabled and in Work, so their absence from
    // the sync preview can only come from their kind.
    BridgeCertificate certificate;
    certificate.id = QUuid::createUuid();
    certificate.name = QStringLiteral("tls");
    certificate.folderPath = QStringLiteral("Work");
    certificate.isCliEnabled = true;
    payload.certificates = {certificate};
    BridgeNote note;
    note.id = QUuid::createUuid();
    note.title = QStringLiteral("Runbook");
    note.folderPath = QStringLiteral("Work");
    note.isCliEnabled = true;
    payload.notes = {note};
    BridgeSSHKey key;
    key.id = QUuid::createUuid();
    key.name = QStringLiteral("deploy");
    key.folderPath = QStringLiteral("Work");
    key.isCliEnabled = true;
    payload.sshKeys = {key};
    return payload;
}

using Ref = WorkspaceMetadataReference;
using Type = WorkspaceMetadataItemType;

// By default the folder in the body and the active folder in the context are both Work, which
// satisfies the scope check. A test overrides one of them to create a mismatch, or passes no
// active folder at all.
BridgeRequest request(WorkspaceMetadataMode mode, QList<Ref> references, std::optional<QString> command,
                      QString workspaceFolder = QStringLiteral("Work"),
                      std::optional<QString> activeFolder = QStringLiteral("Work"))
{
    BridgeRequest r;
    r.id = QUuid::createUuid();
    r.type = BridgeRequestType::workspaceMetadata;
    // The payload goes in encoded, so the filter has to decode it; this is what lets other tests
    // replace the body with broken bytes.
    r.body = BridgeCoder::encode(WorkspaceMetadataRequestPayload{workspaceFolder, mode, references});
    r.context.requestedCommand = std::move(command);
    r.context.workspaceContext = WorkspaceRuntimeContext{QStringLiteral("api"), QStringLiteral("api"), activeFolder};
    return r;
}

// The output order is fixed by kind: passwords, API keys, certificates, notes, then SSH keys.
// Expected lists must follow it, whatever the order of the references. Only passwords carry their
// folder, exactly as stored, because the two items named db could not be told apart otherwise.
QStringList names(const BridgeListPayload& payload)
{
    QStringList out;
    for (const auto& item : payload.passwords)
        out << QStringLiteral("password:") + item.name + QStringLiteral("@") + item.folderPath.value_or(QString());
    for (const auto& item : payload.apiKeys)
        out << QStringLiteral("apiKey:") + item.name;
    for (const auto& item : payload.certificates)
        out << QStringLiteral("certificate:") + item.name;
    for (const auto& item : payload.notes)
        out << QStringLiteral("note:") + item.title;
    for (const auto& item : payload.sshKeys)
        out << QStringLiteral("ssh:") + item.name;
    // No expected list contains this entry, so any account left in a result makes the comparison
    // fail.
    if (!payload.accounts.isEmpty())
        out << QStringLiteral("accounts");
    return out;
}

// Each mode is tied to its commands: status needs the first, sync preview the second, and
// validation accepts either of the last two. Pairing a mode with another mode's command is
// refused.
const QString kStatus = QStringLiteral("workspace status");
const QString kSync = QStringLiteral("workspace sync preview");
const QString kValidate = QStringLiteral("workspace env validate");
const QString kRun = QStringLiteral("workspace run");

struct RefusalCase {
    const char* name;
    BridgeRequest request;
    // Compared in full against the thrown message, so a change of wording in the filter must be
    // repeated here.
    const char* message;
};

// Works on its own copy after the body has been encoded, so it can produce states that request()
// cannot, such as a missing body or a missing workspace context.
BridgeRequest mutated(BridgeRequest r, const std::function<void(BridgeRequest&)>& change)
{
    change(r);
    return r;
}

TEST(BridgeWorkspaceMetadataFilterTest, EveryRefusalHasItsOwnMessage)
{
    // Valid in itself, so a row using it fails for whatever else that row changes. The exception
    // is sync preview, where the presence of a reference is itself the fault.
    const QList<Ref> one{{Type::password, QStringLiteral("db"), QStringLiteral("Work")}};
    // One more than the 512 that are accepted. Every entry is well formed, so only the count can
    // cause the refusal.
    QList<Ref> tooMany;
    for (int i = 0; i < 513; ++i)
        tooMany.append({Type::password, QStringLiteral("x%1").arg(i), QStringLiteral("Work")});
    const RefusalCase cases[] = {
        {"wrong type",
         mutated(request(WorkspaceMetadataMode::status, one, kStatus),
                 [](BridgeRequest& r) { r.type = BridgeRequestType::list; }),
         "Invalid workspace metadata request."},
        {"no body",
         mutated(request(WorkspaceMetadataMode::status, one, kStatus), [](BridgeRequest& r) { r.body.reset(); }),
         "Invalid workspace metadata request."},
        {"body not JSON",
         mutated(request(WorkspaceMetadataMode::status, one, kStatus),
                 [](BridgeRequest& r) { r.body = QByteArray("{not json"); }),
         "Invalid workspace metadata request payload."},
        {"unknown mode",
         mutated(request(WorkspaceMetadataMode::status, one, kStatus),
                 [](BridgeRequest& r) {
                     // Written as raw JSON because request() takes the mode as an enum value. The
                     // text parses and the folder is right, so the unknown mode alone makes the
                     // payload invalid.
                     r.body = QByteArray(R"({"workspaceFolder":"Work","mode":"audit","references":[]})");
                 }),
         "Invalid workspace metadata request payload."},
        {"folder of blanks", request(WorkspaceMetadataMode::status, one, kStatus, QStringLiteral(" / / ")),
         "Workspace metadata folder is missing."},
        {"no workspace context",
         mutated(request(WorkspaceMetadataMode::status, one, kStatus),
                 [](BridgeRequest& r) { r.context.workspaceContext.reset(); }),
         "Workspace metadata scope does not match the active workspace."},
        {"active workspace without folder",
         request(WorkspaceMetadataMode::status, one, kStatus, QStringLiteral("Work"), std::nullopt),
         "Workspace metadata scope does not match the active workspace."},
        {"other letter case", request(WorkspaceMetadataMode::status, one, kStatus, QStringLiteral("work")),
         "Workspace metadata scope does not match the active workspace."},
        {"status without command", request(WorkspaceMetadataMode::status, one, std::nullopt),
         "Workspace metadata status requires the workspace status command."},
        {"status from run", request(WorkspaceMetadataMode::status, one, kRun),
         "Workspace metadata status requires the workspace status command."},
        {"sync preview with a reference", request(WorkspaceMetadataMode::syncPreview, one, kSync),
         "Workspace metadata sync preview request is invalid."},
        {"sync preview from status", request(WorkspaceMetadataMode::syncPreview, {}, kStatus),
         "Workspace metadata sync preview request is invalid."},
        {"validate from status", request(WorkspaceMetadataMode::validate, one, kStatus),
         "Workspace metadata validation requires a supported workspace command."},
        {"validate without command", request(WorkspaceMetadataMode::validate, one, std::nullopt),
         "Workspace metadata validation requires a supported workspace command."},
        {"513 status references", request(WorkspaceMetadataMode::status, tooMany, kStatus),
         "Workspace metadata status request has too many references."},
        {"513 validation references", request(WorkspaceMetadataMode::validate, tooMany, kRun),
         "Workspace metadata validation request has too many references."},
        {"blank name",
         request(WorkspaceMetadataMode::status, {{Type::password, QStringLiteral("  "), QStringLiteral("Work")}},
                 kStatus),
         "Workspace metadata reference is outside the workspace scope."},
        {"513-character name",
         request(WorkspaceMetadataMode::status, {{Type::password, QString(513, u'n'), QStringLiteral("Work")}},
                 kStatus),
         "Workspace metadata reference is outside the workspace scope."},
        {"name without folder",
         request(WorkspaceMetadataMode::status, {{Type::password, QStringLiteral("db"), std::nullopt}}, kStatus),
         "Workspace metadata reference is outside the workspace scope."},
        {"name with a folder of blanks",
         request(WorkspaceMetadataMode::status, {{Type::password, QStringLiteral("db"), QStringLiteral(" / ")}},
                 kStatus),
         "Workspace metadata reference is outside the workspace scope."},
    };
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            Filter::validate(vault(), row.request);
            // Reached only if nothing was thrown. It records a failure without ending the test, so
            // the remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const Filter::Failure& failure) {
            EXPECT_EQ(failure.message(), QString::fromUtf8(row.message));
            // Every refusal in the table carries this same code, so the message is what tells them
            // apart.
            EXPECT_EQ(failure.code(), Filter::FailureCode::invalidRequest);
        }
    }
}

struct ServedCase {
    const char* name;
    BridgeRequest request;
    // In the format and order that names() produces. An empty list means the request was accepted
    // but matched nothing, which is different from being refused.
    QStringList expected;
};

TEST(BridgeWorkspaceMetadataFilterTest, EachModeSeesOnlyWhatItMay)
{
    // The 511 notes match nothing in the vault, and the one real reference comes last. Finding db
    // therefore shows that the list is used right up to its 512th entry.
    QList<Ref> exactly512;
    for (int i = 0; i < 511; ++i)
        exactly512.append({Type::note, QStringLiteral("n%1").arg(i), QStringLiteral("Work")});
    exactly512.append({Type::password, QStringLiteral("db"), QStringLiteral("Work")});
    // An id picks out a single item: the row using it expects only the db stored in Work, whereas
    // the name db with that folder returns both.
    const QString lowerId = kPasswordId.toString(QUuid::WithoutBraces).toLower();
    // In status and validate modes the references decide what is returned, even from Workshop,
    // outside the workspace folder. Sync preview takes no references and selects by folder: "
    // Work/" counts as Work and Work/API lies below it, so both db items and stripe appear, while
    // shop, loose and the disabled items do not. A reference that finds nothing is simply dropped,
    // as when a certificate is asked for with a password's id.
    const ServedCase cases[] = {
        {"blanks around the workspace folder pieces",
         request(WorkspaceMetadataMode::status, {{Type::password, QStringLiteral("db"), QStringLiteral("Work")}},
                 kStatus, QStringLiteral(" Work / ")),
         {QStringLiteral("password:db@Work"), QStringLiteral("password:db@ Work/")}},
        {"512 references are served",
         request(WorkspaceMetadataMode::status, exactly512, kStatus),
         {QStringLiteral("password:db@Work"), QStringLiteral("password:db@ Work/")}},
        {"a name needs the item's folder",
         request(WorkspaceMetadataMode::validate, {{Type::password, QStringLiteral("loose"), QStringLiteral("Work")}},
                 kRun),
         {}},
        {"an id in lower case without folder",
         request(WorkspaceMetadataMode::validate, {{Type::password, lowerId, std::nullopt}}, kValidate),
         {QStringLiteral("password:db@Work")}},
        {"an id with its folder, and the kind must match",
         request(WorkspaceMetadataMode::status,
                 {{Type::apiKey, QStringLiteral(" ") + kAPIKeyId.toString(QUuid::WithoutBraces) + QStringLiteral(" "),
                   QStringLiteral("Work/API")},
                  {Type::certificate, kPasswordId.toString(QUuid::WithoutBraces), std::nullopt}},
                 kStatus),
         {QStringLiteral("apiKey:stripe")}},
        {"a referenced item not enabled for the CLI is left out",
         request(WorkspaceMetadataMode::status,
                 {{Type::password, QStringLiteral("hidden"), QStringLiteral("Work")},
                  {Type::apiKey, QStringLiteral("off"), QStringLiteral("Work/API")}},
                 kStatus),
         {}},
        {"every kind by name, names compared exactly",
         request(WorkspaceMetadataMode::status,
                 {{Type::certificate, QStringLiteral("tls"), QStringLiteral("Work")},
                  {Type::note, QStringLiteral("Runbook"), QStringLiteral("Work")},
                  {Type::note, QStringLiteral("runbook"), QStringLiteral("Work")},
                  {Type::ssh, QStringLiteral("deploy"), QStringLiteral("Work")}},
                 kStatus),
         {QStringLiteral("certificate:tls"), QStringLiteral("note:Runbook"), QStringLiteral("ssh:deploy")}},
        {"references outside the workspace folder still count",
         request(WorkspaceMetadataMode::status, {{Type::password, QStringLiteral("shop"), QStringLiteral("Workshop")}},
                 kStatus),
         {QStringLiteral("password:shop@Workshop")}},
        {"an empty reference list", request(WorkspaceMetadataMode::status, {}, kStatus), {}},
        {"sync preview: passwords and API keys inside the folder",
         request(WorkspaceMetadataMode::syncPreview, {}, kSync),
         {QStringLiteral("password:db@Work"), QStringLiteral("password:db@ Work/"), QStringLiteral("apiKey:stripe")}},
    };
    for (const ServedCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The vault is rebuilt for each row with new random ids, but the two fixed ids stay the
        // same, so references by id keep working. An unexpected refusal escapes as an exception
        // and ends the whole test.
        const BridgeListPayload result = Filter::validate(vault(), row.request);
        EXPECT_EQ(names(result), row.expected);
        EXPECT_TRUE(result.accounts.isEmpty());
    }
}

TEST(BridgeWorkspaceMetadataFilterTest, ReferenceScopeNormalisesNameAndFolder)
{
    // An id is accepted without a folder, unlike a name. Surrounding blanks, including the line
    // break, are removed and the letters come back in upper case.
    const Ref byId = Filter::checkReferenceScope(
        {Type::ssh, QStringLiteral(" aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee\n"), std::nullopt});
    EXPECT_EQ(byId, (Ref{Type::ssh, QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), std::nullopt}));
    const Ref byName =
        Filter::checkReferenceScope({Type::note, QStringLiteral("\tRunbook "), QStringLiteral(" Work / API /")});
    // The name loses its outer blanks but keeps its letter case, and the folder loses the blanks
    // around each piece and the trailing slash.
    EXPECT_EQ(byName, (Ref{Type::note, QStringLiteral("Runbook"), QStringLiteral("Work/API")}));
    // Blanks around the name do not count toward the limit.
    EXPECT_NO_THROW(Filter::checkReferenceScope(
        {Type::note, QStringLiteral("  ") + QString(512, u'n') + QStringLiteral("  "), QStringLiteral("Work")}));
    EXPECT_EQ(Filter::normalizePath(QStringLiteral(" Work / API/ ")), QStringLiteral("Work/API"));
    // A path with nothing left between its slashes gives the same result as no path, which is why
    // a reference by name with such a folder is refused like one without a folder.
    EXPECT_EQ(Filter::normalizePath(QStringLiteral(" / ")), std::nullopt);
    EXPECT_EQ(Filter::normalizePath(std::nullopt), std::nullopt);
}

} // namespace

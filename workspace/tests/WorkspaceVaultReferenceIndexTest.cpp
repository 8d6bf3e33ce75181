/*
 * Builds an index from small in-memory vault lists and checks how workspace references are looked
 * up in it. The sources are callbacks, one to list each kind of item and others to say whether an
 * item's secret exists, and load runs them to make the index. One test covers exact containment,
 * and the next covers lenient matching together with the environment and folder queries. The last
 * makes a source throw. Both lookup tests build their own index from the same fixture, so they
 * share no changing state.
 */
#include "workspace/WorkspaceVaultReferenceIndex.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrow;
using ItemType = WorkspaceKestrowReference::ItemType;

namespace {

const QUuid kStripe("{6f1c2b4e-0a3d-4c5e-9f70-1a2b3c4d5e6f}");
const QUuid kStripeHome("{11111111-2222-4333-8444-555555555555}");
const QUuid kGone("{aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee}");
const QUuid kUnknown("{99999999-8888-4777-8666-555555555555}");
const QUuid kNote("{12345678-1234-4234-8234-123456789abc}");

// Throws on a text that does not parse, so a mistyped reference fails the test and cannot pass as
// one that is merely not found.
WorkspaceKestrowReference ref(const char* text)
{
    const std::optional<WorkspaceKestrowReference> parsed = WorkspaceKestrowReference::parse(QString::fromUtf8(text));
    if (!parsed)
        throw std::runtime_error(text);
    return *parsed;
}

// The two Stripe items share a title but not a folder, and their untidy folder and environment
// texts exercise the clean-up. Gone, Unknown and Hidden cover the answers a secret check can give.
WorkspaceVaultReferenceIndex fixture()
{
    WorkspaceVaultReferenceIndex::Sources sources;
    sources.passwords = [] {
        return QList<WorkspaceVaultItemMetadata>{
            {kStripe, "Stripe", QString(" /Work//api/ "), {"prod", " Staging ", "all"}, true},
            {kGone, "Gone", QString("Work"), {"dev"}, true},
            {kUnknown, "Unknown", std::nullopt, {"qa"}, false},
            {kStripeHome, "Stripe", QString("Home"), {"dev", "PROD"}, true},
        };
    };
    // Only a definite false drops an item. No answer keeps it, so Unknown stays in the index while
    // Gone does not.
    sources.passwordSecretExists = [](const WorkspaceVaultItemMetadata& item) -> std::optional<bool> {
        if (item.id == kGone)
            return false;
        if (item.id == kUnknown)
            return std::nullopt;
        return true;
    };
    sources.apiKeySecretExists = [](const WorkspaceVaultItemMetadata&) { return std::optional<bool>(false); };
    sources.apiKeys = [] {
        return QList<WorkspaceVaultItemMetadata>{{QUuid::createUuid(), "Hidden", QString("Keys"), {}, true}};
    };
    // Notes have no secret check, so Runbook is indexed as it is.
    sources.notes = [] {
        return QList<WorkspaceVaultItemMetadata>{{kNote, "Runbook", QString("Docs"), {"All"}, true}};
    };
    return WorkspaceVaultReferenceIndex::load(sources);
}

} // namespace

TEST(WorkspaceVaultReferenceIndexTest, ExactContainment)
{
    const WorkspaceVaultReferenceIndex index = fixture();
    // Exact means the whole title in its own case, the whole folder once stray slashes are
    // removed, and the right item type. An id matches here only in its upper-case form, although
    // the lenient lookup in the next test also takes lower case.
    const std::pair<const char*, bool> cases[] = {
        {"kestrow://password/Stripe", true},
        {"kestrow://password/stripe", false},
        {"kestrow://password/Strip", false},
        {"kestrow://password/Stripe?folder=Work/api", true},
        {"kestrow://password/Stripe?folder=/Work/api/", true},
        {"kestrow://password/Stripe?folder=Work", false},
        {"kestrow://password/6F1C2B4E-0A3D-4C5E-9F70-1A2B3C4D5E6F", true},
        {"kestrow://password/6f1c2b4e-0a3d-4c5e-9f70-1a2b3c4d5e6f", false},
        {"kestrow://password/Gone", false},   // its secret is gone
        {"kestrow://password/Unknown", true}, // the keychain could not be asked
        {"kestrow://api-key/Hidden", false},
        {"kestrow://note/Runbook?folder=Docs", true},
        {"kestrow://api-key/Stripe", false},
    };
    for (const auto& [text, contained] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(index.containsReference(ref(text)), contained);
    }
}

TEST(WorkspaceVaultReferenceIndexTest, LenientMatchesFoldersAndEnvironments)
{
    const WorkspaceVaultReferenceIndex index = fixture();
    const auto ids = [&](const char* text) {
        QList<QUuid> found;
        for (const auto& candidate : index.matchingCandidates(ref(text)))
            found.append(candidate.id);
        return found;
    };
    // Without a folder both Stripe items match, in the order they were loaded. The title may
    // differ in case or be only a part, as Strip shows, but a folder must match whole: Work does
    // not find the item in Work/api.
    EXPECT_EQ(ids("kestrow://password/Stripe"), (QList<QUuid>{kStripe, kStripeHome}));
    EXPECT_EQ(ids("kestrow://password/stripe?folder=Work/api"), QList<QUuid>{kStripe});
    EXPECT_EQ(ids("kestrow://password/Strip?folder=Home"), QList<QUuid>{kStripeHome});
    EXPECT_EQ(ids("kestrow://password/Stripe?folder=Work"), QList<QUuid>{});
    EXPECT_EQ(ids("kestrow://password/6f1c2b4e-0a3d-4c5e-9f70-1a2b3c4d5e6f"), QList<QUuid>{kStripe});
    EXPECT_EQ(ids("kestrow://password/nothing"), QList<QUuid>{});

    const WorkspaceVaultReferenceIndex::Candidate first = index.candidates().first();
    EXPECT_EQ(first.folderPath, QString("Work/api"));
    // The names are trimmed, all becomes All, and the order ignores case, which puts prod before
    // Staging.
    EXPECT_EQ(first.environments, (QStringList{"All", "prod", "Staging"}));
    EXPECT_EQ(index.candidates().size(), 4); // Gone and Hidden left out

    // The two items bring prod, Staging and All, then dev and PROD. All is left out as it names no
    // single environment, and prod and PROD merge into one entry.
    EXPECT_EQ(index.environments({ref("kestrow://password/Stripe")}), (QStringList{"dev", "PROD", "Staging"}));
    EXPECT_EQ(index.environments({ref("kestrow://password/Stripe?folder=Home"), ref("kestrow://note/Runbook")}),
              (QStringList{"dev", "PROD"}));
    EXPECT_EQ(index.environments({ref("kestrow://note/Runbook"), ref("kestrow://password/Nope")}), QStringList{});

    // Gone was the only item directly in Work, so this answer comes from Stripe in Work/api:
    // subfolders count here. Wor fails because a folder name must match up to its end.
    EXPECT_TRUE(index.hasItemsInWorkspaceFolder(QString("Work")));
    EXPECT_FALSE(index.hasItemsInWorkspaceFolder(QString("Wor")));
    EXPECT_FALSE(index.hasItemsInWorkspaceFolder(std::nullopt));
    EXPECT_TRUE(index.hasCredentialItemsInWorkspaceFolder(QString("Work")));
    EXPECT_TRUE(index.hasItemsInWorkspaceFolder(QString("Docs")));
    // Docs holds a note, which is an item but not a credential.
    EXPECT_FALSE(index.hasCredentialItemsInWorkspaceFolder(QString("Docs")));

    // Sources without any callbacks are allowed and give an index equal to a default one.
    const WorkspaceVaultReferenceIndex empty = WorkspaceVaultReferenceIndex::load({});
    EXPECT_FALSE(empty.containsReference(ref("kestrow://password/Stripe")));
    EXPECT_TRUE(empty.matchingCandidates(ref("kestrow://password/Stripe")).isEmpty());
    EXPECT_EQ(empty, WorkspaceVaultReferenceIndex());
    EXPECT_FALSE(empty == index);
}

TEST(WorkspaceVaultReferenceIndexTest, LoaderFailureGivesNoIndex)
{
    WorkspaceVaultReferenceIndex::Sources sources;
    sources.passwords = [] { return QList<WorkspaceVaultItemMetadata>{{kStripe, "Stripe", std::nullopt, {}, true}}; };
    // The passwords load, but the failing notes must make the whole load throw, so a caller cannot
    // mistake a partial index for a full one.
    sources.notes = []() -> QList<WorkspaceVaultItemMetadata> { throw std::runtime_error("locked"); };
    EXPECT_THROW(WorkspaceVaultReferenceIndex::load(sources), std::runtime_error);
}

// An edit written over the record stored at the moment of writing: the builder sees what another
// writer stored since this repository last read, and the change is one transaction.
#include "VaultRepositoryFixture.h"

#include "AuthenticatorData/KeychainError.h"

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Each test writes through the fixture's repository and checks through another one that loads
// afterwards, so the checks see what was stored and not one object's memory.
class VaultRepositoryUpdateFromTest : public VaultRepositoryFixture {};

TEST_F(VaultRepositoryUpdateFromTest, TheBuilderSeesTheRecordAsStoredNow)
{
    SSHKeyItem key = makeSSHKey("deploy", "private");
    repository->addSSHKey(key);
    auto other = makeRepository();
    other->loadVaultState();
    // Changes the record after the first repository last read it, which leaves that repository's
    // own copy out of date.
    other->toggleSSHKeyFavorite(key.id);

    std::optional<SSHKeyMetadata> seen;
    repository->updateSSHKeyFrom(key.id, [&](const SSHKeyMetadata& stored) {
        seen = stored;
        SSHKeyItem edited = key;
        edited.comment = QStringLiteral("edited");
        // key still holds the value from before the toggle; without this line the edit would undo
        // the other writer's change.
        edited.isFavorite = stored.isFavorite;
        return edited;
    });
    ASSERT_TRUE(seen.has_value());
    EXPECT_TRUE(seen->isFavorite) << "the other writer's favourite, not the one this repository read";
    auto reader = makeRepository();
    reader->loadVaultState();
    ASSERT_EQ(reader->sshKeys().size(), 1);
    EXPECT_EQ(reader->sshKeys().first().comment, "edited");
    EXPECT_TRUE(reader->sshKeys().first().isFavorite);
    EXPECT_EQ(events.back(), kExternal);
}

// Covers a refusal before the builder runs, for an id that is not stored, and one after it, for a
// result whose id differs from the requested one.
TEST_F(VaultRepositoryUpdateFromTest, AnUnknownIdOrAnItemOfAnotherIdWritesNothing)
{
    SecureNoteItem note = makeNote("n", "content");
    repository->addNote(note);
    // Copied after the add, so any event that a refused update recorded would show as a
    // difference.
    const QStringList before = events;
    bool built = false;
    EXPECT_THROW(repository->updateNoteFrom(QUuid::createUuid(),
                                            [&](const SecureNoteMetadata&) {
                                                built = true;
                                                return note;
                                            }),
                 KeychainError);
    EXPECT_FALSE(built);
    EXPECT_THROW(repository->updateNoteFrom(note.id,
                                            [&](const SecureNoteMetadata&) {
                                                SecureNoteItem stray = note;
                                                stray.id = QUuid::createUuid();
                                                // Different content makes a write to the original
                                                // note visible in the last check, even if the stray
                                                // id were ignored.
                                                stray.content = "elsewhere";
                                                return stray;
                                            }),
                 KeychainError);
    EXPECT_EQ(events, before);
    auto reader = makeRepository();
    reader->loadVaultState();
    EXPECT_EQ(reader->loadNote(reader->notes().first()).content, "content");
}

} // namespace

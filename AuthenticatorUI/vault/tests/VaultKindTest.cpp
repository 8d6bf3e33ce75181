// The screens' names of the vault's kinds against the kinds themselves.
#include "AuthenticatorUI/vault/VaultKind.h"

#include <QMetaEnum>

#include <gtest/gtest.h>

using namespace kestrow;

// Checks one table of kinds in both directions, from type to enumerator, number and QML name and
// from number back to type, where an empty type pairs with -1.
TEST(VaultKind, EachKindHasItsScreenNameAndTheNumberTheViewModelsTake)
{
    struct Case {
        std::optional<VaultItemType> type;
        VaultKind::Kind kind;
        int number;
        const char* qmlName;
    };
    const Case cases[] = {
        {VaultItemType::password, VaultKind::Password, 0, "Password"},
        {VaultItemType::apiKey, VaultKind::APIKey, 1, "APIKey"},
        {VaultItemType::certificate, VaultKind::Certificate, 2, "Certificate"},
        {VaultItemType::secureNote, VaultKind::SecureNote, 3, "SecureNote"},
        {VaultItemType::sshKey, VaultKind::SSHKey, 4, "SSHKey"},
        {std::nullopt, VaultKind::AllKinds, -1, "AllKinds"},
    };
    const QMetaEnum names = QMetaEnum::fromType<VaultKind::Kind>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qmlName);
        EXPECT_EQ(VaultKind::of(c.type), c.kind);
        EXPECT_EQ(static_cast<int>(VaultKind::of(c.type)), c.number);
        // valueToKey() gives null for a number that is no enumerator, which fails against the
        // expected name.
        EXPECT_STREQ(names.valueToKey(c.number), c.qmlName);
        EXPECT_EQ(vaultItemTypeFromIndex(c.number), c.type) << "the number reads back as the kind";
    }
    // Six rows, six enumerators: one added to the enum without a row here fails this count.
    EXPECT_EQ(names.keyCount(), 6);
}

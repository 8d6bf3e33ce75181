// The vault secret store: every status path on a keychain told what to answer, and the same
// round trips on the production store.
#include "AuthenticatorData/KeychainError.h"
#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/VaultKeychainStore.h"

#include "platform/MemoryKeychain.h"
#include "platform/SqliteKeychain.h"

#include "testing/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrow;

namespace {

// Saves land under kVault. kLegacy is the second service that loads, existence checks and deletes
// also look under, so a test puts an item there to see whether it is copied forward, passed over
// or cleared.
const QString kVault = QStringLiteral("com.kestrow.vault");
const QString kLegacy = QStringLiteral("com.authenticator.vault");
// The id is in lower case and the account in upper case on purpose: QUuid prints lower-case
// digits, so a store that skipped the upper-casing would miss items placed under kAccount. Both
// are written out as literals, so a change of the account format shows up here instead of moving
// with the code.
const QUuid kId = QUuid::fromString(QStringLiteral("6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a4b"));
const QString kAccount = QStringLiteral("password-6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B");

// Builds the full identity of one place an item can sit. The empty string is the access group,
// which matches a store whose group provider answers nothing. The default argument reads kAccount,
// so that constant has to stay above the constants built with this function: within one file they
// are initialised from top to bottom.
KeychainItemIdentity copyOf(const QString& service, bool synchronizable, KeychainNamespace keychain,
                            const QString& account = kAccount)
{
    return KeychainItemIdentity{service, account, QString(), synchronizable, keychain};
}

// The three places used most under kVault. The synchronizable copy and the file-based device-only
// copy share the file keychain and differ only in the synchronizable flag, so a filter on the
// keychain alone hits both.
const KeychainItemIdentity kSyncCopy = copyOf(kVault, true, KeychainNamespace::file);
const KeychainItemIdentity kDeviceCopy = copyOf(kVault, false, KeychainNamespace::dataProtection);
const KeychainItemIdentity kFileDeviceCopy = copyOf(kVault, false, KeychainNamespace::file);

// Uses the same accessibility that a save writes, so items placed by a test and items written by
// the store can be checked alike.
KeychainItem stored(const KeychainItemIdentity& identity, const QByteArray& data)
{
    return KeychainItem{identity, KeychainAccessibility::whenUnlocked, data};
}

// Reads one exact place straight from the keychain, past the store, so no fallback or repair can
// colour the answer. Any status but success comes back as nullopt, which means a scripted lookup
// fault looks like absence: clear such faults first. It goes through copyMatching too, so tests
// that inspect the call log copy it or walk it before calling this.
std::optional<QByteArray> dataAt(Keychain& keychain, const KeychainItemIdentity& identity)
{
    const auto found =
        keychain.copyMatching(KeychainQuery::exactly(identity), KeychainReturn{true, false}, KeychainMatchLimit::one);
    if (found.status != errSecSuccess)
        return std::nullopt;
    return found.matches.at(0).data;
}

// The two predicates are plain functions so that they serve directly as the filter of a fault, and
// also fit where a function pointer is asked for.
bool onDataProtection(const KeychainQuery& query)
{
    return query.keychain == KeychainNamespace::dataProtection;
}
bool onSynchronizable(const KeychainQuery& query)
{
    return query.synchronizable;
}

// --- Status paths on the scriptable keychain ------------------------------------------------

class VaultKeychainStoreStatusTest : public ::testing::Test {
protected:
    // The test and the store share this one keychain, so items and faults set here are what the
    // store meets. It has to be declared before the store, because members are initialised in
    // declaration order and the store takes it in its constructor.
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    bool sync = false;
    // Empty means that queries carry no access group. A test that assigns it changes what the
    // provider below answers.
    std::optional<QString> group;
    // Both lambdas capture the fixture and read its members when the store asks, not when it is
    // built. That is why a test can flip the sync switch or the group between two calls on the
    // same store and see the next call follow.
    VaultKeychainStore store{keychain, KeychainSyncPolicy{[this] { return sync; }}, [this] { return group; }};

    // Picks out one kind of call and keeps the order in which they were made, so front() is the
    // earliest call of that kind.
    std::vector<MemoryKeychain::Call> callsOf(KeychainOperation operation) const
    {
        std::vector<MemoryKeychain::Call> result;
        for (const auto& call : keychain->calls())
            if (call.operation == operation)
                result.push_back(call);
        return result;
    }
};

TEST_F(VaultKeychainStoreStatusTest, AccountsAreThePrefixAndTheUpperCaseId)
{
    EXPECT_EQ(VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, kId), kAccount);
    // Saving through the password method has to reach the same account string as the direct call.
    // With sync off a save writes one copy, so the first item is the one to look at.
    store.savePassword("p", kId);
    EXPECT_EQ(keychain->items().at(0).identity.account, kAccount);
    // Every hex digit in every group, and both ends of the range.
    const struct {
        const char* prefix;
        const char* id;
        const char* account;
    } rows[] = {
        {VaultKeychainStore::kAPIKeyPrefix, "01234567-89ab-cdef-fedc-ba9876543210",
         "apikey-01234567-89AB-CDEF-FEDC-BA9876543210"},
        {VaultKeychainStore::kCertificatePrefix, "89abcdef-0123-4567-89ab-cdef01234567",
         "cert-89ABCDEF-0123-4567-89AB-CDEF01234567"},
        {VaultKeychainStore::kCertificateKeyPrefix, "00000000-0000-0000-0000-000000000000",
         "certkey-00000000-0000-0000-0000-000000000000"},
        {VaultKeychainStore::kNotePrefix, "ffffffff-ffff-ffff-ffff-ffffffffffff",
         "note-FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
        {VaultKeychainStore::kSSHPublicKeyPrefix, "a0b1c2d3-e4f5-0617-2839-4a5b6c7d8e9f",
         "sshpub-A0B1C2D3-E4F5-0617-2839-4A5B6C7D8E9F"},
        {VaultKeychainStore::kSSHPrivateKeyPrefix, "10000000-0200-0030-0004-000000000005",
         "sshpriv-10000000-0200-0030-0004-000000000005"},
        {VaultKeychainStore::kSSHPassphrasePrefix, "7f8e9dac-bbca-d9e8-f706-152433425160",
         "sshpass-7F8E9DAC-BBCA-D9E8-F706-152433425160"},
    };
    // QUuid::fromString answers the null id for text it can't parse, so a mistyped row would fail
    // with an all-zero account. The row of zeros is there in its own right: a null id gets an
    // ordinary account and is not turned away. Upper-casing must touch the id only, as the
    // prefixes stay in lower case.
    for (const auto& row : rows)
        EXPECT_EQ(VaultKeychainStore::account(row.prefix, QUuid::fromString(QLatin1String(row.id))),
                  QLatin1String(row.account))
            << row.id;
}

TEST_F(VaultKeychainStoreStatusTest, SaveWritesTheCopiesTheSwitchAsksFor)
{
    // The older value makes a stray write visible: if the save with sync off touched this copy, it
    // would no longer read "older". Placing an item with put leaves no entry in the call log and
    // is not stopped by faults.
    keychain->put(stored(kSyncCopy, "older"));
    store.save("new", kAccount);
    EXPECT_EQ(dataAt(*keychain, kDeviceCopy), QByteArray("new"));
    EXPECT_EQ(dataAt(*keychain, kSyncCopy), QByteArray("older")) << "sync off leaves the synchronizable copy alone";

    sync = true;
    // Drops the calls of the first save, so the adds gathered below belong to the second one
    // alone.
    keychain->clearCalls();
    store.save("newer", kAccount);
    const auto adds = callsOf(KeychainOperation::add);
    // Both copies exist by now, so each add is answered as a duplicate and followed by an update,
    // yet it still counts as an add. The check asks for at least two, and has to be an ASSERT
    // because front() on an empty vector is undefined.
    ASSERT_GE(adds.size(), 2u);
    EXPECT_TRUE(adds.front().query.synchronizable) << "the synchronizable copy is written first";
    EXPECT_EQ(dataAt(*keychain, kSyncCopy), QByteArray("newer"));
    EXPECT_EQ(dataAt(*keychain, kDeviceCopy), QByteArray("newer"));
    for (const auto& item : keychain->items())
        EXPECT_EQ(item.accessible, KeychainAccessibility::whenUnlocked);
}

TEST_F(VaultKeychainStoreStatusTest, ADuplicateAddBecomesAnUpdate)
{
    keychain->put(stored(kDeviceCopy, "old"));
    store.save("new", kAccount);
    const auto calls = keychain->calls();
    // Exactly two calls, add and then update, also prove that the save does not look the item up
    // first. Sync is off, so there is no second copy to add to the count.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].status, errSecDuplicateItem);
    EXPECT_EQ(calls[1].operation, KeychainOperation::update);
    EXPECT_EQ(calls[1].status, errSecSuccess);
    EXPECT_EQ(dataAt(*keychain, kDeviceCopy), QByteArray("new"));
}

TEST_F(VaultKeychainStoreStatusTest, AnUpdateThatFindsNothingClearsTheFileKeychainCopyAndAddsAgain)
{
    // A fault is an operation, a filter on the query (nullptr matches any), the status to answer,
    // and how many times to answer it, where -1 means without end. With a count of 1 here, the
    // first add and the first update fail as scripted and the second add reaches the real item
    // list.
    keychain->injectFault({KeychainOperation::add, nullptr, errSecDuplicateItem, 1});
    keychain->injectFault({KeychainOperation::update, nullptr, errSecItemNotFound, 1});
    // This is the item that the store has to clear between the two attempts. It sits in the file
    // keychain, while the save is aimed at the data-protection one.
    keychain->put(stored(kFileDeviceCopy, "stale"));
    store.save("new", kAccount);

    const auto calls = keychain->calls();
    // The four calls are add (duplicate), update (not found), remove, add (success). The remove
    // must name the file keychain and the device-only flag exactly, since a wider query could take
    // the synchronizable copy that lives in the same keychain.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].operation, KeychainOperation::remove);
    EXPECT_EQ(calls[2].query, (KeychainQuery{kVault, kAccount, std::nullopt, false, KeychainNamespace::file}));
    EXPECT_EQ(calls[3].operation, KeychainOperation::add);
    EXPECT_EQ(dataAt(*keychain, kDeviceCopy), QByteArray("new"));
    EXPECT_FALSE(dataAt(*keychain, kFileDeviceCopy));
}

TEST_F(VaultKeychainStoreStatusTest, ASecondDuplicateIsSuccessForTheDeviceOnlyCopyButNotTheSynchronizableOne)
{
    // Every add answers duplicate, every update not found.
    keychain->injectFault({KeychainOperation::add, nullptr, errSecDuplicateItem, -1});
    // With both faults unlimited the save runs through its whole retry: add, update, clear, add
    // again. The second duplicate then ends it, so a store that looped until success would hang
    // here.
    keychain->injectFault({KeychainOperation::update, nullptr, errSecItemNotFound, -1});
    EXPECT_NO_THROW(store.save("v", kAccount));

    sync = true;
    EXPECT_NO_THROW(store.save("v", kAccount)) << "a failed synchronizable copy is tolerated";
    // From this declaration to the end of the test a failed synchronizable copy fails the save.
    // The call below is the same as the one just tolerated, so the guard alone makes the
    // difference. The error carries the duplicate status of the last add, not the not-found status
    // of the update before it.
    KeychainSyncSettings::RequiredSynchronizableWrites required;
    try {
        store.save("v", kAccount);
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error, KeychainError::unknown(errSecDuplicateItem));
    }
}

TEST_F(VaultKeychainStoreStatusTest, AMissingEntitlementMovesTheDeviceOnlyCopyToTheFileKeychain)
{
    // The three faults together act out a process without the entitlement: the data-protection
    // keychain refuses writes, lookups and deletes alike, while the file keychain works as usual.
    keychain->failOn(KeychainOperation::add, KeychainNamespace::dataProtection, errSecMissingEntitlement);
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecMissingEntitlement);
    keychain->failOn(KeychainOperation::remove, KeychainNamespace::dataProtection, errSecMissingEntitlement);
    store.save("secret", kAccount);
    EXPECT_EQ(dataAt(*keychain, kFileDeviceCopy), QByteArray("secret"));

    // A load and exists() go on to the file keychain after the refusal, and the delete treats this
    // status as nothing to report. secretExistence stops at the first refusal, so for the same
    // item it says unavailable although a load succeeds.
    EXPECT_EQ(store.load(kAccount), "secret");
    EXPECT_TRUE(store.exists(kAccount));
    EXPECT_EQ(store.secretExistence(kAccount), SecretExistence::unavailable) << "only the existence query reports it";
    EXPECT_NO_THROW(store.remove(kAccount));
    EXPECT_FALSE(dataAt(*keychain, kFileDeviceCopy));
}

TEST_F(VaultKeychainStoreStatusTest, RequiredSynchronizableWritesFailASaveWhoseSynchronizableCopyFailed)
{
    sync = true;
    // The filter lets the device-only add through, so exactly one half of the save fails. Without
    // the requirement that half is dropped in silence.
    keychain->injectFault({KeychainOperation::add, onSynchronizable, errSecMissingEntitlement, -1});
    EXPECT_NO_THROW(store.save("v", kAccount));
    EXPECT_EQ(dataAt(*keychain, kDeviceCopy), QByteArray("v"));
    try {
        // The callback form limits the requirement to this one save. The store throws only after
        // it has also tried the device-only copy, which is why "w" is found there afterwards
        // although the save failed. A caller must not take the exception to mean that nothing
        // changed.
        KeychainSyncSettings::withRequiredSynchronizableWrites([&] { store.save("w", kAccount); });
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error, KeychainError::unknown(errSecMissingEntitlement));
    }
    EXPECT_EQ(dataAt(*keychain, kDeviceCopy), QByteArray("w")) << "a partly failed save keeps what it wrote";
}

TEST_F(VaultKeychainStoreStatusTest, ADeviceOnlyWriteFailureFailsTheSaveWithItsStatus)
{
    sync = true;
    // The filter looks at the flag alone, so a device-only add is refused in either keychain and
    // no fallback can rescue it. The synchronizable add succeeds, and the save must fail all the
    // same.
    keychain->injectFault({KeychainOperation::add, [](const KeychainQuery& q) { return !q.synchronizable; },
                           errSecInteractionNotAllowed, -1});
    EXPECT_THROW(
        {
            try {
                store.save("v", kAccount);
            } catch (const KeychainError& error) {
                EXPECT_EQ(error.status(), errSecInteractionNotAllowed);
                // Rethrown so that the surrounding EXPECT_THROW still sees it. That outer check
                // covers the case where nothing is thrown, which the inner handler alone would let
                // pass.
                throw;
            }
        },
        KeychainError);
}

// A batched save leaves the keychain exactly as the same saves one after another leave it, and
// stops where they stop with the error they throw: new accounts, a stored copy to update, an
// account twice, a refused data-protection keychain, a failing write part-way, sync on.
TEST(VaultKeychainStoreSaveManyTest, LeavesWhatSavesOneByOneLeaveAndStopsWhereTheyStop)
{
    // Short made-up accounts are enough, because save and saveMany take the account as a plain
    // string and no id has to be parsed.
    const auto accountOf = [](int n) { return QStringLiteral("password-%1").arg(n); };
    using Setup = std::function<void(MemoryKeychain&)>;
    // Each row gives the accounts in writing order, a set-up that is run on both keychains, and
    // the outcome expected of both ways of saving.
    const struct {
        const char* name;
        std::vector<int> accounts;
        bool sync;
        Setup setup;
        // Counts the writes that finished before the first failure, not the items left behind.
        // Accounts {1, 2, 1, 3} give 4 although only three items exist at the end; {1, 2, 3} with
        // account 2 refused gives 1, as account 3 is not tried any more.
        qsizetype saved;
        OSStatus error; // errSecSuccess: none
    } rows[] = {
        {"every account new", {1, 2, 3}, false, [](MemoryKeychain&) {}, 3, errSecSuccess},
        {"a stored copy is updated",
         {1, 2, 3},
         false,
         [&](MemoryKeychain& k) {
             // Only the middle account already has a copy, so the batch has to mix adds with an
             // update and still end up like the single saves.
             k.put(stored(copyOf(kVault, false, KeychainNamespace::dataProtection, accountOf(2)), "old"));
         },
         3,
         errSecSuccess},
        {"an account twice keeps its second value", {1, 2, 1, 3}, false, [](MemoryKeychain&) {}, 4, errSecSuccess},
        {"a refused data-protection keychain",
         {1, 2},
         false,
         [](MemoryKeychain& k) {
             // Each write falls back to the file keychain, so both count as saved and no error is
             // reported.
             k.failOn(KeychainOperation::add, KeychainNamespace::dataProtection, errSecMissingEntitlement);
         },
         2,
         errSecSuccess},
        {"a write failing part-way",
         {1, 2, 3},
         false,
         [&](MemoryKeychain& k) {
             // The fault is tied to account 2 and has no limit, so a retry can't get past it.
             // Accounts 1 and 3 would succeed, which shows that the batch stops by its own rule
             // and not because later writes are refused too.
             k.injectFault({KeychainOperation::add,
                            [&](const KeychainQuery& query) { return query.account == accountOf(2); }, errSecIO, -1});
         },
         1,
         errSecIO},
        {"sync on", {1, 2}, true, [](MemoryKeychain&) {}, 2, errSecSuccess},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Two separate keychains with the same set-up: on a shared one the second run would find
        // the items of the first, and its adds would turn into updates.
        auto batchedKeychain = std::make_shared<MemoryKeychain>();
        auto singleKeychain = std::make_shared<MemoryKeychain>();
        row.setup(*batchedKeychain);
        row.setup(*singleKeychain);
        const KeychainSyncPolicy policy{[&] { return row.sync; }};
        const auto noGroup = [] { return std::optional<QString>(); };
        VaultKeychainStore batched(batchedKeychain, policy, noGroup);
        VaultKeychainStore single(singleKeychain, policy, noGroup);

        // The values are numbered by position and not by account, so two writes to one account
        // differ. For {1, 2, 1, 3} account 1 must end with "secret 2", the later of its two values
        // "secret 0" and "secret 2".
        std::vector<QByteArray> values;
        for (std::size_t i = 0; i < row.accounts.size(); ++i)
            values.push_back(QByteArray("secret ") + QByteArray::number(int(i)));
        // A second loop is needed because a SecretWrite holds a pointer to its value. Taking the
        // address while the vector still grows would leave dangling pointers once it reallocates,
        // so the values must be complete first and outlive the saves.
        std::vector<VaultKeychainStoring::SecretWrite> secrets;
        for (std::size_t i = 0; i < row.accounts.size(); ++i)
            secrets.push_back({accountOf(row.accounts[i]), &values[i]});

        // saveMany hands back its error inside the result, next to the count, where a single save
        // throws. The code below brings both into the same form, a count and a status.
        const VaultKeychainStoring::SavedMany outcome = batched.saveMany(secrets);
        qsizetype savedOneByOne = 0;
        OSStatus singleError = errSecSuccess;
        // Acts as the model for the batch: save in order and stop at the first error. The counter
        // goes up only after a save has returned, so the failing one is not counted.
        for (const auto& secret : secrets) {
            try {
                single.save(*secret.data, secret.account);
            } catch (const KeychainError& error) {
                singleError = error.status();
                break;
            }
            ++savedOneByOne;
        }
        EXPECT_EQ(outcome.saved, row.saved);
        EXPECT_EQ(savedOneByOne, row.saved);
        OSStatus batchedError = errSecSuccess;
        // An exception_ptr can only be looked into by rethrowing it. Rethrowing a null one is not
        // allowed, hence the test before it. An exception of another type would escape from here
        // and fail the test.
        if (outcome.error) {
            try {
                std::rethrow_exception(outcome.error);
            } catch (const KeychainError& error) {
                batchedError = error.status();
            }
        }
        // The batch is held against the single saves and also against the row. The first check
        // alone would pass if both ways went wrong alike.
        EXPECT_EQ(batchedError, singleError);
        EXPECT_EQ(batchedError, row.error);

        const auto contents = [](const MemoryKeychain& keychain) {
            std::vector<std::pair<KeychainItemIdentity, QByteArray>> items;
            for (const KeychainItem& item : keychain.items())
                items.emplace_back(item.identity, item.data);
            // The order in which items were written doesn't matter, so both lists are sorted
            // before they are compared. The key leaves out service and access group, which is
            // enough here because all items are under kVault without a group. The comparison
            // itself still covers the full identity.
            std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
                return std::tie(a.first.account, a.first.synchronizable, a.first.keychain) <
                       std::tie(b.first.account, b.first.synchronizable, b.first.keychain);
            });
            return items;
        };
        EXPECT_EQ(contents(*batchedKeychain), contents(*singleKeychain));
    }
}

TEST_F(VaultKeychainStoreStatusTest, QueriesCoverBothServicesAndBothKeychainsInOrder)
{
    const auto device = store.queries(kAccount, false);
    // The order is part of the contract, since a lookup takes the first copy it meets: within one
    // keychain the current service comes before the legacy one, and the data-protection keychain
    // comes before the file one. The count is asserted first so that the indexing below stays in
    // range.
    ASSERT_EQ(device.size(), 4);
    EXPECT_EQ(device[0], (KeychainQuery{kVault, kAccount, std::nullopt, false, KeychainNamespace::dataProtection}));
    EXPECT_EQ(device[1], (KeychainQuery{kLegacy, kAccount, std::nullopt, false, KeychainNamespace::dataProtection}));
    EXPECT_EQ(device[2], (KeychainQuery{kVault, kAccount, std::nullopt, false, KeychainNamespace::file}));
    EXPECT_EQ(device[3], (KeychainQuery{kLegacy, kAccount, std::nullopt, false, KeychainNamespace::file}));
    EXPECT_EQ(store.queries(kAccount, true).size(), 2);

    // Set after the store was built, so this also shows that the provider is asked again for later
    // calls. The group has to appear in the queries and in the saved item, otherwise a save would
    // write an item that the store's own lookups could miss.
    group = QStringLiteral("TEAM.app.kestrow");
    for (const KeychainQuery& query : store.queries(kAccount, true) + store.queries(kAccount, false))
        EXPECT_EQ(query.accessGroup, group);
    store.save("v", kAccount);
    EXPECT_EQ(keychain->items().at(0).identity.accessGroup, *group);
}

TEST_F(VaultKeychainStoreStatusTest, TheAccessGroupIsTheFirstEntitlementEndingInTheAppSuffix)
{
    // The first entry lacks the suffix, the second has it and wins, and the third has it too but
    // comes later. In the next line the text stands in the middle of the entry, so a match
    // anywhere but at the end doesn't count.
    EXPECT_EQ(resolveKeychainAccessGroup({"TEAM.other", "TEAM.app.kestrow", "X.app.kestrow"}),
              QStringLiteral("TEAM.app.kestrow"));
    EXPECT_EQ(resolveKeychainAccessGroup({"TEAM.app.kestrow.helper"}), std::nullopt);
    EXPECT_EQ(resolveKeychainAccessGroup({}), std::nullopt);
    EXPECT_EQ(defaultKeychainAccessGroupProvider()(), std::nullopt) << "the build setting is empty by default";
}

TEST_F(VaultKeychainStoreStatusTest, ALoadReadsThePreferredCopyFirstAndRepairsTheOther)
{
    // One starting state and what a single load must return and leave behind. The "after" list
    // names only the places worth checking, and nullopt there means that the place must be empty.
    struct Case {
        const char* name;
        bool sync;
        std::vector<std::pair<KeychainItemIdentity, QByteArray>> before;
        QByteArray loaded;
        std::vector<std::pair<KeychainItemIdentity, std::optional<QByteArray>>> after;
    };
    const KeychainItemIdentity legacyDevice = copyOf(kLegacy, false, KeychainNamespace::dataProtection);
    // The first two rows start alike, with "s" and "d" in the two copies, and differ in the switch
    // only. With sync off the load returns "d" and leaves the unequal copies alone; with sync on
    // it returns "s" and overwrites "d" with it. The other rows start with one copy, and show
    // which missing copy the load then writes.
    const Case cases[] = {
        {"sync off reads the device-only copy first",
         false,
         {{kSyncCopy, "s"}, {kDeviceCopy, "d"}},
         "d",
         {{kSyncCopy, "s"}, {kDeviceCopy, "d"}}},
        {"sync on reads the synchronizable copy first and refreshes the device copy",
         true,
         {{kSyncCopy, "s"}, {kDeviceCopy, "d"}},
         "s",
         {{kDeviceCopy, "s"}}},
        {"a synchronizable copy always refreshes the device copy", false, {{kSyncCopy, "s"}}, "s", {{kDeviceCopy, "s"}}},
        {"sync on pushes a lone device copy up", true, {{kDeviceCopy, "d"}}, "d", {{kSyncCopy, "d"}}},
        {"sync off writes nothing more for a lone device copy",
         false,
         {{kDeviceCopy, "d"}},
         "d",
         {{kSyncCopy, std::nullopt}}},
        {"a legacy copy is copied forward and stays",
         false,
         {{legacyDevice, "l"}},
         "l",
         {{kDeviceCopy, "l"}, {legacyDevice, "l"}, {kSyncCopy, std::nullopt}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs an empty keychain, since repairs would leak into the next one. Assigning
        // the member doesn't reach the fixture's store, which still holds the old keychain, so a
        // fresh store is built on the new one.
        keychain = std::make_shared<MemoryKeychain>();
        sync = c.sync;
        VaultKeychainStore fresh{keychain, KeychainSyncPolicy{[this] { return sync; }}};
        for (const auto& [identity, data] : c.before)
            keychain->put(stored(identity, data));
        EXPECT_EQ(fresh.load(kAccount), c.loaded);
        for (const auto& [identity, data] : c.after)
            EXPECT_EQ(dataAt(*keychain, identity), data) << identity.service.toStdString();
    }
}

TEST_F(VaultKeychainStoreStatusTest, ARefusedLookupIsThrownUnlessAnotherQueryFindsTheItem)
{
    // Only the data-protection lookups are refused and the file keychain holds nothing yet. The
    // store can't tell whether the item exists, so it must pass the refusal on and not report
    // not-found or answer false.
    keychain->failOn(KeychainOperation::copyMatching, KeychainNamespace::dataProtection, errSecInteractionNotAllowed);
    try {
        store.load(kAccount);
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error, KeychainError::unknown(errSecInteractionNotAllowed));
    }
    EXPECT_THROW(store.exists(kAccount), KeychainError);

    // The fault is still in force. A copy in the file keychain settles the question, so the
    // earlier refusal is forgotten.
    keychain->put(stored(kFileDeviceCopy, "found"));
    EXPECT_EQ(store.load(kAccount), "found");
    EXPECT_TRUE(store.exists(kAccount));
}

TEST_F(VaultKeychainStoreStatusTest, ACurrentRowThatFailsToReadIsReportedAndNeverReplacedByTheLegacyCopy)
{
    // The row to damage and the status it answers. The cases cover both device-only places, and
    // both a row that can't be decoded and one that is locked.
    struct Case {
        const char* name;
        KeychainItemIdentity failing; // the current row that answers `status`
        OSStatus status;
    };
    const Case cases[] = {
        {"damaged device-only row", kDeviceCopy, errSecDecode},
        {"damaged file-keychain device-only row", kFileDeviceCopy, errSecDecode},
        {"locked device-only row", kDeviceCopy, errSecInteractionNotAllowed},
    };
    const KeychainItemIdentity legacyDevice = copyOf(kLegacy, false, KeychainNamespace::dataProtection);
    const KeychainItemIdentity legacyFile = copyOf(kLegacy, false, KeychainNamespace::file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keychain = std::make_shared<MemoryKeychain>();
        VaultKeychainStore fresh{keychain, KeychainSyncPolicy{[] { return false; }}};
        keychain->put(stored(c.failing, "current"));
        // Stale legacy copies sit in both device-only places, so a store that fell back would find
        // something whichever place it tried. Loading one would bring back an old secret and copy
        // it over the current row.
        keychain->put(stored(legacyDevice, "stale"));
        keychain->put(stored(legacyFile, "stale"));
        const KeychainItemIdentity failing = c.failing;
        keychain->injectFault({KeychainOperation::copyMatching,
                               [failing](const KeychainQuery& q) {
                                   // Service, keychain and flag are all compared, so the fault
                                   // hits one row only. Lookups under the legacy service would
                                   // succeed, which means that only the store's own rule keeps it
                                   // from using them.
                                   return q.service == kVault && q.keychain == failing.keychain &&
                                          q.synchronizable == failing.synchronizable;
                               },
                               c.status, -1});
        try {
            fresh.load(kAccount);
            FAIL() << "expected a KeychainError";
        } catch (const KeychainError& error) {
            EXPECT_EQ(error, KeychainError::unknown(c.status));
        }
        for (const auto& call : keychain->calls())
            EXPECT_FALSE(call.operation == KeychainOperation::copyMatching && call.query.service == kLegacy)
                << "the legacy copy is read only when the current row is absent";
        // Needed before dataAt, which reads through the same copyMatching and would otherwise get
        // the scripted status and report the row as absent.
        keychain->clearFaults();
        EXPECT_EQ(dataAt(*keychain, c.failing), QByteArray("current")) << "nothing was copied over the damaged row";
    }
}

TEST_F(VaultKeychainStoreStatusTest, AbsenceIsNotFoundMissingAndFalse)
{
    // On an empty keychain each operation has its own way to say that nothing is there: a load
    // throws itemNotFound, the existence query answers missing, exists() answers false, and a
    // delete succeeds, so deleting twice does no harm.
    try {
        store.load(kAccount);
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.code(), KeychainErrorCode::itemNotFound);
        EXPECT_EQ(error.message(), "Keychain item not found");
    }
    EXPECT_EQ(store.secretExistence(kAccount), SecretExistence::missing);
    EXPECT_FALSE(store.exists(kAccount));
    EXPECT_NO_THROW(store.remove(kAccount));
}

TEST_F(VaultKeychainStoreStatusTest, AnAnswerThatIsNotDataIsUnexpectedData)
{
    // The keychain is empty, so the scripted success comes without any data. A load must treat
    // this as an error of its own, and neither return an empty secret nor call it not found.
    keychain->injectFault({KeychainOperation::copyMatching, nullptr, errSecSuccess, 1});
    try {
        store.load(kAccount);
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.code(), KeychainErrorCode::unexpectedData);
    }
}

TEST_F(VaultKeychainStoreStatusTest, EveryRefusalMakesTheSecretUnavailableAtOnce)
{
    keychain->put(stored(kFileDeviceCopy, "there")); // a later query would find it
    for (const OSStatus status :
         {errSecMissingEntitlement, errSecInteractionNotAllowed, errSecAuthFailed, errSecUserCanceled, errSecIO}) {
        SCOPED_TRACE(status);
        keychain->clearFaults();
        keychain->clearCalls();
        // The data-protection keychain is the first one asked with sync off, so the fault meets
        // the very first lookup. A count of one call proves that the file copy, which would have
        // answered, isn't reached.
        keychain->injectFault({KeychainOperation::copyMatching, onDataProtection, status, -1});
        EXPECT_EQ(store.secretExistence(kAccount), SecretExistence::unavailable);
        EXPECT_EQ(keychain->calls().size(), 1u) << "the first answer decides";
    }
    // With the faults gone the same item is present, so the answers above came from the refusals
    // and not from a missing item.
    keychain->clearFaults();
    EXPECT_EQ(store.secretExistence(kAccount), SecretExistence::present);
}

TEST_F(VaultKeychainStoreStatusTest, ADeleteTriesEveryCopyAndThenThrowsTheFirstRefusal)
{
    keychain->put(stored(kSyncCopy, "s"));
    keychain->put(stored(kDeviceCopy, "d"));
    keychain->put(stored(kFileDeviceCopy, "f"));
    keychain->put(stored(copyOf(kLegacy, false, KeychainNamespace::file), "l"));
    // Two different refusals are scripted. The synchronizable one must reach the caller; the
    // missing entitlement on the legacy data-protection place must not, and neither may stop the
    // deletes that follow.
    keychain->injectFault({KeychainOperation::remove, onSynchronizable, errSecInteractionNotAllowed, -1});
    keychain->injectFault({KeychainOperation::remove,
                           [](const KeychainQuery& q) {
                               return q.service == kLegacy && !q.synchronizable &&
                                      q.keychain == KeychainNamespace::dataProtection;
                           },
                           errSecMissingEntitlement, -1});
    try {
        store.remove(kAccount);
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error, KeychainError::unknown(errSecInteractionNotAllowed));
    }
    // Six deletes are two synchronizable places and four device-only ones, the same places that
    // the queries list for both services. Of the four items three are gone, and the one whose
    // delete was refused is left.
    EXPECT_EQ(callsOf(KeychainOperation::remove).size(), 6u);
    ASSERT_EQ(keychain->items().size(), 1u);
    EXPECT_EQ(keychain->items().front().identity, kSyncCopy);
}

TEST_F(VaultKeychainStoreStatusTest, CertificatesKeepTheirKeyOptional)
{
    // nullopt stands for a certificate without a private key. The load must give back the same,
    // which means that a key not found is a normal result here while a missing certificate is not.
    store.saveCertificate("cert", std::nullopt, kId);
    EXPECT_EQ(store.loadCertificate(kId), (std::pair<QByteArray, std::optional<QByteArray>>{"cert", std::nullopt}));
    EXPECT_TRUE(store.hasCertificate(kId));
    EXPECT_NO_THROW(store.deleteCertificate(kId));
    EXPECT_FALSE(store.hasCertificate(kId));

    store.saveCertificate("cert", QByteArray("key"), kId);
    EXPECT_EQ(store.loadCertificate(kId).second, QByteArray("key"));
    const QString keyAccount = VaultKeychainStore::account(VaultKeychainStore::kCertificateKeyPrefix, kId);
    // The stored key is still there, and only its lookup fails, so the certificate itself reads
    // well each time. Returning it without the key would make a locked or damaged key look as if
    // there had never been one.
    for (const OSStatus status : {errSecInteractionNotAllowed, errSecDecode, errSecAuthFailed}) {
        SCOPED_TRACE(status);
        keychain->clearFaults();
        keychain->injectFault({KeychainOperation::copyMatching,
                               [keyAccount](const KeychainQuery& q) { return q.account == keyAccount; }, status, -1});
        try {
            store.loadCertificate(kId);
            FAIL() << "a key that fails to read is an error, never a certificate without a key";
        } catch (const KeychainError& error) {
            EXPECT_EQ(error, KeychainError::unknown(status));
        }
    }
    keychain->clearFaults();
    // Now the scripted answer for the same account is not-found, the one status that may turn into
    // nullopt.
    keychain->injectFault({KeychainOperation::copyMatching,
                           [keyAccount](const KeychainQuery& q) { return q.account == keyAccount; }, errSecItemNotFound,
                           -1});
    EXPECT_EQ(store.loadCertificate(kId).second, std::nullopt) << "only absence means no key";
    keychain->clearFaults();
    keychain->injectFault({KeychainOperation::copyMatching,
                           [keyAccount](const KeychainQuery& q) { return q.account == keyAccount; },
                           errSecInteractionNotAllowed, -1});
    // The key can be neither read nor deleted now. Deleting the key, alone or with its
    // certificate, still doesn't throw: a refusal on the key is swallowed, so a caller can't
    // conclude from silence that the key is gone.
    keychain->injectFault({KeychainOperation::remove,
                           [keyAccount](const KeychainQuery& q) { return q.account == keyAccount; },
                           errSecInteractionNotAllowed, -1});
    EXPECT_NO_THROW(store.deleteCertificatePrivateKey(kId));
    EXPECT_NO_THROW(store.deleteCertificate(kId));

    keychain->clearFaults();
    keychain->injectFault({KeychainOperation::add, nullptr, errSecInteractionNotAllowed, -1});
    // Needed because the steps above named the key account many times, and the loop below must see
    // only the calls of the failing save. The certificate is written first, so its refusal ends
    // the save before the key comes up.
    keychain->clearCalls();
    EXPECT_THROW(store.saveCertificate("c", QByteArray("k"), kId), KeychainError);
    for (const auto& call : keychain->calls())
        EXPECT_NE(call.query.account, keyAccount) << "a failed certificate save stops before the key";
}

TEST_F(VaultKeychainStoreStatusTest, AnSSHKeyPairNeedsBothHalvesAndItsPassphraseIsOptional)
{
    // Writes the public half alone, by its account, as the pair method would write both. Half a
    // pair counts as no pair: the check answers false and the load throws.
    store.save("pub", VaultKeychainStore::account(VaultKeychainStore::kSSHPublicKeyPrefix, kId));
    EXPECT_FALSE(store.hasSSHKeyPair(kId));
    EXPECT_THROW(store.loadSSHKeyPair(kId), KeychainError);
    keychain->clearCalls();
    // A random id has neither half. The public one is looked up first and its absence settles the
    // answer, so no recorded call may name the private account.
    EXPECT_FALSE(store.hasSSHKeyPair(QUuid::createUuid()));
    for (const auto& call : keychain->calls())
        EXPECT_TRUE(call.query.account->startsWith("sshpub-")) << "the second test is skipped";

    store.saveSSHKeyPair("pub", "priv", kId);
    EXPECT_TRUE(store.hasSSHKeyPair(kId));
    EXPECT_EQ(store.loadSSHKeyPair(kId), (std::pair<QByteArray, QByteArray>{"pub", "priv"}));
    try {
        store.loadSSHKeyPassphrase(kId);
        FAIL() << "expected a KeychainError";
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.code(), KeychainErrorCode::itemNotFound);
    }
    store.saveSSHKeyPassphrase("phrase", kId);
    EXPECT_EQ(store.loadSSHKeyPassphrase(kId), "phrase");

    const QString passphrase = VaultKeychainStore::account(VaultKeychainStore::kSSHPassphrasePrefix, kId);
    // Only the passphrase refuses to go. The delete of the key must not throw for it, and the pair
    // has to be gone afterwards.
    keychain->injectFault({KeychainOperation::remove,
                           [passphrase](const KeychainQuery& q) { return q.account == passphrase; },
                           errSecInteractionNotAllowed, -1});
    EXPECT_NO_THROW(store.deleteSSHKey(kId));
    EXPECT_FALSE(store.hasSSHKeyPair(kId));
}

TEST_F(VaultKeychainStoreStatusTest, TheBatchExistenceCheckAnswersAsEachSingleCheckUnderEveryFault)
{
    // Accounts whose secrets sit in each place a lookup can find them, or nowhere.
    const QString inSync = VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, QUuid::createUuid());
    const QString inFile = VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, QUuid::createUuid());
    const QString inLegacy = VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, QUuid::createUuid());
    const QString absent = VaultKeychainStore::account(VaultKeychainStore::kPasswordPrefix, QUuid::createUuid());
    const QString otherKind = VaultKeychainStore::account(VaultKeychainStore::kNotePrefix, QUuid::createUuid());
    keychain->put(stored(kDeviceCopy, "d"));
    keychain->put(stored(copyOf(kVault, true, KeychainNamespace::file, inSync), "s"));
    keychain->put(stored(copyOf(kVault, false, KeychainNamespace::file, inFile), "f"));
    keychain->put(stored(copyOf(kLegacy, false, KeychainNamespace::dataProtection, inLegacy), "l"));
    keychain->put(stored(copyOf(kVault, false, KeychainNamespace::dataProtection, otherKind), "n"));
    // One account is listed twice and one is of another kind, so the batch must answer by
    // position, with one entry for each account asked, and can't assume a single prefix or
    // distinct names.
    const QStringList accounts{kAccount, inSync, inFile, inLegacy, absent, otherKind, absent};

    // Takes a plain function pointer so that each place filter can be combined with an account.
    // The unary plus in the table turns a lambda without captures into such a pointer.
    const auto forAccount = [](const QString& account, bool (*where)(const KeychainQuery&)) {
        return [account, where](const KeychainQuery& query) { return query.account == account && where(query); };
    };
    const auto anywhere = [](const KeychainQuery&) { return true; };
    const auto onFile = [](const KeychainQuery& query) { return query.keychain == KeychainNamespace::file; };
    // The rows hold no expected answers. The single check supplies them, so a new fault can be
    // added without working out what each account should say.
    const struct {
        const char* name;
        bool sync;
        std::vector<MemoryKeychain::Fault> faults;
    } cases[] = {
        {"no fault, sync off", false, {}},
        {"no fault, sync on", true, {}},
        {"one account refused everywhere",
         false,
         {{KeychainOperation::copyMatching, forAccount(absent, +anywhere), errSecInteractionNotAllowed, -1}}},
        {"one account refused once",
         false,
         {{KeychainOperation::copyMatching, forAccount(inFile, +anywhere), errSecAuthFailed, 1}}},
        {"data protection missing its entitlement",
         false,
         {{KeychainOperation::copyMatching, onDataProtection, errSecMissingEntitlement, -1}}},
        {"file keychain locked", false, {{KeychainOperation::copyMatching, onFile, errSecInteractionNotAllowed, -1}}},
        {"synchronizable refused, sync on",
         true,
         {{KeychainOperation::copyMatching, onSynchronizable, errSecUserCanceled, -1}}},
        {"a pretended find",
         false,
         {{KeychainOperation::copyMatching, forAccount(absent, +anywhere), errSecSuccess, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sync = c.sync;
        // Faults with a limited count are used up as they answer, so the script has to be laid
        // down afresh before each of the two runs. For the account refused once, the single check
        // would otherwise consume the fault and the batch would see a healthy keychain.
        const auto script = [&] {
            keychain->clearFaults();
            for (const MemoryKeychain::Fault& fault : c.faults)
                keychain->injectFault(fault);
        };
        script();
        // Built in the order of the list, one single check after another, so the comparison below
        // covers the order and the repeated account as well.
        QList<SecretExistence> expected;
        for (const QString& account : accounts)
            expected.append(store.secretExistence(account));
        script();
        EXPECT_EQ(store.secretExistences(accounts), expected);
    }
    keychain->clearFaults();
    EXPECT_TRUE(store.secretExistences({}).isEmpty());
}

TEST_F(VaultKeychainStoreStatusTest, TheBatchKeyPairCheckAnswersAsEachSingleCheckUnderEveryFault)
{
    const auto half = [](const char* prefix, const QUuid& id) { return VaultKeychainStore::account(prefix, id); };
    const QUuid both = QUuid::createUuid(), publicOnly = QUuid::createUuid(), privateOnly = QUuid::createUuid(),
                neither = QUuid::createUuid();
    store.saveSSHKeyPair("pub", "priv", both);
    store.save("pub", half(VaultKeychainStore::kSSHPublicKeyPrefix, publicOnly));
    store.save("priv", half(VaultKeychainStore::kSSHPrivateKeyPrefix, privateOnly));
    // Covers the four combinations of public and private half, with the complete pair at both ends
    // to check that a repeated id is answered each time.
    const QList<QUuid> ids{both, publicOnly, privateOnly, neither, both};

    const auto forAccount = [](const QString& account) {
        return [account](const KeychainQuery& query) { return query.account == account; };
    };
    const QString bothPrivate = half(VaultKeychainStore::kSSHPrivateKeyPrefix, both);
    const QString bothPublic = half(VaultKeychainStore::kSSHPublicKeyPrefix, both);
    const struct {
        const char* name;
        std::vector<MemoryKeychain::Fault> faults;
    } cases[] = {
        {"no fault", {}},
        {"one half refused everywhere",
         {{KeychainOperation::copyMatching, forAccount(bothPrivate), errSecInteractionNotAllowed, -1}}},
        {"the other half refused everywhere",
         {{KeychainOperation::copyMatching, forAccount(bothPublic), errSecAuthFailed, -1}}},
        {"data protection missing its entitlement",
         {{KeychainOperation::copyMatching, onDataProtection, errSecMissingEntitlement, -1}}},
        {"every lookup refused",
         {{KeychainOperation::copyMatching, [](const KeychainQuery&) { return true; }, errSecInteractionNotAllowed,
           -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto script = [&] {
            keychain->clearFaults();
            for (const MemoryKeychain::Fault& fault : c.faults)
                keychain->injectFault(fault);
        };
        // Each key alone, as the single check answers it; any key that throws makes the batch throw.
        script();
        // An engaged list holds the answers so far, and an empty optional means that some single
        // check threw. The loop must stop after the reset, because appending through an empty
        // optional is undefined.
        std::optional<QList<bool>> expected = QList<bool>();
        for (const QUuid& id : ids) {
            try {
                expected->append(store.hasSSHKeyPair(id));
            } catch (const KeychainError&) {
                expected.reset();
                break;
            }
        }
        script();
        // One key that throws makes the whole batch throw, with no partial list, so the caller
        // gets either an answer for each id or none.
        if (expected)
            EXPECT_EQ(store.hasSSHKeyPairs(ids), *expected);
        else
            EXPECT_THROW(store.hasSSHKeyPairs(ids), KeychainError);
    }
    keychain->clearFaults();
    // States the answers outright once, since all the checks above only compare the batch with the
    // single check and would pass if both were wrong in the same way.
    EXPECT_EQ(store.hasSSHKeyPairs(ids), (QList<bool>{true, false, false, false, true}));
    EXPECT_TRUE(store.hasSSHKeyPairs({}).isEmpty());
}

TEST(VaultKeychainStoreBatchLoadTest, TheBatchLoadAnswersAndRepairsAsEachSingleLoadUnderEveryFault)
{
    // Pads the number to two digits to complete the id, so 1 gives an id ending in "3a01". Fixed
    // ids matter here: the two runs use separate keychains, and their contents can only be
    // compared if the accounts are the same.
    const auto password = [](int n) {
        return VaultKeychainStore::account(
            VaultKeychainStore::kPasswordPrefix,
            QUuid::fromString(QStringLiteral("6f1c2a9e-3b4d-4e5f-8a7b-9c0d1e2f3a%1").arg(n, 2, 10, QLatin1Char('0'))));
    };
    const QString inDevice = password(1), inSync = password(2), inFile = password(3), inLegacy = password(4),
                  legacySync = password(5), absent = password(6), damaged = password(7);
    // Each secret in one place a lookup can find it, or nowhere; the same set-up for both stores.
    const auto populate = [&](MemoryKeychain& keychain) {
        keychain.put(stored(copyOf(kVault, false, KeychainNamespace::dataProtection, inDevice), "device"));
        keychain.put(stored(copyOf(kVault, true, KeychainNamespace::file, inSync), "sync"));
        keychain.put(stored(copyOf(kVault, false, KeychainNamespace::file, inFile), "file"));
        keychain.put(stored(copyOf(kLegacy, false, KeychainNamespace::dataProtection, inLegacy), "legacy"));
        keychain.put(stored(copyOf(kLegacy, true, KeychainNamespace::file, legacySync), "legacy sync"));
        // This account has a current row and a stale legacy one. Without a fault the current value
        // is loaded. When its first lookup fails with a decode error, the fault is spent and the
        // legacy row could be read, yet the load must still report the error.
        keychain.put(stored(copyOf(kVault, false, KeychainNamespace::dataProtection, damaged), "current"));
        keychain.put(stored(copyOf(kLegacy, false, KeychainNamespace::dataProtection, damaged), "stale"));
    };
    const QStringList accounts{inDevice, inSync, inFile, inLegacy, legacySync, absent, damaged, inDevice};
    const auto forAccount = [](const QString& account) {
        return [account](const KeychainQuery& query) { return query.account == account; };
    };
    // As in the existence test, the expected answers come from single loads. The last row refuses
    // the writes instead of the lookups: a load that can't write its repairs must still give the
    // same answer in both runs.
    const struct {
        const char* name;
        bool sync;
        std::vector<MemoryKeychain::Fault> faults;
    } cases[] = {
        {"no fault, sync off", false, {}},
        {"no fault, sync on", true, {}},
        {"a current row that fails to read hides its legacy copy",
         false,
         {{KeychainOperation::copyMatching, forAccount(damaged), errSecDecode, 1}}},
        {"one account refused everywhere",
         false,
         {{KeychainOperation::copyMatching, forAccount(inFile), errSecInteractionNotAllowed, -1}}},
        {"data protection missing its entitlement",
         false,
         {{KeychainOperation::copyMatching, onDataProtection, errSecMissingEntitlement, -1}}},
        {"synchronizable refused, sync on",
         true,
         {{KeychainOperation::copyMatching, onSynchronizable, errSecUserCanceled, -1}}},
        {"a find without data", false, {{KeychainOperation::copyMatching, forAccount(absent), errSecSuccess, -1}}},
        {"repairs refused", true, {{KeychainOperation::add, nullptr, errSecInteractionNotAllowed, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool sync = c.sync;
        // Turns a value or a thrown error into one tagged string, so that a whole run becomes a
        // list that can be compared in one step and reads well when it differs.
        const auto answer = [](const std::function<QByteArray()>& load) -> std::string {
            try {
                return "data:" + load().toStdString();
            } catch (const KeychainError& error) {
                return "error:" + error.message().toStdString();
            }
        };
        // Runs one way of loading on a keychain of its own. Loads write repairs, so on a shared
        // keychain the second run would meet the copies left by the first, and limited faults
        // would already be spent.
        const auto run = [&](bool batch) {
            auto keychain = std::make_shared<MemoryKeychain>();
            populate(*keychain);
            for (const MemoryKeychain::Fault& fault : c.faults)
                keychain->injectFault(fault);
            VaultKeychainStore store{keychain, KeychainSyncPolicy{[&sync] { return sync; }}};
            std::vector<std::string> answers;
            if (batch) {
                // loadMany puts an error into the entry of its account and doesn't throw, so one
                // bad account can't hide the others. Rethrowing it inside answer() sends both ways
                // of loading through the same conversion.
                for (VaultKeychainStoring::Loaded& loaded : store.loadMany(accounts))
                    answers.push_back(answer([&loaded] {
                        if (loaded.error)
                            std::rethrow_exception(loaded.error);
                        return loaded.data;
                    }));
            } else {
                for (const QString& account : accounts)
                    answers.push_back(answer([&] { return store.load(account); }));
            }
            // What the repairs left behind; the batch may write its copies in another order.
            std::vector<std::string> items;
            for (const KeychainItem& item : keychain->items())
                items.push_back(item.identity.service.toStdString() + "/" + item.identity.account.toStdString() +
                                (item.identity.synchronizable ? "/sync/" : "/device/") +
                                std::to_string(int(item.identity.keychain)) + "=" + item.data.toStdString());
            std::sort(items.begin(), items.end());
            return std::pair{answers, items};
        };
        const auto single = run(false);
        const auto batched = run(true);
        EXPECT_EQ(batched.first, single.first);
        EXPECT_EQ(batched.second, single.second);
        // Pins the actual answers for the plain case, so that the two ways can't merely agree on
        // something wrong. The string_view makes this a comparison of text; two char pointers
        // would be compared by address.
        if (std::string_view(c.name) == "no fault, sync off") {
            EXPECT_EQ(single.first, (std::vector<std::string>{
                                        "data:device", "data:sync", "data:file", "data:legacy", "data:legacy sync",
                                        "error:" + KeychainError::itemNotFound().message().toStdString(),
                                        "data:current", "data:device"}));
        }
    }
    auto keychain = std::make_shared<MemoryKeychain>();
    VaultKeychainStore store{keychain, KeychainSyncPolicy{[] { return false; }}};
    EXPECT_TRUE(store.loadMany({}).isEmpty());
}

// --- The same round trips on both keychains -------------------------------------------------

template <typename T>
std::shared_ptr<Keychain> makeKeychain(const kestrow::testing::TempHome& home)
{
    // if constexpr drops the other branch for each type. The result is the base interface, so the
    // shared tests can use only what both keychains offer: they place items with add, and have
    // neither put nor faults.
    if constexpr (std::is_same_v<T, SqliteKeychain>)
        return std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
    else
        return std::make_shared<MemoryKeychain>();
}

template <typename T>
class VaultKeychainStoreContractTest : public ::testing::Test {
protected:
    // Declared first because the keychain is built from its paths. Members are destroyed in
    // reverse order, so the store and the keychain let go of the directory before home goes away.
    kestrow::testing::TempHome home;
    std::shared_ptr<Keychain> keychain = makeKeychain<T>(home);
    bool sync = false;
    VaultKeychainStore store{keychain, KeychainSyncPolicy{[this] { return sync; }}};
};

// Gives the typed suites readable names, so a failure says Sqlite or Memory where gtest would
// print an index.
struct BackendNames {
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, SqliteKeychain> ? "Sqlite" : "Memory";
    }
};
using Backends = ::testing::Types<MemoryKeychain, SqliteKeychain>;
TYPED_TEST_SUITE(VaultKeychainStoreContractTest, Backends, BackendNames);

TYPED_TEST(VaultKeychainStoreContractTest, SecretsRoundTripThroughEitherCopyAndDeleteEverywhere)
{
    // The members are reached through this-> because the base class depends on the template
    // parameter, and plain names would not be looked up there.
    this->store.savePassword("p1", kId);
    EXPECT_EQ(this->store.loadPassword(kId), "p1");
    EXPECT_TRUE(this->store.hasPassword(kId));
    EXPECT_EQ(this->store.secretExistence(kAccount), SecretExistence::present);
    EXPECT_EQ(this->store.secretExistences({kAccount}), QList<SecretExistence>{SecretExistence::present});
    EXPECT_EQ(dataAt(*this->keychain, kSyncCopy), std::nullopt);

    this->sync = true;
    this->store.savePassword("p2", kId);
    EXPECT_EQ(dataAt(*this->keychain, kSyncCopy), QByteArray("p2"));
    EXPECT_EQ(dataAt(*this->keychain, kDeviceCopy), QByteArray("p2"));

    // A legacy copy is added next to the two current ones, so the delete has three items to remove
    // under two services. One left behind would show up as present in the checks that follow.
    ASSERT_EQ(this->keychain->add(stored(copyOf(kLegacy, false, KeychainNamespace::file), "legacy")), errSecSuccess);
    this->store.deletePassword(kId);
    EXPECT_EQ(this->store.secretExistence(kAccount), SecretExistence::missing);
    EXPECT_EQ(this->store.secretExistences({kAccount}), QList<SecretExistence>{SecretExistence::missing});
    EXPECT_THROW(this->store.loadPassword(kId), KeychainError);

    const QUuid note = QUuid::createUuid();
    // The old note is synchronizable, so a load must write its new copy with that same flag. A
    // forward copy made as device-only would leave the place checked below empty.
    ASSERT_EQ(this->keychain->add(stored(copyOf(kLegacy, true, KeychainNamespace::file,
                                                VaultKeychainStore::account(VaultKeychainStore::kNotePrefix, note)),
                                         "old note")),
              errSecSuccess);
    EXPECT_EQ(this->store.loadNote(note), "old note");
    EXPECT_EQ(dataAt(*this->keychain, copyOf(kVault, true, KeychainNamespace::file,
                                             VaultKeychainStore::account(VaultKeychainStore::kNotePrefix, note))),
              QByteArray("old note"))
        << "copied forward in the same sync state";
}

// A delete that found no legacy copy may pass the legacy service by afterwards, but only until
// its items change: a legacy copy written later, by this process or by another connection, in
// any place a delete looks, is removed with the rest.
TEST(VaultKeychainStoreLegacyDeleteTest, ALegacyCopyWrittenAfterAnEmptyLookIsRemovedWithTheRest)
{
    // The three places where a legacy copy can sit. Each is tried on its own, because a store that
    // noticed changes in one place only would still pass a test that filled them all.
    const struct {
        const char* name;
        KeychainItemIdentity legacy;
    } places[] = {
        {"synchronizable", copyOf(kLegacy, true, KeychainNamespace::file)},
        {"device-only, data-protection", copyOf(kLegacy, false, KeychainNamespace::dataProtection)},
        {"device-only, file-based", copyOf(kLegacy, false, KeychainNamespace::file)},
    };
    for (const bool otherConnection : {true, false}) {
        for (const auto& place : places) {
            SCOPED_TRACE(std::string(place.name) + (otherConnection ? ", another connection" : ", this process"));
            // A new home for each combination, so that no earlier round has already made the store
            // look at the legacy service.
            kestrow::testing::TempHome home;
            const auto keychain = std::make_shared<SqliteKeychain>(home.paths(), SqliteKeychain::Options{});
            // A second connection to the same paths. What it writes doesn't pass through the first
            // connection, so the store can't learn of the change by watching its own calls.
            SqliteKeychain second(home.paths(), SqliteKeychain::Options{});
            Keychain& writer = otherConnection ? static_cast<Keychain&>(second) : *keychain;
            VaultKeychainStore store{keychain, KeychainSyncPolicy{[] { return false; }}};
            // Two deletes with the legacy service empty: the first looks, the second may pass it by.
            for (int round = 0; round < 2; ++round) {
                store.savePassword("current", kId);
                store.deletePassword(kId);
                EXPECT_EQ(dataAt(*keychain, kDeviceCopy), std::nullopt);
            }
            // The current copy is written before the legacy one, so the legacy write is the last
            // change ahead of the delete and nothing else hints that the earlier empty look is out
            // of date.
            store.savePassword("current", kId);
            ASSERT_EQ(writer.add(stored(place.legacy, "legacy")), errSecSuccess);
            store.deletePassword(kId);
            // Both connections are asked, since the removal has to be in the shared storage and
            // not just in what the deleting connection sees. The casts give the list one element
            // type.
            for (Keychain* reader : {static_cast<Keychain*>(keychain.get()), static_cast<Keychain*>(&second)}) {
                EXPECT_EQ(dataAt(*reader, place.legacy), std::nullopt) << "the legacy copy stayed";
                EXPECT_EQ(dataAt(*reader, kDeviceCopy), std::nullopt);
            }
            EXPECT_EQ(store.secretExistence(kAccount), SecretExistence::missing);
        }
    }
}

} // namespace

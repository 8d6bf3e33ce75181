// The list request keeps the vault's listing between requests: an unchanged keychain is not
// reloaded, and a change through this keychain instance or another one over the same database, or
// a new minute (expiry turns on the calendar day), is reloaded on the very next list.
#include "HandlerTestSupport.h"

#include "AuthenticatorData/KeychainSyncSettings.h"
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "BridgeHost/requests/reads/BridgeSecretReadStores.h"
#include "platform/SqliteKeychain.h"

using namespace kestrow;
using namespace kestrow::testing;
using Method = KestrowBridgeXPCProtocol::Method;

namespace {

// 1,772,366,400 is 60 times 29,539,440. Adding 59 seconds therefore stays within the same minute
// and adding 60 reaches the next; the tests below depend on this.
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'772'366'400, Qt::UTC); // on a whole minute

// Each call makes a new id, so two records of the same name are still different records.
PasswordMetadata password(const QString& name)
{
    PasswordMetadata record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.createdAt = record.modifiedAt = kStart;
    return record;
}

// Joins a real SQLite keychain, where changes are noticed, with the base fixture's vault, which
// supplies the listing and counts its loads. A test can thus alter the one without the other. The
// keychain is declared before the stores because their initializer uses it.
class ListKeptTest : public HandlerFixture {
public:
    std::shared_ptr<SqliteKeychain> keychain =
        std::make_shared<SqliteKeychain>(SqliteKeychain::databasePath(paths()), SqliteKeychain::Options{});
    std::shared_ptr<BridgeSecretReadStores> stores = BridgeSecretReadStores::standard(paths(), keychain, settings);
    QDateTime clock = kStart;

    ListKeptTest()
    {
        vault->passwordList = {password(QStringLiteral("alpha"))};
        XPCRequestHandler::Configuration c = configuration();
        c.secretReadStores = stores;
        // Reads the member on each call, so a test moves time by assigning to clock, without
        // building a new handler.
        c.clock = [this] { return clock; };
        handler = std::make_unique<XPCRequestHandler>(std::move(c));
    }

    // A list request as the tool sends it, with an id of its own.
    BridgeRequest listRequest()
    {
        BridgeRequest request = makeRequest(BridgeRequestType::list);
        request.id = QUuid::createUuid();
        request.context.requestedCommand = QStringLiteral("list");
        return request;
    }

    // A whole round trip through the handler. A reply without a listing, such as an error, gives
    // an empty list.
    QStringList list() { return passwordNames(call(Method::list, listRequest()).json()); }

    // A keychain that shares nothing with the handler's but the database file, as another process.
    std::shared_ptr<Keychain> anotherInstance() const
    {
        // A separate object, so its writes cannot be noticed through anything the first instance
        // keeps in memory; they have to be found through the database.
        return std::make_shared<SqliteKeychain>(SqliteKeychain::databasePath(paths()), SqliteKeychain::Options{});
    }

    // The written record only signals a change. Listings come from vault->passwordList, so the
    // name "written" is not expected in any of them.
    void saveThrough(const std::shared_ptr<Keychain>& through)
    {
        VaultMetadataStore(
            std::make_shared<SecurityVaultMetadataKeychainStore>(through, KeychainSyncSettings::policy(settings)))
            .savePasswords({password(QStringLiteral("written"))});
    }
};

TEST_F(ListKeptTest, UnchangedVaultIsListedWithoutAReload)
{
    EXPECT_EQ(list(), QStringList{"alpha"});
    EXPECT_EQ(vault->loadCount, 1);
    // One second short of the next minute, the latest whole second at which the kept listing still
    // holds.
    clock = kStart.addSecs(59);
    vault->passwordList = {password(QStringLiteral("unseen"))}; // what only a reload would find
    EXPECT_EQ(list(), QStringList{"alpha"});
    EXPECT_EQ(vault->loadCount, 1) << "an unchanged vault was loaded again";
}

TEST_F(ListKeptTest, ChangeIsListedOnTheNextRequest)
{
    struct Case {
        const char* name;
        std::function<void(ListKeptTest&)> change;
    };
    const Case cases[] = {
        {"a write through this keychain instance", [](ListKeptTest& t) { t.saveThrough(t.keychain); }},
        {"a write through another instance over the same database",
         [](ListKeptTest& t) { t.saveThrough(t.anotherInstance()); }},
        {"the next minute", [](ListKeptTest& t) { t.clock = t.clock.addSecs(60); }},
    };
    int loads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vault->passwordList = {password(QStringLiteral("before"))};
        list();
        // Taken after the first list(), which may itself have loaded, so the one extra load
        // expected below belongs to the change alone.
        loads = vault->loadCount;
        vault->passwordList = {password(QStringLiteral("after"))};
        c.change(*this);
        EXPECT_EQ(list(), QStringList{"after"});
        EXPECT_EQ(vault->loadCount, loads + 1);
    }
}

TEST_F(ListKeptTest, AKeptListingIsSentAsItsResponseEncodes)
{
    vault->passwordList = {password(QStringLiteral("alpha")), password(QStringLiteral("beta"))};
    clock = kStart.addSecs(1);
    std::optional<BridgeListPayload> previous;
    // The first pass loads the vault and the later two reuse it. Each request has its own id and
    // gets a token, so only the payload can be carried over, not the whole reply.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const BridgeRequest request = listRequest();
        const auto answer = call(Method::list, request);
        ASSERT_TRUE(answer.data);
        const auto response = BridgeCoder::decode<BridgeResponse<BridgeListPayload>>(*answer.data);
        EXPECT_EQ(response.id, request.id);
        ASSERT_TRUE(response.payload);
        ASSERT_TRUE(response.sessionToken) << "each approved list hands a session to the tool";
        // Decoding and encoding again must give the same bytes, so a reply put together from kept
        // text may not differ from an ordinary one even in spacing or key order.
        EXPECT_EQ(BridgeCoder::encode(response), *answer.data) << "the reused text differs from the reply's encoding";
        ASSERT_EQ(response.payload->passwords.size(), 2);
        EXPECT_EQ(response.payload->passwords[1].name, QStringLiteral("beta"));
        if (previous) {
            // Record ids are random but were made once, so equal payloads also show that the same
            // records were sent again.
            EXPECT_EQ(*previous, *response.payload);
        }
        previous = response.payload;
    }
    EXPECT_EQ(vault->loadCount, 1);
    // The accounts come afresh on every list, beside the kept vault: the sent text follows them.
    BridgeAccount account;
    account.id = QUuid("{A0000000-0000-4000-8000-000000000001}");
    account.issuer = QStringLiteral("Example");
    account.label = QStringLiteral("me@example.com");
    account.createdAt = account.updatedAt = kStart;
    accounts = {account};
    {
        const BridgeRequest request = listRequest();
        const auto answer = call(Method::list, request);
        ASSERT_TRUE(answer.data);
        const auto response = BridgeCoder::decode<BridgeResponse<BridgeListPayload>>(*answer.data);
        ASSERT_TRUE(response.payload);
        ASSERT_EQ(response.payload->accounts.size(), 1) << "a text kept from before the accounts changed was sent";
        EXPECT_EQ(response.payload->accounts[0].issuer, QStringLiteral("Example"));
        EXPECT_EQ(response.payload->passwords.size(), 2);
    }
    // The changed accounts got through without another vault load.
    EXPECT_EQ(vault->loadCount, 1);
    // A change is listed, as its own text, on the next request.
    vault->passwordList = {password(QStringLiteral("gamma"))};
    // Assigning passwordList goes unnoticed by itself; this write is what makes the kept listing
    // stale.
    saveThrough(anotherInstance());
    EXPECT_EQ(list(), QStringList{"gamma"});
}

TEST_F(ListKeptTest, AFailedReloadIsNotKept)
{
    vault->loadFailure = std::make_exception_ptr(std::runtime_error("keychain locked"));
    // The failed load yields a reply without names, not an exception out of the handler.
    EXPECT_EQ(list(), QStringList{});
    vault->loadFailure = nullptr;
    EXPECT_EQ(list(), QStringList{"alpha"}) << "the failure was kept in place of the listing";
    // One failed attempt and one retry. Neither the clock nor the keychain changed in between, so
    // the retry happens only because the failure was not kept.
    EXPECT_EQ(vault->loadCount, 2);
}

} // namespace

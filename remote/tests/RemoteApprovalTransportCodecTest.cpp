// The stored record format: which records decode, which are malformed, and what encoding writes.
#include "RemoteApprovalTransportSupport.h"

#include "remote/transport/RemoteApprovalCloudTransport.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrow {
namespace {

using namespace testing::remote;
using Fields = QMap<QString, RemoteApprovalStoreValue>;
using Codec = RemoteApprovalCloudTransport;

// The id serves as both the record name and the id field, since the two must match. It contains
// hex letters, so toUpper() really changes it; with digits alone the uppercase cases would pass an
// unchanged id.
const QString kName = QStringLiteral("a1b2c3d4-0000-4000-8000-00000000000a");

// State and payload are set independently so that a test can build combinations the decoder must
// refuse, such as pending with a payload. The defaults are otherwise well formed, so a case fails
// only for the one thing it alters.
RemoteApprovalStoreRecord pairing(const QString& state, bool withPayload)
{
    // The explicit std::int64_t matters because the stored kind is checked as well as the value:
    // true and 1.0 are refused as a schema version. Expiry here is an integer in milliseconds,
    // while approvals hold a date in seconds.
    Fields fields{{"schemaVersion", std::int64_t(1)},
                  {"pairingID", kName},
                  {"expiresAt", std::int64_t(1'700'000'600'000)},
                  {"transportState", state},
                  {"bootstrap", QByteArray("bootstrap")}};
    // Nonce and ciphertext go in as a pair, because one without the other is malformed.
    if (withPayload) {
        fields.insert("nonce", QByteArray(12, 'n'));
        fields.insert("ciphertext", QByteArray(16, 'c'));
    }
    // The quotation marks are part of the change tag, and decoding has to hand them back
    // unchanged.
    return {QStringLiteral("RemoteJITPairingV1"), kName, QStringLiteral("\"tag\""), fields};
}

// A valid approval that the failing cases alter one field at a time. Its change tag is empty,
// which decoding accepts. The 16-byte ciphertext sits right at the limit, as 15 bytes are refused.
RemoteApprovalStoreRecord approval()
{
    return {QStringLiteral("RemoteJITApprovalV1"), kName, QString(),
            Fields{{"schemaVersion", std::int64_t(1)},
                   {"requestID", kName},
                   {"routingTag", QByteArray(16, 'r')},
                   {"expiresAt", RemoteApprovalStoreDate{1'700'000'090.0}},
                   {"transportState", QStringLiteral("pending")},
                   {"nonce", QByteArray(12, 'n')},
                   {"ciphertext", QByteArray(16, 'c')},
                   {"notify", std::int64_t(1)}}};
}

RemoteApprovalStoreRecord revocation()
{
    // Starting from an approval keeps the shared fields identical. Both removals are needed: a
    // revocation that still carries notify is malformed, and its id belongs under revocationID.
    auto record = approval();
    record.recordType = QStringLiteral("RemoteJITRevocationV1");
    record.fields.remove("notify");
    record.fields.remove("requestID");
    record.fields.insert("revocationID", kName);
    return record;
}

struct Case {
    const char* name;
    // A function rather than a finished record, so each record is built when its row runs, inside
    // that row's trace.
    std::function<RemoteApprovalStoreRecord()> record;
    bool decodes;
};

// Runs every row through the decoder. The expectations are non-fatal, so one bad row does not hide
// the next. A refusal must be exactly malformedRecord(); an exception of another type is not
// caught here and ends the whole test.
template <typename Decode>
void check(const std::vector<Case>& cases, Decode decode)
{
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const auto record = row.record();
        if (row.decodes) {
            EXPECT_NO_THROW(decode(record));
        } else {
            try {
                decode(record);
                // Reached only when decode returned normally for a record that should have been
                // refused.
                ADD_FAILURE() << "decoded";
            } catch (const RemoteApprovalTransportError& error) {
                EXPECT_EQ(error, RemoteApprovalTransportError::malformedRecord());
            }
        }
    }
}

// Works on its own copy. Inserting replaces a value already under the key, so the same helper
// either changes a field or adds a foreign one such as signature.
auto with(RemoteApprovalStoreRecord record, const char* key, RemoteApprovalStoreValue value)
{
    record.fields.insert(QString::fromLatin1(key), std::move(value));
    return record;
}

// Removing a key that is not there does nothing, so a misspelt key would leave the record valid
// and the row would test nothing.
auto without(RemoteApprovalStoreRecord record, const char* key)
{
    record.fields.remove(QString::fromLatin1(key));
    return record;
}

TEST(RemoteApprovalTransportCodecTest, pairingRecords)
{
    // The payload must suit the state: pending carries none, phoneReady needs both parts, and
    // macConfirmed is refused without them. A nonce stored as a string is treated as missing, so a
    // pending record still decodes, but in phoneReady it leaves the ciphertext unpaired.
    check(
        {{"pending without payload", [] { return pairing("pending", false); }, true},
         {"pending with payload", [] { return pairing("pending", true); }, false},
         {"phoneReady with payload", [] { return pairing("phoneReady", true); }, true},
         {"macConfirmed without payload", [] { return pairing("macConfirmed", false); }, false},
         {"only a nonce", [] { return without(pairing("phoneReady", true), "ciphertext"); }, false},
         {"a nonce of another kind counts as absent",
          [] { return with(pairing("pending", false), "nonce", QStringLiteral("n")); }, true},
         {"so a ciphertext beside it stands alone",
          [] { return with(pairing("phoneReady", true), "nonce", QStringLiteral("n")); }, false},
         {"no bootstrap", [] { return without(pairing("pending", false), "bootstrap"); }, false},
         {"empty bootstrap", [] { return with(pairing("pending", false), "bootstrap", QByteArray()); }, false},
         {"a routing tag", [] { return with(pairing("pending", false), "routingTag", QByteArray(16, 'r')); }, false},
         {"expiry as a date",
          [] { return with(pairing("pending", false), "expiresAt", RemoteApprovalStoreDate{1'700'000'600.0}); }, false},
         {"schema version true", [] { return with(pairing("pending", false), "schemaVersion", true); }, false},
         {"schema version 1.0", [] { return with(pairing("pending", false), "schemaVersion", 1.0); }, false},
         {"schema version unsigned 1",
          [] { return with(pairing("pending", false), "schemaVersion", std::uint64_t(1)); }, true},
         {"state in another case", [] { return pairing("Pending", false); }, false},
         {"uppercase id", [] { return with(pairing("pending", false), "pairingID", kName.toUpper()); }, false},
         {"record name unlike the id",
          [] {
              auto record = pairing("pending", false);
              // Only the last digit differs, so both ids stay well formed and the mismatch alone
              // causes the refusal.
              record.recordName = QStringLiteral("a1b2c3d4-0000-4000-8000-00000000000b");
              return record;
          },
          false},
         {"nonce of 13 bytes", [] { return with(pairing("phoneReady", true), "nonce", QByteArray(13, 'n')); }, false}},
        [](const auto& record) { return Codec::decodePairingRecord(record); });
    EXPECT_EQ(Codec::decodePairingRecord(pairing("pending", false)).changeTag, QStringLiteral("\"tag\""));
}

TEST(RemoteApprovalTransportCodecTest, approvalAndRevocationRecords)
{
    // Lengths are tried just beside the accepted value, such as 15 and 17 around a routing tag of
    // 16. The unsigned value is 2^63, one more than a signed 64-bit integer can hold, so it must
    // be refused and not wrap to a negative number.
    check(
        {{"valid", [] { return approval(); }, true},
         {"no notify", [] { return without(approval(), "notify"); }, false},
         {"notify 2", [] { return with(approval(), "notify", std::int64_t(2)); }, false},
         {"notify -1", [] { return with(approval(), "notify", std::int64_t(-1)); }, false},
         {"an extra signature", [] { return with(approval(), "signature", QByteArray(64, 's')); }, false},
         {"expiry as an integer", [] { return with(approval(), "expiresAt", std::int64_t(1'700'000'090'000)); }, false},
         {"routing tag of 15", [] { return with(approval(), "routingTag", QByteArray(15, 'r')); }, false},
         {"routing tag of 17", [] { return with(approval(), "routingTag", QByteArray(17, 'r')); }, false},
         {"nonce of 11", [] { return with(approval(), "nonce", QByteArray(11, 'n')); }, false},
         {"ciphertext of 15", [] { return with(approval(), "ciphertext", QByteArray(15, 'c')); }, false},
         {"expiry -0.0625 s", [] { return with(approval(), "expiresAt", RemoteApprovalStoreDate{-0.0625}); }, false},
         {"uppercase id", [] { return with(approval(), "requestID", kName.toUpper()); }, false},
         {"unsigned above the signed range",
          [] { return with(approval(), "schemaVersion", std::uint64_t(9223372036854775808ull)); }, false}},
        [](const auto& record) { return Codec::decodeApprovalRecord(record); });
    // 0.0625 s is 62.5 ms, rounded away from zero.
    EXPECT_EQ(Codec::decodeApprovalRecord(with(approval(), "expiresAt", RemoteApprovalStoreDate{0.0625}))
                  .envelope.expiresAtMilliseconds,
              63);
    // A missing change tag is passed on as an empty string and does not make the record malformed.
    EXPECT_TRUE(Codec::decodeApprovalRecord(approval()).changeTag.isEmpty());

    // The base record is pending. The notify row uses 0, showing that the key's presence is
    // refused whatever its value.
    check({{"valid", [] { return revocation(); }, true},
           {"responded", [] { return with(revocation(), "transportState", QStringLiteral("responded")); }, false},
           {"with notify", [] { return with(revocation(), "notify", std::int64_t(0)); }, false}},
          [](const auto& record) { return Codec::decodeRevocationRecord(record); });
}

TEST(RemoteApprovalTransportCodecTest, encodingWritesEveryKeyOfItsKindAndRefusesBadValues)
{
    // The second argument, false, ends up as notify 0 in the fields below.
    const auto encoded = Codec::encodeApprovalRecord(envelope(QUuid::fromString(kName)), false);
    EXPECT_EQ(encoded.recordName, kName);
    // Comparing the whole map catches an extra key as well as a missing or wrong one.
    EXPECT_EQ(encoded.fields, (Fields{{"schemaVersion", std::int64_t(1)},
                                      {"requestID", kName},
                                      {"routingTag", QByteArray(16, 'r')},
                                      {"expiresAt", RemoteApprovalStoreDate{1'700'000'090.0}},
                                      {"transportState", QStringLiteral("pending")},
                                      {"nonce", QByteArray(12, 'a')},
                                      {"ciphertext", QByteArray(32, 'a')},
                                      {"notify", std::int64_t(0)}}));
    auto expired = envelope(QUuid::fromString(kName));
    // Encoding refuses a zero expiry, so such a record is never produced.
    expired.expiresAtMilliseconds = 0;
    EXPECT_THROW(Codec::encodeApprovalRecord(expired, true), RemoteApprovalTransportError);
    auto shortTag = envelope(QUuid::fromString(kName));
    // Drops one byte, leaving a routing tag of 15.
    shortTag.routingTag.chop(1);
    EXPECT_THROW(Codec::encodeApprovalRecord(shortTag, true), RemoteApprovalTransportError);

    // The steps from here share one record and depend on their order. As a pending record without
    // payload it survives encoding and decoding unchanged.
    auto record = pendingPairing(QUuid::fromString(kName));
    EXPECT_EQ(Codec::decodePairingRecord(Codec::encodePairingRecord(record)), record);
    // The same payload is refused while the state is pending and accepted once the state becomes
    // phoneReady below.
    record.payload = sealed('p');
    EXPECT_THROW(Codec::encodePairingRecord(record), RemoteApprovalTransportError);
    record.state = RemoteApprovalPairingRecord::State::phoneReady;
    EXPECT_EQ(Codec::decodePairingRecord(Codec::encodePairingRecord(record)), record);
    // This comes last because the record can no longer be encoded; the encoder refuses an empty
    // bootstrap just as the decoder does.
    record.bootstrap = QByteArray();
    EXPECT_THROW(Codec::encodePairingRecord(record), RemoteApprovalTransportError);
}

} // namespace
} // namespace kestrow

/*
 * Pins the texts, order and JSON form of the vault's enums, so that a changed spelling or a
 * reordered list fails here. Raw texts are checked in both directions, from enum to text and back,
 * and near misses must give no value. Maps keyed by item kind are encoded, decoded and then fed
 * malformed arrays, which must throw. Each test builds its own data, so they can run in any order.
 */
#include "core/JsonDecoding.h"
#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyType.h"
#include "core/VaultItemType.h"

#include <QHash>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kestrow;

TEST(VaultItemTypeTest, RawTextsDisplayNamesAndSymbols)
{
    struct Row {
        VaultItemType type;
        const char* raw;
        const char* display;
        const char* symbol;
        const char* copyTitle;
        const char* clipboardLabel;
    };
    // Rows must stand in the order of kAllVaultItemTypes, since a row's position is also the index
    // it is checked against: certificate is row 2, so index 2 must give certificate.
    const Row rows[] = {
        {VaultItemType::password, "password", "Passwords", "key.fill", "Copy Password", "Password"},
        {VaultItemType::apiKey, "apiKey", "API Keys", "key.horizontal.fill", "Copy API Key", "API key"},
        {VaultItemType::certificate, "certificate", "Certificates", "checkmark.seal.fill", "Copy Certificate",
         "Certificate"},
        {VaultItemType::secureNote, "secureNote", "Notes", "note.text", "Copy Note", "Note"},
        {VaultItemType::sshKey, "sshKey", "SSH Keys", "terminal", "Copy Private Key", "Private key"},
    };
    // Stops the test on a mismatch, because the loop indexes kAllVaultItemTypes by row and a
    // longer table would read past its end.
    ASSERT_EQ(std::size(rows), kAllVaultItemTypes.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(kAllVaultItemTypes[i], row.type); // declaration order
        EXPECT_EQ(rawValue(row.type), QString::fromLatin1(row.raw));
        EXPECT_EQ(displayName(row.type), QString::fromLatin1(row.display));
        EXPECT_EQ(systemImage(row.type), QString::fromLatin1(row.symbol));
        EXPECT_EQ(secretCopyTitle(row.type), QString::fromLatin1(row.copyTitle));
        EXPECT_EQ(secretClipboardLabel(row.type), QString::fromLatin1(row.clipboardLabel));
        EXPECT_EQ(vaultItemTypeFromRawValue(QString::fromLatin1(row.raw)), row.type);
        EXPECT_EQ(vaultItemTypeFromIndex(static_cast<int>(i)), row.type);
    }
    // With five rows the valid indexes are 0 to 4; -1 and 5 lie just outside and must give no type
    // rather than a clamped one.
    EXPECT_EQ(vaultItemTypeFromIndex(-1), std::nullopt);
    EXPECT_EQ(vaultItemTypeFromIndex(static_cast<int>(std::size(rows))), std::nullopt);
}

TEST(VaultItemTypeTest, RawTextsAreExactAndCaseSensitive)
{
    // Each text is close to a real one: "apikey" differs from "apiKey" only in case, " password"
    // shows that spaces are not trimmed, and "note" resembles the label while the raw text is
    // "secureNote".
    for (const char* text : {"PASSWORD", "note", "", "SecureNote", " password", "apikey"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(vaultItemTypeFromRawValue(QString::fromLatin1(text)));
    }
    EXPECT_FALSE(sshKeyTypeFromRawValue(u"RSA4096"));
    EXPECT_FALSE(sshKeyTypeFromRawValue(u"rsa1024"));
    EXPECT_FALSE(sshKeyApprovalPolicyFromRawValue(u"AutoApprove"));

    EXPECT_EQ(kAllSSHKeyTypes,
              (std::array{SSHKeyType::ed25519, SSHKeyType::rsa2048, SSHKeyType::rsa3072, SSHKeyType::rsa4096}));
    for (const SSHKeyType type : kAllSSHKeyTypes)
        EXPECT_EQ(sshKeyTypeFromRawValue(rawValue(type)), type);
    // The round trip above would still pass if a text changed in both directions at once;
    // comparing with a literal catches that.
    EXPECT_EQ(rawValue(SSHKeyType::rsa3072), QStringLiteral("rsa3072"));
    for (const SSHKeyApprovalPolicy policy : kAllSSHKeyApprovalPolicies)
        EXPECT_EQ(sshKeyApprovalPolicyFromRawValue(rawValue(policy)), policy);
    EXPECT_EQ(rawValue(SSHKeyApprovalPolicy::alwaysPrompt), QStringLiteral("alwaysPrompt"));
    EXPECT_EQ(rawValue(SSHKeyApprovalPolicy::sessionBased), QStringLiteral("sessionBased"));
    EXPECT_EQ(rawValue(SSHKeyApprovalPolicy::autoApprove), QStringLiteral("autoApprove"));
}

TEST(VaultItemTypeTest, KindsKeyHashedMaps)
{
    QHash<VaultItemType, int> counts;
    counts[VaultItemType::sshKey] = 2;
    counts[VaultItemType::password] = 1;
    EXPECT_EQ(counts.value(VaultItemType::sshKey), 2);
    EXPECT_FALSE(counts.contains(VaultItemType::apiKey));
}

TEST(VaultItemTypeTest, KindKeyedMapIsAFlatAlternatingArray)
{
    // sshKey goes in first, yet password is expected first below: QMap iterates in key order, not
    // insertion order.
    QMap<VaultItemType, QJsonValue> map;
    map.insert(VaultItemType::sshKey, QJsonArray{"Servers"});
    map.insert(VaultItemType::password, QJsonArray{"Work", "Home"});
    const QJsonArray array = encodeVaultItemTypeMap(map);
    // Two entries become four elements, ["password", ["Work", "Home"], "sshKey", ["Servers"]], so
    // kinds sit at even positions and their values at odd ones.
    ASSERT_EQ(array.size(), 4);
    EXPECT_EQ(array.at(0).toString(), "password");
    EXPECT_EQ(array.at(2).toString(), "sshKey");
    EXPECT_EQ(decodeVaultItemTypeMap(array, "folders"), map);

    // Pairs in any order read back the same.
    const QJsonArray reordered{"sshKey", QJsonArray{"Servers"}, "password", QJsonArray{"Work", "Home"}};
    EXPECT_EQ(decodeVaultItemTypeMap(reordered, "folders"), map);

    struct Row {
        const char* name;
        QJsonArray array;
        JsonDecodingErrorCode code;
    };
    // Each array breaks one rule: a kind without its value, an unknown kind that does have a
    // value, and a number where the kind's text belongs.
    const Row rows[] = {
        {"odd count", QJsonArray{"password"}, JsonDecodingErrorCode::dataCorrupted},
        {"unknown kind", QJsonArray{"wallet", QJsonArray{}}, JsonDecodingErrorCode::dataCorrupted},
        {"kind not a string", QJsonArray{1, QJsonArray{}}, JsonDecodingErrorCode::dataCorrupted},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            decodeVaultItemTypeMap(row.array, "folders");
            // Reached only if decoding returned normally; without it, a decoder that accepted the
            // bad array would pass unnoticed.
            ADD_FAILURE() << "expected a decoding error";
        } catch (const JsonDecodingError& error) {
            EXPECT_EQ(error.code(), row.code);
            // The key given to the decoder must come back in the error, so a caller can tell which
            // field was malformed.
            EXPECT_EQ(error.key(), "folders");
        }
    }
}

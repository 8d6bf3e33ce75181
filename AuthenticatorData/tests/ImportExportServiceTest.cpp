// The account export file, pinned to its bytes: what another tool or a later import reads.
#include "AuthenticatorData/ImportExportService.h"

#include "AccountTestSupport.h"

#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace kestrow::testing {
namespace {

// Supplies two contrasting accounts: one with nearly every field set and one that leaves most at
// their defaults. Together they show which fields are written, which are left out and which get a
// default value.
class AccountExportTest : public AccountStoreFixture {
protected:
    // The type is left at its default, which the export writes as "totp" without a counter. The
    // colour and the isCliEnabled and isScraped flags are set here but do not appear in the
    // expected bytes, so a change that starts to export them breaks the test.
    static AccountMetadata everyField()
    {
        AccountMetadata account;
        account.id = QUuid(QStringLiteral("{0f8e2c1a-5b3d-4e6f-9a7b-1c2d3e4f5a6b}"));
        // Covers both text cases at once: the accented letter must come out as the UTF-8 bytes C3
        // A9, and the quotes must be escaped.
        account.issuer = QStringLiteral("Git\u00e9 \"Hub\"");
        account.label = QStringLiteral("alice@example.com");
        account.folderPath = QStringLiteral("Work/Infra");
        account.algorithm = OTPAlgorithm::sha256;
        account.digits = 8;
        account.period = 45.9; // written as 45
        // The extra 250 ms show that the fraction is kept, as "09:30:00.250Z". The other account
        // has a whole second and still gets ".000Z".
        account.createdAt = utc(2026, 3, 1, 9, 30, 0).addMSecs(250);
        account.lastUsed = utc(2026, 4, 2); // never exported
        account.colorHex = QStringLiteral("#FF0000");
        account.isFavorite = true;
        account.isCliEnabled = false;
        account.isScraped = true;
        account.icon = QStringLiteral("github");
        account.hosts = QStringList{QStringLiteral("github.com"), QStringLiteral("gist.github.com")};
        account.isExcludedFromWatch = true;
        return account;
    }
    // Digits and period are not set, yet the export writes their defaults, 6 and 30. The unset
    // folder, icon, favorite and watch exclusion leave no key at all.
    static AccountMetadata hotpWithLargestCounter()
    {
        AccountMetadata account;
        account.id = QUuid(QStringLiteral("{a1b2c3d4-0000-4000-8000-00000000000f}"));
        account.issuer = QStringLiteral("Bank");
        account.label = QStringLiteral("bob");
        account.algorithm = OTPAlgorithm::sha512;
        account.type = OTPType::hotp;
        // The largest 64-bit value, 18446744073709551615, has to be written digit for digit. A
        // double cannot hold it and would round it to 18446744073709551616, so the counter must
        // not pass through floating point.
        account.counter = std::numeric_limits<std::uint64_t>::max();
        account.createdAt = utc(2025, 12, 31, 23, 59, 59);
        account.hosts = QStringList{}; // empty: not written
        return account;
    }
};

TEST_F(AccountExportTest, WritesEveryAccountWithItsSecretInTheFixedForm)
{
    // Secrets are saved under the account id in upper case without braces, the form in which the
    // export looks them up and writes "primary".
    store->save(QByteArray("12345678901234567890"), QStringLiteral("0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A6B"));
    // The explicit length is needed because the first byte is zero and would end a C string at
    // once. The bytes 00 FF 10 become "AP8Q" in Base64, which shows that secrets are treated as
    // binary and not as text.
    store->save(QByteArray("\x00\xff\x10", 3), QStringLiteral("A1B2C3D4-0000-4000-8000-00000000000F"));

    const QByteArray bytes =
        ImportExportService::exportAccounts({everyField(), hotpWithLargestCounter()}, *store, &logger);

    // The layout is part of the format: keys in alphabetical order, two-space indents, a space on
    // both sides of the colon and no newline at the end. Accounts keep the order in which they
    // were passed.
    EXPECT_EQ(bytes, QByteArray("{\n"
                                "  \"items\" : [\n"
                                "    {\n"
                                "      \"account\" : \"alice@example.com\",\n"
                                "      \"added\" : \"2026-03-01T09:30:00.250Z\",\n"
                                "      \"algorithm\" : \"sha256\",\n"
                                "      \"digits\" : 8,\n"
                                "      \"favorite\" : true,\n"
                                "      \"folderPath\" : \"Work/Infra\",\n"
                                "      \"hosts\" : [\n"
                                "        \"github.com\",\n"
                                "        \"gist.github.com\"\n"
                                "      ],\n"
                                "      \"icon\" : \"github\",\n"
                                "      \"isExcludedFromWatch\" : true,\n"
                                "      \"issuer\" : \"Git\xc3\xa9 \\\"Hub\\\"\",\n"
                                "      \"period\" : 45,\n"
                                "      \"primary\" : \"0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A6B\",\n"
                                "      \"secret\" : \"MTKlGAZ3Fxn1QOGcFcD3Esf1MCO=\",\n"
                                "      \"type\" : \"totp\"\n"
                                "    },\n"
                                "    {\n"
                                "      \"account\" : \"bob\",\n"
                                "      \"added\" : \"2025-12-31T23:59:59.000Z\",\n"
                                "      \"algorithm\" : \"sha512\",\n"
                                "      \"counter\" : 18446744073709551615,\n"
                                "      \"digits\" : 6,\n"
                                "      \"issuer\" : \"Bank\",\n"
                                "      \"period\" : 30,\n"
                                "      \"primary\" : \"A1B2C3D4-0000-4000-8000-00000000000F\",\n"
                                "      \"secret\" : \"AP8Q\",\n"
                                "      \"type\" : \"hotp\"\n"
                                "    }\n"
                                "  ]\n"
                                "}"));
    EXPECT_TRUE(logger.lines.isEmpty());
    // Any JSON reader takes it.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(document.object().value(QStringLiteral("items")).toArray().size(), 2);
}

// Only the second account's secret is saved, so reading the first one fails. The export must carry
// on and still write the account after it.
TEST_F(AccountExportTest, AnAccountWhoseSecretCannotBeReadIsLeftOutAndLogged)
{
    store->save(QByteArray("\x00\xff\x10", 3), QStringLiteral("A1B2C3D4-0000-4000-8000-00000000000F"));

    const QByteArray bytes =
        ImportExportService::exportAccounts({everyField(), hotpWithLargestCounter()}, *store, &logger);

    const QJsonArray items = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("items")).toArray();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.at(0).toObject().value(QStringLiteral("account")).toString(), QStringLiteral("bob"));
    // Comparing the whole list also proves that nothing else was logged. The line names the
    // account by id, not by issuer or label.
    EXPECT_EQ(logger.lines,
              QStringList{QStringLiteral(
                  "Failed to export account 0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A6B: Keychain item not found")});
}

TEST_F(AccountExportTest, NoReadableAccountGivesAnEmptyList)
{
    // An empty list is written as "[]" on one line. The second call passes an account without a
    // saved secret and must give the same bytes, so a skipped account leaves no trace in the file.
    EXPECT_EQ(ImportExportService::exportAccounts({}, *store, &logger), QByteArray("{\n  \"items\" : []\n}"));
    EXPECT_EQ(ImportExportService::exportAccounts({everyField()}, *store, &logger),
              QByteArray("{\n  \"items\" : []\n}"));
}

TEST_F(AccountExportTest, APeriodNoIntegerHoldsFailsTheExport)
{
    // The secret has to be present. Without it the account would be left out and logged as in the
    // tests above, and the period would not cause an error.
    store->save(QByteArray("secret"), QStringLiteral("0F8E2C1A-5B3D-4E6F-9A7B-1C2D3E4F5A6B"));
    // The first two values are not finite. The third is finite but far above the 64-bit limit of
    // about 1.8e19, so a check for finiteness alone would not catch it. A fraction is no error:
    // 45.9 is written as 45.
    for (const double period : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
        AccountMetadata account = everyField();
        account.period = period;
        try {
            ImportExportService::exportAccounts({account}, *store, &logger);
            // Unlike FAIL, this does not return, so the remaining periods are still tried.
            ADD_FAILURE() << "period " << period << " was written";
        } catch (const ImportExportError& error) {
            // A bad period ends the whole export with an error, whereas an unreadable secret costs
            // only its own account.
            EXPECT_EQ(error.code(), ImportExportErrorCode::invalidJSON);
            EXPECT_EQ(error.message(), QStringLiteral("Invalid JSON format"));
        }
    }
}

} // namespace
} // namespace kestrow::testing

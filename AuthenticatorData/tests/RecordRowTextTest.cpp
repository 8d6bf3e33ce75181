// A password's row text and a tombstone's written straight from the record: byte for byte what the
// record's JSON object gives through Qt's compact writer, for every kind of field, every escape,
// absent and empty optionals, and every character; what it leaves is stored as the JSON object
// writes it, and a list kept after a save is what a fresh load of the rows reads.
#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/internal/RecordRowText.h"
#include "AuthenticatorData/internal/RecordText.h"

#include "platform/MemoryKeychain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Given in lower case, while the expected rows below hold it in upper case, so a writer that
// passed on QUuid's own lower-case text would fail.
const QUuid kId = QUuid::fromString(QStringLiteral("1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d"));

// Gives 14 March of the year at half past the hour and five seconds, UTC: at(2025) is
// 2025-03-14T09:30:05Z. No part of the time is zero, so a dropped field would show.
QDateTime at(int year, int hour = 9)
{
    return QDateTime(QDate(year, 3, 14), QTime(hour, 30, 5), Qt::UTC);
}

PasswordMetadata plain()
{
    PasswordMetadata record;
    record.id = kId;
    record.name = QStringLiteral("Mail");
    record.username = QStringLiteral("dev@example.org");
    record.createdAt = at(2025);
    record.modifiedAt = at(2025, 10);
    return record;
}

// Applies a change to a new copy of plain(), so each case differs from the plain record just in
// what its lambda names and no case can affect another.
template <typename Change>
PasswordMetadata with(Change change)
{
    PasswordMetadata record = plain();
    change(record);
    return record;
}

// The record as the JSON object of its fields writes it inside a list, the form every stored row
// has held so far.
template <typename Record>
QByteArray jsonObjectText(const Record& record)
{
    // The list of one is written as [{...}], so dropping the first and last byte leaves the
    // object: from n bytes, n - 2 starting at 1.
    const QByteArray list = QJsonDocument(QJsonArray{record.toJson()}).toJson(QJsonDocument::Compact);
    return list.sliced(1, list.size() - 2);
}

// Builds a string from UTF-16 units exactly as given, which is how the cases below get surrogates
// without a partner. The length is passed explicitly and the units are copied, as the list's own
// storage ends with the call.
QString fromUnits(std::initializer_list<char16_t> units)
{
    return QString(reinterpret_cast<const QChar*>(units.begin()), qsizetype(units.size()));
}

struct Case {
    const char* what;
    PasswordMetadata record;
};

TEST(RecordRowTextTest, EveryFieldIsWrittenInTheBytesOfTheRecordsJsonObject)
{
    // Two rows fixed byte for byte: every field set, and only what a record must hold.
    const PasswordMetadata full = with([](PasswordMetadata& r) {
        r.name = QStringLiteral("Mail \"work\" \u00e9");
        r.website = QStringLiteral("https://mail.example.org/a/b");
        r.notes = QStringLiteral("line\nnext\ttab\\");
        r.folderPath = QStringLiteral("Work/Team");
        r.isFavorite = true;
        r.isCliEnabled = false;
        r.isScraped = true;
        r.scrapeMachineName = QStringLiteral("box");
        r.scrapeMachineId = QStringLiteral("m-1");
        r.expiresAt = at(2026);
        r.autoDestroyOnExpiry = true;
        r.environments = {QStringLiteral("prod"), QStringLiteral("staging")};
    });
    // Strings carry their accented letters as UTF-8, newline and tab as short escapes, and slashes
    // unescaped. The expected bytes are written by hand so that a shared mistake in both writers
    // cannot pass.
    const QByteArray fullText =
        R"({"autoDestroyOnExpiry":true,"createdAt":"2025-03-14T09:30:05Z","environments":["prod","staging"],)"
        R"("expiresAt":"2026-03-14T09:30:05Z","folderPath":"Work/Team","id":"1A2B3C4D-5E6F-4A0B-8C1D-2E3F4A5B6C7D",)"
        R"("isCliEnabled":false,"isFavorite":true,"isScraped":true,"modifiedAt":"2025-03-14T10:30:05Z",)"
        "\"name\":\"Mail \\\"work\\\" \xC3\xA9\",\"notes\":\"line\\nnext\\ttab\\\\\",\"scrapeMachineId\":\"m-1\","
        R"("scrapeMachineName":"box","username":"dev@example.org","website":"https://mail.example.org/a/b"})";
    const QByteArray plainText =
        R"({"autoDestroyOnExpiry":false,"createdAt":"2025-03-14T09:30:05Z","environments":[],)"
        R"("id":"1A2B3C4D-5E6F-4A0B-8C1D-2E3F4A5B6C7D","isCliEnabled":true,"isFavorite":false,"isScraped":false,)"
        R"("modifiedAt":"2025-03-14T10:30:05Z","name":"Mail","username":"dev@example.org"})";
    EXPECT_EQ(metadata::plainRecordText(full), fullText);
    EXPECT_EQ(metadata::plainRecordText(plain()), plainText);
    // Checks the yardstick itself: the later cases have no fixed text and compare with
    // jsonObjectText alone, so it must first agree with the two rows written by hand.
    ASSERT_EQ(jsonObjectText(full), fullText) << "the fixed row is the JSON object's own";
    ASSERT_EQ(jsonObjectText(plain()), plainText);

    const Case cases[] = {
        {"every optional present and empty", with([](PasswordMetadata& r) {
             // Each optional is set to a null string, which still counts as present and must be
             // written as an empty text, whereas an optional without a value gets no member at
             // all.
             r.name.clear();
             r.username.clear();
             r.website = QString();
             r.notes = QString();
             r.folderPath = QString();
             r.scrapeMachineName = QString();
             r.scrapeMachineId = QString();
             r.environments = {QString()};
         })},
        {"every control character, quote and backslash", with([](PasswordMetadata& r) {
             QString all;
             // Runs from 0 to 0x1F, the characters JSON requires to be escaped, including the zero
             // character in the middle of a string. The 0x7F added below lies just outside that
             // range.
             for (char16_t c = 0; c < 0x20; ++c)
                 all.append(QChar(c));
             r.name = all + QStringLiteral("\"\\/\x7f");
             r.notes = QStringLiteral("\b\f\n\r\t");
         })},
        {"text outside the basic plane, in every text field", with([](PasswordMetadata& r) {
             // The three characters are U+1F600, U+10000 and U+10FFFF, so the first and last code
             // points that need a surrogate pair are both covered.
             const QString faces = QString::fromUtf8("\xF0\x9F\x98\x80 \xF0\x90\x80\x80 \xF4\x8F\xBF\xBF");
             r.name = r.username = faces;
             r.website = r.notes = r.folderPath = r.scrapeMachineName = r.scrapeMachineId = faces;
             r.environments = {faces, QStringLiteral("\u4e2d\u6587")};
         })},
        {"the first and last years of the plain date form", with([](PasswordMetadata& r) {
             // 1000 and 9999 are the first and last years with four digits; kLeft holds their
             // neighbours 999 and 10000, which are declined.
             r.createdAt = at(1000);
             r.modifiedAt = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
             r.expiresAt = QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC);
         })},
        {"a date with a fraction of a second, and one in another zone", with([](PasswordMetadata& r) {
             // The fraction is .999, so a writer that rounded would move on to the next second.
             // The expiry is 23:30 at +05:00, the instant 18:30 UTC, which tests a date that does
             // not come in UTC.
             r.modifiedAt = at(2025).addMSecs(999);
             r.expiresAt = QDateTime(QDate(2025, 3, 14), QTime(23, 30), QTimeZone(5 * 3600));
         })},
        {"an expiry that does not destroy, a destroy without expiry", with([](PasswordMetadata& r) {
             r.autoDestroyOnExpiry = true;
         })},
        {"the nil id and tags as given, unsorted and repeated", with([](PasswordMetadata& r) {
             r.id = QUuid();
             r.environments = {QStringLiteral("Staging"), QStringLiteral("prod"), QStringLiteral("prod")};
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QByteArray> text = metadata::plainRecordText(c.record);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, jsonObjectText(c.record));
    }
}

TEST(RecordRowTextTest, EveryCharacterIsWrittenAsTheJsonWriterWritesIt)
{
    // Every code unit of the basic plane but the surrogates, 512 to a name; then pairs across the
    // planes beyond it.
    for (char32_t first = 0; first < 0x10000; first += 512) {
        // 0x10000 / 512 gives 128 names. The four blocks from 0xD800 to 0xDFFF are all surrogates,
        // so their names stay empty.
        QString text;
        for (char32_t c = first; c < first + 512; ++c)
            if (!QChar::isSurrogate(c))
                text.append(QChar(char16_t(c)));
        const PasswordMetadata record = with([&](PasswordMetadata& r) { r.name = text; });
        // The left side is an optional, and an empty one equals no text, so a record that the
        // writer declined fails here too.
        ASSERT_EQ(metadata::plainRecordText(record), jsonObjectText(record)) << "from U+" << std::hex << unsigned(first);
    }
    QString beyond;
    // The step of 0x3FF is one less than the 0x400 low surrogates, so high and low units both keep
    // changing from pair to pair. 1025 steps of 1023 make 0xFFFFF, so the last character is
    // exactly U+10FFFF.
    for (char32_t c = 0x10000; c <= 0x10FFFF; c += 0x3FF)
        beyond.append(QString::fromUcs4(&c, 1));
    const PasswordMetadata record = with([&](PasswordMetadata& r) { r.notes = beyond; });
    EXPECT_EQ(metadata::plainRecordText(record), jsonObjectText(record));
}

// Each record has a single field that the direct writer must decline, so none can pass because of
// another. The same list feeds the save test below, where the rows have to be written by the JSON
// object instead.
const Case kLeft[] = {
    {"an invalid creation date", with([](PasswordMetadata& r) { r.createdAt = QDateTime(); })},
    {"an invalid expiry", with([](PasswordMetadata& r) { r.expiresAt = QDateTime(); })},
    {"a year before 1000", with([](PasswordMetadata& r) { r.modifiedAt = at(999); })},
    {"a year after 9999", with([](PasswordMetadata& r) { r.expiresAt = at(10000); })},
    {"a high surrogate at the end", with([](PasswordMetadata& r) { r.name = fromUnits({u'a', 0xD83D}); })},
    {"a low surrogate alone", with([](PasswordMetadata& r) { r.username = fromUnits({0xDE00, u'b'}); })},
    {"a high surrogate before a letter", with([](PasswordMetadata& r) { r.notes = fromUnits({0xD83D, u'c'}); })},
    {"a lone surrogate in a tag", with([](PasswordMetadata& r) { r.environments = {fromUnits({0xDC00})}; })},
};

TEST(RecordRowTextTest, WhatTheWriterLeavesIsDeclined)
{
    for (const Case& c : kLeft) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(metadata::plainRecordText(c.record));
    }
}

// Saved one by one into a store of rows: each row holds the JSON object's text, and the list the
// store keeps after the save is the one a fresh store reads from the rows.
TEST(RecordRowTextTest, ASavedRowIsTheJsonObjectsTextAndTheKeptListIsWhatALoadReads)
{
    // Mixes records that the direct writer leaves with three that it takes, so both ways of
    // writing a row go through the same save and the same checks.
    std::vector<PasswordMetadata> records;
    for (const Case& c : kLeft)
        records.push_back(c.record);
    records.push_back(with([](PasswordMetadata& r) { r.modifiedAt = at(2025).addMSecs(750); }));
    records.push_back(with([](PasswordMetadata& r) {
        r.environments = {QStringLiteral("Staging"), QStringLiteral("prod"), QStringLiteral("prod")};
    }));
    records.push_back(with([](PasswordMetadata& r) { r.name = QString::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80"); }));

    const auto keychain = std::make_shared<MemoryKeychain>();
    // Every store made here shares the one keychain but keeps its own list in memory, which is
    // what lets a kept list be compared with a fresh load.
    const auto makeStore = [&] {
        return std::make_unique<VaultMetadataStore>(
            std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, KeychainSyncPolicy{[] { return false; }}),
            [](const MetadataRecordProblem&) {});
    };
    const std::unique_ptr<VaultMetadataStore> store = makeStore();
    const QString service = QStringLiteral("com.kestrow.vault.metadata.local/vault_passwords_metadata");
    int saved = 0;
    // Taken by value because the id and name are changed for the save. The first record gets an id
    // ending in 000000000001, and later ones count up, so each has a row of its own to look up.
    for (PasswordMetadata record : records) {
        SCOPED_TRACE(saved);
        record.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(++saved, 12, 10, QLatin1Char('0')));
        // Added at the end of the name, the number follows the lone high surrogate of one case; a
        // digit is no low surrogate, so that name remains one the writer leaves.
        record.name += QString::number(saved);
        store->savePasswords({record});

        const KeychainCopyResult row = keychain->copyMatching(
            KeychainQuery{service, record.id.toString(QUuid::WithoutBraces).toUpper(), std::nullopt, false,
                          KeychainNamespace::dataProtection},
            KeychainReturn{true, false}, KeychainMatchLimit::one);
        ASSERT_EQ(row.status, errSecSuccess);
        EXPECT_EQ(*row.matches.front().data, jsonObjectText(record));

        // The first list comes from the store that has just saved, the second from a new store
        // that has nothing but the rows. The counts must agree before the records are compared in
        // pairs.
        const QList<PasswordMetadata> kept = store->loadPasswords();
        const QList<PasswordMetadata> fresh = makeStore()->loadPasswords();
        ASSERT_EQ(kept.size(), fresh.size());
        for (qsizetype i = 0; i < kept.size(); ++i)
            EXPECT_TRUE(writesSameText(kept[i], fresh[i])) << i;
    }
}

TEST(RecordRowTextTest, ATombstoneIsWrittenInTheBytesOfItsJsonObject)
{
    using T = PasswordDeletionTombstone;
    EXPECT_EQ(metadata::plainRecordText(T{kId, at(2025)}),
              QByteArray(R"({"deletedAt":"2025-03-14T09:30:05Z","id":"1A2B3C4D-5E6F-4A0B-8C1D-2E3F4A5B6C7D"})"));
    // Covers the nil id, both ends of the year range and a zone west of UTC, where 01:30 at -07:00
    // is 08:30 UTC. Rounding up the .999 in the second entry for year's end would spill over into
    // the year 10000.
    const T written[] = {
        {kId, at(2025)},
        {QUuid(), at(1000)},
        {kId, QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)},
        {kId, QDateTime(QDate(2025, 3, 14), QTime(1, 30), QTimeZone(-7 * 3600))},
    };
    for (const T& tombstone : written) {
        SCOPED_TRACE(tombstone.deletedAt.toString(Qt::ISODateWithMs).toStdString());
        EXPECT_EQ(metadata::plainRecordText(tombstone), jsonObjectText(tombstone));
        // A tombstone for an SSH key with the same id and time must give the same bytes, so the
        // password tombstone's JSON serves as the answer for both.
        EXPECT_EQ(metadata::plainRecordText(SSHKeyDeletionTombstone{tombstone.id, tombstone.deletedAt}),
                  jsonObjectText(tombstone));
    }
    // The same limits as for records: an invalid date, and the years just outside 1000 to 9999,
    // give no text.
    for (const QDateTime& left : {QDateTime(), at(999), at(10000)})
        EXPECT_FALSE(metadata::plainRecordText(T{kId, left}));
}

} // namespace

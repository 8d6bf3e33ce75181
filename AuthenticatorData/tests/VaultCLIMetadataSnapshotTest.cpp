// The secret-free snapshot record and its JSON form, which the bridge host and the command-line
// tool read: what is written, exactly, and what a reader accepts.
#include "AuthenticatorData/VaultCLIMetadataSnapshot.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// Both times are whole seconds in UTC, so they match the texts in expectedJson() exactly; the one
// fraction in the sample is added to savedAt.
const QDateTime kCreated(QDate(2025, 1, 31), QTime(9, 30, 0), QTimeZone::utc());
const QDateTime kModified(QDate(2025, 2, 1), QTime(10, 0, 0), QTimeZone::utc());
// The five ids differ in their first digit alone, so a record that lands in the wrong list shows
// up in a comparison and is easy to tell apart.
const QUuid kPasswordId = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid kAPIKeyId = QUuid::fromString(QStringLiteral("21111111-2222-4333-8444-555555555555"));
const QUuid kCertificateId = QUuid::fromString(QStringLiteral("31111111-2222-4333-8444-555555555555"));
const QUuid kNoteId = QUuid::fromString(QStringLiteral("41111111-2222-4333-8444-555555555555"));
const QUuid kSSHKeyId = QUuid::fromString(QStringLiteral("51111111-2222-4333-8444-555555555555"));

// Works for any record type with these two members. It takes and returns by value, so a fresh
// temporary can be passed straight in.
template <typename Record>
Record stamped(Record record)
{
    record.createdAt = kCreated;
    record.modifiedAt = kModified;
    return record;
}

// One record of each kind, with defaults and non-default values mixed so that both are seen in the
// file. expectedJson() and expectedRead() restate this data by hand, so a change here needs the
// same change in both.
VaultCLIMetadataSnapshot sample()
{
    PasswordMetadata password = stamped(PasswordMetadata{});
    password.id = kPasswordId;
    password.name = QStringLiteral("GitHub");
    password.username = QStringLiteral("octo");
    // Set so that its absence can be tested: WritesExactlyTheDocumentedForm searches the bytes for
    // "never", which stands in this text and in the certificate's notes.
    password.notes = QStringLiteral("never in the file");
    password.folderPath = QStringLiteral("Work/Git");
    // February 2025 has 28 days, so 30 days after 1 February is 3 March, the date spelled out in
    // both expected forms.
    password.expiresAt = kModified.addDays(30);
    password.autoDestroyOnExpiry = true;
    // Given with "prod" first, but expected in the file and on reading as "All", "prod": the tag
    // list does not keep the order it was given.
    password.environments = {QStringLiteral("prod"), QStringLiteral("All")};

    APIKeyMetadata apiKey = stamped(APIKeyMetadata{});
    apiKey.id = kAPIKeyId;
    apiKey.name = QStringLiteral("Deploy");
    apiKey.website = QStringLiteral("https://ci.example.org");
    apiKey.isFavorite = true;
    apiKey.scrapeMachineName = QStringLiteral("laptop");

    CertificateMetadata certificate = stamped(CertificateMetadata{});
    certificate.id = kCertificateId;
    certificate.name = QStringLiteral("TLS");
    certificate.issuer = QStringLiteral("CN=CA");
    certificate.subject = QStringLiteral("CN=host");
    // One year after 2025-01-31T09:30:00Z, which is 2026-01-31T09:30:00Z in the expected forms.
    certificate.expirationDate = kCreated.addYears(1);
    certificate.notes = QStringLiteral("never either");

    SecureNoteMetadata note = stamped(SecureNoteMetadata{});
    note.id = kNoteId;
    note.title = QStringLiteral("Recovery codes");
    // The one record with this flag off. The others keep true, so a writer that put a constant
    // there would be caught.
    note.isCliEnabled = false;

    SSHKeyMetadata sshKey = stamped(SSHKeyMetadata{});
    sshKey.id = kSSHKeyId;
    sshKey.name = QStringLiteral("deploy");
    sshKey.publicKey = QStringLiteral("ssh-ed25519 AAAAC3Nz deploy");
    sshKey.comment = QStringLiteral("deploy");
    sshKey.fingerprint = QStringLiteral("SHA256:abc");
    sshKey.keyType = SSHKeyType::rsa4096;
    sshKey.approvalPolicy = SSHKeyApprovalPolicy::autoApprove;
    sshKey.boundHosts = {QStringLiteral("github.com")};
    sshKey.isScraped = true;
    sshKey.scrapeMachineId = QStringLiteral("m-1");

    // The 750 ms make savedAt the one time here with a fraction. The file is expected to say
    // 10:00:00Z, so the fraction is cut; rounding would give 10:00:01Z.
    return VaultCLIMetadataSnapshot::fromMetadata(
        kModified.addMSecs(750), {password}, {apiKey}, {certificate}, {note}, {sshKey},
        {{VaultItemType::password, {QStringLiteral("Work"), QStringLiteral("Work/Git")}},
         {VaultItemType::sshKey, {QStringLiteral("Keys")}}});
}

// Spelled out in literal texts instead of being built from the constants above, so a mistake in
// formatting an id or a date cannot cancel itself out. Fields with no place in the file, such as
// the password's notes and autoDestroyOnExpiry, are simply missing here.
QJsonObject expectedJson()
{
    // Completes a record with the members that all five kinds carry. The object arrives by value,
    // so the additions go into the copy that is returned.
    const auto shared = [](const QString& id, QJsonObject object) {
        object.insert(QStringLiteral("id"), id);
        object.insert(QStringLiteral("createdAt"), QStringLiteral("2025-01-31T09:30:00Z"));
        object.insert(QStringLiteral("modifiedAt"), QStringLiteral("2025-02-01T10:00:00Z"));
        // The default goes in only when the caller gave no value, because insert() replaces an
        // existing member: without the check the API key's isFavorite of true would turn into
        // false. The three checks below work the same way.
        if (!object.contains(QStringLiteral("isFavorite")))
            object.insert(QStringLiteral("isFavorite"), false);
        if (!object.contains(QStringLiteral("isCliEnabled")))
            object.insert(QStringLiteral("isCliEnabled"), true);
        if (!object.contains(QStringLiteral("isScraped")))
            object.insert(QStringLiteral("isScraped"), false);
        if (!object.contains(QStringLiteral("environments")))
            object.insert(QStringLiteral("environments"), QJsonArray{});
        return object;
    };
    // The folders member at the end is a flat array that alternates a kind's name with the list of
    // its folders, here "password", [two paths], "sshKey", [one path]. A reader has to take its
    // elements in pairs.
    return QJsonObject{
        {QStringLiteral("savedAt"), QStringLiteral("2025-02-01T10:00:00Z")},
        {QStringLiteral("passwords"),
         QJsonArray{
             shared(QStringLiteral("11111111-2222-4333-8444-555555555555"),
                    {{QStringLiteral("name"), QStringLiteral("GitHub")},
                     {QStringLiteral("username"), QStringLiteral("octo")},
                     {QStringLiteral("folderPath"), QStringLiteral("Work/Git")},
                     {QStringLiteral("expiresAt"), QStringLiteral("2025-03-03T10:00:00Z")},
                     {QStringLiteral("environments"), QJsonArray{QStringLiteral("All"), QStringLiteral("prod")}}})}},
        {QStringLiteral("apiKeys"),
         QJsonArray{shared(QStringLiteral("21111111-2222-4333-8444-555555555555"),
                           {{QStringLiteral("name"), QStringLiteral("Deploy")},
                            {QStringLiteral("website"), QStringLiteral("https://ci.example.org")},
                            {QStringLiteral("isFavorite"), true},
                            {QStringLiteral("scrapeMachineName"), QStringLiteral("laptop")}})}},
        {QStringLiteral("certificates"),
         QJsonArray{shared(QStringLiteral("31111111-2222-4333-8444-555555555555"),
                           {{QStringLiteral("name"), QStringLiteral("TLS")},
                            {QStringLiteral("issuer"), QStringLiteral("CN=CA")},
                            {QStringLiteral("subject"), QStringLiteral("CN=host")},
                            {QStringLiteral("expirationDate"), QStringLiteral("2026-01-31T09:30:00Z")}})}},
        {QStringLiteral("notes"), QJsonArray{shared(QStringLiteral("41111111-2222-4333-8444-555555555555"),
                                                    {{QStringLiteral("title"), QStringLiteral("Recovery codes")},
                                                     {QStringLiteral("isCliEnabled"), false}})}},
        {QStringLiteral("sshKeys"),
         QJsonArray{shared(QStringLiteral("51111111-2222-4333-8444-555555555555"),
                           {{QStringLiteral("name"), QStringLiteral("deploy")},
                            {QStringLiteral("publicKey"), QStringLiteral("ssh-ed25519 AAAAC3Nz deploy")},
                            {QStringLiteral("comment"), QStringLiteral("deploy")},
                            {QStringLiteral("fingerprint"), QStringLiteral("SHA256:abc")},
                            {QStringLiteral("keyType"), QStringLiteral("rsa4096")},
                            {QStringLiteral("approvalPolicy"), QStringLiteral("autoApprove")},
                            {QStringLiteral("boundHosts"), QJsonArray{QStringLiteral("github.com")}},
                            {QStringLiteral("isScraped"), true},
                            {QStringLiteral("scrapeMachineId"), QStringLiteral("m-1")}})}},
        {QStringLiteral("folders"),
         QJsonArray{QStringLiteral("password"), QJsonArray{QStringLiteral("Work"), QStringLiteral("Work/Git")},
                    QStringLiteral("sshKey"), QJsonArray{QStringLiteral("Keys")}}},
    };
}

// What a reader makes of expectedJson(), written out field by field: whole seconds, every
// left-out optional absent, the tags as stored.
VaultCLIMetadataSnapshot expectedRead()
{
    // Repeats the values of kCreated and kModified as literals, which keeps this expectation
    // independent of the constants that sample() uses.
    const QDateTime created(QDate(2025, 1, 31), QTime(9, 30, 0), QTimeZone::utc());
    const QDateTime modified(QDate(2025, 2, 1), QTime(10, 0, 0), QTimeZone::utc());
    VaultCLIMetadataSnapshot snapshot;
    // The sample's 750 ms are gone, which is why a snapshot read back is not equal to the one
    // written.
    snapshot.savedAt = modified;

    // Fields left alone here rely on the record's defaults agreeing with the file: it states
    // isFavorite false and isCliEnabled true for this password, so a changed default would make
    // the comparison fail.
    VaultCLIMetadataSnapshot::Password password;
    password.id = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    password.name = QStringLiteral("GitHub");
    password.username = QStringLiteral("octo");
    password.folderPath = QStringLiteral("Work/Git");
    password.createdAt = created;
    password.modifiedAt = modified;
    password.expiresAt = QDateTime(QDate(2025, 3, 3), QTime(10, 0, 0), QTimeZone::utc());
    // Built through the tag list type from tags already in stored order, "All" first.
    password.environments = VaultEnvironmentTagList(QStringList{QStringLiteral("All"), QStringLiteral("prod")});
    snapshot.passwords = {password};

    VaultCLIMetadataSnapshot::APIKey apiKey;
    apiKey.id = QUuid::fromString(QStringLiteral("21111111-2222-4333-8444-555555555555"));
    apiKey.name = QStringLiteral("Deploy");
    apiKey.website = QStringLiteral("https://ci.example.org");
    apiKey.createdAt = created;
    apiKey.modifiedAt = modified;
    apiKey.isFavorite = true;
    apiKey.scrapeMachineName = QStringLiteral("laptop");
    snapshot.apiKeys = {apiKey};

    VaultCLIMetadataSnapshot::Certificate certificate;
    certificate.id = QUuid::fromString(QStringLiteral("31111111-2222-4333-8444-555555555555"));
    certificate.name = QStringLiteral("TLS");
    certificate.issuer = QStringLiteral("CN=CA");
    certificate.subject = QStringLiteral("CN=host");
    certificate.expirationDate = QDateTime(QDate(2026, 1, 31), QTime(9, 30, 0), QTimeZone::utc());
    certificate.createdAt = created;
    certificate.modifiedAt = modified;
    snapshot.certificates = {certificate};

    VaultCLIMetadataSnapshot::Note note;
    note.id = QUuid::fromString(QStringLiteral("41111111-2222-4333-8444-555555555555"));
    note.title = QStringLiteral("Recovery codes");
    note.createdAt = created;
    note.modifiedAt = modified;
    // Must be set, since the file says false while the records that leave this field alone expect
    // true.
    note.isCliEnabled = false;
    snapshot.notes = {note};

    VaultCLIMetadataSnapshot::SSHKey sshKey;
    sshKey.id = QUuid::fromString(QStringLiteral("51111111-2222-4333-8444-555555555555"));
    sshKey.name = QStringLiteral("deploy");
    sshKey.publicKey = QStringLiteral("ssh-ed25519 AAAAC3Nz deploy");
    sshKey.comment = QStringLiteral("deploy");
    sshKey.fingerprint = QStringLiteral("SHA256:abc");
    sshKey.createdAt = created;
    sshKey.modifiedAt = modified;
    sshKey.isScraped = true;
    sshKey.scrapeMachineId = QStringLiteral("m-1");
    sshKey.keyType = SSHKeyType::rsa4096;
    sshKey.approvalPolicy = SSHKeyApprovalPolicy::autoApprove;
    sshKey.boundHosts = {QStringLiteral("github.com")};
    snapshot.sshKeys = {sshKey};

    // The pairs of the file's flat array become a dictionary keyed by item type; a kind without
    // folders has no entry.
    snapshot.folders = {{VaultItemType::password, {QStringLiteral("Work"), QStringLiteral("Work/Git")}},
                        {VaultItemType::sshKey, {QStringLiteral("Keys")}}};
    return snapshot;
}

// Compares parsed objects, in which the order of members does not count, so the order is not
// tested here; the test on large vaults compares the opening bytes as they stand. The searches for
// left-out content run on the raw bytes.
TEST(VaultCLIMetadataSnapshotTest, WritesExactlyTheDocumentedForm)
{
    const QByteArray bytes = sample().encode();
    // JSON escapes a line break inside a string, so a raw one could come from layout alone.
    EXPECT_FALSE(bytes.contains('\n')) << "the file is compact";
    EXPECT_EQ(json::parseObject(bytes), expectedJson());
    EXPECT_FALSE(bytes.contains("never")) << "notes are left out";
    EXPECT_FALSE(bytes.contains("autoDestroyOnExpiry"));
    // An optional without a value is left out altogether instead of being written as null. None of
    // the sample's texts contains the word, so a match would mean such a member.
    EXPECT_FALSE(bytes.contains("null"));
}

// A writer reads the names another writer's manifest lists from its bytes alone when they are in
// the form it writes itself, and leaves any other form to a JSON reader.
TEST(VaultCLIMetadataSnapshotTest, AManifestsPieceNamesAreReadFromItsOwnFormOrNotAtAll)
{
    // Each name is 32 lower-case hexadecimal digits, and the letters a to f count as digits, so
    // runs of 'a' and 'f' are valid names.
    const QByteArray a(32, 'a'), b = "0123456789abcdef0123456789abcdef", c(32, 'f');
    // One run for each kind, in the order passwords, apiKeys, certificates, notes, sshKeys. Names
    // are joined with no separator, so the 64 bytes of a + b are two names, and b may stand under
    // two kinds at once.
    const VaultCLIMetadataSnapshot::PieceNameRuns runs{a + b, {}, c, {}, b};
    // A folder that looks like a name is not one.
    const VaultFolderDictionary folders{{VaultItemType::password, {QString::fromLatin1(c)}}};
    const QByteArray manifest = VaultCLIMetadataSnapshot::encodeManifest(
        QDateTime(QDate(2025, 3, 14), QTime(10, 0), QTimeZone::utc()), runs, folders);
    // An ASSERT, because the rows further down edit this text by searching for fragments of it. If
    // the form differed, a replacement might find nothing and leave a manifest that still reads
    // well.
    ASSERT_EQ(manifest, R"({"savedAt":"2025-03-14T10:00:00Z","pieces":{"passwords":[")" + a + R"(",")" + b +
                            R"("],"apiKeys":[],"certificates":[")" + c + R"("],"notes":[],"sshKeys":[")" + b +
                            R"("]},"folders":["password",[")" + c + R"("]]})");
    const std::optional<VaultCLIMetadataSnapshot::PieceNameRuns> read =
        VaultCLIMetadataSnapshot::pieceNameRuns(manifest);
    ASSERT_TRUE(read.has_value());
    // The run comes back joined as it went in, with the quotes and the comma between the two names
    // removed.
    EXPECT_EQ(read->passwords, a + b);
    // A kind with an empty list gives an empty run and does not make the whole read fail.
    // QByteArray counts null and empty as equal, so either would pass.
    EXPECT_EQ(read->apiKeys, QByteArray());
    EXPECT_EQ(read->certificates, c);
    EXPECT_EQ(read->notes, QByteArray());
    EXPECT_EQ(read->sshKeys, b);

    // Each manifest row departs from the accepted form in one place, working on a copy because
    // replace() edits in place. The row on the order of kinds takes out the empty apiKeys list, so
    // certificates follows passwords directly. The spaced row is still valid JSON, yet it is left
    // to a JSON reader.
    const struct {
        const char* what;
        QByteArray bytes;
    } others[] = {
        {"a space", QByteArray(manifest).replace(R"("pieces":{)", R"("pieces": {)")},
        {"another order of kinds", QByteArray(manifest).replace(R"("apiKeys":[],"certificates")", R"("certificates")")},
        {"an upper-case digit", QByteArray(manifest).replace(a, QByteArray(32, 'A'))},
        {"a name a digit short", QByteArray(manifest).replace(a, QByteArray(31, 'a'))},
        {"cut short", manifest.first(manifest.indexOf("notes"))},
        {"a whole snapshot", R"({"savedAt":"2025-03-14T10:00:00Z","passwords":[],"apiKeys":[]})"},
        {"nothing", QByteArray()},
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.what);
        // An empty optional is the answer for each of these, including empty input; no partial
        // result is given for the lists read before the departure.
        EXPECT_FALSE(VaultCLIMetadataSnapshot::pieceNameRuns(other.bytes).has_value());
    }
}

// The file is written by a writer of its own, for speed: it must give the document Qt's writer
// gives, whatever the texts and dates hold.
TEST(VaultCLIMetadataSnapshotTest, TheFastWriterGivesTheSameDocumentAsQtsWriter)
{
    // Starts from the sample so that ordinary records of every kind are compared as well, then
    // adds notes with awkward texts and dates.
    VaultCLIMetadataSnapshot snapshot = sample();
    VaultCLIMetadataSnapshot::Note odd = snapshot.notes.at(0);
    // Mixes characters JSON requires to be escaped (quote, backslash, control characters) with
    // ones that may stand as they are (slash, DEL, accented and Chinese letters, U+2028). The
    // emoji takes two UTF-16 units, so a writer that handles units singly would break it. NUL and
    // bell are appended as QChar values.
    odd.title = QStringLiteral("quote \" backslash \\ slash / tab \t nul ") + QChar(0) + QStringLiteral(" bell ") +
                QChar(7) + QStringLiteral(" del \x7f é 中文 😀 \u2028 end");
    // A high surrogate with no low one after it has no valid UTF-8 form, so both writers must
    // replace it in the same way.
    odd.folderPath = QString(QChar(0xD800)) + QStringLiteral("lone surrogate");
    // The first date is 1 ms before the epoch: dividing -1 by 1000 with truncation gives 0 and
    // thus 1970, where the second before is wanted. The two offsets need converting to UTC: 12:00
    // at -5 h is 17:00Z, and 23:59:59.500 at +14 h is 09:59:59Z on the same day. The others test
    // leap years, with 1600 being one, and the last four-digit year.
    const QList<QDateTime> dates{
        QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), QTimeZone::utc()),
        QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0, 1), QTimeZone::utc()),
        QDateTime(QDate(2000, 2, 29), QTime(12, 0, 0), QTimeZone(-5 * 3600)),
        QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 500), QTimeZone(14 * 3600)),
        QDateTime(QDate(1600, 3, 1), QTime(1, 2, 3), QTimeZone::utc()),
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), QTimeZone::utc()),
    };
    for (const QDateTime& date : dates) {
        VaultCLIMetadataSnapshot::Note note = odd;
        note.createdAt = date;
        // One second earlier tests a second set of borders: from 1 ms after the epoch it steps
        // back to 1969-12-31T23:59:59.001Z.
        note.modifiedAt = date.addSecs(-1);
        snapshot.notes.append(note);
    }
    // Folder names are texts too, so the same awkward string goes through the part that writes
    // folders.
    snapshot.folders.insert(VaultItemType::secureNote, {odd.title});
    // Both outputs pass through the same parser and are then written out again by Qt, so a
    // different but equivalent escape or member order makes no difference, while a different value
    // does. Comparing strings gives a readable failure message.
    const QJsonObject fast = json::parseObject(snapshot.encode());
    const QJsonObject qt = json::parseObject(QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Compact));
    EXPECT_EQ(QJsonDocument(fast).toJson(QJsonDocument::Compact).toStdString(),
              QJsonDocument(qt).toJson(QJsonDocument::Compact).toStdString());
    // The comparison above would pass if both writers made the same mistake, so one date is
    // checked against a literal. Index 0 is the sample's own note; index 1 is the first one added,
    // whose .999 is cut and not rounded.
    EXPECT_EQ(fast.value(QStringLiteral("notes")).toArray().at(1).toObject().value(QStringLiteral("createdAt")),
              QJsonValue(QStringLiteral("1969-12-31T23:59:59Z")));
}

// A large vault's file is written into one buffer sized from the save before it: records far
// above the usual size make the first save grow its buffer, and every later save of a vault like
// it fits the reservation it starts with, writing the same bytes.
TEST(VaultCLIMetadataSnapshotTest, ALaterSaveOfALargeVaultFitsTheBufferItReserves)
{
    // The number of notes and the length of each title, which together fix the size of the file.
    struct Case {
        int notes;
        qsizetype titleLength;
    };
    // Many large records, a few very large ones, then many small ones, about 3.3 MB, 208 KB and
    // 533 KB. Each case starts after a save of a differently shaped vault, so its first save may
    // start with an unsuitable reservation; the capacity is checked on the second.
    for (const Case& c : {Case{3'000, 900}, Case{40, 5'000}, Case{2'500, 10}}) {
        QList<SecureNoteMetadata> notes;
        for (int i = 0; i < c.notes; ++i) {
            SecureNoteMetadata note = stamped(SecureNoteMetadata{});
            // Pads the counter with zeros to 12 digits, for example 41 to 000000000041. Each id
            // stays unique, valid and of the same length, and the size formula below depends on
            // that fixed length.
            note.id = QUuid::fromString(QStringLiteral("41111111-2222-4333-8444-%1").arg(i, 12, 10, QLatin1Char('0')));
            note.title = QString(c.titleLength, QLatin1Char('t'));
            notes.append(note);
        }
        const VaultCLIMetadataSnapshot snapshot =
            VaultCLIMetadataSnapshot::fromMetadata(kModified, {}, {}, {}, notes, {}, {});
        // Encoded twice from the same snapshot: the first call may have to grow its buffer, and
        // the second should profit from the size the first one reached.
        const QByteArray first = snapshot.encode();
        const QByteArray second = snapshot.encode();
        EXPECT_EQ(second, first) << c.notes;
        // Fixes the exact order of the members, which a comparison of parsed objects cannot see.
        // The text stops five letters into the title, so one opening serves all three title
        // lengths.
        const QByteArray opening = R"({"savedAt":"2025-02-01T10:00:00Z","passwords":[],"apiKeys":[],"certificates":[],)"
                                   R"("notes":[{"id":"41111111-2222-4333-8444-000000000000",)"
                                   R"("createdAt":"2025-01-31T09:30:00Z","modifiedAt":"2025-02-01T10:00:00Z",)"
                                   R"("isFavorite":false,"isCliEnabled":true,"isScraped":false,"environments":[],)"
                                   R"("title":"ttttt)";
        // Shows only as many bytes as the opening has, since the whole file would swamp the
        // failure message.
        EXPECT_TRUE(second.startsWith(opening)) << second.left(opening.size()).toStdString();
        EXPECT_TRUE(second.endsWith(R"("}],"sshKeys":[],"folders":[]})"));
        // Each note: 202 bytes besides its title, and a comma between notes; 117 bytes around them.
        EXPECT_EQ(second.size(), qsizetype(c.notes) * (203 + c.titleLength) - 1 + 117) << c.notes;
        // Allows an eighth of the size and 2 KiB to spare. For 208,236 bytes the limit is 208,236
        // + 26,029 + 2,048 = 236,313; a buffer regrown in large steps could end far above that.
        EXPECT_LE(second.capacity(), second.size() + second.size() / 8 + 2'048)
            << c.notes << ": the second save grew its buffer instead of reserving what it needs";
        EXPECT_EQ(VaultCLIMetadataSnapshot::decode(second).notes.size(), c.notes);
    }
}

TEST(VaultCLIMetadataSnapshotTest, ReadsBackEqualButForTheFractionOfASecond)
{
    const VaultCLIMetadataSnapshot written = sample();
    const VaultCLIMetadataSnapshot read = VaultCLIMetadataSnapshot::decode(written.encode());
    // Confirms that the fraction really is lost; if the two were equal, the steps below would
    // prove nothing.
    EXPECT_NE(read, written);
    EXPECT_EQ(read.savedAt, json::wholeSeconds(written.savedAt));
    // Replaces savedAt alone in a copy of what was written, so the equality that follows shows
    // that no other field changed on the way.
    VaultCLIMetadataSnapshot adjusted = written;
    adjusted.savedAt = read.savedAt;
    EXPECT_EQ(read, adjusted);
    // A fault shared by writer and reader could cancel out in a round trip, so the result is also
    // compared with values written by hand.
    EXPECT_EQ(read, expectedRead());
    EXPECT_EQ(read.savedAt, QDateTime(QDate(2025, 2, 1), QTime(10, 0, 0), QTimeZone::utc()));

    // kCreated has no fraction, so this snapshot comes back equal without any adjustment. Its
    // folders must be written as an empty array and not left out, because a reader refuses a file
    // without that member.
    const VaultCLIMetadataSnapshot empty = VaultCLIMetadataSnapshot::fromMetadata(kCreated, {}, {}, {}, {}, {}, {});
    EXPECT_EQ(json::parseObject(empty.encode()).value(QStringLiteral("folders")), QJsonValue(QJsonArray{}));
    EXPECT_EQ(VaultCLIMetadataSnapshot::decode(empty.encode()), empty);
}

// Each row edits the sample's JSON and says whether a reader still accepts the file.
TEST(VaultCLIMetadataSnapshotTest, ReadersAcceptTheDocumentedVariationsAndRefuseTheRest)
{
    using Edit = std::function<void(QJsonObject&)>;
    // Turns an edit of one record into an edit of the document, applied to the first record of the
    // named list. The captures are copies, because the returned function runs long after this call
    // has ended.
    const auto inFirst = [](const char* list, std::function<void(QJsonObject&)> edit) -> Edit {
        return [=](QJsonObject& document) {
            QJsonArray array = document.value(QLatin1String(list)).toArray();
            QJsonObject first = array.at(0).toObject();
            edit(first);
            // Qt's JSON types are values, so first and array are copies. The changed record has to
            // go back into the array and the array back into the document, or the edit would be
            // lost.
            array[0] = first;
            document.insert(QLatin1String(list), array);
        };
    };
    using Expect = std::function<void(VaultCLIMetadataSnapshot&)>;
    // An empty function marks a row that must be refused. asWritten is different: it does nothing
    // but is not empty, so its row must be accepted and read as expectedRead().
    const Expect refused = nullptr;
    const Expect asWritten = [](VaultCLIMetadataSnapshot&) {};
    // The rows a reader accepts say how what it reads differs from expectedRead(); the others
    // are refused.
    struct Row {
        const char* name;
        // Applied to a fresh expectedJson() before it is turned into bytes.
        Edit edit;
        // Applied to a fresh expectedRead() to give the result wanted for the edited file; empty
        // for a refusal.
        Expect read;
    };
    // The apiKeys list may be missing or null and then reads as empty, while each other list,
    // folders and savedAt must be present. A null optional counts as absent: it clears the API
    // key's website but changes nothing for the password, which has none. Missing or null
    // environments mean no tags, whereas a missing flag is refused.
    const Row rows[] = {
        {"apiKeysAbsent", [](QJsonObject& d) { d.remove(QStringLiteral("apiKeys")); },
         [](VaultCLIMetadataSnapshot& s) { s.apiKeys.clear(); }},
        {"apiKeysNull", [](QJsonObject& d) { d.insert(QStringLiteral("apiKeys"), QJsonValue::Null); },
         [](VaultCLIMetadataSnapshot& s) { s.apiKeys.clear(); }},
        {"passwordsAbsent", [](QJsonObject& d) { d.remove(QStringLiteral("passwords")); }, refused},
        {"certificatesAbsent", [](QJsonObject& d) { d.remove(QStringLiteral("certificates")); }, refused},
        {"notesAbsent", [](QJsonObject& d) { d.remove(QStringLiteral("notes")); }, refused},
        {"sshKeysAbsent", [](QJsonObject& d) { d.remove(QStringLiteral("sshKeys")); }, refused},
        {"foldersAbsent", [](QJsonObject& d) { d.remove(QStringLiteral("folders")); }, refused},
        {"savedAtAbsent", [](QJsonObject& d) { d.remove(QStringLiteral("savedAt")); }, refused},
        {"websiteNull",
         inFirst("apiKeys", [](QJsonObject& o) { o.insert(QStringLiteral("website"), QJsonValue::Null); }),
         [](VaultCLIMetadataSnapshot& s) { s.apiKeys[0].website.reset(); }},
        {"passwordWebsiteNull",
         inFirst("passwords", [](QJsonObject& o) { o.insert(QStringLiteral("website"), QJsonValue::Null); }),
         asWritten},
        {"environmentsAbsent", inFirst("passwords", [](QJsonObject& o) { o.remove(QStringLiteral("environments")); }),
         [](VaultCLIMetadataSnapshot& s) { s.passwords[0].environments = VaultEnvironmentTagList(); }},
        {"environmentsNull",
         inFirst("passwords", [](QJsonObject& o) { o.insert(QStringLiteral("environments"), QJsonValue::Null); }),
         [](VaultCLIMetadataSnapshot& s) { s.passwords[0].environments = VaultEnvironmentTagList(); }},
        {"requiredFlagAbsent", inFirst("notes", [](QJsonObject& o) { o.remove(QStringLiteral("isFavorite")); }),
         refused},
        {"idNotAUUID", inFirst("notes", [](QJsonObject& o) { o.insert(QStringLiteral("id"), QStringLiteral("x")); }),
         refused},
        {"dateWithFraction",
         inFirst(
             "notes",
             [](QJsonObject& o) { o.insert(QStringLiteral("createdAt"), QStringLiteral("2025-01-31T09:30:00.5Z")); }),
         refused},
        {"unknownKeyType",
         inFirst("sshKeys", [](QJsonObject& o) { o.insert(QStringLiteral("keyType"), QStringLiteral("dsa")); }),
         refused},
        {"unknownMember", [](QJsonObject& d) { d.insert(QStringLiteral("futureField"), 3); }, asWritten},
        {"foldersAsObject",
         [](QJsonObject& d) {
             // Folders may also be an object keyed by kind. In this form a member that names no
             // known kind is dropped, while the same name in the array of pairs, two rows further
             // down, refuses the file.
             d.insert(QStringLiteral("folders"),
                      QJsonObject{{QStringLiteral("password"), QJsonArray{QStringLiteral("Work")}},
                                  {QStringLiteral("notAKind"), QJsonArray{QStringLiteral("x")}}});
         },
         [](VaultCLIMetadataSnapshot& s) {
             // The edit replaced the whole folders member, so the sample's sshKey entry is gone as
             // well as the second password folder.
             s.folders = {{VaultItemType::password, {QStringLiteral("Work")}}};
         }},
        {"pairsWithAnUnknownKind",
         [](QJsonObject& d) {
             // The array has an even length and proper lists, so the unknown kind is the one
             // reason left to refuse it.
             d.insert(QStringLiteral("folders"),
                      QJsonArray{QStringLiteral("password"), QJsonArray{}, QStringLiteral("notAKind"), QJsonArray{}});
         },
         refused},
        {"pairsOfOddLength",
         [](QJsonObject& d) { d.insert(QStringLiteral("folders"), QJsonArray{QStringLiteral("password")}); }, refused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so that edits do not pile up from one row to the next.
        QJsonObject document = expectedJson();
        row.edit(document);
        // toJson() without an argument indents its output, so these rows also show that the
        // decoder takes more than the compact form the writer gives.
        const QByteArray bytes = QJsonDocument(document).toJson();
        if (!row.read) {
            EXPECT_THROW(VaultCLIMetadataSnapshot::decode(bytes), JsonDecodingError);
            continue;
        }
        VaultCLIMetadataSnapshot expected = expectedRead();
        row.read(expected);
        // An exception that escaped would end the test and skip the remaining rows, so a wrong
        // refusal is recorded as a failure of this row alone.
        try {
            EXPECT_EQ(VaultCLIMetadataSnapshot::decode(bytes), expected);
        } catch (const JsonDecodingError& error) {
            ADD_FAILURE() << "refused: " << error.what();
        }
    }
}

TEST(VaultCLIMetadataSnapshotTest, ReadingNormalisesTagsAndTheObjectFormKeepsKindMembersOnly)
{
    QJsonObject document = expectedJson();
    QJsonArray notes = document.value(QStringLiteral("notes")).toArray();
    QJsonObject note = notes.at(0).toObject();
    // Three tags that should become two: " staging " loses its spaces, "Staging" is the same tag
    // in another case and is dropped for the earlier one, and "all" becomes "All" and moves to the
    // front.
    note.insert(QStringLiteral("environments"),
                QJsonArray{QStringLiteral(" staging "), QStringLiteral("Staging"), QStringLiteral("all")});
    notes[0] = note;
    document.insert(QStringLiteral("notes"), notes);
    // Null here must read as an empty list, checked below together with the other edits in a
    // single document.
    document.insert(QStringLiteral("apiKeys"), QJsonValue::Null);
    // "other" names no item kind, so the dictionary read from this object is expected to hold the
    // password entry alone.
    document.insert(QStringLiteral("folders"),
                    QJsonObject{{QStringLiteral("password"), QJsonArray{QStringLiteral("Work")}},
                                {QStringLiteral("other"), QJsonArray{}}});
    const VaultCLIMetadataSnapshot read = VaultCLIMetadataSnapshot::decode(QJsonDocument(document).toJson());
    EXPECT_EQ(read.notes.at(0).environments.value(), (QStringList{QStringLiteral("All"), QStringLiteral("staging")}));
    EXPECT_TRUE(read.apiKeys.isEmpty());
    EXPECT_EQ(read.folders, (VaultFolderDictionary{{VaultItemType::password, {QStringLiteral("Work")}}}));
}

} // namespace

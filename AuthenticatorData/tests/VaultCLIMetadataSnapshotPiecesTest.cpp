// A large vault's snapshot in pieces: the manifest and piece bytes, a change that rewrites only
// the piece it touches, readers that hold a manifest whose pieces went, files of other writers,
// and names that could lead a reader out of the snapshot's directory.
#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"

#include "core/JsonDecoding.h"

#include "platform/Files.h"

#include "testing/TempHome.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const QDateTime kSaved = QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0), QTimeZone::utc());

PasswordMetadata password(int n)
{
    PasswordMetadata record;
    record.id = QUuid::fromString(QString::number(n) + QStringLiteral("1111111-2222-4333-8444-555555555555"));
    record.name = QStringLiteral("p%1").arg(n);
    record.username = QStringLiteral("dev@example.org");
    record.createdAt = kSaved;
    record.modifiedAt = kSaved;
    record.environments = {QStringLiteral("prod")};
    return record;
}

// A password whose id and name carry `n`, for lists longer than nine.
PasswordMetadata numbered(int n)
{
    PasswordMetadata record = password(1);
    record.id = QUuid::fromString(QStringLiteral("%1-2222-4333-8444-555555555555").arg(n, 8, 10, QLatin1Char('0')));
    record.name = QStringLiteral("n%1").arg(n, 2, 10, QLatin1Char('0'));
    return record;
}

// The entry the snapshot holds for password(n).
QByteArray entry(int n, const char* username = "dev@example.org")
{
    return QByteArray(R"({"id":")") + QByteArray::number(n) +
           R"(1111111-2222-4333-8444-555555555555","createdAt":"2025-03-14T10:00:00Z",)"
           R"("modifiedAt":"2025-03-14T10:00:00Z","isFavorite":false,"isCliEnabled":true,)"
           R"("isScraped":false,"environments":["prod"],"name":"p)" +
           QByteArray::number(n) + R"(","username":")" + username + R"("})";
}

class VaultCLIMetadataSnapshotPiecesTest : public TempHomeTest {
protected:
    // Pieces from three records on, two records to a fresh piece.
    VaultCLIMetadataSnapshotStore store{paths(), {.piecesFrom = 3, .pieceRecords = 2}};
    QList<PasswordMetadata> passwords{password(1), password(2), password(3), password(4), password(5)};
    VaultFolderDictionary folders{{VaultItemType::password, {QStringLiteral("Team")}}};

    void publish() { store.publish(kSaved, passwords, {}, {}, {}, {}, folders); }

    QJsonObject manifest() { return QJsonDocument::fromJson(*store.loadBytes()).object(); }
    QStringList passwordPieces() { return VaultCLIMetadataSnapshot::pieceNames(manifest()).passwords; }
    QByteArray piece(const QString& name) { return *files::readFileIfExists(*store.piecePath(name)); }
    // n01 to n24, published whole: twelve pieces of two.
    QList<PasswordMetadata> publishTwelvePieces()
    {
        QList<PasswordMetadata> listed;
        for (int n = 1; n <= 24; ++n)
            listed.append(numbered(n));
        store.publish(kSaved, listed, {}, {}, {}, {}, folders);
        return listed;
    }
    // `listed` published beside a commit, with the ids changed since the last publish.
    void publishNaming(const QList<PasswordMetadata>& listed, QList<QUuid> ids)
    {
        const VaultSnapshotChanges changes{*store.lastPublished(), {{VaultItemType::password, ids}}};
        store.beginPublish(kSaved, listed, {}, {}, {}, {}, folders, &changes);
        store.finishPublishing();
    }
    // Whether the stored snapshot reads back as `listed`, name and username, in order.
    void expectReadsBackAs(const QList<PasswordMetadata>& listed)
    {
        const std::optional<VaultCLIMetadataSnapshot> loaded = store.load();
        ASSERT_TRUE(loaded.has_value());
        QStringList loadedNames, listedNames;
        for (const auto& entry : loaded->passwords)
            loadedNames << entry.name + u'/' + entry.username;
        for (const PasswordMetadata& record : listed)
            listedNames << record.name + u'/' + record.username;
        EXPECT_EQ(loadedNames, listedNames);
    }
    // The names of the records a piece holds, in order, joined by spaces.
    QString namesIn(const QString& pieceName)
    {
        QStringList names;
        for (const QJsonValue value : QJsonDocument::fromJson(piece(pieceName)).array())
            names << value[QLatin1String("name")].toString();
        return names.join(u' ');
    }
    QStringList pieceFiles()
    {
        return QDir(store.directoryPath())
            .entryList({QStringLiteral("vault_metadata_snapshot.piece-*.json")}, QDir::Files, QDir::Name);
    }
    // The pieces a manifest drops go on the store's own thread after the manifest stands, which
    // is all finishPublishing() waits for: their count once it is `expected`, or after 10 s.
    qsizetype pieceFileCountOnceItIs(qsizetype expected)
    {
        const QDeadlineTimer deadline(10'000);
        while (pieceFiles().size() != expected && !deadline.hasExpired())
            QThread::msleep(1);
        return pieceFiles().size();
    }
};

TEST_F(VaultCLIMetadataSnapshotPiecesTest, ALargeVaultIsAManifestAndPiecesThatReadAsTheWholeSnapshot)
{
    publish();
    const QStringList names = passwordPieces();
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(*store.loadBytes(), QByteArray(R"({"savedAt":"2025-03-14T10:00:00Z","pieces":{"passwords":[")") +
                                      names[0].toLatin1() + R"(",")" + names[1].toLatin1() + R"(",")" +
                                      names[2].toLatin1() +
                                      R"("],"apiKeys":[],"certificates":[],"notes":[],"sshKeys":[]},)"
                                      R"("folders":["password",["Team"]]})");
    EXPECT_EQ(piece(names[0]), "[" + entry(1) + "," + entry(2) + "]");
    EXPECT_EQ(piece(names[1]), "[" + entry(3) + "," + entry(4) + "]");
    EXPECT_EQ(piece(names[2]), "[" + entry(5) + "]");
    EXPECT_EQ(pieceFiles().size(), 3);

    // Joined, the pieces are the records the whole form holds, byte for byte.
    const QByteArray whole = QByteArray(R"({"savedAt":"2025-03-14T10:00:00Z","passwords":[)") + entry(1) + "," +
                             entry(2) + "," + entry(3) + "," + entry(4) + "," + entry(5) +
                             R"(],"apiKeys":[],"certificates":[],"notes":[],"sshKeys":[],)"
                             R"("folders":["password",["Team"]]})";
    const std::optional<VaultCLIMetadataSnapshot> loaded = store.load();
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->encode(), whole);
    EXPECT_EQ(*loaded, VaultCLIMetadataSnapshot::decode(whole));
}

TEST_F(VaultCLIMetadataSnapshotPiecesTest, AChangeOfOneRecordRewritesOnlyItsPiece)
{
    publish();
    const QStringList before = passwordPieces();

    passwords[2].username = QStringLiteral("changed@example.org");
    publish();
    const QStringList after = passwordPieces();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_NE(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(piece(after[1]), "[" + entry(3, "changed@example.org") + "," + entry(4) + "]");
    EXPECT_EQ(pieceFiles().size(), 3) << "the replaced piece is removed";

    // An insert into a piece grows that piece alone; a delete shrinks it.
    passwords.insert(1, password(6));
    publish();
    QStringList grown = passwordPieces();
    ASSERT_EQ(grown.size(), 3);
    EXPECT_EQ(piece(grown[0]), "[" + entry(1) + "," + entry(6) + "," + entry(2) + "]");
    EXPECT_EQ(grown.mid(1), after.mid(1));
    passwords.removeAt(4); // password(4)
    publish();
    const QStringList shrunk = passwordPieces();
    ASSERT_EQ(shrunk.size(), 3);
    EXPECT_EQ(shrunk[0], grown[0]);
    EXPECT_EQ(piece(shrunk[1]), "[" + entry(3, "changed@example.org") + "]");
    EXPECT_EQ(shrunk[2], grown[2]);
    EXPECT_EQ(pieceFiles().size(), 3);
}

// A record too few to be a piece of its own joins the piece before it, which is then written
// anew: its old file goes with it, with or without a hint of what changed.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, ARemainderThatJoinsTheKeptPieceBeforeItRemovesThatPiecesFile)
{
    for (const bool hinted : {false, true}) {
        SCOPED_TRACE(hinted ? "hinted" : "compared");
        QStringList before, after;
        {
            VaultCLIMetadataSnapshotStore eights(paths(), {.piecesFrom = 3, .pieceRecords = 8});
            QList<PasswordMetadata> records;
            for (int n = 1; n <= 20; ++n)
                records.append(numbered(n));
            eights.publish(kSaved, records, {}, {}, {}, {}, folders);
            before = passwordPieces();
            ASSERT_EQ(before.size(), 3); // 8, 8 and 4 records

            records.append(numbered(21));
            const VaultSnapshotChanges changes{eights.lastPublished().value_or(0),
                                               {{VaultItemType::password, {numbered(21).id}}}};
            eights.beginPublish(kSaved, records, {}, {}, {}, {}, folders, hinted ? &changes : nullptr);
            eights.finishPublishing();
            after = passwordPieces();
            // The store's work ends with it: the pieces the new manifest drops go after it stands.
        }
        ASSERT_EQ(after.size(), 3);
        EXPECT_EQ(after.mid(0, 2), before.mid(0, 2));
        EXPECT_NE(after[2], before[2]);
        QStringList names;
        for (const QJsonValue value : QJsonDocument::fromJson(piece(after[2])).array())
            names << value[QLatin1String("name")].toString();
        EXPECT_EQ(names, (QStringList{"n17", "n18", "n19", "n20", "n21"}));
        QStringList files;
        for (const QString& name : after)
            files << QStringLiteral("vault_metadata_snapshot.piece-%1.json").arg(name);
        files.sort();
        EXPECT_EQ(pieceFiles(), files);
        QDir(store.directoryPath()).removeRecursively();
    }
}

// A list that holds records of one id twice (no store writes one, but a list is taken as
// given) is published whole: a piece it begins twice is kept once.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, AListThatBeginsAPieceTwiceIsPublishedWhole)
{
    publish();
    const QStringList before = passwordPieces();
    passwords = {password(1), password(2), password(1), password(2), password(3), password(4), password(5)};
    publish();
    const QStringList after = passwordPieces();
    EXPECT_EQ(after.front(), before.front());
    const std::optional<VaultCLIMetadataSnapshot> loaded = store.load();
    ASSERT_TRUE(loaded.has_value());
    QStringList names;
    for (const auto& entry : loaded->passwords)
        names << entry.name;
    EXPECT_EQ(names, (QStringList{"p1", "p2", "p1", "p2", "p3", "p4", "p5"}));
}

TEST_F(VaultCLIMetadataSnapshotPiecesTest, APublishBegunBesideACommitStandsOnceWaitedForAndTheNextWriteFindsItWhole)
{
    publish();
    const QStringList before = passwordPieces();

    store.finishPublishing(); // nothing under way: nothing to wait for
    passwords[2].username = QStringLiteral("changed@example.org");
    store.beginPublish(kSaved, passwords, {}, {}, {}, {}, folders);
    store.finishPublishing();
    const QStringList after = passwordPieces();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(piece(after[1]), "[" + entry(3, "changed@example.org") + "," + entry(4) + "]");
    EXPECT_EQ(after[2], before[2]);

    // A begin nobody waits for is finished by the next write, which keeps the pieces it named.
    passwords[0].username = QStringLiteral("again@example.org");
    store.beginPublish(kSaved, passwords, {}, {}, {}, {}, folders);
    passwords[4].username = QStringLiteral("last@example.org");
    publish();
    const QStringList last = passwordPieces();
    ASSERT_EQ(last.size(), 3);
    EXPECT_EQ(piece(last[0]), "[" + entry(1, "again@example.org") + "," + entry(2) + "]");
    EXPECT_EQ(last[1], after[1]);
    EXPECT_EQ(piece(last[2]), "[" + entry(5, "last@example.org") + "]");
    EXPECT_EQ(pieceFiles().size(), 3) << "every replaced piece is removed";

    // The store's end finishes what it began.
    {
        VaultCLIMetadataSnapshotStore writer{paths(), {.piecesFrom = 3, .pieceRecords = 2}};
        passwords[1].username = QStringLiteral("gone@example.org");
        writer.beginPublish(kSaved, passwords, {}, {}, {}, {}, folders);
    }
    EXPECT_EQ(VaultCLIMetadataSnapshotStore(paths()).load()->passwords.at(1).username,
              QStringLiteral("gone@example.org"));
    EXPECT_EQ(pieceFiles().size(), 3) << "another writer's publish sweeps the pieces it does not name";
}

TEST_F(VaultCLIMetadataSnapshotPiecesTest,
       ChangesNamedSinceTheStandingPublishAreComparedAloneAndAnyOtherHintComparesAll)
{
    publish();
    const std::optional<std::uint64_t> first = store.lastPublished();
    ASSERT_TRUE(first.has_value());
    const QStringList before = passwordPieces();
    const auto publishWith = [&](const VaultSnapshotChanges& changes) {
        store.beginPublish(kSaved, passwords, {}, {}, {}, {}, folders, &changes);
        EXPECT_FALSE(store.lastPublished().has_value()) << "nothing stands before it is waited for";
        store.finishPublishing();
    };

    // The changed record named since the publish that stands: its piece alone is new.
    passwords[2].username = QStringLiteral("changed@example.org");
    publishWith({*first, {{VaultItemType::password, {passwords[2].id}}}});
    const QStringList after = passwordPieces();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(piece(after[1]), "[" + entry(3, "changed@example.org") + "," + entry(4) + "]");
    EXPECT_EQ(after[2], before[2]);
    ASSERT_TRUE(store.lastPublished().has_value());
    EXPECT_NE(*store.lastPublished(), *first);

    // A hint that does not fit what stands leaves nothing unwritten: the change it does not name
    // is written all the same.
    struct Case {
        const char* what;
        std::function<VaultSnapshotChanges()> changes;
    };
    const std::vector<Case> cases = {
        {"counted from an earlier publish",
         [&] {
             return VaultSnapshotChanges{*first, {{VaultItemType::password, {}}}};
         }},
        {"with the kind left out",
         [&] {
             return VaultSnapshotChanges{*store.lastPublished(), {}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        passwords[0].username =
            QString::fromLatin1(c.what).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral("@example.org");
        publishWith(c.changes());
        const QByteArray username = passwords[0].username.toLatin1();
        EXPECT_EQ(piece(passwordPieces()[0]), "[" + entry(1, username.constData()) + "," + entry(2) + "]");
        EXPECT_EQ(passwordPieces().mid(1), after.mid(1));
    }

    // Records added and removed where the hint names none are found by their ids all the same.
    passwords.insert(3, password(6));
    passwords.removeAt(1);
    publishWith({*store.lastPublished(), {{VaultItemType::password, {}}}});
    const QStringList moved = passwordPieces();
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(piece(moved[0]), "[" + entry(1, "with-the-kind-left-out@example.org") + "," +
                                   entry(3, "changed@example.org") + "," + entry(6) + "," + entry(4) + "]");
    EXPECT_EQ(moved[1], after[2]);
    EXPECT_EQ(store.load()->passwords.size(), 5);
}

// With a hint the pieces are not compared record by record: a piece is kept when it held no
// named record and its ends stand where its length puts them. Each step names exactly what it
// changed, as the repository's hints do.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, AHintedChangeKeepsEveryPieceItDidNotTouchAndRewritesEveryOneItDid)
{
    VaultCLIMetadataSnapshotStore threes{paths(), {.piecesFrom = 3, .pieceRecords = 3}};
    QList<PasswordMetadata> listed;
    for (int n = 1; n <= 8; ++n)
        listed.append(password(n));
    threes.publish(kSaved, listed, {}, {}, {}, {}, folders);
    const QStringList first = passwordPieces();
    ASSERT_EQ(first.size(), 3);
    ASSERT_EQ(piece(first[2]), "[" + entry(7) + "," + entry(8) + "]");
    const auto pieceText = [&](std::initializer_list<QByteArray> entries) {
        QByteArray text = "[";
        for (const QByteArray& one : entries)
            text += (text.size() > 1 ? "," : "") + one;
        return text + "]";
    };
    const auto publishNaming = [&](QList<QUuid> ids) {
        const VaultSnapshotChanges changes{*threes.lastPublished(), {{VaultItemType::password, ids}}};
        threes.beginPublish(kSaved, listed, {}, {}, {}, {}, folders, &changes);
        threes.finishPublishing();
    };

    // A record changed in the middle of a piece: its ends stand, but it held the named record.
    listed[4].username = QStringLiteral("middle@example.org");
    publishNaming({listed[4].id});
    const QStringList changed = passwordPieces();
    ASSERT_EQ(changed.size(), 3);
    EXPECT_EQ(changed[0], first[0]);
    EXPECT_EQ(piece(changed[1]), pieceText({entry(4), entry(5, "middle@example.org"), entry(6)}));
    EXPECT_EQ(changed[2], first[2]);

    // A record removed and another put in its place: the same ends, the same length.
    const QUuid removed = listed.takeAt(1).id;
    listed.insert(1, password(9));
    publishNaming({removed, listed[1].id});
    const QStringList replaced = passwordPieces();
    ASSERT_EQ(replaced.size(), 3);
    EXPECT_EQ(piece(replaced[0]), pieceText({entry(1), entry(9), entry(3)}));
    EXPECT_EQ(replaced.mid(1), changed.mid(1));

    // A record of the last piece moved into the middle one: both are written anew, together.
    listed.move(6, 4); // 1 9 3 4 7 5 6 8
    publishNaming({listed[4].id});
    const QStringList moved = passwordPieces();
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved[0], replaced[0]);
    EXPECT_EQ(piece(moved[1]), pieceText({entry(4), entry(7), entry(5, "middle@example.org"), entry(6), entry(8)}));

    // The pieces written by hinted changes are known as well as the first ones.
    listed[5].username = QStringLiteral("again@example.org");
    publishNaming({listed[5].id});
    const QStringList again = passwordPieces();
    ASSERT_EQ(again.size(), 2);
    EXPECT_EQ(again[0], moved[0]);
    EXPECT_EQ(piece(again[1]), pieceText({entry(4), entry(7), entry(5, "again@example.org"), entry(6), entry(8)}));

    // Every step reads back as the list it was given, and no piece is left over.
    const std::optional<VaultCLIMetadataSnapshot> loaded = threes.load();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->passwords.size(), listed.size());
    for (qsizetype i = 0; i < listed.size(); ++i)
        EXPECT_EQ(loaded->passwords[i].id, listed[i].id) << i;
    // A whole comparison of the same list keeps every piece; once it is done, the pieces no
    // manifest names are gone.
    threes.publish(kSaved, listed, {}, {}, {}, {}, folders);
    EXPECT_EQ(passwordPieces(), again);
    EXPECT_EQ(pieceFiles().size(), 2);
}

// A hinted change among many pieces: the pieces on either side of it are kept by their places
// (a record put between two pieces moves every later one along), and a piece whose ends no longer
// stand together is written anew, however far along the list it lies.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, AHintedChangeAmongManyPiecesKeepsThoseOnEitherSideWhereverItFalls)
{
    QList<PasswordMetadata> listed = publishTwelvePieces();
    const QStringList first = passwordPieces();
    ASSERT_EQ(first.size(), 12);

    // Between the eighth and the ninth piece: a piece of its own, every other piece kept.
    listed.insert(16, numbered(100));
    publishNaming(listed, {numbered(100).id});
    const QStringList between = passwordPieces();
    ASSERT_EQ(between.size(), 13);
    EXPECT_EQ(between.mid(0, 8), first.mid(0, 8));
    EXPECT_EQ(namesIn(between[8]), QStringLiteral("n100"));
    EXPECT_EQ(between.mid(9), first.mid(8));

    // Inside the piece of n21 and n22, past the moved ones: its first record stands where the
    // move puts it, its last does not.
    listed.insert(22, numbered(101)); // ... n20 n21 n101 n22 n23 n24
    publishNaming(listed, {numbered(101).id});
    const QStringList inside = passwordPieces();
    ASSERT_EQ(inside.size(), 13);
    EXPECT_EQ(inside.mid(0, 11), between.mid(0, 11));
    EXPECT_EQ(namesIn(inside[11]), QStringLiteral("n21 n101 n22"));
    EXPECT_EQ(inside[12], between[12]);

    // The first record removed and the last one changed: both ends written anew, the rest kept.
    listed.removeFirst();
    listed.last().username = QStringLiteral("last@example.org");
    publishNaming(listed, {numbered(1).id, listed.last().id});
    const QStringList ends = passwordPieces();
    ASSERT_EQ(ends.size(), 13);
    EXPECT_EQ(namesIn(ends[0]), QStringLiteral("n02"));
    EXPECT_EQ(ends.mid(1, 11), inside.mid(1, 11));
    EXPECT_NE(ends[12], inside[12]);
    EXPECT_EQ(namesIn(ends[12]), QStringLiteral("n23 n24"));

    expectReadsBackAs(listed);
    EXPECT_EQ(pieceFileCountOnceItIs(13), 13);
}

// A hinted change that lets the piece at one end go and makes a new one at the other leaves as
// many pieces as before, every kept one a place along: each stands where it now is, and the
// next change finds them there.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, AHintedChangeThatMovesEveryKeptPieceAlongKeepsThemInTheirNewPlaces)
{
    const struct {
        const char* what;
        std::function<QList<QUuid>(QList<PasswordMetadata>&)> change;
        qsizetype keptFrom; // the kept pieces were first.mid(keptFrom, 11)
        qsizetype keptAt;   // and now stand from here
        qsizetype freshAt;  // where the new piece, of n100 alone, stands
    } cases[] = {
        {"the last piece removed, a record put first",
         [](QList<PasswordMetadata>& listed) {
             listed.removeLast();
             listed.removeLast();
             listed.prepend(numbered(100));
             return QList<QUuid>{numbered(23).id, numbered(24).id, numbered(100).id};
         },
         0, 1, 0},
        {"the first piece removed, a record put last",
         [](QList<PasswordMetadata>& listed) {
             listed.removeFirst();
             listed.removeFirst();
             listed.append(numbered(100));
             return QList<QUuid>{numbered(1).id, numbered(2).id, numbered(100).id};
         },
         1, 0, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QList<PasswordMetadata> listed = publishTwelvePieces();
        const QStringList first = passwordPieces();
        ASSERT_EQ(first.size(), 12);

        const QList<QUuid> named = c.change(listed);
        publishNaming(listed, named);
        const QStringList moved = passwordPieces();
        ASSERT_EQ(moved.size(), 12);
        EXPECT_EQ(moved.mid(c.keptAt, 11), first.mid(c.keptFrom, 11));
        EXPECT_EQ(namesIn(moved[c.freshAt]), QStringLiteral("n100"));

        // A record of the sixth kept piece changed: that piece alone is written anew.
        const qsizetype sixth = c.keptAt + 5;
        const QString sixthNames = namesIn(moved[sixth]);
        listed[2 * sixth].username = QStringLiteral("sixth@example.org");
        publishNaming(listed, {listed[2 * sixth].id});
        const QStringList changed = passwordPieces();
        ASSERT_EQ(changed.size(), 12);
        for (qsizetype k = 0; k < 12; ++k) {
            if (k == sixth)
                EXPECT_NE(changed[k], moved[k]);
            else
                EXPECT_EQ(changed[k], moved[k]) << k;
        }
        EXPECT_EQ(namesIn(changed[sixth]), sixthNames);

        expectReadsBackAs(listed);
        EXPECT_EQ(pieceFileCountOnceItIs(12), 12);
    }
}

// A piece written anew takes its unchanged entries from the file of the piece they stood in; a
// file that is gone or no longer holds them where it did gives nothing, and they are encoded.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, APieceWrittenAnewIsWholeWhateverBecameOfTheFileItsEntriesStoodIn)
{
    const struct {
        const char* what;
        std::function<void(const QString&)> damage;
    } cases[] = {
        {"removed", [](const QString& path) { QFile::remove(path); }},
        {"cut short", [](const QString& path) { QFile(path).resize(40); }},
        {"grown",
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("\n");
         }},
        {"spaced",
         [](const QString& path) {
             QByteArray bytes = *files::readFileIfExists(path);
             files::writeFileAtomically(path, bytes.replace("},{", "}, {"));
         }},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        passwords[0].username = QStringLiteral("round%1@example.org").arg(round);
        publish();
        c.damage(*store.piecePath(passwordPieces().at(0)));
        passwords[0].username = QStringLiteral("round%1@example.org").arg(++round);
        publish();
        EXPECT_EQ(piece(passwordPieces().at(0)),
                  "[" + entry(1, QStringLiteral("round%1@example.org").arg(round).toLatin1().constData()) + "," +
                      entry(2) + "]");
    }
    // Taken from a whole file, the unchanged entries are as a fresh encoding writes them.
    publish();
    passwords[1].username = QStringLiteral("two@example.org");
    publish();
    EXPECT_EQ(piece(passwordPieces().at(0)),
              "[" + entry(1, QStringLiteral("round%1@example.org").arg(round).toLatin1().constData()) + "," +
                  entry(2, "two@example.org") + "]");
}

TEST_F(VaultCLIMetadataSnapshotPiecesTest, ANameChangedToAnotherUnicodeFormOfItselfIsWrittenAnew)
{
    passwords[4].name = QStringLiteral("Cafe\u0301"); // decomposed
    publish();
    passwords[4].name = QStringLiteral("Caf\u00e9"); // composed: equal as a record, not as text
    publish();
    const QStringList names = passwordPieces();
    ASSERT_EQ(names.size(), 3);
    EXPECT_TRUE(piece(names[2]).contains("\"name\":\"Caf\xc3\xa9\"")) << piece(names[2]).toStdString();
}

TEST_F(VaultCLIMetadataSnapshotPiecesTest, AReaderWhosePiecesWentReadsTheNewerSnapshot)
{
    publish();
    const QByteArray held = *store.loadBytes();
    passwords[0].username = QStringLiteral("changed@example.org");
    publish();

    const VaultCLIMetadataSnapshotStore::Loaded loaded = store.decode(held);
    EXPECT_EQ(loaded.bytes, *store.loadBytes());
    EXPECT_EQ(loaded.snapshot.passwords.at(0).username, QStringLiteral("changed@example.org"));
}

// The snapshot is never synced, so a crash of the machine may bring a piece back empty or cut
// short. Such a snapshot fails its load, never reads as fewer records, and the first publish of
// the next process writes every piece afresh: one whose name its file no longer fits is replaced.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, APieceThatCameBackEmptyOrCutFailsTheLoadUntilTheNextProcessPublishes)
{
    const struct {
        const char* what;
        qsizetype kept; // bytes of the piece left; -1: all but the last
    } cases[] = {{"empty", 0}, {"cut after its first record", qsizetype(entry(1).size()) + 1}, {"one byte short", -1}};
    for (const auto& damage : cases) {
        SCOPED_TRACE(damage.what);
        publish();
        const QString path = *store.piecePath(passwordPieces().at(0));
        const QByteArray whole = piece(passwordPieces().at(0));
        ASSERT_EQ(whole, "[" + entry(1) + "," + entry(2) + "]");
        QFile file(path);
        ASSERT_TRUE(file.resize(damage.kept < 0 ? whole.size() - 1 : damage.kept));
        EXPECT_THROW(store.load(), JsonDecodingError);

        VaultCLIMetadataSnapshotStore restarted{paths(), {.piecesFrom = 3, .pieceRecords = 2}};
        restarted.publish(kSaved, passwords, {}, {}, {}, {}, folders);
        EXPECT_EQ(*store.piecePath(passwordPieces().at(0)), path) << "a piece is named by its bytes";
        EXPECT_EQ(piece(passwordPieces().at(0)), whole) << "the damaged piece is whole again";
        const std::optional<VaultCLIMetadataSnapshot> loaded = store.load();
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->passwords.size(), 5);
    }
}

// A piece is named by its bytes, so two writers that cut the same records alike name the same
// files, and either keeps the pieces of its own the other's manifest still names. Those the other
// let go are cut again from its own lists, whatever those say, with a hint of its own changes or
// without one; nothing its manifest names is ever missing.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, AnotherWritersPublishKeepsThePiecesItStillNamesAndTheWholeFormRemovesThem)
{
    publish();
    const QStringList first = passwordPieces();
    VaultCLIMetadataSnapshotStore other{paths(), {.piecesFrom = 3, .pieceRecords = 2}};
    other.publish(kSaved, passwords, {}, {}, {}, {}, folders);
    EXPECT_EQ(passwordPieces(), first) << "the same records cut alike are the same pieces";
    EXPECT_EQ(pieceFileCountOnceItIs(3), 3);

    const struct {
        const char* what;
        bool hinted;
        bool followed; // whether this store's lists hold the other writer's change too
    } cases[] = {{"hinted, following the other", true, true},
                 {"hinted, its own lists as they were", true, false},
                 {"compared, following the other", false, true},
                 {"compared, its own lists as they were", false, false}};
    int round = 0;
    for (const auto& turn : cases) {
        SCOPED_TRACE(turn.what);
        ++round;
        // The other writer changes the first piece's record and its piece goes; this store then
        // changes a record of the last piece.
        const QStringList standing = passwordPieces();
        QList<PasswordMetadata> theirs = passwords;
        theirs[0].username = QStringLiteral("there-%1@example.org").arg(round);
        other.publish(kSaved, theirs, {}, {}, {}, {}, folders);
        const QStringList afterOther = passwordPieces();
        ASSERT_NE(afterOther[0], standing[0]);
        ASSERT_EQ(pieceFileCountOnceItIs(3), 3);
        const std::optional<files::FileIdentity> theirFirst = files::identityOf(*store.piecePath(afterOther[0]));

        QList<PasswordMetadata> ours = turn.followed ? theirs : passwords;
        ours[4].username = QStringLiteral("here-%1@example.org").arg(round);
        QList<QUuid> changed{ours[4].id};
        if (turn.followed)
            changed.append(ours[0].id);
        const VaultSnapshotChanges changes{*store.lastPublished(), {{VaultItemType::password, changed}}};
        store.beginPublish(kSaved, ours, {}, {}, {}, {}, folders, turn.hinted ? &changes : nullptr);
        store.finishPublishing();
        expectReadsBackAs(ours);
        const QStringList mine = passwordPieces();
        ASSERT_EQ(mine.size(), 3);
        EXPECT_EQ(mine[1], afterOther[1]) << "the piece both still hold is kept";
        EXPECT_NE(mine[2], afterOther[2]);
        if (turn.followed) {
            EXPECT_EQ(mine[0], afterOther[0]) << "cut again alike, it is the other writer's piece";
            EXPECT_EQ(files::identityOf(*store.piecePath(mine[0])), theirFirst) << "and its file is left as it stands";
        } else {
            EXPECT_EQ(mine[0], standing[0]) << "its own records, written again";
        }
        EXPECT_EQ(pieceFileCountOnceItIs(3), 3) << "every piece no manifest names is removed";
        passwords = ours;
        other.publish(kSaved, passwords, {}, {}, {}, {}, folders);
        ASSERT_EQ(passwordPieces(), mine);
        publish();
        ASSERT_EQ(passwordPieces(), mine);
    }

    // A vault that shrinks below the threshold is one file again, with no piece left.
    passwords = {password(1)};
    publish();
    EXPECT_EQ(*store.loadBytes(), QByteArray(R"({"savedAt":"2025-03-14T10:00:00Z","passwords":[)") + entry(1) +
                                      R"(],"apiKeys":[],"certificates":[],"notes":[],"sshKeys":[],)"
                                      R"("folders":["password",["Team"]]})");
    EXPECT_TRUE(pieceFiles().isEmpty());
}

// Two writers taking turns over a vault of many pieces, each hinted with its own change and the
// other's it caught up with, as the window and the bridge host do: each writes the piece its own
// change touched and nothing else, and keeps the file of the piece the other's change made.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, TwoWritersTakingTurnsEachWriteOnlyThePieceTheirChangeTouched)
{
    QList<PasswordMetadata> listed = publishTwelvePieces();
    VaultCLIMetadataSnapshotStore other{paths(), {.piecesFrom = 3, .pieceRecords = 2}};
    other.publish(kSaved, listed, {}, {}, {}, {}, folders);
    ASSERT_EQ(passwordPieces().size(), 12);
    struct Writer {
        VaultCLIMetadataSnapshotStore* store;
        std::uint64_t published;
        QList<QUuid> unpublished; // the other's changes it caught up with
    };
    Writer writers[] = {{&store, *store.lastPublished(), {}}, {&other, *other.lastPublished(), {}}};
    for (int turn = 0; turn < 8; ++turn) {
        SCOPED_TRACE(turn);
        Writer& writer = writers[turn % 2];
        Writer& theOther = writers[1 - turn % 2];
        const qsizetype at = qsizetype(turn * 7 % 24);
        listed[at].username = QStringLiteral("turn-%1@example.org").arg(turn);
        const QStringList before = passwordPieces();
        QMap<QString, std::optional<files::FileIdentity>> identities;
        for (const QString& name : before)
            identities.insert(name, files::identityOf(*store.piecePath(name)));

        QList<QUuid> changed = writer.unpublished;
        changed.append(listed[at].id);
        const VaultSnapshotChanges changes{writer.published, {{VaultItemType::password, changed}}};
        writer.store->beginPublish(kSaved, listed, {}, {}, {}, {}, folders, &changes);
        writer.store->finishPublishing();
        writer.published = *writer.store->lastPublished();
        writer.unpublished.clear();
        theOther.unpublished.append(listed[at].id);

        expectReadsBackAs(listed);
        const QStringList after = passwordPieces();
        ASSERT_EQ(after.size(), 12);
        for (qsizetype k = 0; k < after.size(); ++k) {
            if (k == at / 2) {
                EXPECT_FALSE(identities.contains(after[k])) << "piece " << k << " holds the change";
            } else {
                EXPECT_EQ(after[k], before[k]) << "piece " << k;
                EXPECT_EQ(files::identityOf(*store.piecePath(after[k])), identities.value(after[k]))
                    << "piece " << k << " was not written again";
            }
        }
        EXPECT_EQ(pieceFileCountOnceItIs(12), 12);
    }
}

// A hint may name a record that writes what it wrote before: its piece is let go and cut again
// alike, and its file, which the new manifest names, stays.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, APieceCutAgainAlikeKeepsItsFile)
{
    QStringList before;
    {
        VaultCLIMetadataSnapshotStore writer{paths(), {.piecesFrom = 3, .pieceRecords = 2}};
        writer.publish(kSaved, passwords, {}, {}, {}, {}, folders);
        before = passwordPieces();
        const VaultSnapshotChanges changes{*writer.lastPublished(), {{VaultItemType::password, {passwords[2].id}}}};
        writer.beginPublish(kSaved, passwords, {}, {}, {}, {}, folders, &changes);
        writer.finishPublishing();
        // The store's end waits for the removal of what its manifest dropped.
    }
    EXPECT_EQ(passwordPieces(), before);
    EXPECT_EQ(pieceFiles().size(), 3);
    expectReadsBackAs(passwords);
}

TEST_F(VaultCLIMetadataSnapshotPiecesTest, APlantedPieceIsRefusedUnreadAndNeverWaitedOn)
{
    publish();
    const QString path = *store.piecePath(passwordPieces().at(1));
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::unlink(native.constData()), 0);
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    try {
        store.load();
        ADD_FAILURE() << "a FIFO in a piece's place was read";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileErrorCode::unsafeFile);
    }

    // The next publish, finding the file its own, rewrites only what changed: the planted piece
    // stays named until its records change, so a changed record there replaces it.
    passwords[2].username = QStringLiteral("changed@example.org");
    publish();
    EXPECT_EQ(store.load()->passwords.at(2).username, QStringLiteral("changed@example.org"));
}

// Pieces are written one by one as they are encoded: one that cannot be written, after others
// already were, fails the publish and takes every new piece with it, and the standing snapshot
// reads as it did.
TEST_F(VaultCLIMetadataSnapshotPiecesTest, APieceThatCannotBeWrittenAfterOthersWereRemovesThemAndLeavesTheStandingSnapshot)
{
    publish();
    const QByteArray standing = *store.loadBytes();
    const QStringList standingFiles = pieceFiles();
    ASSERT_EQ(standingFiles.size(), 3);

    // Every record changes, so every piece is new; the last piece alone outgrows the file size
    // the process may write, and is written after the two before it.
    for (PasswordMetadata& record : passwords)
        record.username = QStringLiteral("changed@example.org");
    passwords[4].website = QString(64 * 1024, QLatin1Char('w'));
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = 16 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    try {
        publish();
        ADD_FAILURE() << "a piece past the file size limit was taken as written";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), FileErrorCode::writeFailed);
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(*store.loadBytes(), standing);
    EXPECT_EQ(pieceFiles(), standingFiles) << "the pieces written before the failed one are removed";
    EXPECT_EQ(store.load()->passwords.at(0).username, QStringLiteral("dev@example.org"));

    // The next publish writes every piece afresh.
    publish();
    EXPECT_EQ(pieceFiles().size(), 3);
    EXPECT_EQ(store.load()->passwords.at(4).website, passwords[4].website);
    for (const QString& name : passwordPieces())
        EXPECT_FALSE(standingFiles.contains(QFileInfo(*store.piecePath(name)).fileName()));
}

TEST_F(VaultCLIMetadataSnapshotPiecesTest, AManifestNamingAnythingButOurPiecesIsRefused)
{
    publish();
    const QString directory = store.directoryPath();
    ASSERT_TRUE(files::readFileIfExists(directory + QStringLiteral("/../outside.json")) == std::nullopt);
    files::writeFileAtomically(paths().dataDir() + QStringLiteral("/outside.json"), "[" + entry(9) + "]");
    for (const QString& name : {QStringLiteral("../../outside"), QStringLiteral("/etc/passwd"),
                                QStringLiteral("0123456789ABCDEF0123456789ABCDEF"), QString()}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(store.piecePath(name).has_value());
        files::writeFileAtomically(store.filePath(),
                                   R"({"savedAt":"2025-03-14T10:00:00Z","pieces":{"passwords":[")" + name.toUtf8() +
                                       R"("],"apiKeys":[],"certificates":[],"notes":[],"sshKeys":[]},"folders":[]})");
        EXPECT_THROW(store.load(), JsonDecodingError);
    }
}

} // namespace

TEST_F(VaultCLIMetadataSnapshotPiecesTest,
       AManifestChangedInPlaceKeepsThePiecesItNamesAndADirectoryRemovedMakesEveryPieceNew)
{
    publish();
    const QStringList first = passwordPieces();

    // Someone rewrote the manifest in place, to bytes of the same length: it is no longer the file
    // this store put there, so only the pieces it names may be taken as standing, which here are
    // all of them. (The pause puts the edit past the file system's clock tick.)
    QThread::msleep(20);
    QByteArray edited = *store.loadBytes();
    edited.replace("10:00:00Z", "11:00:00Z");
    {
        QFile file(store.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(edited), edited.size());
    }
    publish();
    EXPECT_EQ(passwordPieces(), first);
    EXPECT_EQ(pieceFiles().size(), 3);
    expectReadsBackAs(passwords);

    // The whole directory went, its lock file with it: the next publish makes it again, private,
    // and writes everything afresh.
    ASSERT_TRUE(QDir(store.directoryPath()).removeRecursively());
    passwords[0].username = QStringLiteral("changed@example.org");
    publish();
    const QStringList third = passwordPieces();
    ASSERT_EQ(third.size(), 3);
    EXPECT_EQ(piece(third[0]), "[" + entry(1, "changed@example.org") + "," + entry(2) + "]");
    EXPECT_EQ(pieceFiles().size(), 3);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(store.directoryPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0700));
    EXPECT_TRUE(QFileInfo::exists(files::lockPathFor(store.filePath())));
    EXPECT_EQ(store.load()->passwords.size(), 5);
}

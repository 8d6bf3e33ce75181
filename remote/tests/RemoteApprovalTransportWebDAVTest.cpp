// The record store over a real Apache httpd with mod_dav on loopback: conditional writes, lost
// races, paging, a server that stops in the middle of a batch, a refused account.
#include "RemoteApprovalTransportSupport.h"

#include "remote/transport/RemoteApprovalCloudTransport.h"
#include "remote/transport/RemoteApprovalWebDAVStore.h"
#include "testing/ApacheDavServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace testing::remote;
using testing::ApacheDavServer;
using Code = RemoteApprovalStoreErrorCode;
using PairingState = RemoteApprovalPairingRecord::State;

QUuid numbered(int number)
{
    return QUuid::fromString(QStringLiteral("0000%1-1111-4222-8333-444444444444").arg(number, 4, 10, QLatin1Char('0')));
}

template <typename T, typename Call>
RemoteApprovalStoreOutcome<T> awaitStore(Call&& call)
{
    // Shared with the completion, which may still come after a wait that gave up.
    auto answer = std::make_shared<std::optional<RemoteApprovalStoreOutcome<T>>>();
    call([answer](RemoteApprovalStoreOutcome<T> outcome) { answer->emplace(std::move(outcome)); });
    if (!QTest::qWaitFor([&answer] { return answer->has_value(); }, 60'000))
        return RemoteApprovalStoreError(Code::other);
    return std::move(**answer);
}

class RemoteApprovalTransportWebDAVTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString reason = ApacheDavServer::unavailableReason();
        if (!reason.isEmpty())
            GTEST_SKIP() << reason.toStdString();
        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
        store = makeStore(QString::fromLatin1(ApacheDavServer::kPassword));
        transport = std::make_unique<RemoteApprovalCloudTransport>(store);
        ASSERT_TRUE(awaitOutcome<std::monostate>([&](auto done) { transport->ensureZone(done); }).ok())
            << server.errorLog().toStdString();
    }

    std::shared_ptr<RemoteApprovalWebDAVStore> makeStore(const QString& password)
    {
        RemoteApprovalWebDAVAccount account{server.rootUrl(), QString::fromLatin1(ApacheDavServer::kUserName)};
        return RemoteApprovalWebDAVStore::create(account, [password] { return std::optional(password); });
    }

    QString zonePath() const { return server.documentRoot() + QStringLiteral("/RemoteJITApprovalsV1/"); }

    QByteArray storedBody(const QUuid& id) const
    {
        QFile file(zonePath() + RemoteApprovalCloudTransport::recordName(id));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    RemoteApprovalPairingRecord advance(RemoteApprovalPairingRecord record, PairingState state, char fill)
    {
        record.state = state;
        record.payload = sealed(fill);
        return record;
    }

    ApacheDavServer server;
    std::shared_ptr<RemoteApprovalWebDAVStore> store;
    std::unique_ptr<RemoteApprovalCloudTransport> transport;
};

TEST_F(RemoteApprovalTransportWebDAVTest, aRecordIsCreatedUpdatedAndDeletedOnlyOnTheVersionLastSeen)
{
    const QUuid id = numbered(1);
    auto saved = awaitOutcome<RemoteApprovalPairingRecord>(
        [&](auto done) { transport->savePairingRecord(pendingPairing(id), done); });
    ASSERT_TRUE(saved.ok());
    ASSERT_FALSE(saved.value().changeTag.isEmpty());
    // The resource holds the record's typed fields, nothing else of it.
    const QJsonObject stored = QJsonDocument::fromJson(storedBody(id)).object();
    EXPECT_EQ(QJsonDocument(stored.value("fields").toObject()).toJson(QJsonDocument::Compact),
              QByteArray(R"({"bootstrap":{"bytes":"eyJzaWduYXR1cmUiOiIuLi4ifQ=="},"expiresAt":{"int":"1700000600000"},)"
                         R"("pairingID":{"string":"00000001-1111-4222-8333-444444444444"},"schemaVersion":{"int":"1"},)"
                         R"("transportState":{"string":"pending"}})"));
    EXPECT_EQ(stored.value("recordType").toString(), QStringLiteral("RemoteJITPairingV1"));

    // A second create of the same id is refused by If-None-Match.
    EXPECT_EQ(awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) {
                  transport->savePairingRecord(pendingPairing(id), done);
              }).error(),
              RemoteApprovalTransportError::conflict());

    // Updated at once: the server's tag is still weak, and the write waits until it is strong.
    auto ready = awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) {
        transport->updatePairingRecord(advance(saved.value(), PairingState::phoneReady, 'r'), saved.value().changeTag,
                                       done);
    });
    ASSERT_TRUE(ready.ok());
    EXPECT_NE(ready.value().changeTag, saved.value().changeTag);
    auto fetched =
        awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) { transport->fetchPairingRecord(id, done); });
    ASSERT_TRUE(fetched.ok());
    EXPECT_EQ(fetched.value(), ready.value());

    // The store refuses a delete on a tag that moved on, and takes one on the current tag.
    EXPECT_EQ(awaitStore<std::monostate>([&](auto done) {
                  store->deleteRecord(RemoteApprovalCloudTransport::recordName(id), saved.value().changeTag, done);
              }).error(),
              RemoteApprovalStoreError(Code::serverRecordChanged));
    EXPECT_TRUE(awaitStore<std::monostate>([&](auto done) {
                    store->deleteRecord(RemoteApprovalCloudTransport::recordName(id), ready.value().changeTag, done);
                }).ok());
    EXPECT_EQ(
        awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) { transport->fetchPairingRecord(id, done); }).error(),
        RemoteApprovalTransportError::notFound());
}

// Apache calls the tag of a file written less than a second ago weak and refuses If-Match
// against it; every conditional write on the version just written still goes through.
TEST_F(RemoteApprovalTransportWebDAVTest, everyConditionalWriteOnAVersionJustWrittenGoesThrough)
{
    const QUuid id = numbered(3);
    auto record = awaitOutcome<RemoteApprovalPairingRecord>(
        [&](auto done) { transport->savePairingRecord(pendingPairing(id), done); });
    ASSERT_TRUE(record.ok());
    // Three steps, each on the tag the previous write answered with, one right after another.
    const std::pair<PairingState, char> steps[] = {
        {PairingState::phoneReady, 'r'}, {PairingState::macConfirmed, 'm'}, {PairingState::phoneCommitted, 'c'}};
    for (const auto& [state, fill] : steps) {
        const QString before = record.value().changeTag;
        record = awaitOutcome<RemoteApprovalPairingRecord>(
            [&](auto done) { transport->updatePairingRecord(advance(record.value(), state, fill), before, done); });
        ASSERT_TRUE(record.ok()) << int(state);
        EXPECT_NE(record.value().changeTag, before);
    }
    EXPECT_EQ(QJsonDocument::fromJson(storedBody(id)).object().value("fields").toObject().value("transportState"),
              QJsonValue(QJsonObject{{"string", "phoneCommitted"}}));
    // A conditional delete right after the last write.
    EXPECT_TRUE(awaitStore<std::monostate>([&](auto done) {
                    store->deleteRecord(RemoteApprovalCloudTransport::recordName(id), record.value().changeTag, done);
                }).ok());

    // A published request answered at once on the tag the pending walk saw, then closed at once.
    const QUuid approval = numbered(4);
    ASSERT_TRUE(awaitOutcome<QList<RemoteApprovalTransportRecord>>([&](auto done) {
                    transport->saveApprovalRecords({envelope(approval)}, done);
                }).ok());
    auto pending = awaitOutcome<QList<RemoteApprovalTransportRecord>>(
        [&](auto done) { transport->fetchPendingApprovalRecords(done); });
    ASSERT_TRUE(pending.ok());
    ASSERT_EQ(pending.value().size(), 1);
    auto answered = envelope(approval, 'd');
    answered.state = RemoteApprovalTransportEnvelope::State::responded;
    auto responded = awaitOutcome<RemoteApprovalTransportRecord>(
        [&](auto done) { transport->updateApprovalRecord(answered, pending.value().first().changeTag, done); });
    ASSERT_TRUE(responded.ok());
    auto closing = envelope(approval, 'z');
    closing.state = RemoteApprovalTransportEnvelope::State::closed;
    EXPECT_TRUE(awaitOutcome<RemoteApprovalTransportRecord>([&](auto done) {
                    transport->updateApprovalRecord(closing, responded.value().changeTag, done);
                }).ok());
}

TEST_F(RemoteApprovalTransportWebDAVTest, anUpdateThatLosesARaceIsAConflictAndSucceedsOnTheNewVersion)
{
    const QUuid id = numbered(2);
    auto saved = awaitOutcome<RemoteApprovalPairingRecord>(
        [&](auto done) { transport->savePairingRecord(pendingPairing(id), done); });
    ASSERT_TRUE(saved.ok());
    // Another writer rewrites the resource after this one fetched it and before it saves.
    bool rewritten = false;
    store->setRequestObserver([&](const QByteArray& method, const QUrl&) {
        if (method != "PUT" || rewritten)
            return;
        rewritten = true;
        QByteArray body = storedBody(id);
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        body.replace(object.value("write").toString().toLatin1(), "ffffffff-ffff-4fff-8fff-ffffffffffff");
        QFile file(zonePath() + RemoteApprovalCloudTransport::recordName(id));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(body);
    });
    const auto next = advance(saved.value(), PairingState::phoneReady, 'r');
    auto lost = awaitOutcome<RemoteApprovalPairingRecord>(
        [&](auto done) { transport->updatePairingRecord(next, saved.value().changeTag, done); });
    ASSERT_TRUE(rewritten);
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error(), RemoteApprovalTransportError::conflict());

    // The retry reads the version that won and moves it on.
    auto current =
        awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) { transport->fetchPairingRecord(id, done); });
    ASSERT_TRUE(current.ok());
    EXPECT_EQ(current.value().state, PairingState::pending);
    EXPECT_NE(current.value().changeTag, saved.value().changeTag);
    auto retried = awaitOutcome<RemoteApprovalPairingRecord>(
        [&](auto done) { transport->updatePairingRecord(next, current.value().changeTag, done); });
    ASSERT_TRUE(retried.ok());
    EXPECT_EQ(retried.value().state, PairingState::phoneReady);
}

TEST_F(RemoteApprovalTransportWebDAVTest, aWalkVisitsEveryMatchingRecordOncePageByPage)
{
    QSet<QString> expected;
    for (int first = 0; first < 25; first += 5) {
        QList<RemoteApprovalTransportEnvelope> batch;
        for (int number = first; number < first + 5; ++number) {
            batch.append(envelope(numbered(100 + number)));
            expected.insert(RemoteApprovalCloudTransport::recordName(numbered(100 + number)));
        }
        ASSERT_TRUE(awaitOutcome<QList<RemoteApprovalTransportRecord>>([&](auto done) {
                        transport->saveApprovalRecords(batch, done);
                    }).ok());
    }
    // Neither a record of another type nor a file that is no record is visited.
    ASSERT_TRUE(awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) {
                    transport->savePairingRecord(pendingPairing(numbered(1)), done);
                }).ok());
    QFile stray(zonePath() + QStringLiteral("notes.txt"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.write("not a record");
    stray.close();

    store->setRecordsPerPage(10);
    auto fetchPage = store->makePendingRecordPageFetcher();
    // Without a query the walk does not start.
    auto none = awaitStore<RemoteApprovalStorePage>([&](auto done) { fetchPage(std::nullopt, done); });
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().has_value());

    RemoteApprovalStoreQuery query{RemoteApprovalCloudTransport::approvalRecordType, {}};
    query.equalFields.insert(QStringLiteral("transportState"), QStringLiteral("pending"));
    QList<qsizetype> sizes;
    QSet<QString> seen;
    for (int call = 0; call < 5; ++call) {
        auto page = awaitStore<RemoteApprovalStorePage>([&](auto done) { fetchPage(query, done); });
        ASSERT_TRUE(page.ok());
        if (!page.value())
            break;
        sizes.append(page.value()->size());
        for (const auto& [name, result] : *page.value()) {
            ASSERT_TRUE(result.ok()) << name.toStdString();
            EXPECT_FALSE(seen.contains(name));
            seen.insert(name);
        }
    }
    // A page is a window of the listing; records of another type in it are left out.
    ASSERT_EQ(sizes.size(), 3);
    EXPECT_LE(*std::max_element(sizes.begin(), sizes.end()), 10);
    EXPECT_EQ(seen, expected);

    // The phone's walk drops and deletes a resource under a record name that is no record.
    const QString brokenName = RemoteApprovalCloudTransport::recordName(numbered(999));
    QFile broken(zonePath() + brokenName);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write(R"({"fields":{},"recordName":")" + brokenName.toLatin1() + R"(","recordType":"RemoteJITApprovalV1"})");
    broken.close();
    auto pending = awaitOutcome<QList<RemoteApprovalTransportRecord>>(
        [&](auto done) { transport->fetchPendingApprovalRecords(done); });
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(pending.value().size(), 25);
    EXPECT_FALSE(QFile::exists(zonePath() + brokenName));
}

TEST_F(RemoteApprovalTransportWebDAVTest, aServerThatStopsInTheMiddleOfABatchLeavesNoneOfItVisible)
{
    // The server goes away before the third record, or after all three and before the manifest.
    struct Case {
        const char* name;
        int firstID;
        bool atManifest;
        int writtenBefore;
    };
    for (const Case& row : {Case{"before the third record", 11, false, 2}, Case{"before the manifest", 21, true, 3}}) {
        SCOPED_TRACE(row.name);
        const QList<QUuid> ids{numbered(row.firstID), numbered(row.firstID + 1), numbered(row.firstID + 2)};
        const QList<RemoteApprovalTransportEnvelope> batch{envelope(ids[0]), envelope(ids[1]), envelope(ids[2])};
        int recordPuts = 0;
        // The failed batch tidies up after itself: it deletes what it wrote, and a delete may
        // reach the server once the test has started it again.
        QStringList tidied;
        store->setRequestObserver([&](const QByteArray& method, const QUrl& url) {
            if (method == "DELETE")
                tidied << url.path().section(QLatin1Char('/'), -1);
            if (method != "PUT")
                return;
            const bool manifest = url.path().contains(QStringLiteral("/batches/"));
            if (manifest ? row.atManifest : (++recordPuts == 3 && !row.atManifest))
                server.stop();
        });
        auto failed = awaitOutcome<QList<RemoteApprovalTransportRecord>>(
            [&](auto done) { transport->saveApprovalRecords(batch, done); });
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().code(), RemoteApprovalTransportErrorCode::retryable);
        store->setRequestObserver(nullptr);

        QString error;
        ASSERT_TRUE(server.start(&error)) << error.toStdString();
        // Some were written before the server went away, yet no reader sees any of them.
        for (int index = 0; index < row.writtenBefore; ++index) {
            EXPECT_TRUE(!storedBody(ids[index]).isEmpty() ||
                        tidied.contains(RemoteApprovalCloudTransport::recordName(ids[index])))
                << index;
        }
        for (const QUuid& id : ids) {
            EXPECT_EQ(awaitOutcome<RemoteApprovalTransportRecord>([&](auto done) {
                          transport->fetchApprovalRecords(id, done);
                      }).error(),
                      RemoteApprovalTransportError::notFound());
        }
        auto pending = awaitOutcome<QList<RemoteApprovalTransportRecord>>(
            [&](auto done) { transport->fetchPendingApprovalRecords(done); });
        ASSERT_TRUE(pending.ok());
        EXPECT_TRUE(pending.value().isEmpty());

        // Publishing the same batch again takes over what the broken one left.
        auto saved = awaitOutcome<QList<RemoteApprovalTransportRecord>>(
            [&](auto done) { transport->saveApprovalRecords(batch, done); });
        ASSERT_TRUE(saved.ok());
        pending = awaitOutcome<QList<RemoteApprovalTransportRecord>>(
            [&](auto done) { transport->fetchPendingApprovalRecords(done); });
        ASSERT_TRUE(pending.ok());
        EXPECT_EQ(pending.value(), saved.value());
        for (const auto& record : saved.value()) {
            ASSERT_TRUE(awaitOutcome<std::monostate>([&](auto done) {
                            transport->deleteApprovalRecords(record.envelope.approvalID, done);
                        }).ok());
        }
    }
}

TEST_F(RemoteApprovalTransportWebDAVTest, aWrongPasswordIsRefusedByTheServer)
{
    auto wrong = makeStore(QStringLiteral("not the password"));
    EXPECT_EQ(awaitStore<std::monostate>([&](auto done) { wrong->ensureZone(done); }).error(),
              RemoteApprovalStoreError(Code::notAuthenticated));
    EXPECT_EQ(awaitStore<RemoteApprovalStoreRecord>([&](auto done) {
                  wrong->fetchRecord(RemoteApprovalCloudTransport::recordName(numbered(1)), done);
              }).error(),
              RemoteApprovalStoreError(Code::notAuthenticated));
    RemoteApprovalCloudTransport refused(wrong);
    EXPECT_EQ(awaitOutcome<std::monostate>([&](auto done) { refused.ensureZone(done); }).error(),
              RemoteApprovalTransportError::unavailable());
}

TEST_F(RemoteApprovalTransportWebDAVTest, theSubscriptionHasNoPushAndOnlyMakesSureTheCollectionExists)
{
    ASSERT_TRUE(QDir(zonePath()).removeRecursively());
    int sent = 0;
    store->setRequestObserver([&](const QByteArray& method, const QUrl&) {
        ++sent;
        EXPECT_EQ(method, QByteArray("MKCOL"));
    });
    ASSERT_TRUE(
        awaitOutcome<std::monostate>([&](auto done) { transport->ensurePendingApprovalSubscription(done); }).ok());
    EXPECT_TRUE(QDir(zonePath()).exists());
    EXPECT_TRUE(QDir(zonePath() + QStringLiteral("batches")).exists());
    EXPECT_GT(sent, 0);
}

TEST(RemoteApprovalWebDAVAccountTest, plainHttpGoesOnlyToThisComputer)
{
    using Problem = RemoteApprovalWebDAVAccountProblem;
    const std::vector<std::pair<const char*, std::optional<Problem>>> cases{
        {"https://cloud.example.com/remote.php/dav/files/me/", std::nullopt},
        {"http://127.0.0.1:8080/dav/", std::nullopt},
        {"http://127.9.9.9/dav/", std::nullopt},
        {"http://[::1]/dav/", std::nullopt},
        {"http://localhost/dav/", std::nullopt},
        {"http://cloud.example.com/dav/", Problem::plainHttpToNetwork},
        {"http://192.168.1.20/dav/", Problem::plainHttpToNetwork},
        {"http://localhost.example.com/dav/", Problem::plainHttpToNetwork},
        {"ftp://cloud.example.com/dav/", Problem::unsupportedScheme},
        {"https://me:secret@cloud.example.com/dav/", Problem::credentialsInURL},
        {"", Problem::missing},
    };
    for (const auto& [url, problem] : cases)
        EXPECT_EQ(RemoteApprovalWebDAVAccount::problemWith(QUrl(QString::fromLatin1(url))), problem) << url;

    // Nothing at all is sent for a refused account.
    auto store = RemoteApprovalWebDAVStore::create({QUrl(QStringLiteral("http://cloud.example.com/dav/")), "me"},
                                                   [] { return std::optional(QStringLiteral("secret")); });
    int sent = 0;
    store->setRequestObserver([&](const QByteArray&, const QUrl&) { ++sent; });
    RemoteApprovalCloudTransport transport(store);
    EXPECT_EQ(awaitOutcome<std::monostate>([&](auto done) { transport.ensureZone(done); }).error(),
              RemoteApprovalTransportError::unavailable());
    EXPECT_EQ(awaitOutcome<RemoteApprovalPairingRecord>([&](auto done) {
                  transport.savePairingRecord(pendingPairing(numbered(1)), done);
              }).error(),
              RemoteApprovalTransportError::unavailable());
    EXPECT_EQ(sent, 0);
}

} // namespace
} // namespace kestrow

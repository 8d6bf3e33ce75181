// The bridge host keeps the vault it loaded current from the repository's notices and the
// keychain's change counter instead of loading it whole for every request: whoever changes the
// vault (the tool through the host, the window in the host's own process, another process, one
// killed in the middle of its change), the host's next answer agrees with what is stored.
#include "app/composition/BridgeHostRuntime.h"

#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultRepository.h"
#include "BridgeHost/approval/BridgeApprover.h"
#include "BridgeHost/requests/XPCRequestHandler.h"
#include "bridge/BridgeCoder.h"
#include "core/JsonDecoding.h"
#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"
#include "testing/KilledWriter.h"
#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

namespace kestrow {
namespace {

class ApprovingApprover final : public BridgeApprover {
public:
    std::shared_ptr<BridgeApprovalTicket> approve(BridgeApprovalQuestion, Completion completion) override
    {
        completion(RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()));
        return nullptr;
    }
};

PasswordItem password(const QString& name)
{
    PasswordItem item;
    item.id = QUuid::createUuid();
    item.name = name;
    item.username = QStringLiteral("writer");
    item.password = "secret of " + name.toUtf8();
    item.isCliEnabled = true;
    item.createdAt = item.modifiedAt = QDateTime::currentDateTimeUtc();
    return PasswordItem::make(item);
}

// A repository of another process's own, over the same files.
VaultRepository::Collaborators storesOfThisHome(const Paths& paths)
{
    auto keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
    auto defaults = std::make_shared<SettingsStore>(paths, SettingsStore::ReadMode::reReadBeforeEveryRead);
    return VaultRepository::defaultCollaborators(paths, keychain, defaults);
}

} // namespace

// Adds "peer-<n>" for n from the first argument on, saying when each add begins and returned,
// until killed; each add posts its notice to the other processes.
KESTROW_TEST_PEER("host-state-adds-forever", [](const QStringList& args) -> int {
    VaultRepository vault(storesOfThisHome(Paths::fromSystemEnvironment()));
    vault.loadVaultState();
    for (int n = args.value(0).toInt();; ++n) {
        testing::reportOperationBegins(n);
        vault.addPassword(password(QStringLiteral("peer-%1").arg(n)));
        testing::reportOperationEnded(n);
    }
});

namespace {

class BridgeHostLoadedState : public testing::TempHomeTest {
protected:
    void SetUp() override
    {
        SqliteKeychain(paths(), SqliteKeychain::Options{}).openStatus(); // one key for every process
        runtime = std::make_unique<BridgeHostRuntime>(
            BridgeHostRuntime::Options{paths(),
                                       QStringLiteral("/opt/kestrow"),
                                       std::make_shared<ApprovingApprover>(),
                                       {},
                                       std::make_shared<SqliteKeychain>(paths(), SqliteKeychain::Options{}),
                                       [] { return std::optional<QString>(QStringLiteral("tty:/dev/pts/9")); }});
    }

    static void waitFor(const std::function<bool()>& done)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 30'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // A request of the tool, from its terminal, answered through the runtime's handler.
    QJsonObject call(BridgeRequestType type, const QString& query = {}, std::optional<QByteArray> body = {})
    {
        BridgeRequest request;
        request.id = QUuid::createUuid();
        request.type = type;
        request.query = query;
        request.body = std::move(body);
        request.context.isTTY = true;
        request.context.timestamp = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), QTimeZone::utc());
        request.context.sessionScope = QStringLiteral("tty:/dev/pts/9");
        request.context.requestedCommand = rawValue(type);
        std::optional<QByteArray> data;
        bool answered = false;
        runtime->handler().invoke(*KestrowBridgeXPCProtocol::methodFor(type), BridgeCoder::encode(request),
                                  [&](std::optional<QByteArray> bytes, std::optional<BridgeXPCError> error) {
                                      answered = true;
                                      data = std::move(bytes);
                                      EXPECT_FALSE(error) << error->message.toStdString();
                                  });
        waitFor([&] { return answered; });
        EXPECT_TRUE(data.has_value()) << rawValue(type).toStdString();
        return data ? json::parseObject(*data) : QJsonObject();
    }

    static QString errorCode(const QJsonObject& answer)
    {
        return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
    }
    static QString message(const QJsonObject& answer)
    {
        return answer.value(QStringLiteral("payload")).toObject().value(QStringLiteral("message")).toString();
    }

    // The passwords' names the host lists, each with whether its secret is stored.
    QStringList listed()
    {
        const QJsonObject answer = call(BridgeRequestType::list);
        QStringList names;
        for (const QJsonValue& item :
             answer.value(QStringLiteral("payload")).toObject().value(QStringLiteral("passwords")).toArray()) {
            const QJsonObject record = item.toObject();
            names.append(
                record.value(QStringLiteral("name")).toString() +
                (record.value(QStringLiteral("hasSecret")).toBool() ? QStringLiteral(" +") : QStringLiteral(" -")));
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The same as stored now, read by a repository of its own, every secret there.
    QStringList stored()
    {
        VaultRepository::Collaborators collaborators = storesOfThisHome(paths());
        VaultChangeNotificationCenter quiet;
        collaborators.notificationCenter = &quiet;
        collaborators.postExternalChange = {};
        collaborators.cliMetadataSnapshotStore = nullptr;
        VaultRepository vault(std::move(collaborators));
        vault.loadVaultState();
        QStringList names;
        for (const PasswordMetadata& record : vault.passwords())
            names.append(record.name + QStringLiteral(" +"));
        std::sort(names.begin(), names.end());
        return names;
    }

    void expectAgreement(const char* after)
    {
        SCOPED_TRACE(after);
        const std::string expected = stored().join(u',').toStdString();
        EXPECT_EQ(listed().join(u',').toStdString(), expected);
        QStringList held;
        for (const PasswordMetadata& record : runtime->vault().passwords())
            held.append(record.name + QStringLiteral(" +"));
        std::sort(held.begin(), held.end());
        EXPECT_EQ(held.join(u',').toStdString(), expected) << "the host's loaded lists";
    }

    std::unique_ptr<BridgeHostRuntime> runtime;
};

TEST_F(BridgeHostLoadedState, AgreesWithTheStoreAfterTheToolTheWindowAndAnotherProcessChangeIt)
{
    using T = BridgeRequestType;
    EXPECT_TRUE(listed().isEmpty());

    // The tool, through the host.
    EXPECT_EQ(message(call(T::addPassword, {}, R"({"name":"alpha","username":"u","password":"p"})")),
              QStringLiteral("Password added"));
    expectAgreement("the tool's add");

    // The window, on the host's own repository, in the same process.
    runtime->vault().addPassword(password(QStringLiteral("beta")));
    expectAgreement("the window's add");
    EXPECT_EQ(message(call(T::deletePassword, QStringLiteral("BETA"))), QStringLiteral("Password deleted"))
        << "found by its name, letter case ignored";
    expectAgreement("the tool's delete");

    PasswordItem renamed = runtime->vault().loadPassword(runtime->vault().passwords().first());
    renamed.name = QStringLiteral("alpha-w");
    renamed.modifiedAt = renamed.modifiedAt.addSecs(1);
    runtime->vault().updatePassword(renamed);
    EXPECT_EQ(errorCode(call(T::updatePassword, QStringLiteral("alpha"), R"({"username":"x"})")),
              QStringLiteral("notFound"))
        << "the old name is no longer the item's";
    EXPECT_EQ(message(call(T::updatePassword, QStringLiteral("alpha-w"), R"({"name":"alpha-t"})")),
              QStringLiteral("Password updated"));
    expectAgreement("the window's rename and the tool's update");

    // Another process: its own repository on the same files, whose in-process notices the host
    // does not hear.
    QString heldName;
    for (const PasswordMetadata& record : runtime->vault().passwords())
        if (record.id == renamed.id)
            heldName = record.name;
    ASSERT_FALSE(heldName.isEmpty());
    {
        VaultChangeNotificationCenter ownCenter;
        VaultRepository::Collaborators collaborators = storesOfThisHome(paths());
        collaborators.notificationCenter = &ownCenter;
        collaborators.postExternalChange = {};
        VaultRepository other(std::move(collaborators));
        other.loadVaultState();
        other.addPassword(password(QStringLiteral("gamma")));
        other.addPassword(password(QStringLiteral("Gamma")));
        const auto named = std::find_if(other.passwords().cbegin(), other.passwords().cend(),
                                        [&](const PasswordMetadata& r) { return r.id == renamed.id; });
        ASSERT_NE(named, other.passwords().cend());
        PasswordItem renamedThere = other.loadPassword(*named);
        renamedThere.name = QStringLiteral("omega");
        renamedThere.modifiedAt = QDateTime::currentDateTimeUtc().addSecs(5);
        other.updatePassword(renamedThere);
    }
    expectAgreement("another process's adds and rename");
    EXPECT_EQ(errorCode(call(T::deletePassword, heldName)), QStringLiteral("notFound")) << "renamed in another process";
    EXPECT_EQ(errorCode(call(T::deletePassword, QStringLiteral("GAMMA"))), QStringLiteral("multipleMatches"))
        << "two names equal but for letter case";
    EXPECT_EQ(message(call(T::deletePassword, QStringLiteral("Gamma"))), QStringLiteral("Password deleted"));
    expectAgreement("the tool's delete of another process's item");
}

// The tool's own changes move the other items in the host's lists (an add before them, a
// delete, a rename that sorts elsewhere, a move to another folder) without the host reading the
// vault again: each later request still acts on the item it names, by name or by id, and an id
// the window reuses after the tool deleted it names the new item.
TEST_F(BridgeHostLoadedState, ActsOnTheNamedItemAfterTheToolsOwnChangesMoveTheOthers)
{
    using T = BridgeRequestType;
    const auto add = [&](const char* name) {
        return message(call(
            T::addPassword, {},
            QStringLiteral(R"({"name":"%1","username":"u-%1","password":"p"})").arg(QLatin1String(name)).toUtf8()));
    };
    const auto held = [&](const QString& name) -> std::optional<PasswordMetadata> {
        for (const PasswordMetadata& record : runtime->vault().passwords())
            if (record.name == name)
                return record;
        return std::nullopt;
    };
    for (const char* name : {"p-a", "p-c", "p-e", "p-g"})
        ASSERT_EQ(add(name), QStringLiteral("Password added"));
    ASSERT_EQ(add("p-b"), QStringLiteral("Password added")) << "sorts before three of them";
    expectAgreement("an add among the others");

    EXPECT_EQ(message(call(T::deletePassword, QStringLiteral("p-c"))), QStringLiteral("Password deleted"));
    EXPECT_EQ(errorCode(call(T::deletePassword, QStringLiteral("p-c"))), QStringLiteral("notFound"));
    expectAgreement("a delete in the middle");

    EXPECT_EQ(message(call(T::updatePassword, QStringLiteral("P-E"), R"({"folderPath":"team/ops"})")),
              QStringLiteral("Password updated"));
    ASSERT_TRUE(held(QStringLiteral("p-e")));
    EXPECT_EQ(held(QStringLiteral("p-e"))->folderPath, QStringLiteral("team/ops"));
    EXPECT_EQ(held(QStringLiteral("p-e"))->username, QStringLiteral("u-p-e")) << "the item named, not a neighbour";
    EXPECT_EQ(message(call(T::updatePassword, QStringLiteral("p-g"), R"({"name":"p-d"})")),
              QStringLiteral("Password updated"));
    EXPECT_EQ(message(call(T::updatePassword, QStringLiteral("p-d"), R"({"username":"renamed"})")),
              QStringLiteral("Password updated"))
        << "found by its new name";
    ASSERT_TRUE(held(QStringLiteral("p-d")));
    EXPECT_EQ(held(QStringLiteral("p-d"))->username, QStringLiteral("renamed"));
    expectAgreement("a move to a folder and a rename that sorts elsewhere");

    const std::optional<PasswordMetadata> first = held(QStringLiteral("p-a"));
    ASSERT_TRUE(first);
    const QString firstId = first->id.toString(QUuid::WithoutBraces);
    EXPECT_EQ(message(call(T::deletePassword, firstId)), QStringLiteral("Password deleted"));
    EXPECT_EQ(message(call(T::updatePassword, QStringLiteral("p-b"), R"({"username":"still-b"})")),
              QStringLiteral("Password updated"))
        << "the item after the one taken out";
    ASSERT_TRUE(held(QStringLiteral("p-b")));
    EXPECT_EQ(held(QStringLiteral("p-b"))->username, QStringLiteral("still-b"));
    expectAgreement("a delete by id at the front");

    // The window puts an item in under the deleted item's id; the tool names it by that id.
    PasswordItem reused = password(QStringLiteral("p-z"));
    reused.id = first->id;
    // Later than the tombstone the delete left, which is dated a moment after the item's change.
    reused.modifiedAt = QDateTime::currentDateTimeUtc().addSecs(10);
    runtime->vault().addPassword(reused);
    ASSERT_TRUE(held(QStringLiteral("p-z"))) << "the window's add";
    EXPECT_EQ(message(call(T::deletePassword, firstId)), QStringLiteral("Password deleted"));
    EXPECT_FALSE(held(QStringLiteral("p-z")));
    ASSERT_TRUE(held(QStringLiteral("p-b"))) << "its neighbour stays";
    EXPECT_EQ(errorCode(call(T::deletePassword, firstId)), QStringLiteral("notFound"));
    expectAgreement("an id reused after its delete");
}

// Another process's changes move the items the host indexed (an add before them, a delete, a
// rename that sorts elsewhere, a move to a folder), and the host, which reads only what changed,
// still acts on the item each later request names, by name or by id.
TEST_F(BridgeHostLoadedState, ActsOnTheNamedItemAfterAnotherProcessesChangesMoveTheOthers)
{
    using T = BridgeRequestType;
    for (const char* name : {"p-a", "p-c", "p-e", "p-g"})
        ASSERT_EQ(
            message(call(
                T::addPassword, {},
                QStringLiteral(R"({"name":"%1","username":"u-%1","password":"p"})").arg(QLatin1String(name)).toUtf8())),
            QStringLiteral("Password added"));
    expectAgreement("the tool's adds");
    const auto held = [&](const QString& name) -> std::optional<PasswordMetadata> {
        for (const PasswordMetadata& record : runtime->vault().passwords())
            if (record.name == name)
                return record;
        return std::nullopt;
    };
    const QString firstId = held(QStringLiteral("p-a"))->id.toString(QUuid::WithoutBraces);
    {
        VaultChangeNotificationCenter ownCenter;
        VaultRepository::Collaborators collaborators = storesOfThisHome(paths());
        collaborators.notificationCenter = &ownCenter;
        VaultRepository other(std::move(collaborators));
        other.loadVaultState();
        const auto there = [&](const char* name) {
            return other.loadPassword(
                *std::find_if(other.passwords().cbegin(), other.passwords().cend(),
                              [&](const PasswordMetadata& record) { return record.name == QLatin1String(name); }));
        };
        other.addPassword(password(QStringLiteral("p-b")));
        other.deletePassword(there("p-c").id);
        PasswordItem renamed = there("p-g");
        renamed.name = QStringLiteral("p-d");
        renamed.modifiedAt = QDateTime::currentDateTimeUtc().addSecs(5);
        other.updatePassword(renamed);
        PasswordItem moved = there("p-e");
        moved.folderPath = QStringLiteral("team/ops");
        moved.modifiedAt = QDateTime::currentDateTimeUtc().addSecs(5);
        other.updatePassword(moved);
    }
    expectAgreement("another process's add, delete, rename and move");
    EXPECT_EQ(errorCode(call(T::deletePassword, QStringLiteral("p-c"))), QStringLiteral("notFound"));
    EXPECT_EQ(errorCode(call(T::updatePassword, QStringLiteral("p-g"), R"({"username":"x"})")),
              QStringLiteral("notFound"));
    EXPECT_EQ(message(call(T::updatePassword, QStringLiteral("P-E"), R"({"username":"still-e"})")),
              QStringLiteral("Password updated"));
    ASSERT_TRUE(held(QStringLiteral("p-e")));
    EXPECT_EQ(held(QStringLiteral("p-e"))->folderPath, QStringLiteral("team/ops")) << "as moved there";
    EXPECT_EQ(held(QStringLiteral("p-e"))->username, QStringLiteral("still-e")) << "the item named, not a neighbour";
    EXPECT_EQ(message(call(T::updatePassword, QStringLiteral("p-d"), R"({"username":"renamed"})")),
              QStringLiteral("Password updated"));
    EXPECT_EQ(held(QStringLiteral("p-d"))->username, QStringLiteral("renamed"));
    EXPECT_EQ(message(call(T::updatePassword, QStringLiteral("p-b"), R"({"username":"new-b"})")),
              QStringLiteral("Password updated"));
    EXPECT_EQ(held(QStringLiteral("p-b"))->username, QStringLiteral("new-b"));
    EXPECT_EQ(message(call(T::deletePassword, firstId)), QStringLiteral("Password deleted"));
    EXPECT_FALSE(held(QStringLiteral("p-a")));
    expectAgreement("the tool's changes after them");
}

// An auto-destroying item whose expiry day is over is retired at the next request, as a load of
// the whole vault retires it, though nothing else changed since the host loaded.
TEST_F(BridgeHostLoadedState, RetiresAnItemWhoseExpiryDayIsOver)
{
    EXPECT_EQ(message(call(BridgeRequestType::addPassword, {}, R"({"name":"kept","username":"u","password":"p"})")),
              QStringLiteral("Password added"));
    PasswordItem expired = password(QStringLiteral("expired"));
    expired.expiresAt = QDateTime::currentDateTimeUtc().addDays(-3);
    expired.autoDestroyOnExpiry = true;
    runtime->vault().addPassword(expired);
    EXPECT_EQ(listed().join(u',').toStdString(), "kept +");
    expectAgreement("the retirement");
}

// A writer killed at any moment of its add has committed all of it or nothing, and may have
// died before telling anyone: the host's next answer is still what the store holds.
TEST_F(BridgeHostLoadedState, AgreesWithTheStoreAfterAWriterIsKilledMidChange)
{
    const std::uint32_t seed = testing::testSeed();
    SCOPED_TRACE("KESTROW_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    int next = 1;
    int inFlight = 0;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.setProcessEnvironment(
            testing::peerEnvironment(QStringLiteral("host-state-adds-forever"), home.environment()));
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(testing::peerProgram(),
                     testing::peerArguments(QStringLiteral("host-state-adds-forever"), {QString::number(next)}));
        ASSERT_TRUE(writer.waitForStarted(10'000));
        // Killed as a chosen add begins: inside it, or just after it, as the machine's timing has it.
        const int target = next + int(random() % 3);
        QByteArray output;
        QElapsedTimer waited;
        waited.start();
        while (testing::WriterProgress::read(output).lastBegun.value_or(0) < target && waited.elapsed() < 60'000) {
            if (writer.waitForReadyRead(1'000))
                output += writer.readAllStandardOutput();
        }
        writer.kill(); // SIGKILL
        ASSERT_TRUE(writer.waitForFinished(10'000));
        output += writer.readAllStandardOutput();
        const testing::WriterProgress progress = testing::WriterProgress::read(output);
        ASSERT_GE(progress.lastBegun.value_or(0), target);
        inFlight += progress.inFlight() ? 1 : 0;

        expectAgreement("the kill");
        const QString own = QStringLiteral("host-%1").arg(round);
        EXPECT_EQ(message(call(BridgeRequestType::addPassword, {},
                               QStringLiteral(R"({"name":"%1","username":"u","password":"p"})").arg(own).toUtf8())),
                  QStringLiteral("Password added"));
        expectAgreement("the host's add after the kill");
        next = *progress.lastBegun + 1;
    }
    std::printf("%d of %d kills landed inside an add\n", inFlight, kRounds);
    ::testing::Test::RecordProperty("killsInsideAnAdd", inFlight);
}

} // namespace
} // namespace kestrow

#pragma once

#include "platform/MemoryKeychain.h"
#include "remote/RemoteApprovalIdentityStore.h"
#include "remote/RemoteApprovalRequestBuilder.h"
#include "remote/service/RemoteApprovalService.h"
#include "remote/tests/RemoteApprovalFixtures.h"
#include "remote/transport/RemoteApprovalCloudTransport.h"
#include "remote/transport/RemoteApprovalRecordStore.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// This computer's service and the phone peer built from the same module, each with a keychain of
// its own, meeting only through one record store: the in-memory one or a real WebDAV server.
namespace kestrow::testing::remote {

struct RemoteApprovalPeers {
    std::int64_t now = kIssued + 1'000;
    std::shared_ptr<RemoteApprovalRecordStore> store;
    std::shared_ptr<MemoryKeychain> macKeychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<MemoryKeychain> phoneKeychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<RemoteApprovalIdentityStore> macIdentity =
        std::make_shared<RemoteApprovalIdentityStore>(macKeychain, [] { return std::optional<QString>(); });
    std::shared_ptr<RemoteApprovalIdentityStore> phoneIdentity =
        std::make_shared<RemoteApprovalIdentityStore>(phoneKeychain, [] { return std::optional<QString>(); });
    std::shared_ptr<RemoteApprovalKeyDecisionSigner> phoneKey = RemoteApprovalKeyDecisionSigner::generate();
    std::shared_ptr<RemoteApprovalService> mac;
    std::shared_ptr<RemoteApprovalService> phone;

    explicit RemoteApprovalPeers(std::shared_ptr<RemoteApprovalRecordStore> recordStore) : store(std::move(recordStore))
    {
        mac = makeMac();
        phone = RemoteApprovalService::create(
            RemoteApprovalRole::iPhone, std::make_shared<RemoteApprovalCloudTransport>(store), phoneIdentity, phoneKey,
            [this] { return now; }, QStringLiteral("Dana's Phone"));
    }

    // Another Mac-role service over the same keychain and store, as the bridge host builds one.
    std::shared_ptr<RemoteApprovalService> makeMac(const QString& label = QStringLiteral("build-host"))
    {
        return RemoteApprovalService::create(
            RemoteApprovalRole::mac, std::make_shared<RemoteApprovalCloudTransport>(store), macIdentity, nullptr,
            [this] { return now; }, label);
    }

    // Runs one asynchronous operation to its completion and hands back its failure.
    static std::exception_ptr run(const std::function<void(RemoteApprovalServicing::Completion)>& operation)
    {
        bool done = false;
        std::exception_ptr failure;
        operation([&](std::exception_ptr error) {
            failure = error;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20'000));
        return failure;
    }

    std::optional<RemoteApprovalStoreRecord> stored(const QUuid& id)
    {
        bool done = false;
        std::optional<RemoteApprovalStoreRecord> record;
        store->fetchRecord(RemoteApprovalCloudTransport::recordName(id),
                           [&](RemoteApprovalStoreOutcome<RemoteApprovalStoreRecord> outcome) {
                               if (outcome.ok())
                                   record = outcome.value();
                               done = true;
                           });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 20'000));
        return record;
    }

    // The whole pairing: the QR text read by the phone, the code on both ends, the confirmation,
    // the phone's commit, and this computer storing the pairing.
    void pair()
    {
        ASSERT_FALSE(run([&](auto done) { mac->beginMacPairing(done); }));
        const RemoteApprovalSnapshot begun = mac->snapshot();
        const auto* challenge = std::get_if<RemoteApprovalPairingStatus::MacChallenge>(&begun.pairing.value());
        ASSERT_TRUE(challenge);
        ASSERT_FALSE(run([&](auto done) { phone->beginPhonePairing(challenge->qrPayload, done); }));
        ASSERT_FALSE(run([&](auto done) { mac->pollMacPairing(done); }));
        const RemoteApprovalSnapshot macShows = mac->snapshot();
        const RemoteApprovalSnapshot phoneShows = phone->snapshot();
        const auto* macCode = std::get_if<RemoteApprovalPairingStatus::Verification>(&macShows.pairing.value());
        const auto* phoneCode = std::get_if<RemoteApprovalPairingStatus::Verification>(&phoneShows.pairing.value());
        ASSERT_TRUE(macCode && phoneCode);
        EXPECT_EQ(macCode->code, phoneCode->code);
        EXPECT_EQ(macCode->code.size(), 6);
        ASSERT_FALSE(run([&](auto done) { mac->confirmMacPairing(done); }));
        ASSERT_FALSE(run([&](auto done) { phone->pollPhonePairing(done); }));
        ASSERT_FALSE(run([&](auto done) { mac->pollMacPairing(done); }));
        ASSERT_TRUE(std::holds_alternative<RemoteApprovalPairingStatus::Paired>(mac->snapshot().pairing.value()));
        ASSERT_TRUE(std::holds_alternative<RemoteApprovalPairingStatus::Paired>(phone->snapshot().pairing.value()));
    }

    // One signed request per input, for the pairing in this computer's keychain.
    QList<RemoteJITApprovalRequest> requests(int count)
    {
        RemoteApprovalRequestBuilder builder(macIdentity);
        QList<RemoteJITApprovalDescriptorInput> inputs;
        for (int i = 0; i < count; ++i)
            inputs.append(input());
        return builder.build(inputs);
    }

    // The phone answers every pending request of its pairing the same way.
    std::exception_ptr phoneAnswers(std::optional<RemoteJITApprovalDecisionValue> value)
    {
        return run([&](auto done) {
            phone->answerPendingApprovals([value](const RemoteJITApprovalRequest&) { return value; }, done);
        });
    }
};

} // namespace kestrow::testing::remote

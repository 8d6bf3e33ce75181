#pragma once

#include "remote/transport/RemoteApprovalTransportRecords.h"
#include "remote/transport/RemoteApprovalTransporting.h"

#include <QTest>

#include <memory>
#include <optional>
#include <utility>

// What the transport tests share: waiting for one completion, and records to store.
namespace kestrow::testing::remote {

// Runs `call` with a completion and waits (bounded) until it answered.
template <typename T, typename Call>
RemoteApprovalOutcome<T, RemoteApprovalTransportError> awaitOutcome(Call&& call)
{
    // Shared with the completion, which may still come after a wait that gave up.
    auto answer = std::make_shared<std::optional<RemoteApprovalOutcome<T, RemoteApprovalTransportError>>>();
    call([answer](RemoteApprovalOutcome<T, RemoteApprovalTransportError> outcome) {
        answer->emplace(std::move(outcome));
    });
    if (!QTest::qWaitFor([&answer] { return answer->has_value(); }, 60'000))
        return RemoteApprovalTransportError::unavailable();
    return std::move(**answer);
}

inline RemoteApprovalSealedPayload sealed(char fill, qsizetype ciphertextSize = 32)
{
    return {QByteArray(12, fill), QByteArray(ciphertextSize, fill)};
}

inline RemoteApprovalTransportEnvelope envelope(const QUuid& id, char fill = 'a')
{
    RemoteApprovalTransportEnvelope value;
    value.approvalID = id;
    value.routingTag = QByteArray(16, 'r');
    value.expiresAtMilliseconds = 1'700'000'090'000;
    value.state = RemoteApprovalTransportEnvelope::State::pending;
    value.payload = sealed(fill);
    return value;
}

inline RemoteApprovalPairingRecord pendingPairing(const QUuid& id)
{
    RemoteApprovalPairingRecord record;
    record.id = id;
    record.state = RemoteApprovalPairingRecord::State::pending;
    record.expiresAtMilliseconds = 1'700'000'600'000;
    record.bootstrap = QByteArray("{\"signature\":\"...\"}");
    return record;
}

inline RemoteApprovalRevocationEnvelope revocation(const QUuid& id)
{
    return {id, QByteArray(16, 'r'), 1'700'000'600'000, sealed('v')};
}

} // namespace kestrow::testing::remote

#pragma once

#include "remote/RemoteApprovalSealedPayload.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

// One pairing attempt as stored: created pending with the bootstrap, then moved one step at a
// time to phoneCommitted, each later step carrying its sealed handshake message.
struct RemoteApprovalPairingRecord {
    enum class State { pending, phoneReady, macConfirmed, phoneCommitted };

    QUuid id;
    State state = State::pending;
    std::int64_t expiresAtMilliseconds = 0;
    // Absent exactly while the state is pending.
    std::optional<RemoteApprovalSealedPayload> payload;
    // The encoded bootstrap; every write carries it again, since an update rewrites all fields.
    std::optional<QByteArray> bootstrap;
    // The store's change tag of the stored record; empty for one never stored.
    QString changeTag;

    bool operator==(const RemoteApprovalPairingRecord&) const = default;

    static QString rawValue(State state);
    // Exact text only: another letter case is no state.
    static std::optional<State> stateFromRaw(const QString& raw);
};

// One approval request as stored: the sealed request while pending, the sealed decision once
// the phone responded.
struct RemoteApprovalTransportEnvelope {
    enum class State { pending, responded, closed };

    QUuid approvalID;
    QByteArray routingTag; // 16 bytes
    std::int64_t expiresAtMilliseconds = 0;
    State state = State::pending;
    RemoteApprovalSealedPayload payload;

    bool operator==(const RemoteApprovalTransportEnvelope&) const = default;

    static QString rawValue(State state);
    static std::optional<State> stateFromRaw(const QString& raw);
};

struct RemoteApprovalTransportRecord {
    RemoteApprovalTransportEnvelope envelope;
    QString changeTag;

    bool operator==(const RemoteApprovalTransportRecord&) const = default;
};

// The phone's notice that a pairing ends; only the phone writes these.
struct RemoteApprovalRevocationEnvelope {
    QUuid noticeID;
    QByteArray routingTag; // 16 bytes
    std::int64_t expiresAtMilliseconds = 0;
    RemoteApprovalSealedPayload payload;

    bool operator==(const RemoteApprovalRevocationEnvelope&) const = default;
};

struct RemoteApprovalRevocationRecord {
    RemoteApprovalRevocationEnvelope envelope;
    QString changeTag;

    bool operator==(const RemoteApprovalRevocationRecord&) const = default;
};

} // namespace kestrow

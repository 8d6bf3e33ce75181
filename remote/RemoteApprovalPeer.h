#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace kestrow {

// The paired device as this end shows it, built from the stored pairing.
struct RemoteApprovalPeer {
    QUuid deviceID;
    QString label;
    QByteArray signingKeyFingerprint; // 32 bytes, SHA-256 of its X9.63 signing key

    bool operator==(const RemoteApprovalPeer&) const = default;
};

} // namespace kestrow

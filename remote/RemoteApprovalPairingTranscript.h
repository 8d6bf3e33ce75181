#pragma once

#include <QByteArray>
#include <QUuid>

namespace kestrow {

// Everything both ends agreed on during one pairing attempt; the key schedule hashes it and binds
// every derived key to it. The widths (65-byte X9.63 points, a 32-byte nonce) are checked where
// its bytes are made, not here.
struct RemoteApprovalPairingTranscript {
    QUuid generationID;
    QUuid challengeID;
    QUuid macDeviceID;
    QUuid iphoneDeviceID;
    QByteArray macSigningPublicKeyX963;
    QByteArray iphoneSigningPublicKeyX963;
    QByteArray macEphemeralPublicKeyX963;
    QByteArray iphoneEphemeralPublicKeyX963;
    QByteArray nonce;

    bool operator==(const RemoteApprovalPairingTranscript&) const = default;
};

} // namespace kestrow

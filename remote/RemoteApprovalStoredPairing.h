#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

namespace kestrow {

// An established pairing as the keychain item "active-pairing" keeps it. It holds the two
// direction root keys and is therefore secret: the roots are wiped when the last copy goes.
// Decoding checks the JSON form only; the widths and the keys are checked when a crypto context
// is restored from it.
struct RemoteApprovalStoredPairing {
    QUuid generationID;
    QUuid macDeviceID;
    QUuid iphoneDeviceID;
    QByteArray macSigningKeyFingerprint;    // 32 bytes
    QByteArray iphoneSigningKeyFingerprint; // 32 bytes
    QString localLabel;
    QString peerLabel;
    QByteArray macSigningPublicKeyX963;    // 65 bytes
    QByteArray iphoneSigningPublicKeyX963; // 65 bytes
    QByteArray transcriptDigest;           // 32 bytes
    QByteArray routingTag;                 // 16 bytes
    QByteArray macToIPhoneRoot;            // 32 bytes, secret
    QByteArray iphoneToMacRoot;            // 32 bytes, secret

    ~RemoteApprovalStoredPairing();

    bool operator==(const RemoteApprovalStoredPairing&) const = default;

    // One compact object of the thirteen keys in field order: UUIDs upper case, bytes standard
    // Base64 with padding.
    QByteArray toJson() const;
    // Every key required, spelt exactly; other keys ignored. Throws JsonDecodingError for bad
    // JSON, a missing key, a wrong type, a UUID that does not parse or Base64 that does not decode.
    static RemoteApprovalStoredPairing fromJson(const QByteArray& json);
};

} // namespace kestrow

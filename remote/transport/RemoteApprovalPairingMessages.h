#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace kestrow {

// The documents a pairing exchanges, in the order they appear. Each has exactly one byte form
// (canonical JSON: compact, keys in ascending order, uppercase UUIDs, standard base64), and the
// decoders accept nothing else, so both peers hash and sign the same bytes.

struct PairingMacBootstrapUnsigned {
    std::uint16_t schemaVersion = 1;
    QUuid recordID;     // the pairing record of this attempt
    QUuid generationID; // becomes the stored pairing's generation
    QUuid challengeID;
    QUuid macDeviceID;
    QString macLabel;                     // 1 to 255 UTF-8 bytes
    QByteArray macSigningPublicKeyX963;   // 65 bytes
    QByteArray macEphemeralPublicKeyX963; // 65 bytes
    QByteArray nonce;                     // 32 random bytes
    std::int64_t expiresAtMilliseconds = 0;

    bool operator==(const PairingMacBootstrapUnsigned&) const = default;
};

struct PairingMacBootstrap {
    PairingMacBootstrapUnsigned unsignedPart; // "unsigned" on the wire
    QByteArray signature;                     // raw r ‖ s, low-S

    bool operator==(const PairingMacBootstrap&) const = default;
};

struct PairingPhoneResponseUnsigned {
    QByteArray bootstrapDigest; // SHA-256 of the exact bootstrap bytes
    QUuid iphoneDeviceID;
    QString iphoneLabel;                     // 1 to 255 UTF-8 bytes
    QByteArray iphoneSigningPublicKeyX963;   // 65 bytes
    QByteArray iphoneEphemeralPublicKeyX963; // 65 bytes

    bool operator==(const PairingPhoneResponseUnsigned&) const = default;
};

struct PairingPhoneResponse {
    PairingPhoneResponseUnsigned unsignedPart;
    QByteArray signature;

    bool operator==(const PairingPhoneResponse&) const = default;
};

struct PairingExchange {
    PairingMacBootstrap bootstrap;
    PairingPhoneResponse phoneResponse;

    bool operator==(const PairingExchange&) const = default;
};

enum class PairingMessageKind { phoneReady, macConfirmed, phoneCommitted };

// One step's confirmation; always travels sealed.
struct PairingAuthenticatedMessage {
    PairingMessageKind kind = PairingMessageKind::phoneReady;
    QByteArray transcriptDigest;

    bool operator==(const PairingAuthenticatedMessage&) const = default;
};

struct RemoteApprovalRevocationNotice {
    QUuid generationID;
    QUuid macDeviceID;
    QUuid iphoneDeviceID;

    bool operator==(const RemoteApprovalRevocationNotice&) const = default;
};

namespace RemoteApprovalPairingMessages {

// Largest document a decoder reads.
inline constexpr qsizetype kMaximumDocumentBytes = 65536;

QString rawValue(PairingMessageKind kind);
std::optional<PairingMessageKind> messageKindFromRaw(const QString& raw);

QByteArray encodeCanonicalJSON(const PairingMacBootstrapUnsigned& value);
QByteArray encodeCanonicalJSON(const PairingMacBootstrap& value);
QByteArray encodeCanonicalJSON(const PairingPhoneResponseUnsigned& value);
QByteArray encodeCanonicalJSON(const PairingPhoneResponse& value);
QByteArray encodeCanonicalJSON(const PairingExchange& value);
QByteArray encodeCanonicalJSON(const PairingAuthenticatedMessage& value);
QByteArray encodeCanonicalJSON(const RemoteApprovalRevocationNotice& value);

// The strict decoder: 1 to 65536 bytes, read by a JSON reader, then written again and compared
// byte for byte. Absent on any failure; decodeCanonicalJSON throws the caller's error instead.
template <typename T>
std::optional<T> decodeDocument(const QByteArray& bytes);

template <typename T, typename Failure>
T decodeCanonicalJSON(const QByteArray& bytes, const Failure& failure)
{
    auto decoded = decodeDocument<T>(bytes);
    if (!decoded)
        throw failure;
    return std::move(*decoded);
}

// A fresh count of bytes from the system's secure random generator.
QByteArray makeRandomBytes(qsizetype count);

// Signs the unsigned part: ECDSA P-256 over the 40-byte Mac tag and its canonical JSON, raw
// r ‖ s in low-S form. The phone's twin uses the 42-byte phone tag.
PairingMacBootstrap signMacBootstrap(const PairingMacBootstrapUnsigned& unsignedPart,
                                     const QByteArray& signingPrivateKey);
PairingPhoneResponse signPhoneResponse(const PairingPhoneResponseUnsigned& unsignedPart,
                                       const QByteArray& signingPrivateKey);

// The checks of a bootstrap found in the phone's exchange against the attempt's own bootstrap
// bytes, and of the phone's response; false at the first step that fails.
bool macBootstrapIsValid(const PairingMacBootstrap& bootstrap, const QByteArray& bootstrapBytes);
bool phoneResponseIsValid(const PairingPhoneResponse& response, const QByteArray& bootstrapBytes);

template <typename Failure>
void verifyMacBootstrap(const PairingMacBootstrap& bootstrap, const QByteArray& bootstrapBytes, const Failure& failure)
{
    if (!macBootstrapIsValid(bootstrap, bootstrapBytes))
        throw failure;
}

template <typename Failure>
void verifyPhoneResponse(const PairingPhoneResponse& response, const QByteArray& bootstrapBytes, const Failure& failure)
{
    if (!phoneResponseIsValid(response, bootstrapBytes))
        throw failure;
}

// "kestrow-remote-jit-v1:" and the bootstrap bytes in unpadded base64url.
QString makePairingQRText(const QByteArray& bootstrapBytes);
// The phone's reverse: the exact bootstrap bytes, or absent for any other text.
std::optional<QByteArray> bootstrapBytesFromQRText(const QString& text);

} // namespace RemoteApprovalPairingMessages
} // namespace kestrow

#pragma once

#include "remote/RemoteApprovalPairingTranscript.h"
#include "remote/RemoteApprovalRole.h"
#include "remote/RemoteApprovalSealedPayload.h"
#include "remote/RemoteApprovalStoredPairing.h"
#include "remote/RemoteApprovalTransportMetadata.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kestrow {

// The keys of one pairing, for one end. derive makes them from the ephemeral P-256 key agreement
// and the transcript (both ends get the same keys, routing tag, digest and six-digit code);
// restore rebuilds the two direction roots, the tag and the digest from the stored pairing. Each
// message is sealed with ChaCha20-Poly1305 under a key derived from the sender's root and the
// message's metadata, which is also the associated data. Every key is wiped when the context goes.
// Errors: RemoteApprovalCryptoError, and the platform's CryptoError where the key agreement or
// the cipher itself fails.
class RemoteApprovalCryptoContext final {
public:
    static constexpr qsizetype kMaximumPlaintextBytes = 1'048'576;
    static constexpr qsizetype kTranscriptBytes = 393;
    static constexpr qsizetype kAssociatedDataBytes = 79;

    // The crypto domain tag (36 bytes, ASCII and a zero byte) the paired phone shares.
    static QByteArray cryptoDomain();
    // The 393 transcript bytes; invalidTranscript for a transcript the checks refuse.
    static QByteArray transcriptBytes(const RemoteApprovalPairingTranscript& transcript);

    // `ephemeralPrivateKey` is this end's raw 32-byte P-256 key-agreement scalar.
    static RemoteApprovalCryptoContext derive(RemoteApprovalRole role, QByteArrayView ephemeralPrivateKey,
                                              const RemoteApprovalPairingTranscript& transcript);
    static RemoteApprovalCryptoContext restore(RemoteApprovalRole role, const RemoteApprovalStoredPairing& pairing);

    RemoteApprovalSealedPayload seal(QByteArrayView plaintext, const RemoteApprovalTransportMetadata& metadata) const;
    QByteArray open(const RemoteApprovalSealedPayload& payload, const RemoteApprovalTransportMetadata& metadata) const;
    // The 79 bytes authenticated with a payload; invalidMetadata for another routing tag, a
    // negative expiry or an all-zero record id.
    QByteArray associatedData(const RemoteApprovalTransportMetadata& metadata) const;

    RemoteApprovalCryptoContext(const RemoteApprovalCryptoContext&) = default;
    RemoteApprovalCryptoContext& operator=(const RemoteApprovalCryptoContext&) = default;
    ~RemoteApprovalCryptoContext();

    RemoteApprovalRole role() const { return m_role; }
    const QByteArray& macToIPhoneRoot() const { return m_macToIPhoneRoot; }
    const QByteArray& iphoneToMacRoot() const { return m_iphoneToMacRoot; }
    const std::optional<QByteArray>& routingKey() const { return m_routingKey; }
    const std::optional<QByteArray>& confirmationKey() const { return m_confirmationKey; }
    const std::optional<QByteArray>& pairingCodeKey() const { return m_pairingCodeKey; }
    const std::optional<QByteArray>& revocationKey() const { return m_revocationKey; }
    const QByteArray& routingTag() const { return m_routingTag; }
    // Six decimal digits after derive; empty after restore.
    const QString& confirmationCode() const { return m_confirmationCode; }
    const QByteArray& transcriptDigest() const { return m_transcriptDigest; }

private:
    explicit RemoteApprovalCryptoContext(RemoteApprovalRole role) : m_role(role) {}

    QByteArray messageKey(const RemoteApprovalTransportMetadata& metadata, const QByteArray& associatedData) const;
    static QString pairingCode(const QByteArray& key, const QByteArray& transcriptBytes);

    RemoteApprovalRole m_role;
    QByteArray m_macToIPhoneRoot;
    QByteArray m_iphoneToMacRoot;
    std::optional<QByteArray> m_routingKey;
    std::optional<QByteArray> m_confirmationKey;
    std::optional<QByteArray> m_pairingCodeKey;
    std::optional<QByteArray> m_revocationKey;
    QByteArray m_routingTag;
    QString m_confirmationCode;
    QByteArray m_transcriptDigest;
};

} // namespace kestrow

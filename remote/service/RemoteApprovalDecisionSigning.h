#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QUuid>

#include <memory>

namespace kestrow {

// The phone's own identity: the device id it pairs under and the P-256 key its pairing response
// and its decisions are signed with. Only the phone end of the service has one.
class RemoteApprovalDecisionSigning {
public:
    virtual ~RemoteApprovalDecisionSigning() = default;

    virtual QUuid deviceID() const = 0;
    // 65 bytes, X9.63 uncompressed.
    virtual QByteArray signingPublicKeyX963() const = 0;
    // Raw r ‖ s over SHA-256 of `message`, in low-S form.
    virtual QByteArray sign(QByteArrayView message) const = 0;
};

// A signer over a key held in memory (wiped when it goes).
class RemoteApprovalKeyDecisionSigner final : public RemoteApprovalDecisionSigning {
public:
    RemoteApprovalKeyDecisionSigner(QUuid deviceID, QByteArray signingKey);
    ~RemoteApprovalKeyDecisionSigner() override;

    // A fresh device id and key.
    static std::shared_ptr<RemoteApprovalKeyDecisionSigner> generate();

    QUuid deviceID() const override { return m_deviceID; }
    QByteArray signingPublicKeyX963() const override;
    QByteArray sign(QByteArrayView message) const override;

private:
    QUuid m_deviceID;
    QByteArray m_signingKey;
};

} // namespace kestrow

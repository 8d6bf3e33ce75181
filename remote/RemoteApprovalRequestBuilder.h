#pragma once

#include "bridge/RemoteJITApprovalRequestBuilding.h"
#include "remote/RemoteApprovalDiagnostics.h"
#include "remote/RemoteApprovalIdentityStore.h"

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <functional>
#include <memory>

namespace kestrow {

// Binds each descriptor input of an agent's preflight to the active pairing, gives it a fresh
// approval id and a 32-byte nonce, and signs it with this computer's remote approval key (low-S
// raw P-256 ECDSA over the request signing message). Every batch reads the pairing and the
// identity afresh; a failure stops the whole batch and is reported once to the diagnostics.
class RemoteApprovalRequestBuilder final : public RemoteJITApprovalRequestBuilding {
public:
    using MakeUUID = std::function<QUuid()>;
    // May throw; safe from any thread.
    using RandomBytes = std::function<QByteArray(qsizetype count)>;

    // A random (version 4) UUID.
    static QUuid defaultMakeUUID();
    // Bytes from the system's secure generator; RemoteApprovalRequestBuilderError
    // (randomGenerationFailed) when it fails.
    static QByteArray defaultRandomBytes(qsizetype count);

    explicit RemoteApprovalRequestBuilder(std::shared_ptr<RemoteApprovalIdentityStore> identityStore,
                                          MakeUUID makeUUID = defaultMakeUUID,
                                          RandomBytes randomBytes = defaultRandomBytes,
                                          RemoteApprovalDiagnosticSink diagnostics = logRemoteApprovalDiagnostic);

    // One request per input, in input order; throws the first failure (notPaired,
    // pairingIdentityMismatch, randomGenerationFailed, or the keychain, decoding, validation or
    // signing error as it was). No inputs: nothing is read and nothing reported.
    QList<RemoteJITApprovalRequest> build(const QList<RemoteJITApprovalDescriptorInput>& inputs);

    // Runs build at once and hands over its requests or its failure.
    void buildRequests(QList<RemoteJITApprovalDescriptorInput> inputs, Completion completion) override;

private:
    QList<RemoteJITApprovalRequest> signBatch(const QList<RemoteJITApprovalDescriptorInput>& inputs);

    std::shared_ptr<RemoteApprovalIdentityStore> m_identityStore;
    MakeUUID m_makeUUID;
    RandomBytes m_randomBytes;
    RemoteApprovalDiagnosticSink m_diagnostics;
};

} // namespace kestrow

/*
 * Builds a complete approval descriptor from fixed identifiers, times and a caller, so that tests
 * can compare results with known values. The functions nest: descriptor() combines input() with
 * binding(), and input() draws on caller() and items(). Each call builds its records afresh, so a
 * test may alter its copy without affecting another.
 */
#pragma once

#include "bridge/RemoteJITApproval.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

// The records the remote approval tests share: one valid input and the pairing it is bound to.
namespace kestrow::testing::remote {

// Text that is not a valid UUID gives a null identifier and no error, so a typing mistake in a
// constant would surface only later.
inline QUuid uuid(const char* text)
{
    return QUuid::fromString(QLatin1String(text));
}

inline const QUuid kBridgeRequest = uuid("11111111-1111-4111-8111-111111111111");
inline const QUuid kNoteItem = uuid("22222222-2222-4222-8222-222222222222");
inline const QUuid kApproval = uuid("33333333-3333-4333-8333-333333333333");
inline const QUuid kGeneration = uuid("44444444-4444-4444-8444-444444444444");
inline const QUuid kMacDevice = uuid("55555555-5555-4555-8555-555555555555");
inline const QUuid kPhoneDevice = uuid("66666666-6666-4666-8666-666666666666");
inline const QUuid kPasswordItem = uuid("77777777-7777-4777-8777-777777777777");

inline constexpr std::int64_t kIssued = 1'700'000'000'000;
// One hour, 3'600'000 ms, after the issue time; input() gives the same expiry when called with its
// default.
inline constexpr std::int64_t kGrantExpires = kIssued + 3'600'000;

inline AgentJITCallerFingerprint caller()
{
    AgentJITCallerFingerprint fingerprint;
    fingerprint.processName = QStringLiteral("claude");
    fingerprint.bundleIdentifier = QStringLiteral("com.example.agent");
    fingerprint.sessionScope = QStringLiteral("tty:/dev/pts/3");
    fingerprint.workingDirectory = QStringLiteral("/home/dev/project");
    return fingerprint;
}

// Given out of order on purpose: the note first, the password second.
inline QList<RemoteJITApprovalItemReference> items()
{
    return {
        RemoteJITApprovalItemReference::make(kNoteItem, RemoteJITApprovalItemKind::note, QStringLiteral("Work/API")),
        RemoteJITApprovalItemReference::make(kPasswordItem, RemoteJITApprovalItemKind::password,
                                             QStringLiteral("Work"))};
}

// The expiry moves with the issue time, so a test can shift the whole request and keep its
// one-hour span.
inline RemoteJITApprovalDescriptorInput input(std::int64_t issued = kIssued)
{
    return RemoteJITApprovalDescriptorInput::make(
        kBridgeRequest, issued, caller(), {AgentJITCapability::list, AgentJITCapability::exec},
        AgentJITFolderScope::folder(QStringLiteral("Work")), EnvironmentAccessScope::named(QStringLiteral("prod")),
        items(), issued + 3'600'000);
}

// The default fingerprints have 32 bytes, the length of a SHA-256 hash, and differ from each
// other. Tests with real keys pass their own.
inline RemoteJITApprovalPairingBinding binding(const QByteArray& macFingerprint = QByteArray(32, '\x01'),
                                               const QByteArray& phoneFingerprint = QByteArray(32, '\x02'))
{
    return RemoteJITApprovalPairingBinding::make(kGeneration, kMacDevice, kPhoneDevice, macFingerprint,
                                                 phoneFingerprint);
}

inline RemoteJITApprovalDescriptor descriptor()
{
    return RemoteJITApprovalDescriptor::build(input(), kApproval, QByteArray(32, '\xaa'), binding());
}

} // namespace kestrow::testing::remote

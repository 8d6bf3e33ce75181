// One row for each case of RemoteJITApprovalValidationError: where the records' rules and the
// canonical coding raise it.
#include "remote/RemoteJITApprovalCanonicalCoding.h"

#include "remote/tests/RemoteApprovalFixtures.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrow;
using namespace kestrow::testing::remote;
namespace coding = RemoteJITApprovalCanonicalCoding;
using Code = RemoteJITApprovalValidationErrorCode;

namespace {

// `name` labels failures, `code` is both the expected error and the row's place in the table, and
// `call` has to throw.
struct Row {
    const char* name;
    Code code;
    std::function<void()> call;
};

// Starts from the valid fixture fingerprint and lets the callback spoil one field. The other
// arguments stay fixed, so an error can be traced to that field.
RemoteJITApprovalDescriptorInput inputWith(const std::function<void(AgentJITCallerFingerprint&)>& caller)
{
    // The full qualification is needed because the parameter `caller` hides the fixture function
    // of the same name.
    AgentJITCallerFingerprint fingerprint = kestrow::testing::remote::caller();
    caller(fingerprint);
    return RemoteJITApprovalDescriptorInput::make(
        kBridgeRequest, kIssued, fingerprint, {AgentJITCapability::list}, AgentJITFolderScope::root(), std::nullopt,
        {RemoteJITApprovalItemReference::make(kPasswordItem, RemoteJITApprovalItemKind::password, std::nullopt)},
        kGrantExpires);
}

// Counterpart for rows about anything but the caller: the fingerprint stays as the fixture gives
// it, and the row supplies the part that breaks a rule.
RemoteJITApprovalDescriptorInput inputWith(QList<AgentJITCapability> capabilities, AgentJITFolderScope scope,
                                           std::optional<EnvironmentAccessScope> environment,
                                           QList<RemoteJITApprovalItemReference> items,
                                           std::int64_t expires = kGrantExpires)
{
    return RemoteJITApprovalDescriptorInput::make(kBridgeRequest, kIssued, caller(), capabilities, scope, environment,
                                                  items, expires);
}

RemoteJITApprovalItemReference password(const QUuid& id, std::optional<QString> path = std::nullopt)
{
    return RemoteJITApprovalItemReference::make(id, RemoteJITApprovalItemKind::password, std::move(path));
}

} // namespace

TEST(RemoteJITApprovalValidation, EveryCaseHasItsRule)
{
    // The rows must stand in the order of the enum's values, because the loop compares each code
    // with its index.
    const Row rows[] = {
        {"a decision envelope of version 2", Code::unsupportedVersion,
         [] {
             QByteArray bytes = coding::encodeDecision(RemoteJITApprovalDecision::make(
                 RemoteJITApprovalDecisionPayload::make(kApproval, QByteArray(32, '\1'), QByteArray(32, '\2'),
                                                        kGeneration, kMacDevice, kPhoneDevice,
                                                        RemoteJITApprovalDecisionValue::deny, kIssued),
                 QByteArray(64, '\3')));
             // The byte is changed in the finished encoding, since the decision has to be valid
             // for `make` and `encodeDecision` to produce bytes at all. The error must then come
             // from decoding.
             bytes[46 + 1] = 2;
             coding::decodeDecision(bytes);
         }},
        {"a key fingerprint of 31 bytes", Code::invalidLength, [] { binding(QByteArray(31, '\1')); }},
        {"a format character (Cf) in the process name", Code::invalidString,
         [] { inputWith([](AgentJITCallerFingerprint& c) { c.processName = QStringLiteral("claude\u200e"); }); }},
        {"a relative working directory", Code::invalidPath,
         [] { inputWith([](AgentJITCallerFingerprint& c) { c.workingDirectory = QStringLiteral("home/dev"); }); }},
        {"a grant one millisecond past 24 hours", Code::invalidTime,
         [] {
             // 24 hours are 86,400,000 ms, so this expiry, counted from `kIssued`, is the first
             // value past the limit.
             inputWith({AgentJITCapability::list}, AgentJITFolderScope::root(), std::nullopt, {password(kPasswordItem)},
                       kIssued + 86'400'001);
         }},
        {"exec without list", Code::invalidCapabilities,
         [] {
             inputWith({AgentJITCapability::exec}, AgentJITFolderScope::root(), std::nullopt,
                       {password(kPasswordItem)});
         }},
        {"a folder scope of only slashes and spaces", Code::invalidScope,
         [] {
             inputWith({AgentJITCapability::list}, AgentJITFolderScope::folder(QStringLiteral(" / ")), std::nullopt,
                       {password(kPasswordItem)});
         }},
        {"a control character (Cc) in the environment", Code::invalidEnvironment,
         [] {
             inputWith({AgentJITCapability::list}, AgentJITFolderScope::root(),
                       EnvironmentAccessScope::named(QStringLiteral("pr\u0007od")), {password(kPasswordItem)});
         }},
        {"an item outside the folder scope", Code::invalidItems,
         [] {
             // "Workshop" begins with the letters of "Work" but is not a folder inside it, so a
             // plain string prefix match would wrongly let this item through.
             inputWith({AgentJITCapability::list}, AgentJITFolderScope::folder(QStringLiteral("Work")), std::nullopt,
                       {password(kPasswordItem, QStringLiteral("Workshop"))});
         }},
        {"one id twice", Code::duplicateItem,
         [] {
             inputWith({AgentJITCapability::list}, AgentJITFolderScope::root(), std::nullopt,
                       {password(kPasswordItem), password(kPasswordItem)});
         }},
        {"a descriptor without a session scope to encode", Code::inconsistentBinding,
         [] {
             // The session scope is removed from a finished descriptor, so the fault is first met
             // when the descriptor is encoded.
             RemoteJITApprovalDescriptor d = descriptor();
             d.callerFingerprint.sessionScope.reset();
             coding::encodeDescriptor(d);
         }},
        {"a process name of 256 UTF-8 bytes in 128 characters", Code::oversized,
         [] { inputWith([](AgentJITCallerFingerprint& c) { c.processName = QString(128, QChar(0xe9)); }); }},
        {"canonical bytes of a process name not in NFC", Code::nonCanonical,
         [] {
             RemoteJITApprovalDescriptor d = descriptor();
             // Writing the field directly skips the composition that building an input performs,
             // so the decomposed name reaches the coder.
             d.callerFingerprint.processName = QStringLiteral("cafe\u0301");
             coding::decodeDescriptor(coding::encodeDescriptor(d));
         }},
    };
    // A row added or dropped stops the build until this count is changed too.
    static_assert(std::size(rows) == 13);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // Together with the count this requires the codes to be 0 to 12 without gap or repeat,
        // from `unsupportedVersion` at 0 to `nonCanonical` at 12.
        EXPECT_EQ(int(row.code), int(i)) << "a row out of the cases' order";
        try {
            row.call();
            // Reached when the call returns without throwing. The failure is not fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "accepted";
        } catch (const RemoteJITApprovalValidationError& error) {
            EXPECT_EQ(error.code(), row.code) << qPrintable(error.message());
        }
    }
    // NFC is a normalisation, not a refusal: the same name decomposed is stored composed.
    EXPECT_EQ(inputWith([](AgentJITCallerFingerprint& c) {
                  // The input has five UTF-16 units, with e and U+0301 apart; the stored name has
                  // four, ending in U+00E9.
                  c.processName = QStringLiteral("cafe\u0301");
              }).callerFingerprint.processName,
              QStringLiteral("caf\u00e9"));
}

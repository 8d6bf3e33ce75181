// What the host may offer the paired phone: checked and normalised before anything is signed,
// rule by rule, at the edges where each rule turns.
#include "bridge/RemoteJITApproval.h"
#include "bridge/RemoteJITApprovalNormalization.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrow;
namespace rules = RemoteJITApprovalNormalization;

namespace {

using Code = RemoteJITApprovalValidationErrorCode;

const QUuid kRequest = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
// The three ids differ in their first digit, so their order is plainly A, B, C, which the sorting
// check further down relies on.
const QUuid kA = QUuid::fromString(QStringLiteral("a0000000-0000-4000-8000-000000000001"));
const QUuid kB = QUuid::fromString(QStringLiteral("b0000000-0000-4000-8000-000000000001"));
const QUuid kC = QUuid::fromString(QStringLiteral("c0000000-0000-4000-8000-000000000001"));
constexpr std::int64_t kIssued = 1'000;

using Kind = RemoteJITApprovalItemKind;

// Builds the reference without RemoteJITApprovalItemReference::make, so that an item reaches the
// input's own checks without being normalised or refused beforehand.
RemoteJITApprovalItemReference item(const QUuid& id, Kind kind, std::optional<QString> path = std::nullopt)
{
    return {id, kind, std::move(path)};
}

// A set of arguments that make accepts as it stands. Each case changes what it needs, so an error
// can be put down to that change.
struct Arguments {
    std::int64_t issued = kIssued;
    AgentJITCallerFingerprint caller = [] {
        AgentJITCallerFingerprint c;
        c.processName = QStringLiteral("cursor");
        c.sessionScope = QStringLiteral("tty:/dev/pts/1");
        c.workingDirectory = QStringLiteral("/home/dev");
        return c;
    }();
    QList<AgentJITCapability> capabilities{AgentJITCapability::list};
    AgentJITFolderScope scope = AgentJITFolderScope::root();
    std::optional<EnvironmentAccessScope> environment;
    QList<RemoteJITApprovalItemReference> items{item(kA, Kind::password)};
    // One millisecond after the issue time is the shortest window accepted. It is built from
    // kIssued and not from issued, so a test that moves issued has to set expires as well.
    std::int64_t expires = kIssued + 1;

    RemoteJITApprovalDescriptorInput make() const
    {
        return RemoteJITApprovalDescriptorInput::make(kRequest, issued, caller, capabilities, scope, environment, items,
                                                      expires);
    }
};

// Turns a validation error into its code; an empty result means that the call returned normally.
// Other exceptions are not caught, so they fail the test instead of passing for a rule's answer.
template <typename Call>
std::optional<Code> errorOf(Call call)
{
    try {
        call();
    } catch (const RemoteJITApprovalValidationError& error) {
        return error.code();
    }
    return std::nullopt;
}

// Applies the change to fresh arguments, so no case sees what an earlier one did.
std::optional<Code> inputError(const std::function<void(Arguments&)>& change)
{
    Arguments arguments;
    change(arguments);
    return errorOf([&] { arguments.make(); });
}

} // namespace

TEST(RemoteJITApprovalDescriptorInput, FolderPathsAndWorkingDirectories)
{
    // The path is split at slashes, each part is trimmed and empty parts are dropped: " Work ", "
    // Clients", "" and " Acme " leave three names.
    EXPECT_EQ(rules::normalizeApprovalFolderPath(QStringLiteral(" Work / Clients// Acme ")),
              QStringLiteral("Work/Clients/Acme"));
    // A dot is an ordinary folder name here, while a working directory has its dots resolved.
    EXPECT_EQ(rules::normalizeApprovalFolderPath(QStringLiteral("a/./b")), QStringLiteral("a/./b"));
    // A path with no names left means no folder and is not an error.
    // RemoteJITApprovalItemReference::make is stricter: a path that was given but comes out empty
    // is invalidPath.
    EXPECT_EQ(rules::normalizeApprovalFolderPath(QStringLiteral("/")), std::nullopt);
    // A zero-width space is trimmed like a blank, so a part made only of it disappears.
    EXPECT_EQ(rules::normalizeApprovalFolderPath(QStringLiteral("a/\u200b/b")), QStringLiteral("a/b"));
    EXPECT_EQ(errorOf([] { rules::normalizeApprovalFolderPath(QStringLiteral("a\tb")); }), Code::invalidPath);
    EXPECT_EQ(errorOf([] { RemoteJITApprovalItemReference::make(kA, Kind::note, QStringLiteral("   ")); }),
              Code::invalidPath);
    // The limit itself passes, and one character more is refused rather than cut off.
    EXPECT_TRUE(rules::normalizeApprovalFolderPath(QString(4'096, u'x')));
    EXPECT_EQ(errorOf([] { rules::normalizeApprovalFolderPath(QString(4'097, u'x')); }), Code::oversized);

    // Step by step: take a, skip the dot, take b, let .. remove b, take c. At the root there is
    // nothing to remove, so "/.." is refused instead of being read as "/".
    EXPECT_EQ(rules::normalizeApprovalWorkingDirectory(QStringLiteral("/a/./b/../c")), QStringLiteral("/a/c"));
    EXPECT_EQ(rules::normalizeApprovalWorkingDirectory(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(errorOf([] { rules::normalizeApprovalWorkingDirectory(QStringLiteral("/..")); }), Code::invalidPath);
    EXPECT_EQ(errorOf([] { rules::normalizeApprovalWorkingDirectory(QStringLiteral("relative/dir")); }),
              Code::invalidPath);
}

TEST(RemoteJITApprovalDescriptorInput, EnvironmentNamesAndTexts)
{
    // A tab at the edge is trimmed away, whereas the folder path above was refused for one between
    // letters.
    EXPECT_EQ(rules::normalizeApprovalEnvironmentName(QStringLiteral(" prod\t")), QStringLiteral("prod"));
    EXPECT_EQ(errorOf([] { rules::normalizeApprovalEnvironmentName(QStringLiteral("   ")); }),
              Code::invalidEnvironment);
    EXPECT_TRUE(rules::normalizeApprovalEnvironmentName(QString(255, u'e')).size() == 255);
    EXPECT_EQ(errorOf([] { rules::normalizeApprovalEnvironmentName(QString(256, u'e')); }), Code::oversized);
    // The size guard comes before every other rule: a huge text of only spaces is oversized.
    EXPECT_EQ(errorOf([] { rules::normalizeApprovalEnvironmentName(QString(1'048'577, u' ')); }), Code::oversized);
    // An e followed by a combining accent becomes one composed letter. Without this, texts that
    // look alike would have different bytes, and so would what is signed over them.
    EXPECT_EQ(rules::normalizeApprovalText(QStringLiteral("cafe\u0301"), 255), QStringLiteral("caf\u00e9"));
    // A lone surrogate has no UTF-8 form, so it can be neither signed nor read back.
    EXPECT_EQ(errorOf([] { rules::normalizeApprovalText(QString(QChar(0xd800)), 255); }), Code::invalidString);
}

TEST(RemoteJITApprovalDescriptorInput, CallerCapabilitiesAndItems)
{
    // This field may be missing but not empty: the unchanged arguments set no bundle identifier
    // and pass.
    EXPECT_EQ(inputError([](Arguments& a) { a.caller.bundleIdentifier = QString(); }), Code::invalidString);
    // The session scope and the working directory can be unset in the fingerprint, yet both are
    // required here, each with its own error code.
    EXPECT_EQ(inputError([](Arguments& a) { a.caller.sessionScope.reset(); }), Code::invalidString);
    EXPECT_EQ(inputError([](Arguments& a) { a.caller.workingDirectory.reset(); }), Code::invalidPath);
    EXPECT_EQ(inputError([](Arguments& a) { a.caller.signingIdentity = QString(1'024, u's'); }), std::nullopt);

    // An empty list, exec without list, and a repeated capability are all refused; the repeat is
    // not merged.
    EXPECT_EQ(inputError([](Arguments& a) { a.capabilities = {}; }), Code::invalidCapabilities);
    EXPECT_EQ(inputError([](Arguments& a) { a.capabilities = {AgentJITCapability::exec}; }), Code::invalidCapabilities);
    EXPECT_EQ(inputError([](Arguments& a) {
                  a.capabilities = {AgentJITCapability::list, AgentJITCapability::list};
              }),
              Code::invalidCapabilities);
    // The order given does not matter: list, exec comes out as exec, list, so the same set ends up
    // in the same form.
    Arguments both;
    both.capabilities = {AgentJITCapability::list, AgentJITCapability::exec};
    EXPECT_EQ(both.make().capabilities,
              (QList<AgentJITCapability>{AgentJITCapability::exec, AgentJITCapability::list}));

    // An SSH item is refused once exec is asked for; with list alone the same item passes.
    EXPECT_EQ(inputError([](Arguments& a) {
                  a.capabilities = {AgentJITCapability::exec, AgentJITCapability::list};
                  a.items = {item(kA, Kind::ssh)};
              }),
              Code::invalidItems);
    EXPECT_EQ(inputError([](Arguments& a) { a.items = {item(kA, Kind::ssh)}; }), std::nullopt);
    // The id alone decides what counts as a duplicate, so giving it two different kinds does not
    // help.
    EXPECT_EQ(inputError([](Arguments& a) {
                  a.items = {item(kA, Kind::ssh), item(kA, Kind::note)};
              }),
              Code::duplicateItem);

    // The scope is matched by whole folder names, not by a bare text prefix: "Work/Sub" lies
    // inside "Work", while "Workshop" only starts with the same letters. An item without a path is
    // refused under a folder scope.
    const auto inWork = [](std::optional<QString> path) {
        return inputError([&](Arguments& a) {
            a.scope = AgentJITFolderScope::folder(QStringLiteral("Work"));
            a.items = {item(kA, Kind::password, path)};
        });
    };
    EXPECT_EQ(inWork(QStringLiteral("Work")), std::nullopt);
    EXPECT_EQ(inWork(QStringLiteral("Work/Sub")), std::nullopt);
    EXPECT_EQ(inWork(QStringLiteral("Workshop")), Code::invalidItems);
    EXPECT_EQ(inWork(std::nullopt), Code::invalidItems);
    // The root scope does not stand for the whole tree: items without a path pass under it, but
    // one that names a folder is refused.
    EXPECT_EQ(inputError([](Arguments& a) { a.items = {item(kA, Kind::password, QStringLiteral("Work"))}; }),
              Code::invalidItems);

    Arguments sorted;
    // Sorted by kind first and by id second. By id alone the note kB would stand between the
    // passwords kA and kC; here it comes last.
    sorted.items = {item(kB, Kind::note), item(kC, Kind::password), item(kA, Kind::password)};
    EXPECT_EQ(sorted.make().requestedItems,
              (QList<RemoteJITApprovalItemReference>{item(kA, Kind::password), item(kC, Kind::password),
                                                     item(kB, Kind::note)}));
}

TEST(RemoteJITApprovalDescriptorInput, TimeWindow)
{
    const auto window = [](std::int64_t issued, std::int64_t expires) {
        return inputError([=](Arguments& a) {
            a.issued = issued;
            a.expires = expires;
        });
    };
    // The end must lie after the start, by at most 86,400,000 ms, which is 24 hours.
    EXPECT_EQ(window(kIssued, kIssued), Code::invalidTime);
    EXPECT_EQ(window(kIssued, kIssued + 86'400'000), std::nullopt);
    EXPECT_EQ(window(kIssued, kIssued + 86'400'001), Code::invalidTime);
    // The issue time must leave room for the 90,000 ms a request lives. 253,402,300,709,999 +
    // 90,000 is 253,402,300,799,999, the last millisecond of the year 9999 counted from the Unix
    // epoch; starting one millisecond later would reach the year 10000.
    EXPECT_EQ(window(253'402'300'709'999, 253'402'300'710'000), std::nullopt);
    EXPECT_EQ(window(253'402'300'710'000, 253'402'300'710'001), Code::invalidTime);
    EXPECT_EQ(window(-1, 1), Code::invalidTime);
}

TEST(RemoteJITApprovalDescriptorInput, DescriptorsAndDecisions)
{
    const RemoteJITApprovalDescriptorInput input = Arguments{}.make();
    // Feeding the normalised fields back in must change nothing, so normalising twice gives the
    // same input as normalising once.
    EXPECT_EQ(RemoteJITApprovalDescriptorInput::make(
                  input.bridgeRequestID, input.requestIssuedAtMilliseconds, input.callerFingerprint, input.capabilities,
                  input.folderScope, input.environmentScope, input.requestedItems, input.grantExpiresAtMilliseconds),
              input);
    const auto binding = RemoteJITApprovalPairingBinding::make(kA, kB, kC, QByteArray(32, '\1'), QByteArray(32, '\2'));
    const auto first = RemoteJITApprovalDescriptor::build(input, kA, QByteArray(32, '\3'), binding);
    // Equal arguments give equal descriptors, so nothing from a clock or a random source may enter
    // build.
    EXPECT_EQ(RemoteJITApprovalDescriptor::build(input, kA, QByteArray(32, '\3'), binding), first);
    // The request expires 90,000 ms after its issue time, here at 91,000, while the grant's own
    // expiry stays a separate value, here 1,001.
    EXPECT_EQ(first.requestExpiresAtMilliseconds, kIssued + 90'000);
    // This make takes as arguments the times that build derives, so it has to check how they
    // relate: the request expiry is exactly the issue time plus 90,000, and the grant is issued at
    // the same moment as the request.
    const auto fieldWise = [&](std::int64_t expires, std::int64_t grantIssued) {
        return errorOf([&] {
            RemoteJITApprovalDescriptor::make(kA, QByteArray(32, '\3'), kRequest, kA, kB, kC, QByteArray(32, '\1'),
                                              QByteArray(32, '\2'), kIssued, expires, input.callerFingerprint,
                                              input.capabilities, input.folderScope, input.environmentScope,
                                              input.requestedItems, grantIssued, input.grantExpiresAtMilliseconds);
        });
    };
    EXPECT_EQ(fieldWise(kIssued + 90'000, kIssued), std::nullopt);
    EXPECT_EQ(fieldWise(kIssued + 89'999, kIssued), Code::invalidTime);
    EXPECT_EQ(fieldWise(kIssued + 90'000, kIssued + 1), Code::invalidTime);

    const auto payload = [](const QByteArray& nonce, std::int64_t expires) {
        return errorOf([&] {
            RemoteJITApprovalDecisionPayload::make(kA, nonce, QByteArray(32, '\4'), kA, kB, kC,
                                                   RemoteJITApprovalDecisionValue::deny, expires);
        });
    };
    // The nonce has its full 32 bytes here, so the negative time is what is refused; on the next
    // line the nonce is one byte short.
    EXPECT_EQ(payload(QByteArray(32, '\3'), -1), Code::invalidTime);
    EXPECT_EQ(payload(QByteArray(31, '\3'), 1), Code::invalidLength);
    // An unknown raw number gives an empty result instead of an exception, so the caller has to
    // check before using the value.
    EXPECT_EQ(remoteJITApprovalItemKindFromRaw(0), std::nullopt);
    EXPECT_EQ(remoteJITApprovalItemKindFromRaw(5), Kind::ssh);
    EXPECT_EQ(remoteJITApprovalDecisionValueFromRaw(3), std::nullopt);
}

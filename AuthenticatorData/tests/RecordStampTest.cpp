// A record's stamp stands for every member exactly as writesSameText compares them: a change of
// any one member alone gives another stamp, and copies, the same instant in another zone, and
// texts held in other buffers give the same one.
#include "AuthenticatorData/internal/RecordText.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace kestrow;

namespace {

// An instant on one fixed day, `minute` minutes past ten UTC, so at(1) is one minute after at(0).
// Keep the argument within 0 to 59, since QTime is invalid beyond that.
QDateTime at(int minute)
{
    return QDateTime(QDate(2025, 3, 14), QTime(10, minute, 0), Qt::UTC);
}

// Members not set here keep their defaults, so a case makes a difference only when it sets
// something other than the default, such as isFavorite to true.
PasswordMetadata basePassword()
{
    PasswordMetadata record;
    record.id = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
    // The composed form, with é as one character; the case that writes e followed by U+0301
    // depends on it.
    record.name = QStringLiteral("Café");
    record.username = QStringLiteral("dev@example.org");
    record.website = QStringLiteral("https://example.org");
    record.folderPath = QStringLiteral("Work");
    record.createdAt = at(0);
    record.modifiedAt = at(1);
    record.environments = {QStringLiteral("prod")};
    return record;
}

// The key type and approval policy stay at their defaults, and there are two hosts so that a case
// can swap them.
SSHKeyMetadata baseKey()
{
    SSHKeyMetadata record;
    record.id = QUuid::fromString(QStringLiteral("21111111-2222-4333-8444-555555555555"));
    record.name = QStringLiteral("deploy");
    record.publicKey = QStringLiteral("ssh-ed25519 AAAA deploy");
    record.createdAt = at(0);
    record.modifiedAt = at(1);
    record.boundHosts = {QStringLiteral("a.example.org"), QStringLiteral("b.example.org")};
    return record;
}

template <typename Record>
struct Case {
    const char* what;
    std::function<void(Record&)> change;
    bool sameText; // what writesSameText says of the changed record and the base
};

template <typename Record>
void expectStampsFollowTheText(const Record& base, const std::vector<Case<Record>>& cases)
{
    for (const Case<Record>& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so no change carries over into the next one.
        Record changed = base;
        c.change(changed);
        // Tests the table's expectation first, so a mistaken case is told apart from a stamp that
        // disagrees with writesSameText. A failure here leaves the function and skips the later
        // cases, while a failed stamp check lets them run.
        ASSERT_EQ(writesSameText(changed, base), c.sameText) << "the case itself is wrong";
        EXPECT_EQ(stampOf(changed) == stampOf(base), c.sameText);
    }
}

} // namespace

TEST(RecordStampTest, EveryMemberOfAPasswordChangesItsStampAndNothingElseDoes)
{
    using R = PasswordMetadata;
    // The zone case turns 10:01 UTC into 11:01 at an offset of 3600 seconds, still the same
    // instant. Notes set to QString() are a present value with no text, which must differ from the
    // base's absent notes.
    const std::vector<Case<R>> cases = {
        {"a copy", [](R&) {}, true},
        {"texts in buffers of their own",
         [](R& r) {
             // The copied record still shares its text buffers with the base. Building a string
             // from pointer and length allocates a new one, so a match must come from the
             // characters.
             r.name = QString(r.name.constData(), r.name.size());
             r.environments = {QString::fromLatin1("prod")};
         },
         true},
        {"the same instant in another zone", [](R& r) { r.modifiedAt = r.modifiedAt.toTimeZone(QTimeZone(3600)); },
         true},
        {"the id", [](R& r) { r.id = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555556")); },
         false},
        {"the name in another Unicode form", [](R& r) { r.name = QStringLiteral("Cafe\u0301"); }, false},
        {"the username", [](R& r) { r.username = QStringLiteral("ops@example.org"); }, false},
        {"no website", [](R& r) { r.website.reset(); }, false},
        {"notes that are empty, not absent", [](R& r) { r.notes = QString(); }, false},
        {"the folder", [](R& r) { r.folderPath = QStringLiteral("Home"); }, false},
        {"the creation by a millisecond", [](R& r) { r.createdAt = r.createdAt.addMSecs(1); }, false},
        {"the modification", [](R& r) { r.modifiedAt = at(2); }, false},
        {"an invalid modification", [](R& r) { r.modifiedAt = QDateTime(); }, false},
        {"the favourite flag", [](R& r) { r.isFavorite = true; }, false},
        {"the command-line flag", [](R& r) { r.isCliEnabled = false; }, false},
        {"the scraped flag", [](R& r) { r.isScraped = true; }, false},
        {"the scraping machine", [](R& r) { r.scrapeMachineName = QStringLiteral("laptop"); }, false},
        {"the scraping machine's id", [](R& r) { r.scrapeMachineId = QStringLiteral("m-1"); }, false},
        {"an expiry", [](R& r) { r.expiresAt = at(30); }, false},
        {"auto-destroy", [](R& r) { r.autoDestroyOnExpiry = true; }, false},
        {"one environment more", [](R& r) { r.environments.append(QStringLiteral("dev")); }, false},
        // Each text is written with its length, so text moved from one member to the next shows.
        {"text moved between two members",
         [](R& r) {
             // Joined, the name and username read the same before and after: 4 and 15 characters
             // become 18 and 1. Only the lengths tell the two records apart.
             r.name = QStringLiteral("Cafédev@example.or");
             r.username = QStringLiteral("g");
         },
         false},
        {"text moved between two list entries",
         [](R& r) { r.environments = {QStringLiteral("pr"), QStringLiteral("od")}; }, false},
    };
    expectStampsFollowTheText(basePassword(), cases);
}

TEST(RecordStampTest, AnSSHKeysKindPolicyAndHostsChangeItsStamp)
{
    using R = SSHKeyMetadata;
    // Host order is part of the text, so the same two hosts swapped must give another stamp.
    const std::vector<Case<R>> cases = {
        {"a copy", [](R&) {}, true},
        {"the key type", [](R& r) { r.keyType = SSHKeyType::rsa4096; }, false},
        {"the approval policy", [](R& r) { r.approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt; }, false},
        {"the hosts in another order",
         [](R& r) { r.boundHosts = {QStringLiteral("b.example.org"), QStringLiteral("a.example.org")}; }, false},
        {"the public key", [](R& r) { r.publicKey = QStringLiteral("ssh-ed25519 BBBB deploy"); }, false},
    };
    expectStampsFollowTheText(baseKey(), cases);
}

// The titles, symbols and colours of audit requests and the texts and badge colours of approvals,
// with the defaults for values no table lists.
#include "AuthenticatorUI/audit/AuditPresentation.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

// One expected row of the table. Symbol and colour are compared as names, and the plain C strings
// also serve as readable failure messages.
struct CommandCase {
    const char* command;
    const char* title;
    const char* symbol;
    const char* color;
};

TEST(AuditPresentation, CommandsShowTheirTitleSymbolAndColourAndUnknownNamesShowRaw)
{
    // The rows after ping have no entry of their own: the title is the raw name, the symbol
    // circle.fill and the colour textSecondary. Ping shares that colour, so only its title and
    // symbol show that it is listed.
    const CommandCase cases[] = {
        {"getOTP", "Read OTP Code", "shield.fill", "accent"},
        {"getPassword", "Read Password", "key.fill", "password"},
        {"getSSH", "Read SSH Key", "terminal.fill", "sshKey"},
        {"unlock", "Open CLI Session", "lock.open.fill", "password"},
        {"exportAccounts", "Export Accounts", "square.and.arrow.up.fill", "accentText"},
        {"deleteCertificate", "Delete Certificate", "trash", "danger"},
        {"convertPasswordToAPIKey", "Convert Password to API Key", "arrow.triangle.2.circlepath", "apiKey"},
        {"updateNote", "Update Note", "note.text", "secureNote"},
        {"sshAgentSign", "SSH Agent Sign", "signature", "sshKey"},
        {"ping", "Ping", "antenna.radiowaves.left.and.right", "textSecondary"},
        // Matched exactly, letter case included.
        {"getpassword", "getpassword", "circle.fill", "textSecondary"},
        {"status", "status", "circle.fill", "textSecondary"},
        {"lock", "lock", "circle.fill", "textSecondary"},
        {"workspaceMetadata", "workspaceMetadata", "circle.fill", "textSecondary"},
        {"ensureVaultFolder", "ensureVaultFolder", "circle.fill", "textSecondary"},
        {"deleteVaultFolder", "deleteVaultFolder", "circle.fill", "textSecondary"},
        {"createAccess", "createAccess", "circle.fill", "textSecondary"},
        {"agentJITPreflight", "agentJITPreflight", "circle.fill", "textSecondary"},
    };
    // EXPECT lets the loop go on after a mismatch, and the appended command tells which row
    // failed.
    for (const CommandCase& c : cases) {
        const QString command = QString::fromLatin1(c.command);
        EXPECT_EQ(audit::commandTitle(command), QString::fromLatin1(c.title)) << c.command;
        EXPECT_EQ(audit::commandSymbol(command), QString::fromLatin1(c.symbol)) << c.command;
        EXPECT_EQ(audit::commandColor(command), QString::fromLatin1(c.color)) << c.command;
    }
}

// Listed approvals are recognised in any letter case; other values get a generated text and the
// textSecondary colour.
TEST(AuditPresentation, ApprovalsMatchInAnyCaseAndOthersAreCapitalizedWordByWord)
{
    // The generated text raises the first letter of each word and lowers the rest. Whitespace
    // starts a new word and is kept, so the tab survives in "Two\tWords", while a hyphen does not:
    // "ios-REMOTE" becomes "Ios-remote". JIT needs its own entry, since the general rule would
    // give "Jit". An empty value stays empty.
    const struct {
        const char* value;
        const char* text;
        const char* color;
    } cases[] = {
        {"automation", "Automation", "accentText"},
        {"BIOMETRIC", "Login password", "success"},
        {"SESSION", "Session", "accent"},
        {"jit", "JIT", "textSecondary"},
        {"JiT", "JIT", "textSecondary"},
        {"denied", "Denied", "danger"},
        {"mac panel", "Mac Panel", "textSecondary"},
        {"ios-REMOTE", "Ios-remote", "textSecondary"},
        {"two\twords", "Two\tWords", "textSecondary"},
        {"", "", "textSecondary"},
    };
    // The struct has no name, so the loop variable has to be auto.
    for (const auto& c : cases) {
        const QString value = QString::fromLatin1(c.value);
        EXPECT_EQ(audit::approvalText(value), QString::fromLatin1(c.text)) << c.value;
        EXPECT_EQ(audit::approvalColor(value), QString::fromLatin1(c.color)) << c.value;
    }
}

} // namespace

/*
 * Pins the exact text an account is turned into when it is referred to from outside, as a URI or
 * as a shell export line. Each table row builds one account and checks it in both formats, then
 * the list form is checked for joining and for its empty case.
 */
#include "AuthenticatorUI/accounts/AccountPaths.h"

#include <gtest/gtest.h>

namespace kestrow::accounts {
namespace {

Account named(const QString& issuer, const QString& label)
{
    Account account;
    account.issuer = issuer;
    account.label = label;
    return account;
}

TEST(AccountPaths, ReferencesAndShellLinesNameTheAccountAndNeverItsCode)
{
    // The trimmed issuer names the account, and the label steps in when nothing is left of it. In
    // the variable name other characters become underscores: the key emoji and the space give two,
    // so a surrogate pair counts once. A leading digit gains an underscore, as in _7_Seas. The
    // apostrophe is encoded as %27, so it cannot end the quoted shell word.
    const struct {
        const char* issuer;
        const char* label;
        const char* uri;
        const char* shell;
    } cases[] = {
        {"My Bank", "me", "kestrow://otp/My%20Bank/code", "export My_Bank='kestrow://otp/My%20Bank/code'"},
        {"  GitHub\n", "dev", "kestrow://otp/GitHub/code", "export GitHub='kestrow://otp/GitHub/code'"},
        {"   ", "", "kestrow://otp//code", "export KESTROW_REF='kestrow://otp//code'"},
        {"", " ops ", "kestrow://otp/%20ops%20/code", "export ops='kestrow://otp/%20ops%20/code'"},
        {"7 Seas", "", "kestrow://otp/7%20Seas/code", "export _7_Seas='kestrow://otp/7%20Seas/code'"},
        {"a-b.c_d~e", "", "kestrow://otp/a-b.c_d~e/code", "export a_b_c_d_e='kestrow://otp/a-b.c_d~e/code'"},
        {"Zürich/Ops", "", "kestrow://otp/Z%C3%BCrich%2FOps/code",
         "export Z_rich_Ops='kestrow://otp/Z%C3%BCrich%2FOps/code'"},
        {"O'Brien", "", "kestrow://otp/O%27Brien/code", "export O_Brien='kestrow://otp/O%27Brien/code'"},
        {"\xF0\x9F\x94\x91 key", "", "kestrow://otp/%F0%9F%94%91%20key/code",
         "export __key='kestrow://otp/%F0%9F%94%91%20key/code'"},
    };
    for (const auto& c : cases) {
        const Account account = named(QString::fromUtf8(c.issuer), QString::fromUtf8(c.label));
        EXPECT_EQ(pathText(account, PathFormat::uri), QString::fromUtf8(c.uri)) << c.issuer;
        EXPECT_EQ(pathText(account, PathFormat::shellExport), QString::fromUtf8(c.shell)) << c.issuer;
    }
}

TEST(AccountPaths, SeveralAccountsMakeOneLinePerAccountWithoutATrailingLineFeed)
{
    const QList<Account> accounts{named("A", ""), named("B", "")};
    EXPECT_EQ(pathLines(accounts, PathFormat::uri), QStringLiteral("kestrow://otp/A/code\nkestrow://otp/B/code"));
    EXPECT_EQ(pathLines({}, PathFormat::uri), QString());
    EXPECT_EQ(pathFormatFrom(QStringLiteral("uri")), PathFormat::uri);
    EXPECT_EQ(pathFormatFrom(QStringLiteral("shellExport")), PathFormat::shellExport);
    // Format names are matched with their case.
    EXPECT_EQ(pathFormatFrom(QStringLiteral("URI")), std::nullopt);
}

} // namespace
} // namespace kestrow::accounts

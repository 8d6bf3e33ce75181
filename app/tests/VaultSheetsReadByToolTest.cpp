// Items a user adds in the vault window, read back the way the user reads them in a terminal: one
// item of each kind typed into the Add to Vault sheet on a real X server (xvfb-run, xdotool),
// stored in a temporary home's real vault, then printed by the installed `kestrow get` through
// the real Kestrow executable in its bridge role. The host runs without a display, so the read
// asks for the user's login password on the tool's terminal; pam_wrapper stands in for PAM.
#include "AuthenticatorUI/vault/tests/VaultSheetsOnScreen.h"

#include "app/tests/ToolAgainstBridgeHost.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace kestrow::testing;

class VaultSheetsReadByToolX11 : public ::testing::Test, public VaultSheetsOnScreen, public ToolAgainstBridgeHost {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "runs under xvfb-run (VaultSheetsReadByTool.UnderXvfb)";
        if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION"))
            GTEST_SKIP() << "needs the private session and keyring of scripts/test";
        openVault();
        ASSERT_FALSE(HasFatalFailure());
        m_model =
            std::make_unique<VaultListViewModel>(*m_vault, &m_center, nullptr, VaultListViewModel::SyncAvailability{});
    }

    std::unique_ptr<VaultListViewModel> m_model;
};

TEST_F(VaultSheetsReadByToolX11, EveryKindAddedInTheWindowIsPrintedByKestrowGet)
{
    showScreen(*m_model);
    ASSERT_FALSE(HasFatalFailure());
    TypedVaultItems typed;
    addOneItemOfEachKind(*m_vault, typed);
    ASSERT_FALSE(HasFatalFailure());
    startHost();
    ASSERT_FALSE(HasFatalFailure());

    // One terminal: the first read asks for the login password once, the session it opens
    // serves the other four. Each value stands between markers, so its own line breaks show.
    const TerminalRun run =
        onTerminal(QStringLiteral("for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do kestrow status "
                                  ">/dev/null 2>&1 && break; sleep 1; done; "
                                  "echo '<password>'; kestrow get password GitHub --folder Team/Web; "
                                  "echo '<api-key>'; kestrow get api-key Stripe; "
                                  "echo '<cert>'; kestrow get cert 'Internal CA'; "
                                  "echo '<note>'; kestrow get note 'Recovery codes'; "
                                  "echo '<ssh>'; kestrow get ssh deploy; "
                                  "echo '<end>'"));
    ASSERT_EQ(run.status, 0) << run.out.toStdString();
    EXPECT_EQ(run.out.count(QStringLiteral("\nPassword:")), 1) << run.out.toStdString();
    const qsizetype start = run.out.indexOf(QStringLiteral("<password>\n"));
    ASSERT_GE(start, 0) << run.out.toStdString();
    // A value is printed as stored, with one line break added only when it does not end in one
    // (the certificate and the private key do). What precedes the first value is the question.
    QString printed = run.out.mid(start);
    const qsizetype firstValue = printed.indexOf(QStringLiteral("hunter2\n<api-key>"));
    ASSERT_GE(firstValue, 0) << printed.toStdString();
    printed = QStringLiteral("<password>\n") + printed.mid(firstValue);
    const QString expected = QStringLiteral("<password>\nhunter2\n"
                                            "<api-key>\nsk_live_42\n"
                                            "<cert>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
                                            "<note>\none two\nthree\n"
                                            "<ssh>\n") +
                             typed.privateKey + QStringLiteral("<end>\n");
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(m_host->process().state(), QProcess::Running);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

} // namespace
} // namespace kestrow

/*
 * Checks who gets to decide a bridge request and what the user sees meanwhile. The composition
 * tests build an approver from Options, hand it a question and collect the outcomes its completion
 * delivers, with a fake tool callback ready to say yes so that any reliance on it would show. The
 * presenter tests cover the context shown beside the question, as a panel or as a notification,
 * keyed by the request's id. The road through the dialog runs in a second process, which prints
 * what it saw for the parent test to compare.
 */
#include "BridgeHost/tests/ApprovalFakes.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include "app/composition/BridgeApprovalComposition.h"
#include "app/windows/BridgeApprovalContextPanelPresenter.h"
#include "app/windows/PamBiometricAuthenticator.h"
#include "testing/PamWrapper.h"
#include "testing/PeerProcess.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// Nobody could be asked at all.
const RemoteJITApprovalOutcome kNobodyAsked = RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macPanel());

TEST(BridgeApprovalCompositionTest, HeadlessHostRefusesAgentsAndNeverTakesTheToolsYes)
{
    // The approver gets a bare pointer to the center, so the center is declared first and
    // destroyed last.
    BridgePendingApprovalCenter center;
    BridgeApprovalComposition::Options options;
    options.displayAvailable = false;
    options.pendingApprovalCenter = &center;
    auto approver = BridgeApprovalComposition::makeDefaultBridgeApprover(std::move(options));
    auto tool = std::make_shared<FakeCallback>();
    tool->answer = true;
    // The source tells the two refusals apart: this one means the terminal was tried, kNobodyAsked
    // that there was nobody to try.
    const RemoteJITApprovalOutcome refusedAtTheTerminal =
        RemoteJITApprovalOutcome::denied(RemoteJITApprovalSource::macBiometric());
    // The first two rows do name a terminal and still expect kNobodyAsked: a terminal counts only
    // for a direct command, not for agents or access credentials.
    struct Row {
        const char* name;
        BridgeRequestType command;
        std::optional<QString> terminal;
        RemoteJITApprovalOutcome expected;
    } rows[] = {
        {"agent preflight", BridgeRequestType::agentJITPreflight, QStringLiteral("/dev/pts/77"), kNobodyAsked},
        {"access credential", BridgeRequestType::createAccess, QStringLiteral("/dev/pts/77"), kNobodyAsked},
        {"direct CLI without a terminal", BridgeRequestType::getPassword, std::nullopt, kNobodyAsked},
        // A terminal that is not there cannot be asked either.
        {"direct CLI on a closed terminal", BridgeRequestType::getPassword, QStringLiteral("/dev/pts/987654"),
         refusedAtTheTerminal},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<RemoteJITApprovalOutcome> outcomes;
        approver->approve({QStringLiteral("Read it."), row.command, std::nullopt, std::nullopt, tool, {}, row.terminal},
                          [&](RemoteJITApprovalOutcome outcome) { outcomes.push_back(outcome); });
        ASSERT_TRUE(spinUntil([&] { return !outcomes.empty(); }, 2000));
        // Keeps the event loop going a little after the first outcome, so that a second completion
        // would be caught by the count below.
        spinFor(10);
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0], row.expected);
        EXPECT_TRUE(tool->calls.empty()) << "the tool's own yes was asked for";
        EXPECT_FALSE(center.pendingApproval().has_value());
    }
}

TEST(BridgeApprovalCompositionTest, OffscreenIsNoDisplay)
{
    // Holds only when the test program itself runs on Qt's offscreen platform.
    EXPECT_FALSE(BridgeApprovalComposition::displayAvailable());
    PamBiometricAuthenticator authenticator([] { return false; });
    std::vector<BiometricAuthenticationResult> results;
    authenticator.authenticate(QStringLiteral("r"), QStringLiteral("this request"), QUuid::createUuid(),
                               [&](BiometricAuthenticationResult result) { results.push_back(result); });
    // Compared without turning the event loop, so the refusal must arrive before authenticate
    // returns.
    EXPECT_EQ(results, std::vector<BiometricAuthenticationResult>{BiometricAuthenticationResult::unavailable});
    // An id that no request used: cancelling it has to be harmless.
    authenticator.cancelAuthentication(QUuid::createUuid());
}

// Without the service "kestrow" approvals use the "login" stack; making the approver says so in
// one warning line, and says nothing when the service is installed.
TEST(BridgeApprovalCompositionTest, AFallBackToTheLoginStackIsLoggedOnce)
{
    const QString expected =
        QStringLiteral("No PAM service \"kestrow\" is installed (/etc/pam.d/kestrow), so approvals are "
                       "checked by the \"login\" service; scripts/install installs it");
    // The predicate answers whether a service of that name is installed. With none the notice is
    // returned; with "kestrow" alone there is nothing to say.
    EXPECT_EQ(BridgeApprovalComposition::pamServiceNotice([](const QString&) { return false; }), expected);
    EXPECT_EQ(BridgeApprovalComposition::pamServiceNotice(
                  [](const QString& name) { return name == QStringLiteral("kestrow"); }),
              std::nullopt);

    // A message handler is a plain function pointer, so its lambda cannot capture and the list has
    // to be static. It is cleared because a static survives a repeated run of the test.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg && text.contains(QStringLiteral("PAM")))
                warnings.append(text);
        });
    BridgeApprovalComposition::Options options;
    options.displayAvailable = false;
    auto approver = BridgeApprovalComposition::makeDefaultBridgeApprover(std::move(options));
    // Put back before the expectations, so that later messages go to the usual handler.
    qInstallMessageHandler(previous);
    // The machine running the test may or may not have the service, so the expected warnings
    // follow from the two directories looked at here.
    const bool installed =
        QFile::exists(QStringLiteral("/etc/pam.d/kestrow")) || QFile::exists(QStringLiteral("/usr/lib/pam.d/kestrow"));
    EXPECT_EQ(warnings, installed ? QStringList() : QStringList{QStringLiteral("[Approval] ") + expected});
}

TEST(BridgeApprovalContextPanelPresenterTest, OnePanelPerRequestWithTheKindsAccent)
{
    auto notifications = std::make_shared<FakePresenter>();
    // True stands for a platform where the program may place its own windows, so the notification
    // presenter must stay unused.
    BridgeApprovalContextPanelPresenter presenter(notifications, true);
    const QUuid id = QUuid::createUuid();
    presenter.present(
        BridgeApprovalPresentationContext::forCommand(BridgeRequestType::getPassword, QStringLiteral("A.")), id);
    presenter.present(
        BridgeApprovalPresentationContext::forCommand(BridgeRequestType::createAccess, QStringLiteral("B.")), id);
    // Both calls used the same id, so the second took over the first one's panel: one panel, with
    // the title and accent of createAccess.
    EXPECT_EQ(presenter.openPanelCount(), 1);
    ASSERT_NE(presenter.panel(id), nullptr);
    EXPECT_EQ(presenter.panel(id)->viewModel()->title(), QStringLiteral("Access Credential Approval"));
    EXPECT_EQ(presenter.panel(id)->viewModel()->accent(), BridgeApprovalContextPanelViewModel::Accent::success);
    EXPECT_TRUE(presenter.panel(id)->isVisible());
    // Dismissing an unknown id leaves the open panel alone.
    presenter.dismiss(QUuid::createUuid());
    EXPECT_EQ(presenter.openPanelCount(), 1);
    presenter.dismiss(id);
    EXPECT_EQ(presenter.openPanelCount(), 0);
    EXPECT_TRUE(notifications->presented.isEmpty());

    const struct {
        BridgeApprovalVisualKind kind;
        BridgeApprovalContextPanelViewModel::Accent accent;
    } accents[] = {{BridgeApprovalVisualKind::directCLI, BridgeApprovalContextPanelViewModel::Accent::password},
                   {BridgeApprovalVisualKind::agentJIT, BridgeApprovalContextPanelViewModel::Accent::warning},
                   {BridgeApprovalVisualKind::accessCredential, BridgeApprovalContextPanelViewModel::Accent::success}};
    for (const auto& row : accents)
        EXPECT_EQ(BridgeApprovalContextPanelPresenter::accentOf(row.kind), row.accent);
}

TEST(BridgeApprovalContextPanelPresenterTest, WithoutClientPlacedWindowsTheContextIsANotification)
{
    auto notifications = std::make_shared<FakePresenter>();
    // With false no panel is opened; present and dismiss are passed on to the notification
    // presenter under the same id.
    BridgeApprovalContextPanelPresenter presenter(notifications, false);
    const QUuid id = QUuid::createUuid();
    const auto context = BridgeApprovalPresentationContext::forCommand(BridgeRequestType::agentJITPreflight,
                                                                       QStringLiteral("Grant exec."));
    presenter.present(context, id);
    EXPECT_EQ(presenter.openPanelCount(), 0);
    ASSERT_EQ(notifications->presented.size(), 1);
    EXPECT_EQ(notifications->presented[0], context);
    presenter.dismiss(id);
    EXPECT_EQ(notifications->dismissed, QList<QUuid>{id});
}

// The whole road on a display: the composed approver shows the context panel and the PAM
// dialog, the user types (the argument) and presses Return, and the outcome comes back once.
int runComposedApproval(const QStringList& arguments)
{
    QTextStream out(stdout);
    BridgePendingApprovalCenter center;
    BridgeApprovalComposition::Options options;
    // Set by hand, because the process runs offscreen, where displayAvailable() answers no.
    options.displayAvailable = true;
    options.pendingApprovalCenter = &center;
    // The check is made for the PAM wrapper's own user, not for the account that runs the tests.
    options.makeCheck = [] {
        return std::make_unique<PamAuthentication>(QStringLiteral("kestrow"), QString::fromLatin1(PamWrapper::kUser));
    };
    auto approver = BridgeApprovalComposition::makeDefaultBridgeApprover(std::move(options));
    auto tool = std::make_shared<FakeCallback>();
    tool->answer = true;
    std::vector<RemoteJITApprovalOutcome> outcomes;
    approver->approve({QStringLiteral("Read password 'GitHub'. Field: password."),
                       BridgeRequestType::getPassword,
                       QStringLiteral("GitHub"),
                       QStringLiteral("password"),
                       tool,
                       {},
                       std::nullopt},
                      [&](RemoteJITApprovalOutcome outcome) { outcomes.push_back(outcome); });
    // Each step that can stall returns its own exit code: 3 when no dialog appears, 4 when its
    // field is missing or stays disabled, 5 when no outcome comes.
    if (!spinUntil([] { return visibleWindowNamed(QStringLiteral("deviceOwnerAuthenticationDialog")) != nullptr; },
                   10'000))
        return 3;
    // Looked up as soon as the dialog is visible, so the panel has to be up by then.
    out << "panel:" << (visibleWindowNamed(QStringLiteral("approvalContextPanelWindow")) ? "shown" : "missing")
        << Qt::endl;
    QQuickWindow* dialog = visibleWindowNamed(QStringLiteral("deviceOwnerAuthenticationDialog"));
    auto* field = findItem(dialog->contentItem(), QStringLiteral("authenticationAnswerField"));
    // The field can exist before it accepts input, and keys sent to a disabled item would be lost.
    if (!field || !spinUntil([&] { return field->isEnabled(); }, 10'000))
        return 4;
    out << "instruction:"
        << findItem(dialog->contentItem(), QStringLiteral("authenticationInstruction"))->property("text").toString()
        << Qt::endl;
    field->forceActiveFocus();
    // Each character is sent as one Latin-1 key, so the password given must stay within Latin-1.
    for (const QChar character : arguments.value(0))
        QTest::keyClick(dialog, character.toLatin1());
    QTest::keyClick(dialog, Qt::Key_Return);
    if (!spinUntil([&] { return !outcomes.empty(); }, 20'000))
        return 5;
    // Time for a second outcome to show up and for the panel to close before both are reported.
    spinFor(50);
    out << "outcomes:" << outcomes.size() << Qt::endl;
    // The whole outcome is compared, source included, so an approval from anywhere but the dialog
    // prints "no".
    out << "approved:"
        << (outcomes[0] == RemoteJITApprovalOutcome::approved(RemoteJITApprovalSource::macBiometric()) ? "biometric"
                                                                                                       : "no")
        << Qt::endl;
    out << "tool asked:" << tool->calls.size() << Qt::endl;
    out << "panel after:" << (visibleWindowNamed(QStringLiteral("approvalContextPanelWindow")) ? "shown" : "closed")
        << Qt::endl;
    return 0;
}

// The name ties the pieces together: a process started with it runs the function above, so it must
// match the one the test below passes.
KESTROW_TEST_PEER("composed-approval", runComposedApproval);

TEST(BridgeApprovalCompositionTest, WithADisplayTheDeviceOwnerDialogDecides)
{
    PamWrapper pam;
    ASSERT_TRUE(pam.isValid()) << "libpam-wrapper is missing";
    // The expected text is the peer's output with its lines joined by a bar, in the order they are
    // printed.
    struct Row {
        const char* name;
        QString typed;
        QString expected;
    } rows[] = {
        {"right password", QString::fromLatin1(PamWrapper::kPassword),
         QStringLiteral("panel:shown|instruction:Enter the login password of alice to allow this command-line "
                        "request: Read password 'GitHub'. Field: password.|outcomes:1|approved:biometric|tool "
                        "asked:0|panel after:closed")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The PAM wrapper is preloaded into a process through its environment, which has to be set
        // before the start; hence a peer process.
        QProcessEnvironment environment = pam.environment(peerEnvironment(QStringLiteral("composed-approval")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess peer;
        peer.setProcessEnvironment(environment);
        peer.start(peerProgram(), peerArguments(QStringLiteral("composed-approval"), {row.typed}));
        // Longer than the peer's own waits together (10, 10 and 20 seconds), so a stalled peer
        // ends with its exit code instead of a timeout here.
        ASSERT_TRUE(peer.waitForFinished(60'000));
        ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
        EXPECT_EQ(QString::fromUtf8(peer.readAllStandardOutput())
                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                      .join(QLatin1Char('|'))
                      .toStdString(),
                  row.expected.toStdString());
    }
}

} // namespace

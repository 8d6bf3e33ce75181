#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationDialog.h"
#include "AuthenticatorUI/tests/QuickTestSupport.h"

#include "testing/NotifySignals.h"
#include "testing/PamWrapper.h"
#include "testing/PeerProcess.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <QTextStream>

#include <gtest/gtest.h>

#include <functional>

using kestrow::DeviceOwnerAuthenticationDialog;
using kestrow::DeviceOwnerAuthenticationViewModel;
using kestrow::PamAuthentication;
using kestrow::testing::findItem;
using kestrow::testing::PamWrapper;
using kestrow::testing::waitFor;

namespace {

// PAM behind pam_wrapper in a sanitized build takes its time over each answer.
constexpr int kPamBound = 15'000;

// The peer opens the real dialog for the pam_wrapper user and plays a script on it as a user
// would, with key presses and clicks: each step is "type:<text>" (typed, then Return),
// "click-cancel" or "escape". It prints the reason, the prompt it saw and the outcome.
// A first step "service:<name>" runs the check through that service instead of "kestrow".
int runDialog(const QStringList& script)
{
    QTextStream out(stdout);
    QStringList steps = script;
    QString service = QStringLiteral("kestrow");
    if (!steps.isEmpty() && steps.first().startsWith(QLatin1String("service:")))
        service = steps.takeFirst().mid(8);
    DeviceOwnerAuthenticationDialog dialog(QStringLiteral("Confirm Direct CLI approval."), [service] {
        return std::make_unique<PamAuthentication>(service, QString::fromLatin1(PamWrapper::kUser));
    });
    dialog.viewModel()->setAllowing(QStringLiteral("this command-line request"));
    std::optional<DeviceOwnerAuthenticationViewModel::Outcome> outcome;
    QObject::connect(&dialog, &DeviceOwnerAuthenticationDialog::finished, &dialog,
                     [&](DeviceOwnerAuthenticationViewModel::Outcome result) { outcome = result; });
    if (!dialog.open())
        return 3;
    QQuickWindow* window = dialog.window();
    if (!QTest::qWaitForWindowExposed(window, 10'000))
        return 4;
    QQuickItem* root = window->contentItem();
    auto* field = findItem(root, QStringLiteral("authenticationAnswerField"));
    auto* cancel = findItem(root, QStringLiteral("authenticationCancelButton"));
    if (!field || !cancel)
        return 5;
    out << "reason:" << findItem(root, QStringLiteral("authenticationReason"))->property("text").toString() << Qt::endl;
    if (!waitFor([&] { return !dialog.viewModel()->instruction().isEmpty(); }, kPamBound))
        return 8;
    out << "instruction:" << findItem(root, QStringLiteral("authenticationInstruction"))->property("text").toString()
        << Qt::endl;
    out << "label:" << findItem(root, QStringLiteral("authenticationFieldLabel"))->property("text").toString()
        << Qt::endl;
    for (const QString& step : steps) {
        if (!waitFor([&] { return outcome || dialog.viewModel()->canSubmit() || dialog.viewModel()->isUnavailable(); },
                     kPamBound))
            return 6;
        if (outcome)
            break;
        if (dialog.viewModel()->isUnavailable()) {
            // What the user reads: the message, the one button left, and that no field waits.
            out << "unavailable:"
                << findItem(root, QStringLiteral("authenticationMessage"))->property("text").toString()
                << "|button:" << cancel->property("text").toString()
                << "|field:" << (field->isVisible() ? "shown" : "hidden") << Qt::endl;
        } else {
            out << "prompt:" << findItem(root, QStringLiteral("authenticationPrompt"))->property("text").toString()
                << Qt::endl;
        }
        if (step.startsWith(QLatin1String("type:"))) {
            window->requestActivate();
            (void)QTest::qWaitForWindowActive(window, 2000);
            field->forceActiveFocus();
            for (const QChar character : step.mid(5))
                QTest::keyClick(window, character.toLatin1());
            QTest::keyClick(window, Qt::Key_Return);
        } else if (step == QLatin1String("click-cancel")) {
            const QPointF centre = cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2));
            QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        } else if (step == QLatin1String("escape")) {
            field->forceActiveFocus();
            QTest::keyClick(window, Qt::Key_Escape);
        }
        // Let the check take the answer before looking again.
        (void)waitFor([&] { return outcome || !dialog.viewModel()->canSubmit(); }, 2000);
        (void)waitFor([&] { return outcome || dialog.viewModel()->canSubmit() || dialog.viewModel()->isUnavailable(); },
                      kPamBound);
    }
    if (!waitFor([&] { return outcome.has_value(); }, kPamBound))
        return 7;
    out << "outcome:" << QVariant::fromValue(*outcome).toString() << Qt::endl;
    out << "visible:" << (window->isVisible() ? "yes" : "no") << Qt::endl;
    return 0;
}

KESTROW_TEST_PEER("device-owner-dialog", runDialog);

// The peer runs the prompt's model through the pam_wrapper user without a window, one step at a
// time until the check has answered, and prints the properties each step told, in order:
// "<step>:<property>,<property>...".
int runToldSteps(const QStringList&)
{
    QTextStream out(stdout);
    DeviceOwnerAuthenticationViewModel model(QStringLiteral("Confirm Direct CLI approval."), [] {
        return std::make_unique<PamAuthentication>(QStringLiteral("kestrow"), QString::fromLatin1(PamWrapper::kUser));
    });
    bool finished = false;
    QObject::connect(&model, &DeviceOwnerAuthenticationViewModel::finished, &model, [&] { finished = true; });
    const QString retry = QStringLiteral("That did not work. Try again.");
    const struct {
        const char* step;
        std::function<void()> act;
        std::function<bool()> until;
    } steps[] = {
        {"start", [&] { model.start(); }, [&] { return model.canSubmit(); }},
        {"wrong", [&] { model.submit(QStringLiteral("wrong-horse")); },
         [&] { return model.canSubmit() && model.message() == retry; }},
        {"right", [&] { model.submit(QString::fromLatin1(PamWrapper::kPassword)); }, [&] { return finished; }},
        {"cancel after the end", [&] { model.cancel(); }, [] { return true; }},
    };
    for (const auto& step : steps) {
        bool settled = false;
        const QStringList told = kestrow::testing::notifiedProperties(&model, [&] {
            step.act();
            settled = waitFor(step.until, kPamBound);
        });
        if (!settled)
            return 9;
        out << step.step << ':' << told.join(QLatin1Char(',')) << Qt::endl;
    }
    return 0;
}

KESTROW_TEST_PEER("device-owner-told", runToldSteps);

struct DialogRun {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

DialogRun runPeer(const PamWrapper& pam, const QStringList& steps, bool underXvfb)
{
    QProcessEnvironment environment =
        pam.environment(kestrow::testing::peerEnvironment(QStringLiteral("device-owner-dialog")));
    QProcess peer;
    QString program = kestrow::testing::peerProgram();
    QStringList arguments = kestrow::testing::peerArguments(QStringLiteral("device-owner-dialog"), steps);
    if (underXvfb) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("DISPLAY"));
        // libxkbcommon-x11 hands strndup names that are not NUL-terminated, within the length it
        // gives: correct, but a strict string check reads past them.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                               QStringLiteral(":strict_string_checks=0"));
        arguments =
            QStringList{QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"), program} +
            arguments;
        program = QStringLiteral("xvfb-run");
    } else {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    peer.setProcessEnvironment(environment);
    peer.start(program, arguments);
    DialogRun run;
    if (!peer.waitForFinished(90'000)) {
        peer.kill();
        peer.waitForFinished();
    }
    run.exitCode = peer.exitCode();
    run.lines = QString::fromUtf8(peer.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(peer.readAllStandardError());
    return run;
}

const QString kRight = QStringLiteral("type:") + QString::fromLatin1(PamWrapper::kPassword);
const QString kWrong = QStringLiteral("type:wrong-horse");

struct DialogCase {
    const char* name;
    QStringList steps;
    QStringList expected;
};

void expectRun(const DialogRun& run, const QStringList& expected)
{
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(run.lines.join(QLatin1Char('|')).toStdString(), expected.join(QLatin1Char('|')).toStdString());
}

TEST(DeviceOwnerAuthenticationDialogTest, RealPamDecidesWhatTheUserTypes)
{
    PamWrapper pam;
    ASSERT_TRUE(pam.isValid()) << "libpam-wrapper is missing";
    // Whose password it wants and what for, not a bare "Password:".
    const QString reason = QStringLiteral("reason:Confirm Direct CLI approval.|instruction:Enter the login password of "
                                          "alice to allow this command-line request.|label:Password for alice");
    const QString prompt = QStringLiteral("prompt:Password:");
    const DialogCase cases[] = {
        {"right password approves",
         {kRight},
         {reason, prompt, QStringLiteral("outcome:approved"), QStringLiteral("visible:no")}},
        {"wrong then right approves",
         {kWrong, kRight},
         {reason, prompt, prompt, QStringLiteral("outcome:approved"), QStringLiteral("visible:no")}},
        {"three wrong refuse",
         {kWrong, kWrong, kWrong},
         {reason, prompt, prompt, prompt, QStringLiteral("outcome:failed"), QStringLiteral("visible:no")}},
        {"cancel button",
         {QStringLiteral("click-cancel")},
         {reason, prompt, QStringLiteral("outcome:cancelled"), QStringLiteral("visible:no")}},
        {"escape key",
         {QStringLiteral("escape")},
         {reason, prompt, QStringLiteral("outcome:cancelled"), QStringLiteral("visible:no")}},
        // The service's password file is gone: the check cannot decide. The dialog says so and
        // stays until it is closed, instead of vanishing as if nothing was asked.
        {"a check that cannot run",
         {QStringLiteral("service:kestrow-nodb"), QStringLiteral("click-cancel")},
         {reason,
          QStringLiteral("unavailable:Kestrow could not start the system's password check (PAM service "
                         "\"kestrow-nodb\"), so it cannot confirm that it is you. Install Kestrow's PAM service with "
                         "scripts/install, or check that your system's \"login\" service works, then try again. "
                         "Kestrow's log names the cause.|button:Close|field:hidden"),
          QStringLiteral("outcome:unavailable"), QStringLiteral("visible:no")}},
    };
    for (const DialogCase& row : cases) {
        SCOPED_TRACE(row.name);
        expectRun(runPeer(pam, row.steps, false), row.expected);
    }
}

// The real window path on an X server: the same dialog, typed into and cancelled.
TEST(DeviceOwnerAuthenticationDialogTest, UnderXvfbTheWindowTakesThePasswordAndTheCancel)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) << "xvfb is missing";
    PamWrapper pam;
    ASSERT_TRUE(pam.isValid()) << "libpam-wrapper is missing";
    const QString reason = QStringLiteral("reason:Confirm Direct CLI approval.|instruction:Enter the login password of "
                                          "alice to allow this command-line request.|label:Password for alice");
    const QString prompt = QStringLiteral("prompt:Password:");
    expectRun(runPeer(pam, {kWrong, kRight}, true),
              {reason, prompt, prompt, QStringLiteral("outcome:approved"), QStringLiteral("visible:no")});
    expectRun(runPeer(pam, {QStringLiteral("click-cancel")}, true),
              {reason, prompt, QStringLiteral("outcome:cancelled"), QStringLiteral("visible:no")});
}

TEST(DeviceOwnerAuthenticationDialogTest, NoAuthenticationDataIsUnavailable)
{
    int made = 0;
    DeviceOwnerAuthenticationViewModel model(QStringLiteral("r"), [&] {
        ++made;
        return std::make_unique<PamAuthentication>(QStringLiteral("kestrow-service-that-is-not-there"),
                                                   QStringLiteral("nobody-here"));
    });
    std::optional<DeviceOwnerAuthenticationViewModel::Outcome> outcome;
    QObject::connect(&model, &DeviceOwnerAuthenticationViewModel::finished, &model,
                     [&](DeviceOwnerAuthenticationViewModel::Outcome result) { outcome = result; });
    model.start();
    // The system stack (no pam_wrapper here) either refuses the unknown user or cannot run the
    // service; in neither case may the prompt hang or approve.
    ASSERT_TRUE(waitFor([&] { return outcome.has_value() || model.canSubmit() || model.isUnavailable(); }, 20'000,
                        "the check to ask or end"));
    if (model.isUnavailable()) {
        // A check that cannot run says so and waits to be closed: never a silent end.
        EXPECT_FALSE(outcome.has_value());
        EXPECT_FALSE(model.canSubmit());
        EXPECT_TRUE(model.isMessageError());
        EXPECT_TRUE(model.message().contains(QStringLiteral("\"kestrow-service-that-is-not-there\"")))
            << model.message().toStdString();
        EXPECT_EQ(model.dismissTitle(), QStringLiteral("Close"));
    }
    if (!outcome)
        model.cancel();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_NE(*outcome, DeviceOwnerAuthenticationViewModel::Outcome::approved);
    if (model.isUnavailable()) {
        EXPECT_EQ(*outcome, DeviceOwnerAuthenticationViewModel::Outcome::unavailable);
    }
    EXPECT_EQ(made, 1);
}

// Each step of a check tells the properties it moved and no other: the prompt's field, label and
// instruction once the check asks, the message and the button state as answers come back.
TEST(DeviceOwnerAuthenticationDialogTest, EachStepTellsOnlyThePropertiesItMoved)
{
    PamWrapper pam;
    ASSERT_TRUE(pam.isValid()) << "libpam-wrapper is missing";
    QProcessEnvironment environment =
        pam.environment(kestrow::testing::peerEnvironment(QStringLiteral("device-owner-told")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess peer;
    peer.setProcessEnvironment(environment);
    peer.start(kestrow::testing::peerProgram(),
               kestrow::testing::peerArguments(QStringLiteral("device-owner-told"), {}));
    ASSERT_TRUE(peer.waitForFinished(90'000));
    ASSERT_EQ(peer.exitCode(), 0) << peer.readAllStandardError().toStdString();
    const QStringList lines =
        QString::fromUtf8(peer.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("start:canSubmit,fieldLabel,instruction,promptText"),
                         // The button goes off while the answer is checked and on again for the next try.
                         QStringLiteral("wrong:canSubmit,isMessageError,message"),
                         QStringLiteral("right:canSubmit,isFinished,isMessageError,message"),
                         QStringLiteral("cancel after the end:"),
                     }));
}

} // namespace

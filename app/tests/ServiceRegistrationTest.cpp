#include "app/system/SSHAgentRegistration.h"
#include "app/system/ServiceRegistration.h"

#include "testing/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrow {
namespace {

// A systemctl that answers from a script and records every call as one line.
class FakeRunner final : public CommandRunning {
public:
    // Chosen by each test. Left alone, every command launches, exits with 0 and prints nothing.
    std::function<CommandResult(const QStringList&)> answer = [](const QStringList&) { return ok(); };
    QStringList calls;

    static CommandResult ok(QByteArray output = {})
    {
        CommandResult result;
        result.launched = true;
        result.exitCode = 0;
        result.output = std::move(output);
        return result;
    }
    // The command did launch and only its exit code is 1. This is how systemctl is-enabled reports
    // a disabled unit: the word on its output, with a non-zero exit.
    static CommandResult failed(QByteArray output = {})
    {
        CommandResult result = ok(std::move(output));
        result.exitCode = 1;
        return result;
    }

    CommandResult run(const QString& program, const QStringList& arguments, std::chrono::milliseconds,
                      Channels = Channels::merged) override
    {
        // The call is recorded before the script answers, so refused commands show up in the list
        // too. Program and arguments are joined by single spaces, giving lines such as "systemctl
        // --user is-enabled kestrow-bridge.socket". The timeout and the channel choice are not
        // recorded.
        calls << (QStringList{program} + arguments).join(QLatin1Char(' '));
        return answer(arguments);
    }
};

bool isEnabledCall(const QStringList& arguments)
{
    // The program is not part of the arguments: they are "--user", "is-enabled" and the unit name,
    // so the verb sits at index 1.
    return arguments.size() == 3 && arguments[1] == QStringLiteral("is-enabled");
}

// Members are built in declaration order: runner has to stay above units, which is constructed
// with it. The paths come from the base class, which is ready before either.
class RegistrationTest : public testing::TempHomeTest {
protected:
    RegistrationTest() : units(paths(), QStringLiteral(KESTROW_UNIT_TEMPLATES_DIR), runner), settings(paths())
    {
        root = home.path() + QStringLiteral("/opt/kestrow");
        documents = home.path() + QStringLiteral("/Documents");
        QDir().mkpath(root + QStringLiteral("/bin"));
        QDir().mkpath(documents);
        // The SSH agent's install does nothing when this file is absent, and systemd-analyze
        // objects to a command it cannot execute, hence a real file with execute permission.
        QFile helper(root + QStringLiteral("/bin/Kestrow"));
        helper.open(QIODevice::WriteOnly);
        helper.write("#!/bin/sh\n");
        helper.close();
        ::chmod(QFile::encodeName(helper.fileName()).constData(), 0755);
    }

    RegistrationContext context()
    {
        // The callbacks capture the fixture, not copies of its values, so a test can change digest
        // or pingAnswers after building a registration and the next call sees it. Sleeping only
        // adds to a counter, which lets the bounded waits run without taking time.
        return RegistrationContext{paths(),
                                   root,
                                   units,
                                   settings,
                                   [this](std::chrono::milliseconds) {
                                       ++pings;
                                       return pingAnswers;
                                   },
                                   [this](std::chrono::milliseconds) { ++sleeps; },
                                   [this](const QString&) { return digest; },
                                   documents};
    }

    // An empty string here means that no fingerprint has been recorded, as the test with the
    // unanswered ping relies on.
    QString storedBridgeFingerprint()
    {
        settings.sync();
        return settings.stringValue(QString::fromLatin1(ServiceRegistration::kRegisteredPathKey));
    }

    FakeRunner runner;
    SystemdUserUnits units;
    SettingsStore settings;
    QString root;
    QString documents;
    std::optional<QString> digest = QStringLiteral("ab12");
    bool pingAnswers = true;
    int pings = 0;
    int sleeps = 0;
};

struct DecisionCase {
    // Becomes the suffix of the generated test's name, so it has to be unique in the table and
    // made of letters and digits.
    const char* name;
    UserUnitStatus status;
    // No value stands for an install that has never recorded a fingerprint, which is a different
    // case from one that recorded another build's.
    std::optional<QString> stored;
    RegistrationAction expected;
};

class RegistrationDecision : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(RegistrationDecision, FromStatusAndFingerprints)
{
    const DecisionCase& c = GetParam();
    // The present fingerprint is fixed to "current" for every row; kSame matches it and kOther
    // does not.
    EXPECT_EQ(ServiceRegistration::decide(c.status, c.stored, QStringLiteral("current")), c.expected);
}

const std::optional<QString> kSame = QStringLiteral("current");
const std::optional<QString> kOther = QStringLiteral("older");

// An enabled unit is only recorded again when the fingerprints match; a missing or different one
// means registering anew. A masked unit is left alone unless a different fingerprint was stored. A
// unit that is not registered gets registered even if the stored fingerprint matches, since the
// match says nothing about the unit still being there. An unknown status leads to no action.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistrationDecision,
    ::testing::Values(
        DecisionCase{"FreshInstall", UserUnitStatus::notRegistered, std::nullopt, RegistrationAction::registerAgent},
        DecisionCase{"UnitMissing", UserUnitStatus::notFound, std::nullopt, RegistrationAction::registerAgent},
        DecisionCase{"SameStartAgain", UserUnitStatus::enabled, kSame, RegistrationAction::recordFingerprint},
        DecisionCase{"EnabledButNothingStored", UserUnitStatus::enabled, std::nullopt,
                     RegistrationAction::reregisterAgent},
        DecisionCase{"EnabledNewBuild", UserUnitStatus::enabled, kOther, RegistrationAction::reregisterAgent},
        DecisionCase{"MaskedNothingStored", UserUnitStatus::requiresApproval, std::nullopt,
                     RegistrationAction::leaveAlone},
        DecisionCase{"MaskedSameStored", UserUnitStatus::requiresApproval, kSame, RegistrationAction::leaveAlone},
        DecisionCase{"MaskedOtherStored", UserUnitStatus::requiresApproval, kOther,
                     RegistrationAction::reregisterAgent},
        DecisionCase{"DisabledSameStored", UserUnitStatus::notRegistered, kSame, RegistrationAction::registerAgent},
        DecisionCase{"UnknownIsLeftAlone", UserUnitStatus::unknown, std::nullopt, RegistrationAction::leaveAlone}),
    [](const ::testing::TestParamInfo<DecisionCase>& row) { return std::string(row.param.name); });

TEST(UserUnitStatusWords, StandardOutputStateWord)
{
    struct Row {
        QByteArray output;
        bool launched;
        UserUnitStatus expected;
    };
    // The words carry the newline systemctl prints. A linked unit counts as not registered, and
    // text that is no state word, such as the bus error, gives unknown. The last row shows that
    // launched outranks the output: "enabled" from a command that never started is still unknown.
    const Row rows[] = {
        {"enabled\n", true, UserUnitStatus::enabled},
        {"enabled-runtime\n", true, UserUnitStatus::enabled},
        {"disabled\n", true, UserUnitStatus::notRegistered},
        {"linked\n", true, UserUnitStatus::notRegistered},
        {"masked\n", true, UserUnitStatus::requiresApproval},
        {"not-found\n", true, UserUnitStatus::notFound},
        {"Failed to connect to bus: No medium found\n", true, UserUnitStatus::unknown},
        {"", true, UserUnitStatus::unknown},
        {"enabled\n", false, UserUnitStatus::unknown},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output.toStdString());
        EXPECT_EQ(SystemdUserUnits::statusFromStateWord(row.output, row.launched), row.expected);
    }
}

TEST(BundleVersionText, ShortVersionAndBuild)
{
    // Each half falls back to "unknown" by itself, so one missing value does not discard the
    // other.
    EXPECT_EQ(ServiceRegistration::bundleVersionText(QStringLiteral("2.1.0"), QStringLiteral("57")),
              QStringLiteral("2.1.0(57)"));
    EXPECT_EQ(ServiceRegistration::bundleVersionText(std::nullopt, QStringLiteral("57")),
              QStringLiteral("unknown(57)"));
    EXPECT_EQ(ServiceRegistration::bundleVersionText(QStringLiteral("2.1.0"), std::nullopt),
              QStringLiteral("2.1.0(unknown)"));
}

TEST_F(RegistrationTest, FreshInstallWritesUnitsEnablesThePingsAndRecords)
{
    // The unit is reported disabled however often it is asked. Registration must therefore take
    // its success from the ping, since the expected calls hold a single status query, made before
    // anything is written.
    runner.answer = [](const QStringList& arguments) {
        return isEnabledCall(arguments) ? FakeRunner::failed("disabled\n") : FakeRunner::ok();
    };
    ServiceRegistration registration(context());
    registration.registerService();

    EXPECT_EQ(runner.calls, (QStringList{
                                QStringLiteral("systemctl --user is-enabled kestrow-bridge.socket"),
                                QStringLiteral("systemctl --user daemon-reload"),
                                QStringLiteral("systemctl --user enable --now kestrow-bridge.socket"),
                            }));
    EXPECT_EQ(pings, 1);
    // The parts are joined by "|": root, executable path, a fixed marker, version with build, and
    // digest. No build number is known here, so the version part ends in "(unknown)", and the
    // digest is the fixture's "ab12".
    const QString expected = root + QLatin1Char('|') + root +
                             QStringLiteral("/bin/Kestrow|login-items-associated-bundle-v1|") +
                             QStringLiteral(KESTROW_VERSION) + QStringLiteral("(unknown)|ab12");
    EXPECT_EQ(storedBridgeFingerprint(), expected);

    QFile service(units.unitPath(QStringLiteral("kestrow-bridge.service")));
    ASSERT_TRUE(service.open(QIODevice::ReadOnly));
    const QByteArray text = service.readAll();
    // The newline right after the path shows that the placeholder was replaced by the path alone,
    // with no arguments behind it.
    EXPECT_TRUE(text.contains("ExecStart=" + QFile::encodeName(root) + "/bin/Kestrow\n")) << text.constData();
    EXPECT_TRUE(text.contains("Environment=KESTROW_ROLE=bridge\n"));
    EXPECT_FALSE(text.contains("@KESTROW_EXECUTABLE@"));
}

TEST_F(RegistrationTest, UnchangedInstallOnlyRecordsTheFingerprintAgain)
{
    runner.answer = [](const QStringList& arguments) {
        return isEnabledCall(arguments) ? FakeRunner::ok("enabled\n") : FakeRunner::ok();
    };
    ServiceRegistration registration(context());
    // Storing the fingerprint this very registration computes makes it match, so an enabled unit
    // falls into the record-only case: one status query, no reload, no ping.
    settings.setValue(QString::fromLatin1(ServiceRegistration::kRegisteredPathKey),
                      registration.registrationFingerprint());
    settings.sync();
    registration.registerService();
    EXPECT_EQ(runner.calls, QStringList{QStringLiteral("systemctl --user is-enabled kestrow-bridge.socket")});
    EXPECT_EQ(pings, 0);
}

TEST_F(RegistrationTest, RebuiltHelperIsRegisteredAgain)
{
    // The first read decides that a repair is needed; the second is the repair checking that the
    // unit is really gone before it writes and enables it again.
    int enabledReads = 0;
    runner.answer = [&](const QStringList& arguments) {
        if (isEnabledCall(arguments)) {
            // Enabled until the repair has disabled it.
            return ++enabledReads == 1 ? FakeRunner::ok("enabled\n") : FakeRunner::failed("disabled\n");
        }
        return FakeRunner::ok();
    };
    ServiceRegistration registration(context());
    settings.setValue(QString::fromLatin1(ServiceRegistration::kRegisteredPathKey),
                      registration.registrationFingerprint());
    settings.sync();
    // Changed after the old fingerprint was stored, so "ab12" is on record while the next
    // computation yields "cd34".
    digest = QStringLiteral("cd34"); // same version, other bytes
    registration.registerService();
    EXPECT_EQ(runner.calls,
              (QStringList{
                  QStringLiteral("systemctl --user is-enabled kestrow-bridge.socket"),
                  QStringLiteral("systemctl --user stop kestrow-bridge.service"),
                  QStringLiteral("systemctl --user disable --now kestrow-bridge.socket kestrow-bridge.service"),
                  QStringLiteral("systemctl --user is-enabled kestrow-bridge.socket"),
                  QStringLiteral("systemctl --user daemon-reload"),
                  QStringLiteral("systemctl --user enable --now kestrow-bridge.socket"),
              }));
    EXPECT_TRUE(storedBridgeFingerprint().endsWith(QStringLiteral("|cd34")));
}

TEST_F(RegistrationTest, HostThatNeverAnswersIsNotRecordedAndTheWaitIsBounded)
{
    runner.answer = [](const QStringList& arguments) {
        // The manager keeps reporting the unit enabled: the repair's wait must give up.
        static int reads = 0;
        if (isEnabledCall(arguments)) {
            return ++reads == 1 ? FakeRunner::failed("disabled\n") : FakeRunner::ok("enabled\n");
        }
        return FakeRunner::ok();
    };
    pingAnswers = false;
    ServiceRegistration registration(context());
    registration.registerService();
    EXPECT_EQ(pings, 1);
    // One read decides to register. After the failed ping the repair unregisters and polls up to
    // 50 times for the unit to go, sleeping between polls but not after the last, hence 49 sleeps.
    // It gives up before registering again, so there is no second ping.
    EXPECT_EQ(runner.calls.count(QStringLiteral("systemctl --user is-enabled kestrow-bridge.socket")), 1 + 50);
    EXPECT_EQ(sleeps, 49);
    EXPECT_TRUE(storedBridgeFingerprint().isEmpty());
}

TEST_F(RegistrationTest, ResetTriggerUnregistersDeletesTheFileAndRegistersAfresh)
{
    QFile trigger(documents + QStringLiteral("/kestrow_reset_trigger"));
    ASSERT_TRUE(trigger.open(QIODevice::WriteOnly));
    trigger.close();
    settings.setValue(QString::fromLatin1(ServiceRegistration::kRegisteredPathKey), QStringLiteral("stale"));
    settings.sync();
    runner.answer = [](const QStringList& arguments) {
        return isEnabledCall(arguments) ? FakeRunner::failed("disabled\n") : FakeRunner::ok();
    };
    ServiceRegistration registration(context());
    registration.registerService();
    EXPECT_FALSE(QFile::exists(trigger.fileName()));
    // Stop and disable must come before the first status query. Only these three calls are
    // compared; what follows is an ordinary registration.
    EXPECT_EQ(runner.calls.mid(0, 3),
              (QStringList{
                  QStringLiteral("systemctl --user stop kestrow-bridge.service"),
                  QStringLiteral("systemctl --user disable --now kestrow-bridge.socket kestrow-bridge.service"),
                  QStringLiteral("systemctl --user is-enabled kestrow-bridge.socket"),
              }));
    EXPECT_EQ(storedBridgeFingerprint(), registration.registrationFingerprint());
}

TEST_F(RegistrationTest, FailedUnregistrationKeepsTheFingerprint)
{
    runner.answer = [](const QStringList& arguments) {
        // value(1) yields an empty string for a shorter list, where indexing would be out of
        // range.
        return arguments.value(1) == QStringLiteral("disable") ? FakeRunner::failed() : FakeRunner::ok();
    };
    settings.setValue(QString::fromLatin1(ServiceRegistration::kRegisteredPathKey), QStringLiteral("kept"));
    settings.sync();
    ServiceRegistration registration(context());
    EXPECT_FALSE(registration.unregister());
    // The record outlives a failed disable, because the unit it describes may still be registered.
    EXPECT_EQ(storedBridgeFingerprint(), QStringLiteral("kept"));
}

TEST_F(RegistrationTest, SSHAgentEnabledDefaultsToWhetherItsUnitExistsAndIsRemembered)
{
    SSHAgentRegistration agent(context());
    EXPECT_FALSE(agent.isEnabled());
    settings.sync();
    EXPECT_EQ(settings.optionalBool(QString::fromLatin1(SSHAgentRegistration::kEnabledKey)), false);

    // The first call stored false as the answer. That has to go, or the unit written next would
    // not be consulted.
    settings.remove(QString::fromLatin1(SSHAgentRegistration::kEnabledKey));
    settings.sync();
    ASSERT_TRUE(units.write(QStringLiteral("kestrow-ssh-agent.socket"), root + QStringLiteral("/bin/Kestrow")));
    EXPECT_TRUE(agent.isEnabled());
    settings.sync();
    EXPECT_EQ(settings.optionalBool(QString::fromLatin1(SSHAgentRegistration::kEnabledKey)), true);
}

TEST_F(RegistrationTest, SSHAgentInstallWritesItsUnitsAndAnUnchangedOneOnlyStarts)
{
    QDir().mkpath(paths().kestrowDir());
    // A plain file at the socket's path plays the leftover of an earlier run; installing has to
    // clear it away.
    QFile staleSocket(paths().kestrowDir() + QStringLiteral("/agent.sock"));
    ASSERT_TRUE(staleSocket.open(QIODevice::WriteOnly));
    staleSocket.close();

    SSHAgentRegistration agent(context());
    agent.install();
    EXPECT_EQ(runner.calls,
              (QStringList{
                  QStringLiteral("systemctl --user disable --now kestrow-ssh-agent.socket kestrow-ssh-agent.service"),
                  QStringLiteral("systemctl --user daemon-reload"),
                  QStringLiteral("systemctl --user enable --now kestrow-ssh-agent.socket"),
              }));
    EXPECT_FALSE(QFile::exists(staleSocket.fileName()));
    QFile socketUnit(agent.unitPath());
    ASSERT_TRUE(socketUnit.open(QIODevice::ReadOnly));
    const QByteArray text = socketUnit.readAll();
    EXPECT_TRUE(text.contains("ListenStream=%h/.kestrow/agent.sock\n"));
    EXPECT_TRUE(text.contains("FileDescriptorName=Listener\n"));
    EXPECT_TRUE(text.contains("SocketMode=0600\n"));
    settings.sync();
    // Shorter than the bridge's fingerprint: executable path and marker only. New bytes or a new
    // version at the same path leave it unchanged.
    EXPECT_EQ(settings.stringValue(QString::fromLatin1(SSHAgentRegistration::kRegisteredPathKey)),
              root + QStringLiteral("/bin/Kestrow|login-items-associated-bundle-v1"));

    // Emptied so that the list holds the second install alone. With a matching fingerprint the
    // disable step is left out, so a running agent is not stopped.
    runner.calls.clear();
    agent.install();
    EXPECT_EQ(runner.calls, (QStringList{QStringLiteral("systemctl --user daemon-reload"),
                                         QStringLiteral("systemctl --user enable --now kestrow-ssh-agent.socket")}));
}

TEST_F(RegistrationTest, SSHAgentWithoutItsExecutableDoesNothing)
{
    QFile::remove(root + QStringLiteral("/bin/Kestrow"));
    SSHAgentRegistration agent(context());
    agent.install();
    EXPECT_FALSE(agent.reinstall());
    EXPECT_TRUE(runner.calls.isEmpty());
}

TEST_F(RegistrationTest, SSHAgentUninstallKeepsTheUsersChoice)
{
    SSHAgentRegistration agent(context());
    agent.install();
    settings.setValue(QString::fromLatin1(SSHAgentRegistration::kEnabledKey), true);
    settings.sync();
    agent.uninstall();
    EXPECT_FALSE(QFile::exists(agent.unitPath()));
    settings.sync();
    EXPECT_FALSE(settings.contains(QString::fromLatin1(SSHAgentRegistration::kRegisteredPathKey)));
    // The unit file is gone, so the default would be false; true can only come from the stored
    // choice.
    EXPECT_TRUE(agent.isEnabled());
}

TEST_F(RegistrationTest, UnsafeExecutablePathsAreNeverWrittenIntoAUnit)
{
    // In a unit file a space would split the command, "%" starts a specifier, a quote changes the
    // parsing, and a newline would begin a line or section of its own. A relative path is refused
    // as well.
    for (const QString& path : {QStringLiteral("/opt/kes trow/bin/Kestrow"), QStringLiteral("/opt/%h/bin/Kestrow"),
                                QStringLiteral("/opt/k\"/bin/Kestrow"), QStringLiteral("relative/bin/Kestrow"),
                                QStringLiteral("/opt/k\n[Service]/bin/Kestrow")}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(units.render(QStringLiteral("kestrow-bridge.service"), path));
    }
    // The counterpart to the refusals: digits, dots and hyphens are ordinary path characters and
    // must still render.
    EXPECT_TRUE(units.render(QStringLiteral("kestrow-bridge.service"), QStringLiteral("/opt/kestrow-1.2/bin/Kestrow")));
}

// systemd's own verifier reads every shipped unit as the user manager would.
TEST_F(RegistrationTest, ShippedUnitsPassSystemdVerification)
{
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-analyze")).isEmpty()) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    const QString program = root + QStringLiteral("/bin/Kestrow");
    const QStringList names{QStringLiteral("kestrow-bridge.socket"), QStringLiteral("kestrow-bridge.service"),
                            QStringLiteral("kestrow-ssh-agent.socket"), QStringLiteral("kestrow-ssh-agent.service")};
    QStringList arguments{QStringLiteral("verify"), QStringLiteral("--user")};
    for (const QString& name : names) {
        // All four are written before the verifier starts, because each socket unit refers to a
        // service that has to be found.
        ASSERT_TRUE(units.write(name, program)) << name.toStdString();
        arguments << units.unitPath(name);
    }
    QProcess verify;
    QProcessEnvironment environment = home.environment();
    const QString runtime = home.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    // The verifier gets a private runtime directory, open to its owner only, in place of the
    // session's own.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    verify.setProcessEnvironment(environment);
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(QStringLiteral("systemd-analyze"), arguments);
    ASSERT_TRUE(verify.waitForFinished(60'000));
    const QByteArray output = verify.readAll();
    EXPECT_EQ(verify.exitCode(), 0) << output.constData();
    // Warnings can leave the exit code at 0, so the output must be empty too; the merged channels
    // bring standard error into it.
    EXPECT_TRUE(output.trimmed().isEmpty()) << output.constData();
}

} // namespace
} // namespace kestrow

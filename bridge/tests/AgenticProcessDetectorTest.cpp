/*
 * Checks the detector that tells whether an AI agent or an editor is among the processes behind a
 * caller. Some tests feed it names, bundle ids, paths, arguments and ready-made chains; others
 * read real processes, among them a tree of renamed shells built by ProcessTreeTest. Chains run
 * from the nearest process outwards: index 0 of processAncestry is the process asked about, while
 * resolveParentContext expects a list that begins one step above it.
 */
#include "bridge/AgenticProcessDetector.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestrow;
namespace Detector = kestrow::AgenticProcessDetector;

namespace {
const QString kVSCodeBundle = QStringLiteral("com.microsoft.VSCode");
// Turns an absent result into "none", so the tables can hold plain strings.
std::string shown(const std::optional<QString>& text)
{
    return text ? text->toStdString() : "none";
}
} // namespace

// Covers two ways to an agent's name: matching a normalised process name, and looking through a
// path. A bare "cursor" or "copilot" does not count as an agent, whereas "cursor-agent" and
// "GitHub Copilot" do.
TEST(AgenticProcessDetectorTest, NormalisationAndAgentNames)
{
    // The ends are trimmed before inner blanks and underscores turn into hyphens; in the other
    // order the outer spaces would leave hyphens behind.
    EXPECT_EQ(Detector::normalizedToken(QStringLiteral("  My_Tool Name\n")), QStringLiteral("my-tool-name"));
    EXPECT_EQ(Detector::normalizedToken(QStringLiteral(" \n")), std::nullopt);
    EXPECT_EQ(Detector::normalizedExecutableName(QStringLiteral("Codex.EXE")), QStringLiteral("codex"));
    const struct {
        const char* name;
        const char* expected;
    } names[] = {
        {"Claude", "claude-code"},
        {"claude_code", "claude-code"},
        {"  CLAUDE  ", "claude-code"},
        {"claude.exe", "claude-code"},
        {"codex", "codex"},
        {"cursor-agent", "cursor"},
        {"windsurf_agent", "windsurf"},
        {"GitHub Copilot", "copilot"},
        {"copilot", "none"},
        {"cursor", "none"},
    };
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(shown(Detector::detectAgentName(QString::fromUtf8(n.name), std::nullopt, {})), n.expected);
    }
    // A directory can decide the result: in ".../claude-code/cli.js" the file name says nothing
    // about the agent, and "/x/windsurf-agent.app/y" is recognised by its .app directory.
    const struct {
        const char* path;
        const char* expected;
    } paths[] = {
        {"/opt/tools/codex.exe", "codex"},
        {"/Applications/Claude.app/Contents/MacOS/Claude", "claude-code"},
        {"/usr/lib/node_modules/@anthropic-ai/claude-code/cli.js", "claude-code"},
        {"/home/u/.local/bin/cursor-agent", "cursor"},
        {"/x/windsurf-agent.app/y", "windsurf"},
        {"/usr/lib/node_modules/@openai/codex/bin/codex.js", "codex"},
        {"/usr/bin/vim", "none"},
        {"", "none"},
    };
    for (const auto& p : paths) {
        SCOPED_TRACE(p.path);
        EXPECT_EQ(shown(Detector::agentNameFromPath(QString::fromUtf8(p.path))), p.expected);
    }
}

// Agent and editor are separate answers, and a process can be both, one or neither. A Copilot
// marker in the arguments counts inside an editor: "github.copilot" passed to bash gives "none",
// while the extension path under Electron gives "copilot".
TEST(AgenticProcessDetectorTest, AgentsAndEditorsByNameBundleAndArguments)
{
    const QStringList extensionHost{QStringLiteral("/usr/share/code/code"), QStringLiteral("--type=extensionHost")};
    const QStringList copilotHost = extensionHost + QStringList{QStringLiteral("/ext/GitHub.copilot-1.2/dist")};
    const struct {
        const char* name;
        std::optional<QString> process;
        std::optional<QString> bundle;
        QStringList arguments;
        const char* agent;
        bool editor;
    } cases[] = {
        {"Electron extension host with Copilot", QStringLiteral("Electron"), std::nullopt, copilotHost, "copilot",
         true},
        {"Electron extension host alone",
         QStringLiteral("Electron"),
         std::nullopt,
         {QStringLiteral("--type=extensionHost")},
         "none",
         true},
        {"Code by bundle", QStringLiteral("Code"), kVSCodeBundle, {}, "none", true},
        {"Code by bundle naming github-copilot",
         QStringLiteral("Code"),
         kVSCodeBundle,
         {QStringLiteral("github-copilot")},
         "copilot",
         true},
        {"Linux code command", QStringLiteral("code"), std::nullopt, {}, "none", true},
        {"Linux codium", QStringLiteral("codium"), std::nullopt, {}, "none", true},
        {"cursor on Linux", QStringLiteral("cursor"), std::nullopt, {}, "none", true},
        {"zed on Linux", QStringLiteral("zeditor"), std::nullopt, {}, "none", true},
        {"an editor path in the arguments",
         QStringLiteral("helper"),
         std::nullopt,
         {QStringLiteral("/Applications/Visual Studio Code.app/Contents/MacOS/Electron")},
         "none",
         true},
        {"JetBrains by bundle", QStringLiteral("x"), QStringLiteral("com.jetbrains.pycharm"), {}, "none", true},
        {"node running codex.js",
         QStringLiteral("codex.js"),
         std::nullopt,
         {QStringLiteral("node"), QStringLiteral("/usr/local/lib/tools/codex/bin/codex.js")},
         "codex",
         false},
        {"Claude desktop by bundle",
         QStringLiteral("helper"),
         QStringLiteral("com.anthropic.claudefordesktop"),
         {},
         "claude-code",
         false},
        {"a plain shell", QStringLiteral("bash"), std::nullopt, {QStringLiteral("-bash")}, "none", false},
        {"Copilot mentioned by a shell",
         QStringLiteral("bash"),
         std::nullopt,
         {QStringLiteral("github.copilot")},
         "none",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(Detector::detectAgentName(c.process, c.bundle, c.arguments)), c.agent);
        EXPECT_EQ(Detector::isEditorHost(c.process, c.bundle, c.arguments), c.editor);
        // zsh is neither agent nor editor, so the chain's answer has to come from the second entry
        // and must equal the one for that process alone.
        const QList<AgenticProcessReference> chain{{QStringLiteral("zsh"), std::nullopt, {}},
                                                   {c.process.value_or(QString()), c.bundle, c.arguments}};
        EXPECT_EQ(Detector::containsAgenticProcess(chain), std::string(c.agent) != "none");
        EXPECT_EQ(Detector::containsEditorHost(chain), c.editor);
    }
}

// The name is the last path part of the first argument, unless that is a known interpreter; then
// the script in the next argument supplies it. If an option such as "-m" or nothing follows, there
// is no name. The interpreter check respects letter case, so "Node" is returned as it stands.
TEST(AgenticProcessDetectorTest, EffectiveProcessNames)
{
    const struct {
        const char* name;
        QStringList arguments;
        const char* expected;
    } cases[] = {
        {"no arguments", {}, "none"},
        {"a program", {QStringLiteral("/usr/bin/git"), QStringLiteral("status")}, "git"},
        {"node and a script",
         {QStringLiteral("node"), QStringLiteral("/usr/local/bin/claude"), QStringLiteral("--resume")},
         "claude"},
        {"python3 -m", {QStringLiteral("/usr/bin/python3"), QStringLiteral("-m"), QStringLiteral("tool")}, "none"},
        {"an interpreter alone", {QStringLiteral("ruby")}, "none"},
        {"a path to an interpreter", {QStringLiteral("/opt/node/bin/node"), QStringLiteral("x/y.js")}, "y.js"},
        {"not an interpreter exactly", {QStringLiteral("Node"), QStringLiteral("x.js")}, "Node"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown(Detector::effectiveProcessName(c.arguments)), c.expected);
    }
}

// The parent is the first entry that is not a shell or login process, and the host is the first
// match beyond it. In the first chain zsh is skipped, pid 2 becomes the parent, bash is passed
// over and pid 4 becomes the host.
TEST(AgenticProcessDetectorTest, ParentAndHostFromAChain)
{
    const auto info = [](const char* name, std::int32_t pid = 10) {
        return ParentProcessInfo{pid, QString::fromUtf8(name), std::nullopt};
    };
    const auto cursorChain = Detector::resolveParentContext(
        {info("zsh", 1), info("Cursor Helper (Plugin)", 2), info("bash", 3), info("Cursor", 4)});
    EXPECT_EQ(cursorChain.parent, info("Cursor Helper (Plugin)", 2));
    EXPECT_EQ(cursorChain.host, info("Cursor", 4));
    EXPECT_EQ(Detector::resolveParentContext({info("login"), info("zsh")}), AgenticParentProcessContext{});
    EXPECT_EQ(Detector::resolveParentContext({}), AgenticParentProcessContext{});
    const auto passedOver =
        Detector::resolveParentContext({info("claude", 1), info("tmux", 2), info("code", 3), info("codex", 4)});
    EXPECT_EQ(passedOver.parent, info("claude", 1)); // the parent itself is not tested
    EXPECT_EQ(passedOver.host, info("code", 3));
    const auto unnamed = Detector::resolveParentContext({info(" "), info("sh")});
    EXPECT_EQ(unnamed.parent, info(" ")); // a blank name is not a shell
    EXPECT_FALSE(unnamed.host.has_value());
}

// A real process tree: an editor that started an agent through node, the agent a shell, the
// shell the command-line caller. Each is a copy (not a symlink: /proc/<pid>/exe resolves links)
// of the system shell under that name, running a small script that starts the next.
class ProcessTreeTest : public ::testing::Test {
protected:
    // Returns once the innermost shell has reported its pid, so the whole tree is running when a
    // test body starts. A failed ASSERT here keeps the body from running, though TearDown still
    // does.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : {"code", "node", "bash", "kestrow"}) {
            const QString target = path(name);
            ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), target));
            QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
        }
        // Needed before script() writes cli.js, as opening a QFile does not create directories.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("lib/claude-code")));
        // "; true" keeps each shell from replacing itself with its last command.
        script("editor.sh", "\"$D/node\" \"$D/lib/claude-code/cli.js\" --resume; true\n");
        script("lib/claude-code/cli.js", "\"$D/bash\" \"$D/shell.sh\"; true\n");
        script("shell.sh", "\"$D/kestrow\" \"$D/caller.sh\"; true\n");
        // The pid goes to a temporary file that is then renamed, so a reader finds either no file
        // or a complete one. The loop ends when "done" appears or after 600 rounds of 0.1 s, about
        // a minute, so the caller also ends without a signal.
        script("caller.sh",
               "echo $$ > \"$D/pid.tmp\"; mv \"$D/pid.tmp\" \"$D/pid\"\n"
               "n=0; while [ ! -e \"$D/done\" ] && [ $n -lt 600 ]; do sleep 0.1; n=$((n+1)); done; true\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Inherited down the tree, which is how the scripts find the directory and each other.
        environment.insert(QStringLiteral("D"), m_dir.path());
        m_editor.setProcessEnvironment(environment);
        m_editor.start(path("code"), {path("editor.sh")});
        ASSERT_TRUE(m_editor.waitForStarted(10'000));
        (void)QTest::qWaitFor([this] { return QFile::exists(path("pid")); }, 20'000);
        // The result of the wait above is ignored; if it timed out, the file is missing and the
        // open fails here.
        QFile pidFile(path("pid"));
        ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
        m_callerPid = pidFile.readAll().trimmed().toInt();
        ASSERT_GT(m_callerPid, 1);
    }

    // Creating "done" ends the caller's loop, after which the shells return one by one up to the
    // editor. The state check covers a SetUp that failed before the start, and the kill is for an
    // editor still running after 20 seconds.
    void TearDown() override
    {
        QFile done(path("done"));
        (void)done.open(QIODevice::WriteOnly);
        done.close();
        if (m_editor.state() != QProcess::NotRunning && !m_editor.waitForFinished(20'000))
            m_editor.kill();
    }

    QString path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    void script(const char* name, const char* text) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Declared before m_editor and so destroyed after it: the QProcess is gone before its
    // directory is removed.
    QTemporaryDir m_dir;
    QProcess m_editor;
    std::int32_t m_callerPid = 0;
};

TEST_F(ProcessTreeTest, DetectsTheAgentItsHostAndTheParent)
{
    const auto ancestry = Detector::processAncestry(m_callerPid, 8);
    // Four shells of the tree plus the process running this test; up to three more may follow,
    // depending on how the test was launched.
    ASSERT_GE(ancestry.size(), 5);
    EXPECT_EQ(ancestry.at(0).processName, QStringLiteral("kestrow"));
    EXPECT_EQ(ancestry.at(0).arguments, (QStringList{path("kestrow"), path("caller.sh")}));
    EXPECT_EQ(ancestry.at(1).processName, QStringLiteral("bash"));
    // The interpreter is named after the script it runs.
    EXPECT_EQ(ancestry.at(2).processName, QStringLiteral("cli.js"));
    EXPECT_EQ(ancestry.at(2).arguments,
              (QStringList{path("node"), path("lib/claude-code/cli.js"), QStringLiteral("--resume")}));
    EXPECT_EQ(ancestry.at(3).processName, QStringLiteral("code"));
    // Above the editor: this test executable.
    EXPECT_EQ(Detector::processName(std::int32_t(::getpid()), {}), ancestry.at(4).processName);

    EXPECT_TRUE(Detector::containsAgenticProcess(ancestry));
    EXPECT_TRUE(Detector::containsEditorHost(ancestry));
    // "cli.js" by itself names no agent; the claude-code directory in the script's path does.
    EXPECT_EQ(shown(Detector::detectAgentName(ancestry.at(2).processName, std::nullopt, ancestry.at(2).arguments)),
              "claude-code");

    QList<ParentProcessInfo> chain;
    // Starts at 1 because the caller is not its own parent. The pids 101, 102 and so on are made
    // up, and the checks below look at names alone.
    for (qsizetype i = 1; i < ancestry.size(); ++i)
        chain.append({std::int32_t(100 + i), ancestry.at(i).processName, std::nullopt});
    const auto context = Detector::resolveParentContext(chain);
    ASSERT_TRUE(context.parent && context.host);
    EXPECT_EQ(context.parent->processName, QStringLiteral("cli.js"));
    EXPECT_EQ(context.host->processName, QStringLiteral("code"));

    // The walk stops at the depth asked for.
    const auto three = Detector::processAncestry(m_callerPid, 3);
    ASSERT_EQ(three.size(), 3);
    EXPECT_EQ(three.at(2).processName, QStringLiteral("cli.js"));
    // Three levels end at cli.js, one short of the editor, so too small a depth hides the host.
    EXPECT_FALSE(Detector::containsEditorHost(three));
    const auto one = Detector::processAncestry(m_callerPid, 1);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one.at(0).processName, QStringLiteral("kestrow"));
}

TEST(AgenticProcessDetectorTest, AncestryStopRules)
{
    EXPECT_TRUE(Detector::processAncestry(1, 8).isEmpty());
    EXPECT_TRUE(Detector::processAncestry(std::int32_t(::getpid()), 0).isEmpty());
    // A pid no process holds still yields one entry, named "unknown", without arguments.
    QProcess child;
    child.start(QStringLiteral("true"), {});
    ASSERT_TRUE(child.waitForStarted(10'000));
    // Read before waiting for the end, since QProcess resets the id to 0 once the process has
    // finished. The wait also reaps the child, so no zombie still holds the pid.
    const auto goneID = std::int32_t(child.processId());
    ASSERT_TRUE(child.waitForFinished(10'000));
    const auto gone = Detector::processAncestry(goneID, 8);
    ASSERT_EQ(gone.size(), 1);
    EXPECT_EQ(gone.at(0).processName, QStringLiteral("unknown"));
    EXPECT_TRUE(gone.at(0).arguments.isEmpty());
    // The whole ancestry of this process never shows pid 1 (systemd or init) and ends there.
    const auto mine = Detector::processAncestry(std::int32_t(::getpid()), 64);
    EXPECT_FALSE(mine.isEmpty());
    // Fewer than 64 entries means the walk ended by itself and not at the depth limit.
    EXPECT_LT(mine.size(), 64);
}

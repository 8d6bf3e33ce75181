// The caller description grants are matched against, and the Cursor agent's scope rewrite.
#include "BridgeHost/policy/grants/AgentJITCallerContext.h"

#include "bridge/AgentJITCallerFingerprint.h"

#include <gtest/gtest.h>

using namespace kestrow;
namespace Context = kestrow::AgentJITCallerContext;

namespace {

// The defaults form the chain whose scope gets rewritten, so a test changes one argument to break
// or vary one link. The parent name is in lower case and the host bundle in upper case on purpose:
// the rows below also pass other casings and expect the same result, which pins down that case is
// ignored.
CallerIdentity cursorCaller(const QString& parentName = QStringLiteral("cursor helper (plugin)"),
                            qint32 parentPid = 812, const QString& hostBundle = QStringLiteral("COM.CURSOR"))
{
    // The three processes carry different pids (900, 812, 700), so a rewritten scope ending in 812
    // can only have come from the parent.
    return CallerIdentity{900,
                          QStringLiteral("kestrow"),
                          QStringLiteral("app.kestrow.cli"),
                          std::nullopt,
                          std::nullopt,
                          ParentProcessInfo{parentPid, parentName, std::nullopt},
                          ParentProcessInfo{700, QStringLiteral("CURSOR"), hostBundle}};
}

// Passing nullopt leaves the request without a session scope. The working directory is fixed
// because the fingerprint test expects to find it again unchanged.
BridgeRequest withScope(std::optional<QString> scope)
{
    BridgeRequest request;
    request.context.sessionScope = std::move(scope);
    request.context.workingDirectory = QStringLiteral("/home/me/project");
    return request;
}

// A scope of the form agent:cursor:sid:N becomes agent:cursor:pid:P, P being the parent's pid.
// When a condition fails the scope must come back exactly as it was sent, neither trimmed nor
// dropped.
TEST(AgentJITCallerContextTest, CursorScopeIsRewrittenOnlyForTheRealCursorChain)
{
    const QString rewritten = QStringLiteral("agent:cursor:pid:812");
    struct Row {
        const char* name;
        QString scope;
        CallerIdentity caller;
        QString expected;
    };
    // The session number has to be positive and fit a signed 32-bit integer: 7 and +7 pass, while
    // 0 and 2147483648 (one past the maximum) do not. A bundle identifier that merely starts with
    // the known one does not count, and neither does parent pid 1, the process that adopts
    // orphans. The terminal row keeps its outer blanks.
    const Row rows[] = {
        {"cursor chain", QStringLiteral("agent:cursor:sid:7"), cursorCaller(), rewritten},
        {"plus sign", QStringLiteral("agent:cursor:sid:+7"), cursorCaller(), rewritten},
        {"todesktop identifier", QStringLiteral("agent:cursor:sid:7"),
         cursorCaller(QStringLiteral("Cursor Helper (Plugin)"), 812, QStringLiteral("com.todesktop.230313mzl4w4u92")),
         rewritten},
        {"longer bundle identifier", QStringLiteral("agent:cursor:sid:7"),
         cursorCaller(QStringLiteral("Cursor Helper (Plugin)"), 812, QStringLiteral("com.cursor.beta")),
         QStringLiteral("agent:cursor:sid:7")},
        {"session zero", QStringLiteral("agent:cursor:sid:0"), cursorCaller(), QStringLiteral("agent:cursor:sid:0")},
        {"no number", QStringLiteral("agent:cursor:sid:"), cursorCaller(), QStringLiteral("agent:cursor:sid:")},
        {"a letter", QStringLiteral("agent:cursor:sid:x"), cursorCaller(), QStringLiteral("agent:cursor:sid:x")},
        {"a blank", QStringLiteral("agent:cursor:sid: 7"), cursorCaller(), QStringLiteral("agent:cursor:sid: 7")},
        {"out of range", QStringLiteral("agent:cursor:sid:2147483648"), cursorCaller(),
         QStringLiteral("agent:cursor:sid:2147483648")},
        {"parent pid 1", QStringLiteral("agent:cursor:sid:7"),
         cursorCaller(QStringLiteral("Cursor Helper (Plugin)"), 1), QStringLiteral("agent:cursor:sid:7")},
        {"another parent", QStringLiteral("agent:cursor:sid:7"), cursorCaller(QStringLiteral("node")),
         QStringLiteral("agent:cursor:sid:7")},
        {"terminal scope", QStringLiteral(" tty:/dev/pts/3 "), cursorCaller(), QStringLiteral(" tty:/dev/pts/3 ")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Context::sessionScope(withScope(row.scope), row.caller), row.expected);
    }
    // With no host process there is no bundle identifier to check, so the matching parent name
    // alone does not earn the rewrite.
    CallerIdentity noHost = cursorCaller();
    noHost.hostProcess.reset();
    EXPECT_EQ(Context::sessionScope(withScope(QStringLiteral("agent:cursor:sid:7")), noHost),
              QStringLiteral("agent:cursor:sid:7"));
    EXPECT_EQ(Context::sessionScope(withScope(std::nullopt), cursorCaller()), std::nullopt);
}

// Without a caller there is neither a fingerprint nor a chain; with one, both are built from the
// processes that are present.
TEST(AgentJITCallerContextTest, FingerprintAndChainFollowTheIdentity)
{
    EXPECT_EQ(Context::callerFingerprint(withScope(QStringLiteral("tty:/dev/pts/1")), std::nullopt), std::nullopt);
    EXPECT_TRUE(Context::processChain(std::nullopt).isEmpty());

    CallerIdentity parentOnly = cursorCaller(QStringLiteral("zsh"), 55);
    parentOnly.hostProcess.reset();
    const auto fingerprint = Context::callerFingerprint(withScope(QStringLiteral("tty:/dev/pts/1")), parentOnly);
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->processName, QStringLiteral("kestrow"));
    EXPECT_EQ(fingerprint->bundleIdentifier, QStringLiteral("app.kestrow.cli"));
    EXPECT_EQ(fingerprint->parentProcessName, QStringLiteral("zsh"));
    EXPECT_EQ(fingerprint->hostProcessName, std::nullopt);
    EXPECT_EQ(fingerprint->hostBundleIdentifier, std::nullopt);
    EXPECT_EQ(fingerprint->sessionScope, QStringLiteral("tty:/dev/pts/1"));
    EXPECT_EQ(fingerprint->workingDirectory, QStringLiteral("/home/me/project"));
    // The chain starts at the caller and goes outward. The missing host adds no blank entry, so
    // the list has two elements here and three for the full chain below.
    EXPECT_EQ(Context::processChain(parentOnly),
              (QList<AgenticProcessReference>{{QStringLiteral("kestrow"), QStringLiteral("app.kestrow.cli"), {}},
                                              {QStringLiteral("zsh"), std::nullopt, {}}}));

    // The fingerprint holds the scope after the rewrite, so sid:7 is stored as pid:812. The bundle
    // identifier keeps the casing it was reported with, although comparisons ignore case.
    const auto cursor = Context::callerFingerprint(withScope(QStringLiteral("agent:cursor:sid:7")), cursorCaller());
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->sessionScope, QStringLiteral("agent:cursor:pid:812"));
    EXPECT_EQ(cursor->hostBundleIdentifier, QStringLiteral("COM.CURSOR"));
    EXPECT_EQ(Context::processChain(cursorCaller()).size(), 3);
    EXPECT_TRUE(Context::isCursorBundleIdentifier(QStringLiteral("Com.Cursor")));
    EXPECT_FALSE(Context::isCursorBundleIdentifier(std::nullopt));
}

} // namespace

/*
 * Tests the life of a file activity event: building it with cleaned and shortened texts, working
 * out its path relative to the workspace, exporting it, and writing it to a JSON line and back.
 * The relative path links these steps, since it decides whether an export may drop the absolute
 * locations. Most cases use made-up paths, but the symbolic link case needs real temporary
 * directories.
 */
#include "activity/AgentFileActivityEvent.h"
#include "activity/AgentFileActivityExportEvent.h"
#include "core/JsonDecoding.h"

#include "ActivityTestSupport.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

const char* kId = "0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E";

TEST(AgentFileActivityEventTest, TextsAreSanitisedToTheirLimits)
{
    const auto event = AgentFileActivityEvent::make(
        uuid(kId), at("2026-03-01T12:00:00Z"), QString(600, u'p'), QStringLiteral("a\nb"), std::nullopt,
        QStringLiteral("\a x"), std::nullopt, std::nullopt, std::nullopt, AgentFileActivitySource::hook,
        QString(5000, u'w'), QString(2000, u's'), std::nullopt, QStringLiteral(" \a\u200B "),
        AgentFileActivityKind::file, AgentFileActivityAction::read, AgentFileActivityStatus::succeeded,
        AgentFileActivityConfidence::direct, QString(3000, u'd'));
    EXPECT_EQ(event.agentPlatform->size(), 512);
    // Control characters are removed, not replaced by a space, so "a\nb" becomes "ab". The next
    // check shows that a leading space survives.
    EXPECT_EQ(event.sessionID, QStringLiteral("ab"));
    EXPECT_EQ(event.agentID, QStringLiteral(" x"));
    EXPECT_EQ(event.workingDirectory->size(), 4096);
    EXPECT_EQ(event.terminalSessionScope->size(), 1024);
    EXPECT_EQ(event.detail->size(), 2048);
    // A path made only of spaces, a control character and a zero-width space is reduced to
    // nothing.
    EXPECT_EQ(event.path, QString());
    EXPECT_FALSE(event.workspaceRelativePath);
}

TEST(AgentFileActivityEventTest, RelativePathsResolveAgainstTheRootAndFollowSymbolicLinks)
{
    QTemporaryDir outside;
    QTemporaryDir workspace;
    ASSERT_TRUE(outside.isValid() && workspace.isValid());
    // The temporary directory may itself be reached through a link. The canonical form keeps that
    // from affecting the comparison with resolved paths.
    const QString root = QDir(workspace.path()).canonicalPath();
    ASSERT_TRUE(QFile::link(outside.path(), root + QStringLiteral("/escape")));

    struct Case {
        const char* name;
        QString path;
        std::optional<QString> root;
        std::optional<QString> expected;
    };
    // The root must match whole path components: /Users/dev/app2/x begins with the text
    // /Users/dev/app but lies outside it. Dot-dot parts are resolved first, so src/../lib/y gives
    // lib/y. The test creates neither escape/secret.txt nor src/x.c, so resolving must work when
    // the last parts don't exist, yet still follow the escape link.
    const Case cases[] = {
        {"no root", QStringLiteral("/Users/dev/app/x"), std::nullopt, std::nullopt},
        {"inside", QStringLiteral("/Users/dev/app/src/main.c"), QStringLiteral("/Users/dev/app"),
         QStringLiteral("src/main.c")},
        {"the root itself", QStringLiteral("/Users/dev/app"), QStringLiteral("/Users/dev/app"), QStringLiteral(".")},
        {"a sibling with the root's prefix", QStringLiteral("/Users/dev/app2/x"), QStringLiteral("/Users/dev/app"),
         std::nullopt},
        {"dot-dot inside", QStringLiteral("/Users/dev/app/src/../lib/y"), QStringLiteral("/Users/dev/app"),
         QStringLiteral("lib/y")},
        {"relative, from the root", QStringLiteral("src/a.c"), QStringLiteral("/Users/dev/app"),
         QStringLiteral("src/a.c")},
        {"relative, out of the root", QStringLiteral("../other/a.c"), QStringLiteral("/Users/dev/app"), std::nullopt},
        {"a link out of the workspace", QStringLiteral("escape/secret.txt"), root, std::nullopt},
        {"a real file of the workspace", root + QStringLiteral("/src/x.c"), root, QStringLiteral("src/x.c")},
    };
    for (const Case& c : cases) {
        // Names the failing row, since all rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentFileActivityEvent::relativePath(c.path, c.root), c.expected);
    }
}

TEST(AgentFileActivityEventTest, ExportsLeaveOutAbsoluteLocationsOnlyWhenARelativePathIsKnown)
{
    auto event = fileEvent(kId, "2026-03-01T12:00:00Z", QStringLiteral("/w/app/src/a.c"), QStringLiteral("/w/app"), {});
    // Set so that the check below proves the working directory is dropped too, not merely absent
    // from the start.
    event.workingDirectory = QStringLiteral("/w/app");
    const auto relative = AgentFileActivityExportEvent::of(event);
    EXPECT_FALSE(relative.path || relative.workspaceRoot || relative.workingDirectory);
    EXPECT_EQ(relative.workspaceRelativePath, QStringLiteral("src/a.c"));

    const auto elsewhere =
        fileEvent(kId, "2026-03-01T12:00:00Z", QStringLiteral("/etc/hosts"), QStringLiteral("/w/app"), {});
    // /etc/hosts lies outside /w/app, so there is no relative path and the absolute one is the
    // only way left to identify the file.
    const auto absolute = AgentFileActivityExportEvent::of(elsewhere);
    EXPECT_EQ(absolute.path, QStringLiteral("/etc/hosts"));
    EXPECT_EQ(absolute.workspaceRoot, QStringLiteral("/w/app"));
}

TEST(AgentFileActivityEventTest, AnEventWithNoOptionalFieldWritesEightKeysAndReadsBack)
{
    const auto event = AgentFileActivityEvent::make(
        uuid(kId), at("2026-03-01T12:00:00Z"), {}, {}, {}, {}, {}, {}, {}, AgentFileActivitySource::workspaceDiff, {},
        {}, {}, QStringLiteral("/p/a"), AgentFileActivityKind::directory, AgentFileActivityAction::del,
        AgentFileActivityStatus::inferred, AgentFileActivityConfidence::fallback, {});
    // The comparison is byte for byte: keys in alphabetical order, slashes escaped, unset fields
    // left out instead of written as null, and `del` spelled "delete".
    const QByteArray line = R"({"action":"delete","captureSource":"workspaceDiff","confidence":"fallback",)"
                            R"("id":"0B6F7A52-8A0E-4C3B-9D5E-2F1A3B4C5D6E","kind":"directory","path":"\/p\/a",)"
                            R"("recordedAt":"2026-03-01T12:00:00Z","status":"inferred"})";
    EXPECT_EQ(event.toLine(), line);
    EXPECT_EQ(AgentFileActivityEvent::fromLine(line), event);
    // The line holds a single closing brace, so the replacement adds one unknown key at the end.
    // Reading ignores it and gives an equal event.
    EXPECT_EQ(AgentFileActivityEvent::fromLine(QByteArray(line).replace('}', R"(,"extra":true})")), event);
    // Reading is strict about known fields: an unknown action name throws, and so does a missing
    // confidence, with no default filled in.
    EXPECT_THROW(AgentFileActivityEvent::fromLine(QByteArray(line).replace("delete", "remove")), JsonDecodingError);
    EXPECT_THROW(AgentFileActivityEvent::fromLine(QByteArray(line).replace(R"("confidence":"fallback",)", "")),
                 JsonDecodingError);
}

} // namespace

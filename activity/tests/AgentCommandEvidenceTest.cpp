/*
 * Checks how single pieces of evidence are judged before a grant comes into play: platform names
 * and command words are normalized, commands and audit records are classed as secret reads or
 * environment exposure, and paths as sensitive or inside a root. Each test builds its events in
 * memory, passes them to one Detector function at a time and compares the answer with a literal.
 * The tests share no state and can run in any order. Neighbouring table rows mark where a rule
 * ends, such as .env.local against .envrc.
 */
#include "activity/AgentCommandFindingDetector.h"

#include "ActivityTestSupport.h"

using namespace kestrow;
using namespace kestrow::testing;
namespace Detector = kestrow::AgentCommandFindingDetector;

namespace {

// Passing {} for the command leaves the optional empty, which is not the same as an empty string.
// Fields without a parameter keep what AgentCommandEvent gives them.
AgentCommandEvent commandEvent(std::optional<QString> command, QStringList arguments = {},
                               std::optional<QString> executable = std::nullopt)
{
    AgentCommandEvent event;
    event.command = std::move(command);
    event.arguments = std::move(arguments);
    event.executable = std::move(executable);
    return event;
}

TEST(AgentCommandEvidenceTest, PlatformNamesAndWords)
{
    // Outer spaces, quotes and letter case do not matter, and several spellings meet in one key:
    // Claude and claude code both become claude-code.
    EXPECT_EQ(Detector::normalizedPlatform(QStringLiteral("Claude")), QStringLiteral("claude-code"));
    EXPECT_EQ(Detector::normalizedPlatform(QStringLiteral("  claude code ")), QStringLiteral("claude-code"));
    EXPECT_EQ(Detector::normalizedPlatform(QStringLiteral("'codex'")), QStringLiteral("codex"));
    EXPECT_EQ(Detector::normalizedPlatform(QStringLiteral("GitHub Copilot")), QStringLiteral("copilot"));
    EXPECT_EQ(Detector::normalizedPlatform(QStringLiteral("Cursor")), QStringLiteral("cursor"));
    // A blank name gives no value, just as an absent one does.
    EXPECT_FALSE(Detector::normalizedPlatform(QStringLiteral(" ")));
    EXPECT_FALSE(Detector::normalizedPlatform(std::nullopt));
    EXPECT_EQ(Detector::commandWords(QStringLiteral("kestrow  get\tdb/api")),
              (QStringList{"kestrow", "get", "db/api"}));
    // Quotes are removed but do not group: the quoted a b comes back as two words, so word
    // positions can differ from what a shell would pass on.
    EXPECT_EQ(Detector::commandWords(QStringLiteral("echo \"a b\"")), (QStringList{"echo", "a", "b"}));
    EXPECT_EQ(Detector::executableName(QStringLiteral("/opt/homebrew/bin/Kestrow")), QStringLiteral("kestrow"));
}

TEST(AgentCommandEvidenceTest, DirectSecretReadsAndEnvironmentExposure)
{
    struct Case {
        const char* name;
        AgentCommandEvent event;
        bool secretRead;
        bool exposure;
    };
    // The subcommand is read from the second argument even when the executable names the tool: run
    // get counts as a read, while get x does not, because x stands in second place.
    const Case cases[] = {
        {"kestrow get", commandEvent(QStringLiteral("kestrow get db/api")), true, false},
        {"upper-case path and READ", commandEvent({}, {"/usr/local/bin/KESTROW", "READ"}), true, false},
        {"kestrow list", commandEvent(QStringLiteral("kestrow list")), false, false},
        {"kestrow alone", commandEvent(QStringLiteral("kestrow")), false, false},
        {"executable kestrow, run get", commandEvent({}, {"run", "get"}, QStringLiteral("kestrow")), true, false},
        {"executable kestrow, get x", commandEvent({}, {"get", "x"}, QStringLiteral("kestrow")), false, false},
        {"printenv PATH", commandEvent(QStringLiteral("printenv PATH")), false, true},
        {"/usr/bin/env", commandEvent(QStringLiteral("/usr/bin/env")), false, true},
        {"cat .env.local", commandEvent(QStringLiteral("cat .env.local")), false, true},
        {"source config/.env", commandEvent(QStringLiteral("source config/.env")), false, true},
        {"cat app/.env.production", commandEvent(QStringLiteral("cat app/.env.production")), false, true},
        {"cat .envrc", commandEvent(QStringLiteral("cat .envrc")), false, false},
        {"echo $HOME", commandEvent(QStringLiteral("echo $HOME")), false, false},
        {"executable env", commandEvent({}, {"x"}, QStringLiteral("/usr/bin/env")), false, true},
        // The arguments are what ran; the command line beside them is not read.
        {"command line beside other arguments",
         commandEvent(QStringLiteral("kestrow get db/api"), {"cat", "config/.env"}), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Detector::isDirectSecretReadCommand(c.event), c.secretRead);
        EXPECT_EQ(Detector::isEnvironmentExposureCommand(c.event), c.exposure);
    }
    // The command text takes no part here: a and b are the same because neither has arguments or
    // an executable. Arguments are compared after trimming and unquoting.
    EXPECT_TRUE(Detector::sameCommand(commandEvent(QStringLiteral("a")), commandEvent(QStringLiteral("b"))));
    EXPECT_FALSE(Detector::sameCommand(commandEvent(QStringLiteral("a"), {}, QStringLiteral("x")),
                                       commandEvent(QStringLiteral("b"))));
    EXPECT_TRUE(Detector::sameCommand(commandEvent(QStringLiteral("a"), {" ls", "'-l'"}),
                                      commandEvent(QStringLiteral("b"), {"ls", "-l"})));

    BridgeAuditRecord record;
    record.requestedCommand = QStringLiteral(" Inject ");
    EXPECT_TRUE(Detector::isDirectSecretReadAuditRecord(record));
    // With the requested command cleared, the full command line decides, and its subcommand makes
    // the difference: load counts as a read, list does not.
    record.requestedCommand.reset();
    record.fullCommand = QStringLiteral("kestrow load prod/db");
    EXPECT_TRUE(Detector::isDirectSecretReadAuditRecord(record));
    record.fullCommand = QStringLiteral("kestrow list");
    EXPECT_FALSE(Detector::isDirectSecretReadAuditRecord(record));
}

// The tool's name and "env" are recognised wherever they stand in a long text, in any letter
// case, and a character beyond ASCII anywhere before them that lower-cases to their first letter
// counts as it.
TEST(AgentCommandEvidenceTest, NamesAreFoundAtEveryPlaceOfALongText)
{
    // U+212A lower-cases to a plain k, so that row must match the tool's name. The word kestrel
    // shares its first five letters and must not match.
    const struct {
        const char* name;
        QString executable; // after the directory
        bool secretRead;
        bool exposure;
    } words[] = {
        {"the tool", QStringLiteral("kestrow"), true, false},
        {"the tool in capitals", QStringLiteral("KESTROW"), true, false},
        {"the tool with a Kelvin sign", QString(QChar(0x212A)) + QStringLiteral("estrow"), true, false},
        {"printenv", QStringLiteral("PrintEnv"), false, true},
        {"another word", QStringLiteral("kestrel"), false, false},
    };
    for (const auto& word : words) {
        // The name starts length + 2 characters in, after a slash, the filler and a second slash,
        // so the loop moves it through offsets 2 to 22.
        for (int length = 0; length <= 20; ++length) {
            const QString executable = u'/' + QString(length, u'x') + u'/' + word.executable;
            SCOPED_TRACE(
                QStringLiteral("%1 after %2 characters").arg(QLatin1String(word.name)).arg(length + 2).toStdString());
            EXPECT_EQ(Detector::isDirectSecretReadCommand(commandEvent({}, {executable, QStringLiteral("get")})),
                      word.secretRead);
            EXPECT_EQ(Detector::isEnvironmentExposureCommand(commandEvent({}, {executable, QStringLiteral("PATH")})),
                      word.exposure);
        }
    }
}

TEST(AgentCommandEvidenceTest, SensitiveFilesAndWorkspacePaths)
{
    for (const char* path : {"/p/.env", "/p/.ENV.Local", "/p/server.PEM", "/home/u/.ssh/id_ed25519", "/p/tls.p12"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(Detector::isSensitiveFilePath(fileEvent(
            "10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QString::fromLatin1(path), {}, {})));
    }
    // Near misses: the public half of a key, a hyphen where .env would need a dot, and a file name
    // that is not on the detector's list.
    for (const char* path : {"/p/id_ed25519.pub", "/p/.env-example", "/p/credentials.json"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(Detector::isSensitiveFilePath(fileEvent(
            "10000000-0000-0000-0000-000000000001", "2026-03-01T12:00:00Z", QString::fromLatin1(path), {}, {})));
    }
    // The relative path is joined to the root before its dots are folded: /work/proj/src/../../x
    // steps up twice to /work and ends as /work/x, outside the root.
    EXPECT_EQ(Detector::resolvedFilePath(QStringLiteral("src/../../x"), QStringLiteral("/work/proj")),
              QStringLiteral("/work/x"));
    // A plain text prefix is not enough, since /work/proj2/a begins with /work/proj. The match has
    // to stop at a slash or at the end of the path, and the root / already ends in its slash.
    EXPECT_FALSE(Detector::isInsideRoot(QStringLiteral("/work/proj2/a"), QStringLiteral("/work/proj")));
    EXPECT_TRUE(Detector::isInsideRoot(QStringLiteral("/work/proj/a/b"), QStringLiteral("/work/proj")));
    EXPECT_TRUE(Detector::isInsideRoot(QStringLiteral("/work/proj"), QStringLiteral("/work/proj")));
    EXPECT_TRUE(Detector::isInsideRoot(QStringLiteral("/anything"), QStringLiteral("/")));
    // Paths already in their clean form, and ones one character away from it.
    const std::pair<const char*, const char*> paths[] = {
        {"/a/./b//c/../d/", "/a/b/d"},
        {"/", "/"},
        {"//", "/"},
        {"/a/", "/a"},
        {"//a", "/a"},
        {"/a/.", "/a"},
        {"/a/..", "/"},
        {"/a/.b", "/a/.b"},
        {"/a/..b", "/a/..b"},
        {"/a/b..", "/a/b.."},
        {"/a/...", "/a/..."},
        {"/home/dév/😀", "/home/dév/😀"},
        {"/a\\b", "/a\\b"},
    };
    // In the first row the single dot and the empty part vanish, the double dot removes c and the
    // last slash goes, leaving /a/b/d. Names like .b, b.. and ... are ordinary names, and a
    // backslash does not separate.
    for (const auto& [path, expected] : paths)
        EXPECT_EQ(Detector::standardizedPath(QString::fromUtf8(path)), QString::fromUtf8(expected)) << path;
    EXPECT_FALSE(Detector::resolvedFilePath(QStringLiteral("  "), QStringLiteral("/work")));
}

} // namespace

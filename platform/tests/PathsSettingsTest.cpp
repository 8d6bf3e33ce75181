/*
 * Checks how directories follow from the environment, how stored values convert to typed ones, and
 * how stores behave when objects, processes or threads share one settings file. The store tests
 * work in a temporary home: they write through a store, a peer process or plain file calls, and
 * then read through a store to see which version it returns. In the re-reading tests the order
 * matters, because a read before each outside write gives the store an earlier version that it
 * must then give up or, inside a scope, keep. A short logger test closes the file.
 */
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"

#include "testing/PeerProcess.h"
#include "testing/TempHome.h"

#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <sys/stat.h>

using namespace kestrow;
using kestrow::testing::TempHomeTest;

TEST(PathsTest, FollowsXdgVariablesAndDefaults)
{
    QProcessEnvironment environment;
    // With HOME alone, all four directories fall back to places under it, and the runtime
    // directory becomes "run" inside the kestrow directory.
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/ada"));
    Paths defaults = Paths::fromEnvironment(environment);
    EXPECT_EQ(defaults.kestrowDir(), QStringLiteral("/home/ada/.kestrow"));
    EXPECT_EQ(defaults.dataDir(), QStringLiteral("/home/ada/.local/share/Kestrow"));
    EXPECT_EQ(defaults.configDir(), QStringLiteral("/home/ada/.config/Kestrow"));
    EXPECT_EQ(defaults.runtimeDir(), QStringLiteral("/home/ada/.kestrow/run"));

    // The trailing slash is deliberate: "/data/" must give "/data/Kestrow" without a doubled
    // separator. The runtime directory ends in lower-case "kestrow", unlike the data and config
    // ones, and the difference counts on a case-sensitive file system.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("/data/"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/cfg"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QStringLiteral("/run/user/1000"));
    Paths custom = Paths::fromEnvironment(environment);
    EXPECT_EQ(custom.dataDir(), QStringLiteral("/data/Kestrow"));
    EXPECT_EQ(custom.configDir(), QStringLiteral("/cfg/Kestrow"));
    EXPECT_EQ(custom.runtimeDir(), QStringLiteral("/run/user/1000/kestrow"));
}

TEST(PathsTest, IgnoresRelativeXdgValues)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), QStringLiteral("/home/ada"));
    // A relative value counts as unset, so the default under HOME applies. Otherwise the data
    // directory would change with the working directory.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QStringLiteral("relative/data"));
    EXPECT_EQ(Paths::fromEnvironment(environment).dataDir(), QStringLiteral("/home/ada/.local/share/Kestrow"));
}

TEST(PathsTest, TempHomeKeepsEverythingInside)
{
    kestrow::testing::TempHome home;
    ASSERT_TRUE(home.isValid());
    // The slash belongs to the prefix: without it a sibling directory whose name merely begins
    // with the home's name would pass as well.
    for (const QString& directory :
         {home.paths().kestrowDir(), home.paths().dataDir(), home.paths().configDir(), home.paths().runtimeDir()})
        EXPECT_TRUE(directory.startsWith(home.path() + QLatin1Char('/'))) << directory.toStdString();
    // A process started with this environment therefore derives the same directories as the test.
    EXPECT_EQ(Paths::fromEnvironment(home.environment()), home.paths());
}

// One stored value with its three expected readings. An empty optional means that the value has no
// such reading at all, which differs from a reading of false or 0.
struct ConversionCase {
    const char* name;
    QVariant stored;
    std::optional<bool> asBool;
    std::optional<qint64> asInteger;
    std::optional<double> asDouble;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ConversionCase. Failures then show the row's name.
void PrintTo(const ConversionCase& row, std::ostream* out)
{
    *out << row.name;
}

class SettingsConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(SettingsConversionTest, ConvertsLikeTheDefaultsSystem)
{
    const ConversionCase& c = GetParam();
    EXPECT_EQ(SettingsStore::toBool(c.stored), c.asBool);
    EXPECT_EQ(SettingsStore::toInteger(c.stored), c.asInteger);
    EXPECT_EQ(SettingsStore::toDouble(c.stored), c.asDouble);
}

// Numbers are taken from the start of the text: "  30s" gives 30, and "1.5e2" gives 1 as an
// integer, which stops at the point, but 150 as a double. "YES" is true and yet 0 as a number,
// while "+007" is true because a nonzero digit follows the sign and zeros. Integers beyond the
// range stop at the largest qint64. The row names become part of the test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, SettingsConversionTest,
                         ::testing::Values(ConversionCase{"text30", QStringLiteral("30"), true, 30, 30.0},
                                           ConversionCase{"textPadded", QStringLiteral("  30s"), true, 30, 30.0},
                                           ConversionCase{"textNegative", QStringLiteral("-15"), true, -15, -15.0},
                                           ConversionCase{"textFraction", QStringLiteral("2.75"), true, 2, 2.75},
                                           ConversionCase{"textExponent", QStringLiteral("1.5e2"), true, 1, 150.0},
                                           ConversionCase{"textYES", QStringLiteral("YES"), true, 0, 0.0},
                                           ConversionCase{"textyes", QStringLiteral("yes"), true, 0, 0.0},
                                           ConversionCase{"textTrue", QStringLiteral("true"), true, 0, 0.0},
                                           ConversionCase{"textNO", QStringLiteral("NO"), false, 0, 0.0},
                                           ConversionCase{"textFalse", QStringLiteral("false"), false, 0, 0.0},
                                           ConversionCase{"textZero", QStringLiteral("0"), false, 0, 0.0},
                                           ConversionCase{"textLeadingZeros", QStringLiteral("+007"), true, 7, 7.0},
                                           ConversionCase{"textEmpty", QString(), false, 0, 0.0},
                                           ConversionCase{"textHuge", QStringLiteral("99999999999999999999999"), true,
                                                          std::numeric_limits<qint64>::max(), 1e23},
                                           ConversionCase{"number1", QVariant(1), true, 1, 1.0},
                                           ConversionCase{"number0", QVariant(0), false, 0, 0.0},
                                           ConversionCase{"double", QVariant(30.9), true, 30, 30.9},
                                           ConversionCase{"boolTrue", QVariant(true), true, 1, 1.0},
                                           ConversionCase{"boolFalse", QVariant(false), false, 0, 0.0},
                                           ConversionCase{
                                               "list", QVariant(QStringList{QStringLiteral("a"), QStringLiteral("b")}),
                                               std::nullopt, std::nullopt, std::nullopt}),
                         [](const auto& row) { return std::string(row.param.name); });

using SettingsStoreTest = TempHomeTest;

TEST_F(SettingsStoreTest, AbsentKeysReadAsDefaultsAndOptionalsTellThemApart)
{
    SettingsStore settings(paths());
    // The plain getters return false and 0 here, just as they would for a stored false or 0. Only
    // contains() and the optional getters reveal that the key is absent.
    EXPECT_FALSE(settings.contains(QStringLiteral("cliAccessEnabled")));
    EXPECT_FALSE(settings.boolValue(QStringLiteral("cliAccessEnabled")));
    EXPECT_EQ(settings.integerValue(QStringLiteral("cliSessionTTL")), 0);
    EXPECT_EQ(settings.optionalInteger(QStringLiteral("cliSessionTTL")), std::nullopt);
}

TEST_F(SettingsStoreTest, ValuesSurviveTheFileInTheirConvertedForms)
{
    {
        // The inner block destroys the writer before the reader is created, so the values have to
        // come back through the file.
        SettingsStore writer(paths());
        writer.setValue(QStringLiteral("cliAccessEnabled"), true);
        writer.setValue(QStringLiteral("cliSessionTTL"), 30);
        writer.setValue(QStringLiteral("name"), QStringLiteral("work laptop"));
        writer.setValue(QStringLiteral("tags"), QStringList{QStringLiteral("a"), QStringLiteral("b")});
    }
    SettingsStore reader(paths());
    EXPECT_TRUE(reader.boolValue(QStringLiteral("cliAccessEnabled")));
    EXPECT_EQ(reader.integerValue(QStringLiteral("cliSessionTTL")), 30);
    // The same stored 30 serves the integer and the double getter, since the type is chosen at
    // reading.
    EXPECT_EQ(reader.doubleValue(QStringLiteral("cliSessionTTL")), 30.0);
    EXPECT_EQ(reader.stringValue(QStringLiteral("name")), QStringLiteral("work laptop"));
    EXPECT_EQ(reader.optionalStringList(QStringLiteral("tags")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(reader.filePath(), paths().configDir() + QStringLiteral("/app.kestrow.conf"));

    reader.remove(QStringLiteral("name"));
    // A new store looks for the key while the reader still exists, so the removal must have
    // reached the file without waiting for the reader's destructor.
    EXPECT_FALSE(SettingsStore(paths()).contains(QStringLiteral("name")));
}

TEST_F(SettingsStoreTest, HandWrittenIniValuesConvert)
{
    // Needed before the open below, because QFile does not create missing parent directories.
    const SettingsStore creator(paths()); // creates the private config directory
    QFile file(paths().configDir() + QStringLiteral("/app.kestrow.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\ncliAccessEnabled=YES\ncliSessionTTL=30\nsshSessionTTL=1\n");
    file.close();

    SettingsStore settings(paths());
    EXPECT_TRUE(settings.boolValue(QStringLiteral("cliAccessEnabled")));
    EXPECT_EQ(settings.integerValue(QStringLiteral("cliSessionTTL")), 30);
    // The text "1" also reads as true, so a boolean getter accepts a key that holds a number.
    EXPECT_TRUE(settings.boolValue(QStringLiteral("sshSessionTTL")));
}

// Returns the permission bits together with setuid, setgid and sticky. If stat fails it returns
// 07777, which differs from the 0600 expected by its callers, so a missing file fails the
// comparison.
static mode_t modeOf(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 07777;
    return status.st_mode & 07777;
}

TEST_F(SettingsStoreTest, TheFileIsPrivateFromItsFirstWriteAndAnOlderReadableOneIsTightened)
{
    const QString file = paths().configDir() + QStringLiteral("/app.kestrow.conf");
    // Under this mask a file created with the usual 0666 would end up as 0644, so a result of 0600
    // has to come from the store and not from a strict mask in the caller's shell. The mask
    // belongs to the whole process and is therefore put back further down.
    const mode_t previous = ::umask(0022);
    {
        SettingsStore settings(paths());
        settings.setValue(QStringLiteral("cliSessionTTL"), 30);
        settings.setValue(QStringLiteral("cliAccessEnabled"), true);
    }
    EXPECT_EQ(modeOf(file), mode_t{0600});

    // A file another build wrote with the default mode.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    {
        // Opens the file while it is readable by others, reads the old value and writes a new one;
        // the mode is compared after the store is gone.
        SettingsStore settings(paths());
        EXPECT_EQ(settings.integerValue(QStringLiteral("cliSessionTTL")), 30);
        settings.setValue(QStringLiteral("cliSessionTTL"), 60);
    }
    ::umask(previous);
    EXPECT_EQ(modeOf(file), mode_t{0600});
    // Tightening the mode must not cost the content: the last value written is still there.
    EXPECT_EQ(SettingsStore(paths()).integerValue(QStringLiteral("cliSessionTTL")), 60);
}

// Takes the file's path, a key and a value, and stores the value as text, so the "true" sent by
// the test below is converted only when it is read.
KESTROW_TEST_PEER("settings-write", [](const QStringList& args) {
    SettingsStore settings(args.value(0), SettingsStore::ReadMode::cached);
    settings.setValue(args.value(1), args.value(2));
    return 0;
});

TEST_F(SettingsStoreTest, ReReadingStoreSeesAnotherProcessesWrite)
{
    const QString file = paths().configDir() + QStringLiteral("/app.kestrow.conf");
    SettingsStore shared(paths(), SettingsStore::ReadMode::reReadBeforeEveryRead);
    SettingsStore cached(paths(), SettingsStore::ReadMode::cached);
    // Both stores read once before the peer writes. Without these reads, the later ones could be
    // first reads and would not show that an earlier view was replaced.
    EXPECT_FALSE(shared.boolValue(QStringLiteral("cliAccessEnabled")));
    EXPECT_FALSE(cached.boolValue(QStringLiteral("cliAccessEnabled")));

    QProcess peer;
    peer.setProcessEnvironment(kestrow::testing::peerEnvironment(QStringLiteral("settings-write")));
    peer.start(kestrow::testing::peerProgram(),
               kestrow::testing::peerArguments(QStringLiteral("settings-write"),
                                               {file, QStringLiteral("cliAccessEnabled"), QStringLiteral("true")}));
    ASSERT_TRUE(peer.waitForFinished(30'000));
    ASSERT_EQ(peer.exitCode(), 0);

    // The re-reading store needs no call in between, whereas the cached one is asked to sync()
    // first. What the cached store would return without that call is not tested.
    EXPECT_TRUE(shared.boolValue(QStringLiteral("cliAccessEnabled")));
    cached.sync();
    EXPECT_TRUE(cached.boolValue(QStringLiteral("cliAccessEnabled")));
}

// Replaces the settings file's text the way an editor or another program would, without Qt.
static void writeSettingsText(const QString& file, const QByteArray& text)
{
    // Truncating empties the existing file but keeps its inode, which the test of a rewrite in
    // place depends on.
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(text), text.size());
    out.close();
}

TEST_F(SettingsStoreTest, ReReadingStoreTrustsASettledFileOnlyWhileItsIdentityHolds)
{
    const QString file = paths().configDir() + QStringLiteral("/app.kestrow.conf");
    SettingsStore shared(paths(), SettingsStore::ReadMode::reReadBeforeEveryRead);
    writeSettingsText(file, "[General]\ncliSessionTTL=30\n");
    EXPECT_EQ(shared.integerValue(QStringLiteral("cliSessionTTL")), 30);
    // Past the window in which the file's times cannot tell one version from the next, the
    // look alone vouches for the version read.
    QThread::msleep(2'100);
    // Nothing has changed on disk, so the value must stay the same whether or not the store parses
    // the file again.
    EXPECT_EQ(shared.integerValue(QStringLiteral("cliSessionTTL")), 30);

    // Rewritten in place (same inode) and replaced whole (new inode): both read at once.
    writeSettingsText(file, "[General]\ncliSessionTTL=120\n");
    EXPECT_EQ(shared.integerValue(QStringLiteral("cliSessionTTL")), 120);
    // Written beside the original, so that rename() stays within one file system and swaps the
    // name in a single step. A reader finds either the old file or the complete new one.
    const QString replacement = file + QStringLiteral(".new");
    writeSettingsText(replacement, "[General]\ncliSessionTTL=4500\ncliAccessEnabled=false\n");
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(file).constData()), 0);
    EXPECT_EQ(shared.integerValue(QStringLiteral("cliSessionTTL")), 4500);
    // The optional getter tells a stored false from an absent key, so this also shows that the key
    // added by the replacement was read.
    EXPECT_EQ(shared.optionalBool(QStringLiteral("cliAccessEnabled")), false);
}

TEST_F(SettingsStoreTest, OneScopeReadsOneVersionAndTheNextScopeLooksAgain)
{
    const QString file = paths().configDir() + QStringLiteral("/app.kestrow.conf");
    SettingsStore shared(paths(), SettingsStore::ReadMode::reReadBeforeEveryRead);
    writeSettingsText(file, "[General]\ncliSessionTTL=30\n");
    {
        // The scope lasts as long as this object, so it needs a name; an unnamed temporary would
        // end at the semicolon.
        const SettingsStore::LookOncePerScope request;
        EXPECT_EQ(shared.integerValue(QStringLiteral("cliSessionTTL")), 30);
        // The file now says 900, but this thread has already looked in this scope and must go on
        // reading 30.
        writeSettingsText(file, "[General]\ncliSessionTTL=900\ncliAccessEnabled=false\n");
        {
            // A nested scope neither looks again nor, when it ends, ends the outer one's look.
            const SettingsStore::LookOncePerScope nested;
            EXPECT_EQ(shared.integerValue(QStringLiteral("cliSessionTTL")), 30);
        }
        // The new text holds this key and the version read first does not. An empty optional shows
        // that a key not asked for before also comes from the first version, so one scope never
        // mixes two.
        EXPECT_EQ(shared.optionalBool(QStringLiteral("cliAccessEnabled")), std::nullopt);
        // Another thread is in no scope of this one: it looks, and sees the new version.
        std::optional<qint64> elsewhere;
        std::thread other([&] { elsewhere = shared.optionalInteger(QStringLiteral("cliSessionTTL")); });
        other.join();
        EXPECT_EQ(elsewhere, 900);
    }
    // With the outer scope closed, the same store looks again and picks up both changes.
    EXPECT_EQ(shared.integerValue(QStringLiteral("cliSessionTTL")), 900);
    EXPECT_EQ(shared.optionalBool(QStringLiteral("cliAccessEnabled")), false);
    {
        const SettingsStore::LookOncePerScope next;
        // The file changes after the scope opens but before its first read, and 5 is expected. The
        // look is thus taken at the first read and not when the scope object is built.
        writeSettingsText(file, "[General]\ncliSessionTTL=5\n");
        EXPECT_EQ(shared.integerValue(QStringLiteral("cliSessionTTL")), 5);
    }
}

TEST(LoggerTest, TagsEveryMessageAndNamesTheCategory)
{
    Logger log("audit", QStringLiteral("Audit"));
    // The short name gains the "app.kestrow." prefix, while the second constructor argument
    // supplies the tag in brackets. EXPECT_STREQ compares the characters; EXPECT_EQ on two char
    // pointers would compare addresses.
    EXPECT_STREQ(log.category().categoryName(), "app.kestrow.audit");
    EXPECT_EQ(log.format(QStringLiteral("Failed to record audit entry: disk full")),
              QStringLiteral("[Audit] Failed to record audit entry: disk full"));
}

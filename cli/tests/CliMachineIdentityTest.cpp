// The tool writes ~/.kestrow/machine.json once, and never over a file that is already there.
#include "cli/CliListedItem.h"

#include "platform/Files.h"
#include "testing/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::testing;

namespace {

// A fixed id lets the tests compare whole files byte for byte. QUuid prints itself in lower case
// with braces, so the upper-case form without braces expected below pins a conversion made on
// writing.
const QUuid kId(QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}"));

// Looks at the entry itself, not at what a link points to, and keeps the set-id and sticky bits
// too. A missing path gives 0, which matches neither 0600 nor 0700.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The marker keeps a missing file apart from an empty one, which is a case of its own below.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

class CliMachineIdentityTest : public TempHomeTest {
protected:
    QString file() const { return paths().kestrowDir() + QStringLiteral("/machine.json"); }
};

TEST_F(CliMachineIdentityTest, AMissingFileIsWrittenPrivateAndReadsBack)
{
    struct Case {
        const char* label;
        QString hostName;
        QByteArray bytes;
        // What load gives back, not what was written: devbox.local reads back as devbox, and an
        // absent host name stays absent.
        std::optional<QString> readHost;
    };
    const Case cases[] = {
        {"with a host name", QStringLiteral("devbox.local"),
         "{\"hostname\":\"devbox.local\",\"machineId\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\"}\n",
         QStringLiteral("devbox")},
        {"without one", QString(), "{\"machineId\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\"}\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts without the directory, so the call must create it as well as the file,
        // and its 0700 is the tool's own doing.
        QDir(paths().kestrowDir()).removeRecursively();
        EXPECT_TRUE(CliMachineIdentity::writeIfMissing(file(), c.hostName, kId));
        EXPECT_EQ(contents(file()), c.bytes);
        EXPECT_EQ(modeOf(file()), mode_t(0600));
        EXPECT_EQ(modeOf(paths().kestrowDir()), mode_t(0700));
        // Hidden files are listed too, so a temporary file left behind under a dotted name would
        // show.
        EXPECT_EQ(QDir(paths().kestrowDir()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("machine.json")});
        const CliMachineIdentity read = CliMachineIdentity::load(file(), QString());
        EXPECT_EQ(read.machineId, QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
        EXPECT_EQ(read.hostName, c.readHost);
    }
}

TEST_F(CliMachineIdentityTest, AFileAlreadyThereIsNeverReplaced)
{
    struct Case {
        const char* label;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"another id", "{\"machineId\":\"issued-elsewhere\",\"hostname\":\"box\"}"},
        {"malformed", "{not json"},
        {"empty", ""},
    };
    files::ensurePrivateDirectory(paths().kestrowDir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        files::writeFileAtomically(file(), c.bytes);
        EXPECT_FALSE(CliMachineIdentity::writeIfMissing(file(), QStringLiteral("devbox"), kId));
        EXPECT_EQ(contents(file()), c.bytes);
    }
    // A link in its place is neither followed nor replaced.
    QFile::remove(file());
    // The target is not created, so the link dangles. A write that followed it would make
    // elsewhere.json appear.
    const QString target = home.path() + QStringLiteral("/elsewhere.json");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(file()).constData()), 0);
    EXPECT_FALSE(CliMachineIdentity::writeIfMissing(file(), QStringLiteral("devbox"), kId));
    EXPECT_FALSE(QFile::exists(target));
}

} // namespace

// The settings file's INI form against QSettings itself, which wrote the files of earlier builds:
// what either writes, the other reads back the same. And the store against what a program of the
// user's can put at the settings path instead of a file.
#include "platform/SettingsIniFile.h"
#include "platform/SettingsStore.h"

#include "testing/TempHome.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrow;
using kestrow::testing::TempHomeTest;

namespace {

// Every form the file has: plain and typed values, text that needs quotes or escapes, lists,
// groups and keys with characters that are escaped.
settingsIni::Values sampleValues()
{
    return {
        {QStringLiteral("cliAccessEnabled"), true},
        {QStringLiteral("cliSessionTTL"), 300},
        {QStringLiteral("appAutoLockTimeout"), -1.5},
        {QStringLiteral("name"), QStringLiteral("work laptop")},
        {QStringLiteral("quoted"), QStringLiteral(" a; b, c=d ")},
        {QStringLiteral("escapes"), QStringLiteral("line\nnext\ttab \"q\" back\\slash \x01\x7f")},
        {QStringLiteral("unicode"), QStringLiteral("Grüße 💡 ☃")},
        {QStringLiteral("at"), QStringLiteral("@Invalid() is text here")},
        {QStringLiteral("nul"), QString(QStringLiteral("a\0b").data(), 3)},
        {QStringLiteral("bytes"), QByteArray("\x00\x01\xff ab,c", 9)},
        {QStringLiteral("when"), QDateTime::fromSecsSinceEpoch(1'772'366'400, Qt::UTC)},
        {QStringLiteral("tags"),
         QStringList{QStringLiteral("a"), QStringLiteral(" b "), QStringLiteral("c,d"), QStringLiteral("@e")}},
        {QStringLiteral("empty"), QStringList{}},
        {QStringLiteral("blank"), QString()},
        {QStringLiteral("Group/inner key"), QStringLiteral("x")},
        {QStringLiteral("width%/ü"), 42},
    };
}

// What QSettings reads back for a value it wrote: INI keeps no types, so numbers and booleans
// come back as their text, as they do from our file.
QVariant asReadBack(const QVariant& value)
{
    // An empty list is written as no value, the form a list has in neither.
    if (value.typeId() == QMetaType::QStringList && value.toStringList().isEmpty())
        return QVariant();
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::Double:
        return value.toString();
    default:
        return value;
    }
}

} // namespace

TEST(SettingsIniFileTest, WhatQSettingsWroteReadsTheSameAndWhatWeWriteQSettingsReadsTheSame)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const settingsIni::Values values = sampleValues();

    const QString theirs = dir.filePath(QStringLiteral("theirs.conf"));
    {
        QSettings writer(theirs, QSettings::IniFormat);
        for (auto it = values.constBegin(); it != values.constEnd(); ++it)
            writer.setValue(it.key(), it.value());
        writer.sync();
        ASSERT_EQ(writer.status(), QSettings::NoError);
    }
    QFile written(theirs);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray theirBytes = written.readAll();
    const settingsIni::Values parsed = settingsIni::parse(theirBytes);
    EXPECT_EQ(parsed.keys(), values.keys()) << theirBytes.toStdString();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        EXPECT_EQ(parsed.value(it.key()), asReadBack(it.value())) << it.key().toStdString();

    const QString ours = dir.filePath(QStringLiteral("ours.conf"));
    QFile mine(ours);
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    const QByteArray ourBytes = settingsIni::write(values);
    mine.write(ourBytes);
    mine.close();
    // The same bytes as QSettings, but for the order of groups and keys.
    EXPECT_EQ(ourBytes.size(), theirBytes.size());
    QSettings reader(ours, QSettings::IniFormat);
    EXPECT_EQ(reader.status(), QSettings::NoError);
    EXPECT_EQ(reader.allKeys().size(), values.size());
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        EXPECT_EQ(reader.value(it.key()), asReadBack(it.value())) << it.key().toStdString();
}

TEST(SettingsIniFileTest, HandWrittenFormsRead)
{
    const QByteArray bytes = "\xef\xbb\xbf; a comment\n"
                             "[General]\n"
                             "  spaced = value with trailing blanks   \n"
                             "continued=first \\\n  second\n"
                             "commented=kept ; dropped\n"
                             "quotedComma=\"a, b\"\n"
                             "octal=\\101\\x42\\103\n"
                             "list=one, \"two \", three\n"
                             "not a setting\n"
                             "[%General]\n"
                             "key=in the group named General\n"
                             "[sec%20tion]\n"
                             "a\\b=nested\n";
    const settingsIni::Values values = settingsIni::parse(bytes);
    const settingsIni::Values expected{
        {QStringLiteral("spaced"), QStringLiteral("value with trailing blanks")},
        {QStringLiteral("continued"), QStringLiteral("first   second")},
        {QStringLiteral("commented"), QStringLiteral("kept")},
        {QStringLiteral("quotedComma"), QStringLiteral("a, b")},
        {QStringLiteral("octal"), QStringLiteral("ABC")},
        {QStringLiteral("list"), QStringList{QStringLiteral("one"), QStringLiteral("two "), QStringLiteral("three")}},
        {QStringLiteral("General/key"), QStringLiteral("in the group named General")},
        {QStringLiteral("sec tion/a/b"), QStringLiteral("nested")},
    };
    EXPECT_EQ(values, expected);
    // And QSettings reads the same bytes the same way.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("hand.conf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QSettings reference(file.fileName(), QSettings::IniFormat);
    EXPECT_EQ(QStringList(reference.allKeys()), QStringList(values.keys()));
    for (const QString& key : reference.allKeys())
        EXPECT_EQ(reference.value(key), values.value(key)) << key.toStdString();
    EXPECT_EQ(settingsIni::write({{QStringLiteral("cliSessionTTL"), 30}, {QStringLiteral("a/b c"), true}}),
              QByteArray("[General]\ncliSessionTTL=30\n\n[a]\nb%20c=true\n"));
}

using SettingsStorePlantedFileTest = TempHomeTest;

// A FIFO, a symbolic link (to a file that holds settings), a file of another size than any
// settings file and a file that is not a file: each is reported and read as no settings,
// without waiting and without reading it whole; a write then puts a real file in its place.
TEST_F(SettingsStorePlantedFileTest, WhatIsNotARegularFileOfOursWithinTheBoundReadsAsNoSettings)
{
    const QString path = paths().configDir() + QStringLiteral("/app.kestrow.conf");
    const QString elsewhere = paths().home() + QStringLiteral("/elsewhere.conf");
    QFile real(elsewhere);
    ASSERT_TRUE(real.open(QIODevice::WriteOnly));
    real.write("[General]\ncliAccessEnabled=true\n");
    real.close();
    struct Planted {
        const char* name;
        std::function<bool()> plant;
    };
    const QByteArray native = QFile::encodeName(path);
    const std::vector<Planted> cases{
        {"fifo", [&] { return ::mkfifo(native.constData(), 0600) == 0; }},
        {"symlink", [&] { return ::symlink(QFile::encodeName(elsewhere).constData(), native.constData()) == 0; }},
        {"sparse 10 GB",
         [&] {
             const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
             const bool ok = fd >= 0 && ::ftruncate(fd, 10LL * 1024 * 1024 * 1024) == 0;
             if (fd >= 0)
                 ::close(fd);
             return ok;
         }},
        {"one byte over the bound",
         [&] {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) &&
                    file.write("[General]\ncliAccessEnabled=true\n" +
                               QByteArray(SettingsStore::kMaxFileSize - 31, ' ')) == SettingsStore::kMaxFileSize + 1;
         }},
        {"directory", [&] { return ::mkdir(native.constData(), 0700) == 0; }},
    };
    for (const Planted& planted : cases) {
        SCOPED_TRACE(planted.name);
        SettingsStore creator(paths());
        ::unlink(native.constData());
        ::rmdir(native.constData());
        ASSERT_TRUE(planted.plant());
        for (const auto mode : {SettingsStore::ReadMode::cached, SettingsStore::ReadMode::reReadBeforeEveryRead}) {
            SettingsStore settings(path, mode);
            EXPECT_FALSE(settings.contains(QStringLiteral("cliAccessEnabled")));
            EXPECT_FALSE(settings.boolValue(QStringLiteral("cliAccessEnabled")));
        }
        struct stat facts {};
        if (::lstat(native.constData(), &facts) == 0 && !S_ISDIR(facts.st_mode)) {
            SettingsStore writer(path, SettingsStore::ReadMode::cached);
            writer.setValue(QStringLiteral("cliSessionTTL"), 30);
            EXPECT_EQ(
                SettingsStore(path, SettingsStore::ReadMode::cached).integerValue(QStringLiteral("cliSessionTTL")), 30);
            ASSERT_EQ(::lstat(native.constData(), &facts), 0);
            EXPECT_TRUE(S_ISREG(facts.st_mode));
        }
    }
    EXPECT_EQ(QFile(elsewhere).size(), 32) << "the link's target is never written";
}

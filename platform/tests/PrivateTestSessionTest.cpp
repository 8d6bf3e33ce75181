// scripts/test gives every run a session of its own. These checks fail when a run reaches the
// caller's bus, keyring or home instead, for example when the script is run from inside a desktop
// session or another dbus-run-session.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class PrivateTestSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("KESTROW_TEST_SESSION"))
            GTEST_SKIP() << "not started by scripts/test, which makes the private session";
    }
};

TEST_F(PrivateTestSessionTest, TheBusIsNotTheCallers)
{
    if (qEnvironmentVariableIsSet("KESTROW_TEST_NO_BUS"))
        GTEST_SKIP() << "no private D-Bus session: " << qgetenv("KESTROW_TEST_NO_BUS").constData();
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(address.isEmpty());
    EXPECT_NE(address, qgetenv("KESTROW_TEST_CALLER_BUS"));
    EXPECT_TRUE(QDBusConnection::sessionBus().isConnected());
}

TEST_F(PrivateTestSessionTest, TheHomeAndDataDirectoriesAreFreshAndPrivate)
{
    const QString home = qEnvironmentVariable("HOME");
    EXPECT_NE(home, qEnvironmentVariable("KESTROW_TEST_CALLER_HOME"));
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        SCOPED_TRACE(name);
        const QFileInfo directory(qEnvironmentVariable(name));
        ASSERT_TRUE(directory.isDir());
        EXPECT_EQ(directory.absoluteFilePath().section(u'/', 0, -2),
                  QFileInfo(home).absoluteFilePath().section(u'/', 0, -2))
            << "all inside the run's own session directory";
        EXPECT_EQ(directory.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{});
    }
}

TEST_F(PrivateTestSessionTest, AThrowAwayKeyringAnswersOnThePrivateBus)
{
    if (qEnvironmentVariableIsSet("KESTROW_TEST_NO_KEYRING"))
        GTEST_SKIP() << "no throw-away keyring: " << qgetenv("KESTROW_TEST_NO_KEYRING").constData();
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    ASSERT_NE(bus, nullptr);
    EXPECT_TRUE(bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value());
    // The keyring's files are under the private data directory, never the user's.
    EXPECT_TRUE(QFileInfo(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/keyrings")).isDir());
}

} // namespace

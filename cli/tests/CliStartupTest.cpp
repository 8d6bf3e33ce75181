// What every run of the tool pays before its first instruction: each shared library it loads is
// mapped and relocated at each start, so the tool keeps to Qt Core and the C++ runtime. The
// dynamic loader itself lists what it would load (LD_TRACE_LOADED_OBJECTS, as ldd does).
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

TEST(CliStartupTest, TheToolLoadsQtCoreAndTheCRuntimeOnly)
{
    QProcess loader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_TRACE_LOADED_OBJECTS"), QStringLiteral("1"));
    loader.setProcessEnvironment(environment);
    loader.start(QStringLiteral(KESTROW_CLI_PATH), {QStringLiteral("--version")});
    ASSERT_TRUE(loader.waitForFinished(30'000));
    const QString listing = QString::fromUtf8(loader.readAllStandardOutput());
    ASSERT_TRUE(listing.contains(QStringLiteral("libQt6Core.so.6"))) << listing.toStdString();
    const char* const kNeverLoaded[] = {"libcrypto",  "libssl",      "libQt6Network", "libQt6DBus", "libQt6Concurrent",
                                        "libsqlite3", "libsecret-1", "libsystemd",    "libgio-2.0", "libpam"};
    for (const char* library : kNeverLoaded) {
        SCOPED_TRACE(library);
        EXPECT_FALSE(listing.contains(QString::fromLatin1(library))) << listing.toStdString();
    }
}

} // namespace

// Light and dark follow the settings portal on the session bus: read at start, followed on
// SettingChanged; without a portal (or without a preference) the palette decides.
#include "AuthenticatorUI/design/ColorSchemeMonitor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrow::design;

namespace {

// A bus daemon of the test's own: the shared test session is used by tests running at the same
// time, and one of them owning the portal's name would change what another one reads.
class PrivateBus final {
public:
    // Starts the daemon, reads the address it prints and connects to it. A failure on the way
    // leaves connected() false instead of throwing, so a test has to assert connected() before it
    // uses the bus.
    PrivateBus()
    {
        // --nofork keeps the daemon as the direct child that the destructor can kill, and
        // --print-address=1 makes it write its address to standard output, where the constructor
        // reads it.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10'000))
            return;
        // Output may arrive in pieces, so this waits for a complete line. It gives up when nothing
        // new comes for 10 seconds or the daemon ends, and the address is then empty or
        // incomplete.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10'000)) {}
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        if (!m_address.isEmpty())
            m_bus = std::make_unique<QDBusConnection>(
                QDBusConnection::connectToBus(m_address, QStringLiteral("monitor-bus")));
    }
    ~PrivateBus()
    {
        // The handle goes before the named connection is dropped, because a QDBusConnection is a
        // shared reference and the link closes only when the last one is gone. The daemon is
        // stopped last, after its client has let go.
        m_bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("monitor-bus"));
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    bool connected() const { return m_bus && m_bus->isConnected(); }
    // Dereferences the pointer unchecked, so it may be called only once connected() has returned
    // true.
    QDBusConnection connection() const { return *m_bus; }
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_bus;
};

// A stand-in settings portal, served from a thread and a bus connection of its own so this
// thread's blocking read gets its answer.
class FakePortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakePortal(uint scheme, bool animations = true) : m_scheme(scheme), m_animations(animations) {}

public slots:
    // Reached over the bus because it is a public slot and the object is registered with
    // ExportAllSlots; the class info above supplies the interface name.
    QDBusVariant Read(const QString& settingNamespace, const QString& key)
    {
        // The value sits in two variant layers, one inside the other, and a reader has to unwrap
        // both to get at the number.
        if (settingNamespace == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme)));
        if (settingNamespace == QLatin1String("org.gnome.desktop.interface") &&
            key == QLatin1String("enable-animations"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(m_animations)));
        // Any other key gets an empty string and not a D-Bus error, so a read of reduced-motion,
        // for example, brings back a value that is no number.
        return QDBusVariant(QString());
    }

private:
    // Both values stay as constructed. The change signals are sent by a separate process and don't
    // touch this object, so Read goes on answering with the start values.
    uint m_scheme;
    bool m_animations;
};

// Owns the portal object and the thread it lives on. The constructor returns only when
// registration has been tried, so registered() is final from then on, and a monitor created
// afterwards finds the portal in place.
class PortalThread final {
public:
    PortalThread(const QString& busAddress, uint scheme, bool animations = true)
    {
        // The thread has to be running before the blocking call below, which waits for that
        // thread's event loop to carry it out.
        m_thread.start();
        // Created without a parent, because Qt refuses to move an object that has one to another
        // thread.
        m_portal = new FakePortal(scheme, animations);
        m_portal->moveToThread(&m_thread);
        // A connection of its own, so this thread's blocking read is answered by the portal's
        // thread; calls to the object are delivered on the thread it lives on.
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, QStringLiteral("fake-portal"));
        // Runs the registration on the portal's thread and blocks until it is done, so
        // m_registered can be read here without a lock. The lambda is mutable because the register
        // calls change its own copy of the connection.
        QMetaObject::invokeMethod(
            m_portal,
            [this, bus]() mutable {
                // The object is registered before the name, so a client that sees the service name
                // can already reach the object behind it.
                const bool object = bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal,
                                                       QDBusConnection::ExportAllSlots);
                const bool service = bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
                m_registered = object && service;
                if (!m_registered)
                    qWarning() << "fake portal:" << object << service << bus.lastError().message();
            },
            Qt::BlockingQueuedConnection);
    }
    ~PortalThread()
    {
        // The portal is deleted on its own thread while that thread's event loop still runs.
        // Disconnecting first stops further calls from being delivered to an object that is about
        // to go.
        QMetaObject::invokeMethod(
            m_portal,
            [this] {
                QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
                delete m_portal;
            },
            Qt::BlockingQueuedConnection);
        // quit() only asks the event loop to end. wait() is needed because destroying a QThread
        // that is still running aborts the program.
        m_thread.quit();
        m_thread.wait();
    }
    bool registered() const { return m_registered; }

private:
    QThread m_thread;
    FakePortal* m_portal = nullptr;
    bool m_registered = false;
};

// The portal's change signal, sent by another bus client as the desktop's portal would.
void emitSettingChanged(const QString& busAddress, uint scheme)
{
    // Blocks until dbus-send has exited, but the monitor handles the signal only when this
    // thread's event loop runs again, so callers wait with qWaitFor before they check.
    QProcess::execute(QStringLiteral("dbus-send"),
                      {QStringLiteral("--bus=%1").arg(busAddress), QStringLiteral("--type=signal"),
                       QStringLiteral("/org/freedesktop/portal/desktop"),
                       QStringLiteral("org.freedesktop.portal.Settings.SettingChanged"),
                       QStringLiteral("string:org.freedesktop.appearance"), QStringLiteral("string:color-scheme"),
                       QStringLiteral("variant:uint32:%1").arg(scheme)});
}

TEST(ColorSchemeMonitor, PortalValuesAndThePaletteFallback)
{
    // 1 means dark and 2 means light, each against the opposite palette, so the portal wins. 0 and
    // no value at all both leave the palette's scheme as it is.
    EXPECT_EQ(ColorSchemeMonitor::schemeFor(1u, ColorScheme::light), ColorScheme::dark);
    EXPECT_EQ(ColorSchemeMonitor::schemeFor(2u, ColorScheme::dark), ColorScheme::light);
    EXPECT_EQ(ColorSchemeMonitor::schemeFor(0u, ColorScheme::dark), ColorScheme::dark);
    EXPECT_EQ(ColorSchemeMonitor::schemeFor(std::nullopt, ColorScheme::light), ColorScheme::light);
}

TEST(ColorSchemeMonitor, WithoutAPortalThePaletteDecides)
{
    // The variable's text is the reason no bus daemon can be used, and it is shown in the skip
    // message.
    if (!qEnvironmentVariableIsEmpty("KESTROW_TEST_NO_BUS"))
        GTEST_SKIP() << "no bus daemon: " << qgetenv("KESTROW_TEST_NO_BUS").constData();
    PrivateBus bus;
    ASSERT_TRUE(bus.connected());
    // Confirms the starting point: with a portal on this bus, the palette would not be what
    // decides.
    ASSERT_FALSE(bus.connection().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")));
    ColorSchemeMonitor monitor(bus.connection());
    EXPECT_FALSE(monitor.portalValue());
    EXPECT_EQ(monitor.scheme(), ColorSchemeMonitor::paletteScheme());
}

TEST(ColorSchemeMonitor, ReadsThePortalAtStartAndFollowsSettingChanged)
{
    if (!qEnvironmentVariableIsEmpty("KESTROW_TEST_NO_BUS"))
        GTEST_SKIP() << "no bus daemon: " << qgetenv("KESTROW_TEST_NO_BUS").constData();
    // Declared before the portal and the monitor and so destroyed after them: both are gone before
    // the daemon is killed.
    PrivateBus bus;
    ASSERT_TRUE(bus.connected());
    // Has to exist before the monitor, which reads the portal while it is being constructed.
    PortalThread portal(bus.address(), 1);
    ASSERT_TRUE(portal.registered());
    ColorSchemeMonitor monitor(bus.connection());
    EXPECT_EQ(monitor.portalValue(), 1u);
    EXPECT_EQ(monitor.scheme(), ColorScheme::dark);
    EXPECT_FALSE(monitor.reduceMotion()) << "animations on and no reduced-motion answer: motion stays";

    // Attached after construction, so the read at start is not counted and the sizes below count
    // only the changes sent here.
    QSignalSpy changed(&monitor, &ColorSchemeMonitor::schemeChanged);
    emitSettingChanged(bus.address(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.size() == 1; }, 5000));
    EXPECT_EQ(monitor.scheme(), ColorScheme::light);
    // Going back to dark shows that the monitor keeps following after the first change.
    emitSettingChanged(bus.address(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return changed.size() == 2; }, 5000));
    EXPECT_EQ(monitor.scheme(), ColorScheme::dark);
}

// The desktop's wish for less motion: GNOME's animations switch read at start, and either it or
// the appearance namespace's reduced-motion followed as they change.
TEST(ColorSchemeMonitor, FollowsTheDesktopsWishForLessMotion)
{
    if (!qEnvironmentVariableIsEmpty("KESTROW_TEST_NO_BUS"))
        GTEST_SKIP() << "no bus daemon: " << qgetenv("KESTROW_TEST_NO_BUS").constData();
    PrivateBus bus;
    ASSERT_TRUE(bus.connected());
    // Scheme 0 states no preference, which leaves the palette in charge, and false turns GNOME's
    // animations off.
    PortalThread portal(bus.address(), 0, false);
    ASSERT_TRUE(portal.registered());
    ColorSchemeMonitor monitor(bus.connection());
    EXPECT_TRUE(monitor.reduceMotion()) << "GNOME's animations are off";

    QSignalSpy changed(&monitor, &ColorSchemeMonitor::reduceMotionChanged);
    // The caller passes the value with its D-Bus type, since one setting is a boolean and the
    // other a uint32.
    const auto send = [&](const char* settingNamespace, const char* key, const QString& value) {
        QProcess::execute(QStringLiteral("dbus-send"),
                          {QStringLiteral("--bus=%1").arg(bus.address()), QStringLiteral("--type=signal"),
                           QStringLiteral("/org/freedesktop/portal/desktop"),
                           QStringLiteral("org.freedesktop.portal.Settings.SettingChanged"),
                           QStringLiteral("string:") + QLatin1String(settingNamespace),
                           QStringLiteral("string:") + QLatin1String(key), value});
    };
    send("org.gnome.desktop.interface", "enable-animations", QStringLiteral("variant:boolean:true"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() == 1; }, 5000));
    EXPECT_FALSE(monitor.reduceMotion());
    // Animations have been on since the previous signal, so this shows that reduced-motion alone
    // is enough to ask for less motion.
    send("org.freedesktop.appearance", "reduced-motion", QStringLiteral("variant:uint32:1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() == 2; }, 5000));
    EXPECT_TRUE(monitor.reduceMotion());
    EXPECT_EQ(changed.last().value(0).toBool(), true);
    // With reduced-motion back at 0 and the animations still on, neither source asks for less
    // motion any longer.
    send("org.freedesktop.appearance", "reduced-motion", QStringLiteral("variant:uint32:0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.size() == 3; }, 5000));
    EXPECT_FALSE(monitor.reduceMotion());
    EXPECT_EQ(monitor.scheme(), ColorSchemeMonitor::paletteScheme()) << "the scheme did not move";
}

} // namespace

#include "ColorSchemeMonitorTest.moc"

#include "testing/AccessibilityTree.h"

#include "testing/PeerProcess.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QTextStream>
#include <QSet>
#include <QUuid>

namespace kestrow::testing {

namespace {

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr int kCallTimeoutMs = 5'000;

struct ObjectReference {
    QString busName;
    QString path;
};

QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

QString stringProperty(const QDBusConnection& bus, const ObjectReference& object, const QString& name)
{
    const QDBusMessage reply =
        call(bus, object.busName, object.path, kProperties, QStringLiteral("Get"), {kAccessible, name});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toString();
}

QList<ObjectReference> children(const QDBusConnection& bus, const ObjectReference& object)
{
    QList<ObjectReference> found;
    const QDBusMessage reply = call(bus, object.busName, object.path, kAccessible, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return found;
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(reply.arguments().constFirst());
    argument.beginArray();
    while (!argument.atEnd()) {
        ObjectReference child;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> child.busName >> path;
        argument.endStructure();
        child.path = path.path();
        found << child;
    }
    argument.endArray();
    return found;
}

AccessibleNode read(const QDBusConnection& bus, const ObjectReference& object)
{
    AccessibleNode node;
    node.busName = object.busName;
    node.path = object.path;
    node.name = stringProperty(bus, object, QStringLiteral("Name"));
    node.description = stringProperty(bus, object, QStringLiteral("Description"));
    const QDBusMessage role = call(bus, object.busName, object.path, kAccessible, QStringLiteral("GetRole"));
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
        node.role = role.arguments().constFirst().toUInt();
    const QDBusMessage state = call(bus, object.busName, object.path, kAccessible, QStringLiteral("GetState"));
    if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
        const QDBusArgument words = qvariant_cast<QDBusArgument>(state.arguments().constFirst());
        QList<quint32> bits;
        words >> bits;
        for (qsizetype i = 0; i < bits.size() && i < 2; ++i)
            node.states |= quint64(bits[i]) << (32 * i);
    }
    const QDBusMessage interfaces =
        call(bus, object.busName, object.path, kAccessible, QStringLiteral("GetInterfaces"));
    if (interfaces.type() == QDBusMessage::ReplyMessage && !interfaces.arguments().isEmpty() &&
        interfaces.arguments().constFirst().toStringList().contains(kText)) {
        node.hasText = true;
        const QDBusMessage text = call(bus, object.busName, object.path, kText, QStringLiteral("GetText"), {0, -1});
        if (text.type() == QDBusMessage::ReplyMessage && !text.arguments().isEmpty())
            node.text = text.arguments().constFirst().toString();
    }
    return node;
}

} // namespace

std::optional<AccessibilityTree> AccessibilityTree::connect(QString* error)
{
    const auto fail = [error](const QString& why) -> std::optional<AccessibilityTree> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        return fail(QStringLiteral("no D-Bus session bus"));
    const QDBusMessage address = call(session, QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty())
        return fail(QStringLiteral("no accessibility bus (at-spi2-core): ") + address.errorMessage());
    const QString name = QStringLiteral("kestrow-accessibility-") + QUuid::createUuid().toString(QUuid::Id128);
    const QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().constFirst().toString(), name);
    if (!bus.isConnected())
        return fail(QStringLiteral("the accessibility bus refused the connection: ") + bus.lastError().message());
    return AccessibilityTree(name);
}

QList<AccessibleNode> AccessibilityTree::nodesOf(qint64 pid) const
{
    const QDBusConnection bus(m_connectionName);
    QList<AccessibleNode> nodes;
    const QDBusReply<QStringList> names = bus.interface()->registeredServiceNames();
    if (!names.isValid())
        return nodes;
    for (const QString& busName : names.value()) {
        if (!busName.startsWith(QLatin1Char(':')))
            continue;
        const QDBusReply<uint> owner = bus.interface()->servicePid(busName);
        if (!owner.isValid() || qint64(owner.value()) != pid)
            continue;
        // Breadth first from the application's root; a path seen twice is read once.
        QList<ObjectReference> queue{{busName, kRootPath}};
        QSet<QString> seen;
        while (!queue.isEmpty()) {
            const ObjectReference object = queue.takeFirst();
            const QString key = object.busName + object.path;
            if (seen.contains(key) || object.path == QLatin1String("/org/a11y/atspi/null"))
                continue;
            seen.insert(key);
            nodes << read(bus, object);
            queue << children(bus, object);
        }
    }
    return nodes;
}

namespace {

constexpr const char* kReaderPeer = "accessibility-tree";

// The reader: prints each object of the process named by the first argument as one JSON line.
int readTreeOf(const QStringList& arguments)
{
    QString error;
    const std::optional<AccessibilityTree> tree = AccessibilityTree::connect(&error);
    if (!tree || arguments.isEmpty()) {
        QTextStream(stderr) << (tree ? QStringLiteral("no process named") : error) << Qt::endl;
        return 2;
    }
    QTextStream out(stdout);
    for (const AccessibleNode& node : tree->nodesOf(arguments.constFirst().toLongLong())) {
        const QJsonObject line{{QStringLiteral("bus"), node.busName},
                               {QStringLiteral("path"), node.path},
                               {QStringLiteral("role"), qint64(node.role)},
                               {QStringLiteral("name"), node.name},
                               {QStringLiteral("description"), node.description},
                               {QStringLiteral("text"), node.text},
                               {QStringLiteral("hasText"), node.hasText},
                               {QStringLiteral("states"), QString::number(node.states)}};
        out << QJsonDocument(line).toJson(QJsonDocument::Compact) << '\n';
    }
    out.flush();
    return 0;
}

KESTROW_TEST_PEER(kReaderPeer, readTreeOf);

} // namespace

QList<AccessibleNode> readOwnAccessibilityTree(const std::function<bool(const QList<AccessibleNode>&)>& ready,
                                               QString* error, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QList<AccessibleNode> nodes;
    do {
        QProcess reader;
        QProcessEnvironment environment = peerEnvironment(QString::fromLatin1(kReaderPeer));
        // The reader shows no window and is no application of the tree itself.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("0"));
        reader.setProcessEnvironment(environment);
        reader.start(peerProgram(), peerArguments(QString::fromLatin1(kReaderPeer),
                                                  {QString::number(QCoreApplication::applicationPid())}));
        if (!reader.waitForStarted(10'000)) {
            if (error)
                *error = QStringLiteral("the reader did not start");
            return {};
        }
        // This process answers the reader's questions while it waits.
        if (!QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 60'000)) {
            reader.kill();
            reader.waitForFinished();
        }
        if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
            if (error)
                *error = QString::fromUtf8(reader.readAllStandardError()).trimmed();
            return {};
        }
        nodes.clear();
        for (const QByteArray& line : reader.readAllStandardOutput().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.isEmpty())
                continue;
            AccessibleNode node;
            node.busName = object.value(QStringLiteral("bus")).toString();
            node.path = object.value(QStringLiteral("path")).toString();
            node.role = quint32(object.value(QStringLiteral("role")).toInteger());
            node.name = object.value(QStringLiteral("name")).toString();
            node.description = object.value(QStringLiteral("description")).toString();
            node.text = object.value(QStringLiteral("text")).toString();
            node.hasText = object.value(QStringLiteral("hasText")).toBool();
            node.states = object.value(QStringLiteral("states")).toString().toULongLong();
            nodes << node;
        }
        if (ready(nodes))
            return nodes;
        QTest::qWait(200);
    } while (!deadline.hasExpired());
    if (error)
        *error = QStringLiteral("the tree never held what was waited for (%1 objects)").arg(nodes.size());
    return nodes;
}

} // namespace kestrow::testing

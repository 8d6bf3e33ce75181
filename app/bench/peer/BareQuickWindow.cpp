// The yardsticks a start of the Kestrow window is measured beside, started as a process of its
// own the same way: a bare QML Window of the window's size ("window"), or the same window holding
// a bare ListView over the rows of a file, one "name<TAB>username<TAB>folder" a line, which it
// keeps in memory as the window keeps its vault ("list FILE"). Like the product with
// KESTROW_REPORT_FIRST_FRAME, it says on stderr when its first frame is out.
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QStringList>

#include <atomic>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    const bool list = arguments.value(1) == QLatin1String("list");
    QStringList rows;
    if (list) {
        QFile file(arguments.value(2));
        if (!file.open(QIODevice::ReadOnly)) {
            ::fputs("cannot read the rows\n", stderr);
            return 1;
        }
        while (!file.atEnd())
            rows.append(QString::fromUtf8(file.readLine()).trimmed());
    }
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("rows"), rows);
    engine.loadData(list ? "import QtQuick\n"
                           "Window { width: 1180; height: 720; visible: true\n"
                           "  ListView { anchors.fill: parent; model: rows\n"
                           "    delegate: Text { required property string modelData; width: ListView.view.width;"
                           " height: 44; text: modelData } } }"
                         : "import QtQuick\nWindow { width: 1180; height: 720; visible: true }");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    // As the frame is out, on the thread that swapped it, as the product says it.
    static std::atomic_flag said;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            if (said.test_and_set())
                return;
            ::fputs("kestrow: first frame\nkestrow: content frame\n", stderr);
            ::fflush(stderr);
        },
        Qt::DirectConnection);
    return QGuiApplication::exec();
}

#pragma once

#include <QDrag>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace kestrow::testing {

// An item of a loaded view by its objectName, searched in the visual tree: items a Repeater makes
// are not QObject children of the view.
inline QQuickItem* findItem(QQuickItem* root, const QString& name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// The visible top-level Quick window with this objectName, or nullptr.
inline QQuickWindow* visibleWindowNamed(const QString& name)
{
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->objectName() == name && window->isVisible())
            return qobject_cast<QQuickWindow*>(window);
    return nullptr;
}

// Input as a user gives it: real pointer and key events from xdotool on an X server (xvfb-run),
// synthesized ones elsewhere. False when xdotool could not run.
inline bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

inline bool runXdotool(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(5'000))
        return false;
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60'000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Clicks the middle of `item` once it is visible, enabled and standing still, then types `text`.
inline bool clickAndType(QQuickWindow* window, QQuickItem* item, const QString& text = {})
{
    if (!item)
        return false;
    const auto centre = [item] { return QPointF(item->width() / 2, item->height() / 2); };
    QPointF at = item->mapToScene(centre());
    const bool still = QTest::qWaitFor([&] {
        const QPointF before = at;
        QTest::qWait(60);
        at = item->mapToScene(centre());
        return item->isVisible() && item->isEnabled() && item->width() > 0 && at == before;
    }, 10'000);
    if (!still)
        return false;
    if (onX11()) {
        const QPoint global = item->mapToGlobal(centre()).toPoint();
        QStringList arguments{QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                              QStringLiteral("click"), QStringLiteral("1")};
        if (!text.isEmpty())
            arguments << QStringLiteral("type") << QStringLiteral("--delay") << QStringLiteral("20") << text;
        if (!runXdotool(arguments))
            return false;
    } else {
        QTest::mouseClick(window, Qt::LeftButton, {}, at.toPoint());
        for (const QChar character : text)
            QTest::keyClick(window, character.toLatin1());
    }
    QTest::qWait(150);
    return true;
}

// The middle of `item` in screen coordinates, where xdotool's pointer goes.
inline QPoint globalCentre(const QQuickItem* item)
{
    return item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A window of its own made from `qml` (an ApplicationWindow whose required properties are
// `properties`), loaded as if from `url` so the files beside that address resolve, shown and
// exposed. Every warning the engine reports goes into `warnings` when it is given. Null when the
// text does not load.
inline QQuickWindow* showQmlWindow(QQmlApplicationEngine& engine, const QByteArray& qml, const QVariantMap& properties,
                                   QStringList* warnings = nullptr, const QUrl& url = {})
{
    if (warnings)
        QObject::connect(&engine, &QQmlEngine::warnings, [warnings](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                warnings->append(error.toString());
        });
    engine.setInitialProperties(properties);
    engine.loadData(qml, url);
    if (engine.rootObjects().isEmpty())
        return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constLast());
    if (!window || !QTest::qWaitForWindowExposed(window))
        return nullptr;
    return window;
}

// A click of the X server's pointer in the middle of `item`.
inline bool xdotoolClick(const QQuickItem* item)
{
    if (!item)
        return false;
    const QPoint at = globalCentre(item);
    const bool ran = runXdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                                 QStringLiteral("click"), QStringLiteral("1")});
    QTest::qWait(100);
    return ran;
}

// Real key events for `text`, into whatever has the keyboard focus.
inline bool xdotoolType(const QString& text)
{
    const bool ran = runXdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("4"),
                                 QStringLiteral("--"), text});
    QTest::qWait(100);
    return ran;
}

// A drag with the X server's pointer: presses on `from`, moves there to `to` in eight steps,
// stays `hoverSeconds` and lets go, then waits until the script has run and the window has
// handled it. While a drag runs this process sits in the drag's own event loop, which ends only
// on a release the X server delivers to the drag; should it miss one, the drag is cancelled
// after the script's time and a margin, so no test waits on it for ever. False when xdotool
// could not run or the drag had to be cancelled.
inline bool xdotoolDrag(QPoint from, QPoint to, double hoverSeconds)
{
    QStringList script{QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                       QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int step = 1; step <= 8; ++step) {
        const QPoint at = from + (to - from) * step / 8;
        script << QStringLiteral("sleep") << QStringLiteral("0.05") << QStringLiteral("mousemove")
               << QString::number(at.x()) << QString::number(at.y());
    }
    // A last small move and a move back make the drop target see the pointer standing still.
    script << QStringLiteral("mousemove") << QString::number(to.x() + 2) << QString::number(to.y())
           << QStringLiteral("sleep") << QString::number(hoverSeconds, 'f', 2) << QStringLiteral("mousemove")
           << QString::number(to.x()) << QString::number(to.y()) << QStringLiteral("mouseup") << QStringLiteral("1");
    const int scriptMs = int(1000 * (0.5 + hoverSeconds));
    bool cancelled = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&cancelled] {
        cancelled = true;
        QDrag::cancel();
    });
    watchdog.start(scriptMs + 10'000);
    const bool ran = runXdotool(script);
    QTest::qWait(300);
    return ran && !cancelled;
}

} // namespace kestrow::testing

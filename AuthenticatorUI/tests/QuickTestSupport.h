#pragma once

#include <QCoreApplication>
#include <QDrag>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QList>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

namespace kestrow::testing {

// Waits until `done` holds, handling events meanwhile, for at most `bound` milliseconds. When
// the time runs out the result says what it waited for, so ASSERT_TRUE(waitFor(...)) reads
// as its reason.
template <typename Done>
::testing::AssertionResult waitFor(Done&& done, int bound = 5'000, const char* what = "the condition")
{
    if (QTest::qWaitFor(std::forward<Done>(done), bound))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waited " << bound << " ms for " << what;
}

// Runs the event loop until a countdown of `span`, started now, runs out. Qt runs timers in the
// order they run out, so every timer due within `span` has had its turn by then: for a check that
// something a timer would do did not happen.
inline bool runTimersDueWithin(std::chrono::milliseconds span)
{
    QTimer countdown;
    countdown.setSingleShot(true);
    countdown.setTimerType(Qt::PreciseTimer);
    bool ranOut = false;
    QObject::connect(&countdown, &QTimer::timeout, [&ranOut] { ranOut = true; });
    countdown.start(span);
    return QTest::qWaitFor([&ranOut] { return ranOut; }, int(span.count()) + 10'000);
}

// Handles every event already queued, deferred deletes included, without waiting for more:
// for the one round of the event loop a queued call or a deleteLater() needs.
inline void processEventsUntilIdle()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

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

inline QQuickItem* findItem(QQuickWindow* window, const QString& name)
{
    return findItem(window->contentItem(), name);
}

// The named item once it is made, visible and laid out; nullptr when it is not by `bound`.
inline QQuickItem* waitForItem(QQuickItem* root, const QString& name, int bound = 5'000)
{
    QQuickItem* item = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            item = findItem(root, name);
            return item && item->isVisible() && item->width() > 0;
        },
        bound);
    return shown ? item : nullptr;
}

inline QQuickItem* waitForItem(QQuickWindow* window, const QString& name, int bound = 5'000)
{
    return waitForItem(window->contentItem(), name, bound);
}

// Waits until `item` is visible, enabled and has stood still for a little while: a popup
// centres itself once laid out and a sheet slides in, and a press meant for the item must not
// land where it was a frame ago.
inline bool waitUntilStill(const QQuickItem* item, int bound = 10'000)
{
    if (!item)
        return false;
    const auto place = [item] { return item->mapToScene(QPointF(0, 0)); };
    QPointF last = place();
    QElapsedTimer still;
    still.start();
    return QTest::qWaitFor(
        [&] {
            const QPointF now = place();
            if (now != last) {
                last = now;
                still.restart();
            }
            return item->isVisible() && item->isEnabled() && item->width() > 0 && still.elapsed() >= 60;
        },
        bound);
}

// When this support (or a test's own click) last pressed a button; invalid before the first.
inline QElapsedTimer& lastPress()
{
    static QElapsedTimer timer;
    return timer;
}

// Waits until the system's double-click interval has passed since the last press, so the next
// press is not taken as the second of a double-click.
inline void waitPastDoubleClickInterval()
{
    if (!lastPress().isValid())
        return;
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100;
    (void)QTest::qWaitFor([interval] { return lastPress().elapsed() > interval; }, interval + 1'000);
}

// A menu's entries, top to bottom.
inline QList<QQuickItem*> menuEntries(QObject* menu)
{
    QList<QQuickItem*> entries;
    const int count = menu->property("count").toInt();
    for (int i = 0; i < count; ++i) {
        QQuickItem* entry = nullptr;
        QMetaObject::invokeMethod(menu, "itemAt", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, i));
        entries.append(entry);
    }
    return entries;
}

// Chooses the enabled entry titled `title` of `menu`, as a click on it does. False when the
// menu has no such entry.
inline bool chooseMenuEntry(QObject* menu, const QString& title)
{
    for (QQuickItem* entry : menuEntries(menu))
        if (entry && entry->property("text").toString() == title && entry->isEnabled())
            return QMetaObject::invokeMethod(entry, "triggered");
    return false;
}

// Waits until `window` has drawn two frames asked for now: what changed before the call has been
// polished, laid out and put on screen, the delegates a view makes for it included.
inline bool waitForFrame(QQuickWindow* window, int bound = 5'000)
{
    // The render thread's signal reaches this thread queued; a call still queued when the wait
    // ends goes with `watch`, which holds the count.
    int frames = 0;
    QObject watch;
    QObject::connect(window, &QQuickWindow::frameSwapped, &watch, [&frames, window] {
        if (++frames < 2)
            window->update();
    });
    window->update();
    return QTest::qWaitFor([&frames] { return frames >= 2; }, bound);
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

// Handles the input xdotool has made, once it has ended. xdotool syncs with the X server as it
// closes, and the server hands out queued input before it answers a request, so one round trip
// brings every event it made into this process; then they are handled.
inline void deliverWindowSystemInput()
{
    QGuiApplication::sync();
    processEventsUntilIdle();
}

// Runs an xdotool script and handles the input it made. False when xdotool could not run.
inline bool xdotool(const QStringList& arguments)
{
    const bool ran = runXdotool(arguments);
    deliverWindowSystemInput();
    return ran;
}

// Clicks the middle of `item` once it is visible, enabled and standing still: a real click from
// xdotool on an X server, a synthesized one elsewhere. False when the item never settled or
// xdotool could not run.
inline bool clickItem(QQuickWindow* window, QQuickItem* item)
{
    if (!waitUntilStill(item))
        return false;
    const QPointF centre(item->width() / 2, item->height() / 2);
    bool clicked = true;
    if (onX11()) {
        const QPoint global = item->mapToGlobal(centre).toPoint();
        clicked = xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                           QStringLiteral("click"), QStringLiteral("1")});
    } else {
        QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(centre).toPoint());
        processEventsUntilIdle();
    }
    lastPress().start();
    return clicked;
}

// Keys for `text` into whatever has the keyboard focus: real ones from xdotool on an X server,
// synthesized ones into `window` elsewhere.
inline bool typeText(QQuickWindow* window, const QString& text)
{
    if (text.isEmpty())
        return true;
    if (onX11())
        return xdotool(
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("4"), QStringLiteral("--"), text});
    for (const QChar character : text)
        QTest::keyClick(window, character.toLatin1());
    processEventsUntilIdle();
    return true;
}

// Clicks the middle of `item` once it is visible, enabled and standing still, then types `text`.
inline bool clickAndType(QQuickWindow* window, QQuickItem* item, const QString& text = {})
{
    return clickItem(window, item) && typeText(window, text);
}

// Clicks the item named `name` until `done` holds: a modal popup that has just opened may miss
// the first press while it settles. False when `done` still does not hold after `bound`.
template <typename Done>
::testing::AssertionResult clickUntil(QQuickWindow* window, const QString& name, Done done, int bound = 10'000,
                                      const char* what = "the click to take effect")
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < bound) {
        if (QQuickItem* item = waitForItem(window, name, bound))
            clickItem(window, item);
        (void)QTest::qWaitFor(done, 200);
    }
    if (done())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "clicked " << name.toStdString() << " for " << bound << " ms without "
                                         << what;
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

// A click of the X server's pointer in the middle of `item`, once it is visible, enabled and
// standing still.
inline bool xdotoolClick(const QQuickItem* item)
{
    if (!waitUntilStill(item))
        return false;
    const QPoint at = globalCentre(item);
    const bool ran = xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                              QStringLiteral("click"), QStringLiteral("1")});
    lastPress().start();
    return ran;
}

// Real key events for `text`, into whatever has the keyboard focus.
inline bool xdotoolType(const QString& text)
{
    return xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("4"), QStringLiteral("--"), text});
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
    const bool ran = xdotool(script);
    return ran && !cancelled;
}

} // namespace kestrow::testing

#pragma once

#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <QTest>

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

} // namespace kestrow::testing

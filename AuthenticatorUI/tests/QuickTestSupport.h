#pragma once

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>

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

} // namespace kestrow::testing

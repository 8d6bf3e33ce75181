#pragma once

#include <QByteArray>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class QQmlEngine;
class QQuickWindow;

namespace kestrow::gallery {

// What one gallery entry draws: a QML file or inline QML, or a window its loader makes, its
// initial properties, the objects that back them, and an optional step once it is loaded.
struct Scene {
    QUrl url;
    QByteArray qml;
    std::function<std::unique_ptr<QQuickWindow>(QQmlEngine&, const QVariantMap&)> window;
    QVariantMap properties;
    std::vector<std::shared_ptr<void>> owned;
    std::function<void(QObject* root)> afterLoad;
};

// Keeps `object` alive as long as the scene and hands it on as a property value.
template <typename T>
QObject* keep(Scene& scene, std::shared_ptr<T> object)
{
    scene.owned.push_back(object);
    return object.get();
}

} // namespace kestrow::gallery

#include "AuthenticatorUI/settings/SettingsWindowLoader.h"

#include "AuthenticatorUI/design/WindowFrame.h"
#include "platform/Log.h"

#include <QQmlComponent>
#include <QQmlEngine>

namespace kestrow::settings {

namespace {

const Logger& log()
{
    static const Logger logger("settings", QStringLiteral("SettingsWindow"));
    return logger;
}

} // namespace

std::unique_ptr<QQuickWindow> createSettingsWindow(QQmlEngine& engine, const SettingsWindowParts& parts)
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Settings/SettingsWindow.qml")));
    std::unique_ptr<QObject> object(component.create());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(object.get()));
    if (!window) {
        log().warning(QStringLiteral("The settings window did not load: %1").arg(component.errorString()));
        return nullptr;
    }
    object.release();
    design::fillAfterFirstFrame(*window, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Settings/SettingsWindowBody.qml")),
                                {{QStringLiteral("settings"), QVariant::fromValue(parts.settings)},
                                 {QStringLiteral("dataTab"), QVariant::fromValue(parts.dataTab)},
                                 {QStringLiteral("updater"), QVariant::fromValue(parts.updater)},
                                 {QStringLiteral("appLock"), QVariant::fromValue(parts.appLock)}});
    return window;
}

} // namespace kestrow::settings

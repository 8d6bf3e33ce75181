#include "AuthenticatorUI/settings/SettingsWindowLoader.h"

#include "AuthenticatorUI/design/WindowFrame.h"

namespace kestrow::settings {

std::unique_ptr<QQuickWindow> createSettingsWindow(QQmlEngine& engine, const SettingsWindowParts& parts)
{
    return design::createFrameFirstWindow(
        engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Settings/SettingsWindow.qml")),
        QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Settings/SettingsWindowBody.qml")),
        {{QStringLiteral("settings"), QVariant::fromValue(parts.settings)},
         {QStringLiteral("dataTab"), QVariant::fromValue(parts.dataTab)},
         {QStringLiteral("updater"), QVariant::fromValue(parts.updater)},
         {QStringLiteral("appLock"), QVariant::fromValue(parts.appLock)}});
}

} // namespace kestrow::settings

/*
 * Gives the frame-first window helpers one body URL and one property map, so a first opening and a
 * refill load the same content over the parts the caller passes.
 */
#include "AuthenticatorUI/settings/SettingsWindowLoader.h"

#include "AuthenticatorUI/design/WindowFrame.h"

namespace kestrow::settings {

namespace {

QUrl bodyUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Settings/SettingsWindowBody.qml"));
}

// Parts left unset still get their key: with only `settings` given, the other four pointers go in
// as null and the section as an empty URL.
QVariantMap bodyProperties(const SettingsWindowParts& parts)
{
    return {{QStringLiteral("settings"), QVariant::fromValue(parts.settings)},
            {QStringLiteral("dataTab"), QVariant::fromValue(parts.dataTab)},
            {QStringLiteral("updater"), QVariant::fromValue(parts.updater)},
            {QStringLiteral("appLock"), QVariant::fromValue(parts.appLock)},
            {QStringLiteral("remoteApproval"), QVariant::fromValue(parts.remoteApproval)},
            {QStringLiteral("remoteApprovalSection"), QVariant::fromValue(parts.remoteApprovalSection)}};
}

} // namespace

std::unique_ptr<QQuickWindow> createSettingsWindow(QQmlEngine& engine, const SettingsWindowParts& parts)
{
    std::unique_ptr<QQuickWindow> window =
        design::createFrameFirstWindow(engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Settings/SettingsWindow.qml")),
                                       bodyUrl(), bodyProperties(parts));
    // A window that did not load is null and must not be dereferenced here; it goes back to the
    // caller as null.
    if (window)
        design::emptyOnClose(*window);
    return window;
}

void emptySettingsWindow(QQuickWindow& window)
{
    design::removeContent(window);
}

void refillSettingsWindow(QQuickWindow& window, const SettingsWindowParts& parts)
{
    // The map is built afresh from `parts`, so a reopening may show other models than the last
    // one.
    design::refillAfterNextFrame(window, bodyUrl(), bodyProperties(parts));
}

} // namespace kestrow::settings

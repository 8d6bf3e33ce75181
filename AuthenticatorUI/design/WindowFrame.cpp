#include "AuthenticatorUI/design/WindowFrame.h"

#include "AuthenticatorUI/design/FirstFrameWatch.h"
#include "AuthenticatorUI/design/Theme.h"
#include "platform/Log.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace kestrow::design {

namespace {

const Logger& log()
{
    static const Logger logger("design", QStringLiteral("WindowFrame"));
    return logger;
}

void makeContent(QQuickWindow& window, const QUrl& url, const QVariantMap& properties)
{
    QQmlContext* context = qmlContext(&window);
    if (!context) {
        log().warning(QStringLiteral("A window not made by QML has no engine for %1").arg(url.toString()));
        return;
    }
    QQmlComponent component(context->engine(), url);
    QObject* object = component.beginCreate(context);
    auto* content = qobject_cast<QQuickItem*>(object);
    if (!content) {
        log().warning(QStringLiteral("The window's content did not load: %1").arg(component.errorString()));
        delete object;
        return;
    }
    // In the window before it completes, so its anchors and Window attached values resolve there.
    content->setParent(&window);
    content->setParentItem(window.contentItem());
    component.setInitialProperties(content, properties);
    component.completeCreate();
    window.setProperty("content", QVariant::fromValue(content));
}

} // namespace

void fillAfterFirstFrame(QQuickWindow& window, const QUrl& content, const QVariantMap& properties)
{
    window.setColor(Theme::instance().color(QStringLiteral("background")));
    auto* watch = new FirstFrameWatch(&window);
    QObject::connect(watch, &FirstFrameWatch::swappedChanged, &window, [&window, watch, content, properties] {
        watch->deleteLater();
        Theme::instance().styleWindow(&window);
        makeContent(window, content, properties);
    });
    watch->setWindow(&window);
}

} // namespace kestrow::design

#include "AuthenticatorUI/design/WindowFrame.h"

#include "AuthenticatorUI/design/FirstFrameWatch.h"
#include "AuthenticatorUI/design/Theme.h"
#include "platform/Log.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <cstdlib>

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

std::unique_ptr<QQuickWindow> createFrameFirstWindow(QQmlEngine& engine, const QUrl& frame, const QUrl& content,
                                                     const QVariantMap& properties)
{
    // A component of the engine's rather than QQmlApplicationEngine::load, which looks for
    // translations beside the file each time, before the first frame.
    QQmlComponent component(&engine, frame);
    std::unique_ptr<QObject> object(component.create());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(object.get()));
    if (!window) {
        log().warning(QStringLiteral("The window %1 did not load: %2").arg(frame.toString(), component.errorString()));
        return nullptr;
    }
    object.release();
    window->setColor(Theme::instance().color(QStringLiteral("background")));
    auto* watch = new FirstFrameWatch(window.get());
    QObject::connect(watch, &FirstFrameWatch::swappedChanged, window.get(),
                     [shown = window.get(), watch, content, properties] {
                         watch->deleteLater();
                         Theme::instance().styleWindow(shown);
                         makeContent(*shown, content, properties);
                     });
    watch->setWindow(window.get());
    return window;
}

void releaseClosedContent(QQmlEngine& engine)
{
    engine.collectGarbage();
#if defined(__GLIBC__)
    // Above the small sizes glibc serves from its per-size lists, below the size it maps on its
    // own: the request that merges the blocks set aside. Volatile, so the pair is not left out.
    constexpr std::size_t mergingRequest = 4096;
    void* volatile block = std::malloc(mergingRequest);
    std::free(block);
#endif
}

} // namespace kestrow::design

#include "AuthenticatorUI/design/WindowFrame.h"

#include "AuthenticatorUI/design/FirstFrameWatch.h"
#include "AuthenticatorUI/design/Theme.h"
#include "platform/Log.h"

#include <QEvent>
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

// Makes the content in the window once its next frame is out, styling the window first when asked.
void makeContentAfterNextFrame(QQuickWindow& window, const QUrl& content, const QVariantMap& properties, bool style)
{
    auto* watch = new FirstFrameWatch(&window);
    QObject::connect(watch, &FirstFrameWatch::swappedChanged, &window,
                     [shown = &window, watch, content, properties, style] {
                         watch->deleteLater();
                         if (style)
                             Theme::instance().styleWindow(shown);
                         makeContent(*shown, content, properties);
                     });
    watch->setWindow(&window);
}

// Empties a kept window as it closes; see emptyOnClose.
class EmptyOnClose final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type first: a window being destroyed sends events while it is no longer one.
        if (event->type() != QEvent::Close)
            return false;
        auto* window = qobject_cast<QQuickWindow*>(watched);
        if (window && window->property("content").value<QQuickItem*>()) {
            removeContent(*window);
            // A synchronous frame of the window without its content: the scene graph lets go of
            // the content's nodes in it, which it would otherwise do in the next opening's first
            // frame. Only a window that can draw: a hidden one has nothing on screen to let go of
            // that early.
            if (window->isExposed())
                (void)window->grabWindow();
        }
        // The close goes on as it would: nothing here refuses it, so neither a quit nor the end
        // of the session waits for this window.
        return false;
    }
};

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
    makeContentAfterNextFrame(*window, content, properties, true);
    return window;
}

void removeContent(QQuickWindow& window)
{
    // A content still to come after a frame that never came (the window closed first) does not
    // come either.
    qDeleteAll(window.findChildren<FirstFrameWatch*>(Qt::FindDirectChildrenOnly));
    // Not deleteLater: nothing of it may outlive this call, whatever the event loop does next.
    delete window.property("content").value<QQuickItem*>();
    window.setProperty("content", QVariant::fromValue(static_cast<QQuickItem*>(nullptr)));
}

void emptyOnClose(QQuickWindow& window)
{
    window.installEventFilter(new EmptyOnClose(&window));
}

void refillAfterNextFrame(QQuickWindow& window, const QUrl& content, const QVariantMap& properties)
{
    // Styled when it was made: its colours have followed the scheme since, shown or not.
    makeContentAfterNextFrame(window, content, properties, false);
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

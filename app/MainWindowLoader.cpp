#include "app/MainWindowLoader.h"

#include "AuthenticatorUI/design/WindowFrame.h"
#include "app/MainWindowViewModel.h"
#include "platform/Log.h"

#include <QQmlComponent>
#include <QQmlEngine>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("app", QStringLiteral("MainWindow"));
    return logger;
}

} // namespace

std::unique_ptr<QQuickWindow> createMainWindow(QQmlEngine& engine, MainWindowViewModel& shell)
{
    // A component of the engine's rather than QQmlApplicationEngine::load, which looks for
    // translations beside the file each time, before the first frame.
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/MainWindow.qml")));
    std::unique_ptr<QObject> object(component.create());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(object.get()));
    if (!window) {
        log().warning(QStringLiteral("The main window did not load: %1").arg(component.errorString()));
        return nullptr;
    }
    object.release();
    design::fillAfterFirstFrame(*window, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/MainWindowContent.qml")),
                                {{QStringLiteral("shell"), QVariant::fromValue(static_cast<QObject*>(&shell))}});
    return window;
}

} // namespace kestrow

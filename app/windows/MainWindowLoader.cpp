/*
 * Names the QML files for the main window's frame and content and passes `shell` to the loader as
 * a plain QObject pointer, so the caller keeps owning it.
 */
#include "app/windows/MainWindowLoader.h"

#include "AuthenticatorUI/design/WindowFrame.h"
#include "app/windows/MainWindowViewModel.h"

namespace kestrow {

std::unique_ptr<QQuickWindow> createMainWindow(QQmlEngine& engine, MainWindowViewModel& shell)
{
    return design::createFrameFirstWindow(
        engine, QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/MainWindow.qml")),
        QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/MainWindowContent.qml")),
        {{QStringLiteral("shell"), QVariant::fromValue(static_cast<QObject*>(&shell))}});
}

} // namespace kestrow

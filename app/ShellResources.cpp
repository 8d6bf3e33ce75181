#include "app/ShellResources.h"

#include <QQmlEngine>

static void initShellResourcesOutsideNamespace()
{
    Q_INIT_RESOURCE(shell);
}

namespace kestrow {

void prepareShellEngine(QQmlEngine& engine)
{
    initShellResourcesOutsideNamespace();
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace kestrow

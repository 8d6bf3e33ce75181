/*
 * Registers the `shell` resources before preparing the engine; Q_INIT_RESOURCE cannot be used
 * inside a namespace.
 */
#include "app/ShellResources.h"

#include "AuthenticatorUI/design/DesignModule.h"

#include <QQmlEngine>

static void initShellResourcesOutsideNamespace()
{
    Q_INIT_RESOURCE(shell);
}

namespace kestrow {

void prepareShellEngine(QQmlEngine& engine)
{
    initShellResourcesOutsideNamespace();
    design::prepareDesignEngine(engine);
}

} // namespace kestrow

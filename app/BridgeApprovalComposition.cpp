#include "app/BridgeApprovalComposition.h"

#include "app/BridgeApprovalContextPanelPresenter.h"
#include "app/PamBiometricAuthenticator.h"

#include <QGuiApplication>

namespace kestrow {

bool BridgeApprovalComposition::displayAvailable()
{
    // The cast also gives null when no application object exists yet, so a call made too early
    // reports no display.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

std::unique_ptr<DefaultBridgeApprover> BridgeApprovalComposition::makeDefaultBridgeApprover(Options options)
{
    const bool display = options.displayAvailable.value_or(displayAvailable());
    auto notifications = std::make_shared<BridgeApprovalContextNotificationPresenter>();
    DefaultBridgeApprover::Dependencies dependencies;
    if (display) {
        // A display value given in the options holds for good. Otherwise the authenticator
        // receives the function itself and can ask again later.
        std::function<bool()> canShow = options.displayAvailable ? std::function<bool()>([] { return true; })
                                                                 : std::function<bool()>(&displayAvailable);
        dependencies.biometric = std::make_shared<PamBiometricAuthenticator>(
            std::move(canShow),
            options.makeCheck ? options.makeCheck : DeviceOwnerAuthenticationViewModel::systemCheck());
        // The panel presenter is handed the same notification presenter that serves alone when
        // there is no display.
        dependencies.contextPresenter = std::make_shared<BridgeApprovalContextPanelPresenter>(notifications);
    } else {
        dependencies.biometric = std::make_shared<UnavailableBiometricAuthenticator>();
        dependencies.contextPresenter = notifications;
    }
    dependencies.terminal = std::make_shared<TerminalPamAuthenticator>(
        options.makeCheck ? TerminalPamAuthenticator::CheckFactory(options.makeCheck)
                          : TerminalPamAuthenticator::systemCheck());
    dependencies.pendingApprovalCenter = options.pendingApprovalCenter;
    dependencies.remoteCoordinator = std::move(options.remoteCoordinator);
    return std::make_unique<DefaultBridgeApprover>(std::move(dependencies));
}

} // namespace kestrow

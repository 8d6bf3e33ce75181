/*
 * Assembles the approver from interchangeable parts. Whether prompts can be shown decides the
 * biometric and context parts, while the terminal password check is put in either way. A check
 * factory given in the options serves both the dialog and the terminal.
 */
#include "app/composition/BridgeApprovalComposition.h"

#include "app/windows/BridgeApprovalContextPanelPresenter.h"
#include "app/windows/PamBiometricAuthenticator.h"
#include "platform/Log.h"
#include "platform/PamAuthentication.h"

#include <QGuiApplication>

namespace kestrow {

namespace {

const Logger& log()
{
    static const Logger logger("approval", QStringLiteral("Approval"));
    return logger;
}

} // namespace

std::optional<QString> BridgeApprovalComposition::pamServiceNotice(
    const std::function<bool(const QString&)>& serviceFileExists)
{
    if (PamAuthentication::serviceName(serviceFileExists) == QLatin1String("kestrow"))
        return std::nullopt;
    return QStringLiteral("No PAM service \"kestrow\" is installed (/etc/pam.d/kestrow), so approvals are checked "
                          "by the \"login\" service; scripts/install installs it");
}

bool BridgeApprovalComposition::displayAvailable()
{
    // Comes first because the platform name means something only with a GUI application; a missing
    // application object casts to null here and so gives false too.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

std::unique_ptr<DefaultBridgeApprover> BridgeApprovalComposition::makeDefaultBridgeApprover(Options options)
{
    if (const auto notice = pamServiceNotice())
        log().warning(*notice);
    const bool display = options.displayAvailable.value_or(displayAvailable());
    auto notifications = std::make_shared<BridgeApprovalContextNotificationPresenter>();
    DefaultBridgeApprover::Dependencies dependencies;
    if (display) {
        // An override seen in this branch must have been true, so the answer is fixed; otherwise
        // the display is looked at anew whenever the function is called.
        std::function<bool()> canShow = options.displayAvailable ? std::function<bool()>([] { return true; })
                                                                 : std::function<bool()>(&displayAvailable);
        dependencies.biometric = std::make_shared<PamBiometricAuthenticator>(
            std::move(canShow),
            options.makeCheck ? options.makeCheck : DeviceOwnerAuthenticationViewModel::systemCheck());
        // The panel is handed the same notification presenter that stands alone in the other
        // branch.
        dependencies.contextPresenter = std::make_shared<BridgeApprovalContextPanelPresenter>(notifications);
    } else {
        dependencies.biometric = std::make_shared<UnavailableBiometricAuthenticator>();
        dependencies.contextPresenter = notifications;
    }
    // The factory is used a second time here, which is why it was copied and not moved above.
    dependencies.terminal = std::make_shared<TerminalPamAuthenticator>(
        options.makeCheck ? TerminalPamAuthenticator::CheckFactory(options.makeCheck)
                          : TerminalPamAuthenticator::systemCheck());
    dependencies.pendingApprovalCenter = options.pendingApprovalCenter;
    dependencies.remoteCoordinator = std::move(options.remoteCoordinator);
    return std::make_unique<DefaultBridgeApprover>(std::move(dependencies));
}

} // namespace kestrow

#pragma once

#include "AuthenticatorUI/approvals/DeviceOwnerAuthenticationViewModel.h"
#include "BridgeHost/approval/DefaultBridgeApprover.h"

#include <memory>
#include <optional>

namespace kestrow {

// Where the bridge host process gets its approver. The application shell calls
// makeDefaultBridgeApprover() once per process, on the main thread, after the application
// object exists, and hands the result to the request handler.
struct BridgeApprovalComposition {
    struct Options {
        // Whether prompts can be shown; by default, whether this process is a GUI application on
        // a real display (not offscreen or minimal).
        std::optional<bool> displayAvailable;
        // The paired phone's coordinator; absent until remote approval exists.
        std::shared_ptr<RemoteApprovalCoordinating> remoteCoordinator;
        // The center to publish on; the process's shared one when null.
        BridgePendingApprovalCenter* pendingApprovalCenter = nullptr;
        // The PAM check of each attempt; the current user under the installed service when empty.
        DeviceOwnerAuthenticationViewModel::CheckFactory makeCheck;
    };

    // With a display: the PAM dialog and the context panel (or its notification on Wayland).
    // Without one: no dialog can be shown, so an agent or an automation credential is refused and
    // a direct CLI request is asked for the user's password on its own terminal by this host;
    // the context goes out as a desktop notification when a notification server answers.
    static std::unique_ptr<DefaultBridgeApprover> makeDefaultBridgeApprover(Options options);
    static std::unique_ptr<DefaultBridgeApprover> makeDefaultBridgeApprover()
    {
        return makeDefaultBridgeApprover(Options{});
    }

    static bool displayAvailable();

    // The warning logged once when the approver is made and approvals fall back to the "login"
    // PAM stack because the service "kestrow" is not installed; none when it is.
    // `serviceFileExists` looks for a name in the PAM configuration.
    static std::optional<QString> pamServiceNotice(const std::function<bool(const QString&)>& serviceFileExists = {});
};

} // namespace kestrow

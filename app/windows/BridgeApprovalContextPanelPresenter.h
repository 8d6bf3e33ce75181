#pragma once

#include "AuthenticatorUI/approvals/BridgeApprovalContextPanelWindow.h"
#include "BridgeHost/approval/BridgeApprovalContext.h"

#include <QHash>
#include <QPointer>

#include <memory>

namespace kestrow {

// The context panel: a frameless, non-activating, click-through window at the top right where
// the window system lets a client place it (X11); elsewhere (Wayland) the same title and text as
// a desktop notification. One per request id. Main thread only.
class BridgeApprovalContextPanelPresenter final : public BridgeApprovalContextPresenting {
public:
    // `notifications` serves window systems without client-placed windows.
    explicit BridgeApprovalContextPanelPresenter(
        std::shared_ptr<BridgeApprovalContextPresenting> notifications,
        bool placesOwnWindows = BridgeApprovalContextPanelPresenter::windowSystemPlacesClientWindows());
    ~BridgeApprovalContextPanelPresenter() override;

    void present(const BridgeApprovalPresentationContext& context, const QUuid& requestID) override;
    void dismiss(const QUuid& requestID) override;

    BridgeApprovalContextPanelWindow* panel(const QUuid& requestID) const { return m_panels.value(requestID); }
    int openPanelCount() const { return static_cast<int>(m_panels.size()); }

    static BridgeApprovalContextPanelViewModel::Accent accentOf(BridgeApprovalVisualKind kind);
    // False on Wayland, where a client cannot choose where its windows go.
    static bool windowSystemPlacesClientWindows();

private:
    std::shared_ptr<BridgeApprovalContextPresenting> m_notifications;
    bool m_placesOwnWindows;
    QHash<QUuid, QPointer<BridgeApprovalContextPanelWindow>> m_panels;
};

} // namespace kestrow

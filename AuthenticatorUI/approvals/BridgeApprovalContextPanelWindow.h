#pragma once

#include "AuthenticatorUI/approvals/BridgeApprovalContextPanelViewModel.h"

#include <QPoint>
#include <QQuickView>
#include <QRect>

namespace kestrow {

// The context panel as a window of its own: frameless, on top, never focused and letting every
// click through, 16 points in from the top right corner of the usable screen area. Only window
// systems that let a client place its windows (X11) show it where it belongs.
class BridgeApprovalContextPanelWindow final : public QQuickView {
    Q_OBJECT

public:
    // Takes ownership of the view model.
    explicit BridgeApprovalContextPanelWindow(BridgeApprovalContextPanelViewModel* viewModel);

    BridgeApprovalContextPanelViewModel* viewModel() const { return m_viewModel; }

    // Places the panel on the primary screen and shows it without activating it.
    void present();

    static QPoint topRightPosition(const QRect& availableGeometry);

private:
    BridgeApprovalContextPanelViewModel* m_viewModel;
};

} // namespace kestrow

/*
 * Hosts the panel's QML in a window that takes neither focus nor input. The constructor loads the
 * scene, and present() then places and shows it.
 */
#include "AuthenticatorUI/approvals/BridgeApprovalContextPanelWindow.h"

#include "AuthenticatorUI/approvals/ApprovalsModule.h"

#include <QGuiApplication>
#include <QScreen>

namespace kestrow {

BridgeApprovalContextPanelWindow::BridgeApprovalContextPanelWindow(BridgeApprovalContextPanelViewModel* viewModel)
    : m_viewModel(viewModel)
{
    m_viewModel->setParent(this);
    setObjectName(QStringLiteral("approvalContextPanelWindow"));
    setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
             Qt::WindowTransparentForInput);
    setColor(Qt::transparent);
    setResizeMode(QQuickView::SizeViewToRootObject);
    // Initial properties and the engine's imports must be in place before setSource(), which loads
    // the QML and creates its root object.
    setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject*>(m_viewModel))}});
    prepareApprovalsEngine(*engine());
    setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Approvals/BridgeApprovalContextPanel.qml")));
}

void BridgeApprovalContextPanelWindow::present()
{
    // Without a primary screen the window is still shown, at whatever position it has.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setPosition(topRightPosition(screen->availableGeometry()));
    show();
}

QPoint BridgeApprovalContextPanelWindow::topRightPosition(const QRect& availableGeometry)
{
    // QRect::right() would be one less than x + width. For an area at (0, 0) 1920 wide, the panel
    // lands at x = 1920 - 480 - 16 = 1424, y = 16.
    const int right = availableGeometry.x() + availableGeometry.width();
    return {right - BridgeApprovalContextPanelViewModel::kWidth - BridgeApprovalContextPanelViewModel::kMargin,
            availableGeometry.y() + BridgeApprovalContextPanelViewModel::kMargin};
}

} // namespace kestrow

/*
 * Shows the context of an approval request in one of two ways, fixed at construction: its own
 * panel window, or the notifications presenter. Both present() and dismiss() branch on that same
 * flag, so a request is taken down the way it was put up, and m_panels stays empty when
 * notifications are used.
 */
#include "app/windows/BridgeApprovalContextPanelPresenter.h"

#include <QGuiApplication>

namespace kestrow {

BridgeApprovalContextPanelPresenter::BridgeApprovalContextPanelPresenter(
    std::shared_ptr<BridgeApprovalContextPresenting> notifications, bool placesOwnWindows)
    : m_notifications(std::move(notifications)), m_placesOwnWindows(placesOwnWindows)
{}

BridgeApprovalContextPanelPresenter::~BridgeApprovalContextPanelPresenter()
{
    // The panels have no parent here, so those still open are deleted by hand; a QPointer whose
    // window is already gone is null.
    for (const auto& panel : std::as_const(m_panels))
        delete panel.data();
}

BridgeApprovalContextPanelViewModel::Accent BridgeApprovalContextPanelPresenter::accentOf(BridgeApprovalVisualKind kind)
{
    switch (kind) {
    case BridgeApprovalVisualKind::directCLI:
        return BridgeApprovalContextPanelViewModel::Accent::password;
    case BridgeApprovalVisualKind::agentJIT:
        return BridgeApprovalContextPanelViewModel::Accent::warning;
    case BridgeApprovalVisualKind::accessCredential:
        return BridgeApprovalContextPanelViewModel::Accent::success;
    }
    return BridgeApprovalContextPanelViewModel::Accent::password;
}

bool BridgeApprovalContextPanelPresenter::windowSystemPlacesClientWindows()
{
    // A prefix test, so "wayland-egl" counts too. The constructor's default argument calls this,
    // so the application object must exist by then: without it the name is empty and the answer is
    // true.
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void BridgeApprovalContextPanelPresenter::present(const BridgeApprovalPresentationContext& context,
                                                  const QUuid& requestID)
{
    if (!m_placesOwnWindows) {
        if (m_notifications)
            m_notifications->present(context, requestID);
        return;
    }
    // A repeated id replaces its panel; inserting over the entry would lose the pointer to the old
    // window.
    dismiss(requestID);
    auto* panel = new BridgeApprovalContextPanelWindow(new BridgeApprovalContextPanelViewModel(
        context.title, context.subtitle, context.prompt, context.systemImageName, accentOf(context.visualKind),
        bridgeApprovalConfirmLabel()));
    m_panels.insert(requestID, panel);
    panel->present();
}

void BridgeApprovalContextPanelPresenter::dismiss(const QUuid& requestID)
{
    if (!m_placesOwnWindows) {
        if (m_notifications)
            m_notifications->dismiss(requestID);
        return;
    }
    const QPointer<BridgeApprovalContextPanelWindow> panel = m_panels.take(requestID);
    if (!panel)
        return;
    // Hidden now, destroyed when control returns to the event loop.
    panel->hide();
    panel->deleteLater();
}

} // namespace kestrow

/*
 * Shows the prompt's QML in a top-level window and turns a close event into the view model's
 * reject.
 */
#include "AuthenticatorUI/approvals/SSHAgentPromptWindow.h"

#include "AuthenticatorUI/approvals/ApprovalsModule.h"

#include <QEvent>

namespace kestrow {

SSHAgentPromptWindow::SSHAgentPromptWindow(SSHAgentPromptViewModel* viewModel) : m_viewModel(viewModel)
{
    m_viewModel->setParent(this);
    setObjectName(QStringLiteral("sshAgentPromptWindow"));
    setTitle(m_viewModel->messageText());
    setFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    setResizeMode(QQuickView::SizeViewToRootObject);
    // Initial properties take effect while the root object is created, so they must be set before
    // setSource loads the QML.
    setInitialProperties({{QStringLiteral("viewModel"), QVariant::fromValue(static_cast<QObject*>(m_viewModel))}});
    prepareApprovalsEngine(*engine());
    setSource(QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Approvals/SSHAgentPrompt.qml")));
}

void SSHAgentPromptWindow::present()
{
    show();
    raise();
    requestActivate();
}

bool SSHAgentPromptWindow::event(QEvent* event)
{
    // Once the prompt is answered or dismissed, this reject does nothing.
    if (event->type() == QEvent::Close)
        m_viewModel->reject();
    return QQuickView::event(event);
}

} // namespace kestrow

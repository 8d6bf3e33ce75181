#pragma once

#include "AuthenticatorUI/approvals/SSHAgentPromptViewModel.h"

#include <QQuickView>

namespace kestrow {

// An SSH agent prompt as a window of its own, on top of other windows: the view over its model.
// Closing the window is a rejection.
class SSHAgentPromptWindow final : public QQuickView {
    Q_OBJECT

public:
    // Takes ownership of the view model.
    explicit SSHAgentPromptWindow(SSHAgentPromptViewModel* viewModel);

    SSHAgentPromptViewModel* viewModel() const { return m_viewModel; }

    // Shows and raises the window.
    void present();

protected:
    bool event(QEvent* event) override;

private:
    SSHAgentPromptViewModel* m_viewModel;
};

} // namespace kestrow

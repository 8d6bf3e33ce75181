#pragma once

#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardTexts.h"

namespace kestrow::wizards {

// The state a run starts from: its busy flag up, the last failure and raw output gone.
template <typename State>
State startingRun(State state, bool State::*busy)
{
    state.*busy = true;
    state.errorMessage.reset();
    state.resultOutput.reset();
    return state;
}

// Whether a failed run says the directory is no longer a workspace.
inline bool reportsMissingWorkspace(const WorkspaceRunResult& result)
{
    return !result.succeeded && result.errorText.contains(QStringView(kMissingWorkspacePhrase));
}

} // namespace kestrow::wizards

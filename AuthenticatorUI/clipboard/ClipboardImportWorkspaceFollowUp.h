#pragma once

#include "core/ClipboardImportRecords.h"
#include "workspace/ClipboardWorkspaceEnvBinding.h"
#include "workspace/ClipboardWorkspaceEnvPatch.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kestrow {

// What a workspace is offered after the store: its `.env` rows rewritten to the stored items'
// references, and the items bound to its variables, each previewed as a plan and applied only
// when asked. A plan that no longer matches the file it was made from is made again.
class ClipboardImportWorkspaceFollowUp final {
public:
    void reset();

    // `wanted` is false when the store went elsewhere or the user turned this step off.
    void preparePatch(bool wanted, const QString& root, const std::optional<QString>& envFile,
                      const QList<ClipboardSecretImportSavedReference>& references);
    void prepareBindings(bool wanted, const QString& root,
                         const QList<ClipboardSecretImportSavedReference>& references);

    // `replan` makes the plan again from what the file holds now.
    void applyPatch(const std::function<void()>& replan);
    void applyBindings(const std::function<void()>& replan);

    const std::optional<ClipboardWorkspaceEnvPatchPlan>& patchPlan() const { return m_envPatchPlan; }
    const std::optional<QString>& patchMessage() const { return m_envPatchMessage; }
    const std::optional<ClipboardWorkspaceEnvBindingPlan>& bindingPlan() const { return m_envBindingPlan; }
    const std::optional<QString>& bindingMessage() const { return m_envBindingMessage; }

private:
    std::optional<ClipboardWorkspaceEnvPatchPlan> m_envPatchPlan;
    std::optional<QString> m_envPatchMessage;
    std::optional<ClipboardWorkspaceEnvBindingPlan> m_envBindingPlan;
    std::optional<QString> m_envBindingMessage;
};

// The text an import failure shows: the component's own message, or what the standard error says.
QString clipboardImportFailureText(const std::exception& error);

} // namespace kestrow

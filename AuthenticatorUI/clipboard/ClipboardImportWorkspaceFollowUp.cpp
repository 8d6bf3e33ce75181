/*
 * Prepares and applies the two optional workspace steps that follow a store: patching an env file
 * and binding the stored items to environment variables. Each step keeps a plan and a message.
 * Preparing clears both and then sets one of them: a plan when there is something to do, or a
 * message saying why not. Applying needs a plan, drops it on success and leaves a message in each
 * case. When the file changed after the plan was made, the caller's replan callback prepares the
 * step again before the error is shown.
 */
#include "AuthenticatorUI/clipboard/ClipboardImportWorkspaceFollowUp.h"

#include "platform/Error.h"

#include <QSet>

namespace kestrow {

QString clipboardImportFailureText(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const Error*>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

void ClipboardImportWorkspaceFollowUp::reset()
{
    m_envPatchPlan.reset();
    m_envPatchMessage.reset();
    m_envBindingPlan.reset();
    m_envBindingMessage.reset();
}

void ClipboardImportWorkspaceFollowUp::preparePatch(bool wanted, const QString& root,
                                                    const std::optional<QString>& envFile,
                                                    const QList<ClipboardSecretImportSavedReference>& references)
{
    // Cleared before the early return, so turning the step off or storing nothing also removes a
    // plan left from an earlier call.
    m_envPatchPlan.reset();
    m_envPatchMessage.reset();
    if (!wanted || !envFile || references.isEmpty())
        return;
    QSet<QString> names;
    for (const auto& reference : references)
        names.insert(reference.name);
    try {
        ClipboardWorkspaceEnvPatchPlan plan = ClipboardWorkspaceEnvPatch::makePlan(root, *envFile, references, names);
        // An empty plan is turned into a message and not kept, so a plan that is set has at least
        // one row to replace.
        if (plan.replacements.isEmpty())
            m_envPatchMessage = QStringLiteral("No matching KEY=value rows were found in ") + *envFile + u'.';
        else
            m_envPatchPlan = std::move(plan);
    } catch (const std::exception& error) {
        m_envPatchMessage = clipboardImportFailureText(error);
    }
}

// Works like preparePatch() but needs no env file, so only the wanted flag and an empty reference
// list end it early.
void ClipboardImportWorkspaceFollowUp::prepareBindings(bool wanted, const QString& root,
                                                       const QList<ClipboardSecretImportSavedReference>& references)
{
    m_envBindingPlan.reset();
    m_envBindingMessage.reset();
    if (!wanted || references.isEmpty())
        return;
    try {
        ClipboardWorkspaceEnvBindingPlan plan = ClipboardWorkspaceEnvBinding::makePlan(root, references);
        if (plan.bindings.isEmpty())
            m_envBindingMessage = QStringLiteral("No saved item names are valid environment variable names.");
        else
            m_envBindingPlan = std::move(plan);
    } catch (const std::exception& error) {
        m_envBindingMessage = clipboardImportFailureText(error);
    }
}

void ClipboardImportWorkspaceFollowUp::applyPatch(const std::function<void()>& replan)
{
    if (!m_envPatchPlan)
        return;
    try {
        ClipboardWorkspaceEnvPatch::apply(*m_envPatchPlan);
        // The message takes the file name from the plan, so it has to be built before the plan is
        // reset.
        m_envPatchMessage = QStringLiteral("Updated ") + m_envPatchPlan->envFileRelativePath + u'.';
        m_envPatchPlan.reset();
    } catch (const ClipboardWorkspaceEnvPatchError& error) {
        const QString message = error.message();
        // The file changed since the preview: plan again from what it holds now and show that.
        if (error.code() == ClipboardWorkspaceEnvPatchErrorCode::envFileChanged)
            replan();
        // Set after replan(), because preparing again clears or replaces the message. In the other
        // order the user would see a fresh plan without being told why it changed.
        m_envPatchMessage = message;
    } catch (const std::exception& error) {
        // The plan is kept after a failure like this one, so the same step can be applied again.
        m_envPatchMessage = clipboardImportFailureText(error);
    }
}

void ClipboardImportWorkspaceFollowUp::applyBindings(const std::function<void()>& replan)
{
    if (!m_envBindingPlan)
        return;
    try {
        ClipboardWorkspaceEnvBinding::apply(*m_envBindingPlan);
        m_envBindingMessage = QStringLiteral("Updated .kestrow/workspace.json.");
        // Dropping the plan makes a second call return at the check above instead of writing the
        // same bindings twice.
        m_envBindingPlan.reset();
    } catch (const ClipboardWorkspaceEnvBindingError& error) {
        const QString message = error.message();
        if (error.code() == ClipboardWorkspaceEnvBindingErrorCode::workspaceConfigChanged)
            replan();
        // As with the patch, the message is written last so that the new preparation does not wipe
        // it.
        m_envBindingMessage = message;
    } catch (const std::exception& error) {
        m_envBindingMessage = clipboardImportFailureText(error);
    }
}

} // namespace kestrow

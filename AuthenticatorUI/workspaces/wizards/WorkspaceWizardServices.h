#pragma once

#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardTexts.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace kestrow {
class VaultRepository;
}

namespace kestrow::wizards {

// What the three wizards act through. The Workspace Center hands these in: the one-shot run of
// the installed tool in a directory (its completion arrives on the GUI thread, exactly once),
// the selection files, and its own status line, list refresh and selection.
struct WorkspaceWizardServices {
    using Completion = std::function<void(const WorkspaceRunResult&)>;
    // Runs `kestrow` with the words (the first is "workspace") in `root`; never cancelled.
    std::function<void(const QString& root, const QStringList& words, Completion completion)> runTool;
    // Creates a private selection file and returns its path; throws an Error when it cannot.
    std::function<QString(const QString& prefix, const QByteArray& bytes)> writeSelectionFile;
    // Removes it; a failure is ignored.
    std::function<void(const QString& path)> removeSelectionFile;
    // The stored preferred agent tool ("claudeCode", "codex", "vsCode", ...).
    std::function<QString()> preferredAgenticTool;

    std::function<void(const QString& message)> setStatusMessage;
    void showStatus(const QString& message) const
    {
        if (setStatusMessage)
            setStatusMessage(message);
    }
    // Refreshes the workspace list with the vault inputs read again.
    std::function<void()> refreshWorkspaces;
    // Selects a workspace row by its root (and forgets the selected summary).
    std::function<void(const QString& root)> selectWorkspace;
    // Stops the workspace console's running command and calls `then` once it has ended, or
    // after a bounded wait; at once when nothing runs there.
    std::function<void(const QString& root, std::function<void()> then)> afterConsoleStopped;

    // The vault the sync review stores typed and imported secrets in (GUI thread).
    VaultRepository* vault = nullptr;
    // Reads a chosen bundle file whole; throws an Error. Runs on a worker thread.
    std::function<QByteArray(const QString& path)> readBundle;
};

} // namespace kestrow::wizards

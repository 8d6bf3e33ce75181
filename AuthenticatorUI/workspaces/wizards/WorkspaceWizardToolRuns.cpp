/*
 * Fills in the parts of the wizards' services that run the tool or touch files, and returns the
 * others as they came in. Each function captures copies of what it needs, so the services can be
 * kept and called after this setup call has returned. Failures travel two ways: a tool run reports
 * its own through the completion, while reading a bundle throws an Error.
 */
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardToolRuns.h"

#include "platform/Error.h"
#include "workspace/WorkspaceCapturedRun.h"
#include "workspace/WorkspaceSelectionFile.h"

#include <QFile>
#include <QPointer>

namespace kestrow::wizards {

WorkspaceWizardServices withInstalledTool(WorkspaceWizardServices services, const WorkspaceCommandContext& context,
                                          QObject* receiver)
{
    // QPointer turns null when the receiver is destroyed, so a later call never holds a dangling
    // pointer.
    services.runTool = [context,
                        receiver = QPointer<QObject>(receiver)](const QString& root, const QStringList& words,
                                                                WorkspaceWizardServices::Completion completion) {
        runWorkspaceCLICapturingOutput(
            context, root, words, receiver,
            [completion = std::move(completion)](const WorkspaceCapturedResult& result) {
                if (const auto* output = std::get_if<QString>(&result))
                    completion(WorkspaceRunResult::success(*output));
                else
                    completion(WorkspaceRunResult::failure(std::get<WorkspaceCommandRunnerError>(result).message()));
            });
    };
    services.writeSelectionFile = [runtime = context.runtimeDirectory](const QString& prefix, const QByteArray& bytes) {
        return WorkspaceSelectionFile::create(runtime, prefix, bytes);
    };
    services.removeSelectionFile = [](const QString& path) { QFile::remove(path); };
    services.readBundle = [](const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Could not open the bundle: ") + file.errorString());
        // Exactly 67,108,864 bytes still pass; a larger file is refused before any of it is read
        // into memory.
        if (file.size() > kMaxBundleSize)
            throw Error(QStringLiteral("The bundle is larger than an encrypted Kestrow export can be."));
        QByteArray bytes = file.read(kMaxBundleSize + 1);
        // A failed read can return a short or empty array, so only the file's error state tells it
        // from a small file.
        if (file.error() != QFileDevice::NoError)
            throw Error(QStringLiteral("Could not read the bundle: ") + file.errorString());
        return bytes;
    };
    return services;
}

} // namespace kestrow::wizards

/*
 * Gives the wizards services that record each call in plain lists, for tests to compare. A tool
 * run is stored with its completion and stays open until finish, succeed or fail is called with
 * its index. Selection files are really written, into a temporary directory, and console stops are
 * answered at once unless held. The services capture this object's address, so it must outlive the
 * view model that uses them and must not be moved.
 */
#pragma once

// What the wizard tests share: a tool whose runs the test ends by hand, and a Workspace Center
// that records what the wizards tell it.
#include "AuthenticatorUI/workspaces/wizards/WorkspaceWizardServices.h"
#include "platform/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>

namespace kestrow::testing {

struct FakeWorkspaceCenter {
    struct Run {
        QString root;
        QStringList words;
        wizards::WorkspaceWizardServices::Completion completion;
    };
    // In starting order. Ended runs stay in the list, so an index keeps its meaning until a test
    // removes an entry itself.
    QList<Run> runs;
    QStringList statuses;
    QStringList selectedRoots;
    QStringList stoppedConsoles;
    // When set, a reset waits for the test to say the console's command has ended.
    bool holdConsoleStops = false;
    QList<std::function<void()>> pendingConsoleStops;
    int refreshes = 0;
    QTemporaryDir directory;
    // Each selection file's bytes as written, by path.
    QMap<QString, QByteArray> writtenSelections;
    QStringList removedSelections;
    bool failSelectionWrite = false;
    QString preferredTool = QStringLiteral("claudeCode");

    // Ends run `index` (once).
    void finish(int index, const wizards::WorkspaceRunResult& result)
    {
        // Taken out before the call: a second finish then fails the check below instead of
        // repeating the answer, and the completion may start new runs while it executes.
        auto completion = std::exchange(runs[index].completion, {});
        ASSERT_TRUE(completion) << "run " << index << " already ended";
        completion(result);
    }
    void succeed(int index, const QString& output) { finish(index, wizards::WorkspaceRunResult::success(output)); }
    void fail(int index, const QString& text) { finish(index, wizards::WorkspaceRunResult::failure(text)); }

    wizards::WorkspaceWizardServices services()
    {
        wizards::WorkspaceWizardServices s;
        s.runTool = [this](const QString& root, const QStringList& words,
                           wizards::WorkspaceWizardServices::Completion completion) {
            runs.append({root, words, std::move(completion)});
        };
        s.writeSelectionFile = [this](const QString& prefix, const QByteArray& bytes) {
            // Thrown before anything is written or recorded, so a refused write leaves no trace in
            // the lists.
            if (failSelectionWrite)
                throw Error(QStringLiteral("The runtime directory is not private."));
            // The fresh UUID keeps two selections with the same prefix apart.
            const QString path =
                directory.filePath(prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + ".json");
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            writtenSelections.insert(path, bytes);
            return path;
        };
        s.removeSelectionFile = [this](const QString& path) {
            QFile::remove(path);
            removedSelections.append(path);
        };
        s.preferredAgenticTool = [this] { return preferredTool; };
        s.setStatusMessage = [this](const QString& message) { statuses.append(message); };
        s.refreshWorkspaces = [this] { ++refreshes; };
        s.selectWorkspace = [this](const QString& root) { selectedRoots.append(root); };
        s.afterConsoleStopped = [this](const QString& root, std::function<void()> then) {
            stoppedConsoles.append(root);
            pendingConsoleStops.append(std::move(then));
            // Empties the list before running the callback, so that one which stops a console
            // again can append to it.
            if (!holdConsoleStops)
                std::exchange(pendingConsoleStops, {}).front()();
        };
        s.readBundle = [](const QString& path) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw Error(QStringLiteral("The bundle could not be read."));
            return file.readAll();
        };
        return s;
    }
};

} // namespace kestrow::testing

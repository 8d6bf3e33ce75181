#pragma once

#include "bridge/AgentJITPreflightPayload.h"
#include "bridge/BridgeRequest.h"
#include "bridge/KestrowBridgeApprovalCallbackProtocol.h"
#include "cli/CliCommandLine.h"
#include "cli/CliError.h"
#include "cli/CliListedItem.h"
#include "cli/CliRequestContext.h"
#include "platform/Paths.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class CliBridge;

// What one run of the tool reads and writes, handed in so tests control all of it.
struct CliEnvironment {
    QProcessEnvironment environment;
    Paths paths = Paths::forHome(QStringLiteral("/nonexistent"));
    // Read on the first bridge request only: a command that never reaches the bridge (the shell
    // hook at every prompt, --version, init) spends nothing on the terminal scope walk.
    std::function<CliProcessFacts()> facts;
    QString socketPath;
    std::chrono::milliseconds connectTimeout{2'000};
    std::chrono::milliseconds callTimeout{120'000};
    std::shared_ptr<KestrowBridgeApprovalCallbackProtocol> approval;
    std::function<void(const QByteArray&)> out;
    std::function<void(const QByteArray&)> err;
    // Replaces the process with the program (searched on PATH) and its argument vector under
    // the environment; returns only when that failed, with the errno.
    std::function<int(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)>
        replaceProcess;
    // Runs a program with its argument vector and waits (bounded); its exit status, -1 when it
    // could not be started or did not end in time.
    std::function<int(const QString& program, const QStringList& arguments)> runProgram;
    // Gives a value to the clipboard through its standard input; false when no clipboard is there.
    std::function<bool(const QByteArray& value)> copyToClipboard;
    // Whether a coding agent, or an editor that hosts one, is among the tool's ancestors; asked
    // only by exec and list, off a terminal. Empty: none is.
    std::function<bool()> agentAncestry;
    QString systemHostName;
    // The directory the tool was started in (the workspace commands look for their workspace
    // from it) and the tool's own real path (the guard line names it, never a PATH lookup).
    QString workingDirectory;
    QString toolPath;
    // Where the write commands take secrets and confirmations (CliSecretInput in the tool):
    // standard input read whole, none when it is a terminal; a line asked on the controlling
    // terminal without echo, none without a terminal or an answer; a yes/no question asked on
    // the controlling terminal, none without one.
    std::function<std::optional<QByteArray>()> readStandardInput;
    std::function<std::optional<QByteArray>(const QString& prompt)> askHidden;
    std::function<std::optional<bool>(const QString& question)> confirm;
};

// The tool: parses the command line, runs its command (commands/) and prints the outcome. Errors
// are one line on standard error, "kestrow: <message>", or under --json one object,
// {"error":{"code","exitStatus","message"}}, and the exit status of their kind (CliError).
class CliApplication final {
public:
    explicit CliApplication(CliEnvironment environment);
    ~CliApplication();

    int run(const QStringList& arguments);

    static QString helpText();
    static QString versionText();

    // What the commands (commands/) share: the run's environment, its one bridge connection,
    // the lookups on it and the output.
    CliEnvironment& environment() { return m_environment; }
    CliBridge& bridge(const CliCommandLine& line);
    // Forgets the connection, so the next request connects afresh (setup --repair).
    void resetBridge();
    QString machineFile() const;
    QList<CliListedItem> listedItems(const CliCommandLine& line);
    // The items a load or exec names: one by name (in the folder when one is given) or every
    // item of the kind in the folder tree.
    QList<CliListedItem> selectItems(const CliCommandLine& line);
    CliListedItem itemInFolder(const CliCommandLine& line, ItemReferenceKind kind, const QString& name,
                               const QString& folder);
    QJsonObject read(const CliCommandLine& line, ItemReferenceKind kind, const QString& query, bool copy = false);
    // One request about an item of `kind` named by `query` (its name, or its id); when the host
    // finds several items of that name, the error lists the folders to choose from.
    QJsonObject requestItem(const CliCommandLine& line, ItemReferenceKind kind, BridgeRequestType type,
                            const QString& query, const BridgeOptions& options = {},
                            const std::optional<QByteArray>& body = std::nullopt);
    // The error for a name several items of `kind` answer to: where they are, from the list,
    // and how to name one; the host's word alone when the list cannot be had.
    CliError ambiguity(const CliCommandLine& line, ItemReferenceKind kind, const QString& name);
    static QString stringField(const QJsonObject& payload, const QString& field, const QString& itemName);
    QList<std::pair<QString, QString>> environmentValues(const CliCommandLine& line);
    // Under a coding agent: the grant for the batch, asked before anything is read (the host's
    // refusal ends the run with exit 4). False when a listing's batch held only kinds the vault
    // has nothing of, so there is nothing to list.
    bool requireAgentGrant(const CliCommandLine& line, QList<AgentJITPreflightReference> batch);
    // Resolves every kestrow:// reference in the environment (the batch granted first under an
    // agent) and replaces the process with the command; exec -- and workspace run.
    int execResolvingReferences(const CliCommandLine& line, QProcessEnvironment environment);
    // Replaces the process with the program; returns the exit status of a failure to do so.
    int replaceWith(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment);

    void print(const QString& text);
    void printError(const QString& text);

private:
    int dispatch(const CliCommandLine& line);

    CliEnvironment m_environment;
    std::unique_ptr<CliBridge> m_bridge;
};

} // namespace kestrow

#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace kestrow {

// What every run of the command-line tool and every launch from a workspace depends on outside
// the process: where the tool is installed, the home and runtime directories, and the
// application's own environment. Built once by the application (fromSystem) and handed in, so
// tests point it at their own tool, home and environment.
struct WorkspaceCommandContext {
    // The tool beside the application: <install root>/libexec/kestrow.
    QString bundledToolPath;
    QString homeDirectory;
    // Where a captured run keeps its two output files (created 0700 when missing).
    QString runtimeDirectory;
    // The application's environment; children get workspaceCommandEnvironment() of it.
    QProcessEnvironment environment;

    // The application's own: its environment, $HOME, and Paths' runtime directory.
    static WorkspaceCommandContext fromSystem(const QString& bundledToolPath);
};

// The places the tool is looked for, in order: the bundled tool, ~/.local/bin/kestrow,
// /usr/local/bin/kestrow.
QStringList kestrowCLICandidates(const WorkspaceCommandContext& context);

// The real path of the first candidate that is a regular executable file owned by root or by us
// and writable by neither group nor others (a tool someone else could replace is never run, and
// never named in a shell line). Throws WorkspaceCommandRunnerError::cliNotFound. The name keeps
// the one the other platform gave it; here it answers a path.
QString resolveKestrowCLIURL(const WorkspaceCommandContext& context);

// The environment every child run of the tool gets: the application's environment without any
// variable whose upper-cased name contains SECRET, TOKEN, PASSWORD, PASSWD, API_KEY, ACCESS_KEY,
// PRIVATE_KEY or CREDENTIAL or starts with KESTROW_; PATH rebuilt as ~/.local/bin, /usr/local/bin,
// /usr/bin, /bin, /usr/sbin, /sbin, then the inherited entries, each once; TERM kept, else
// xterm-256color.
QProcessEnvironment workspaceCommandEnvironment(const QProcessEnvironment& environment, const QString& homeDirectory);

} // namespace kestrow

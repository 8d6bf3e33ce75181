// The Kestrow executable in all its roles: the windowed application, the headless bridge host
// and SSH agent that the user's service manager starts, and the maintenance run that takes the
// background services down.
#include "app/roles/AuthenticatorApp.h"
#include "app/composition/BridgeHostRuntime.h"
#include "workspace/CommandRunner.h"
#include "app/system/InstallTree.h"
#include "app/windows/OpenedImportRouter.h"
#include "app/windows/TextureAtlasSize.h"
#include "app/roles/ProcessRole.h"
#include "app/roles/QuitOnTerminationSignals.h"
#include "app/system/SSHAgentRegistration.h"
#include "app/roles/SSHAgentRuntime.h"
#include "app/system/ServiceRegistration.h"
#include "sshagent/socket/SSHAgentListener.h"
#include "BridgeHost/listener/XPCListenerManager.h"
#include "platform/ProcessMemory.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

#include <sys/prctl.h>

#include <algorithm>

using namespace kestrow;

namespace {

void printUsage(QTextStream& out)
{
    out << "Usage: Kestrow [--help | --version | --kestrow-unregister-background-activity | FILE]\n"
        << "\n"
        << "  -h, --help     show this help and exit\n"
        << "  -v, --version  show the version and exit\n"
        << "  --kestrow-unregister-background-activity\n"
        << "                 stop and unregister the bridge and SSH agent services, then exit\n"
        << "\n"
        << "Without arguments Kestrow opens its window; with a FILE exported by Kestrow it opens the\n"
        << "window's import sheet on it, showing what the file holds before anything is imported.\n"
        << "The bridge host and the SSH agent run as\n"
        << "systemd user services (kestrow-bridge.socket, kestrow-ssh-agent.socket).\n";
    out.flush();
}

// Answers --help, --version and bad arguments; nullopt means "start a role".
std::optional<int> handleArguments(const QStringList& arguments)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    const QStringList words = arguments.mid(1);
    if (words.isEmpty() || words.contains(QString::fromLatin1(ProcessRoleDispatch::kUnregisterFlag))) {
        return std::nullopt;
    }
    // Files to open (the desktop entry's %f): the window shows their import preview.
    if (std::none_of(words.begin(), words.end(), [](const QString& word) { return word.startsWith(u'-'); })) {
        return std::nullopt;
    }
    const QString& first = words.front();
    if (words.size() == 1 && (first == u"--help" || first == u"-h")) {
        printUsage(out);
        return 0;
    }
    if (words.size() == 1 && (first == u"--version" || first == u"-v")) {
        out << "Kestrow " << KESTROW_VERSION << Qt::endl;
        return 0;
    }
    for (const QString& word : words) {
        if (word != u"--help" && word != u"-h" && word != u"--version" && word != u"-v") {
            err << "Kestrow: unknown " << (word.startsWith(u'-') ? "option" : "argument") << " '" << word
                << "' (try --help)" << Qt::endl;
            return 2;
        }
    }
    err << "Kestrow: give one of --help or --version (try --help)" << Qt::endl;
    return 2;
}

RegistrationContext registrationContext(const Paths& paths, const QString& root, SystemdUserUnits& units,
                                        SettingsStore& settings)
{
    return RegistrationContext{paths,
                               root,
                               units,
                               settings,
                               [](std::chrono::milliseconds) { return false; },
                               [](std::chrono::milliseconds) {},
                               [](const QString&) { return std::nullopt; },
                               QString()};
}

int runMaintenance(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Paths paths = Paths::fromSystemEnvironment();
    const QString root = InstallTree::applicationRoot(QCoreApplication::applicationFilePath());
    SystemCommandRunner runner;
    SystemdUserUnits units(paths, InstallTree::unitTemplatesPath(root), runner);
    SettingsStore settings(paths);
    ServiceRegistration(registrationContext(paths, root, units, settings)).unregister();
    SSHAgentRegistration(registrationContext(paths, root, units, settings)).uninstall();
    return 0;
}

// Headless roles keep secrets in memory: no core dumps, no ptrace by other processes of ours.
void hardenHeadlessProcess()
{
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// A service started without a graphical session has no display: prompts then fall back, and
// Qt must not try to open one.
void chooseHeadlessPlatform()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

int runBridgeHost(int argc, char** argv)
{
    hardenHeadlessProcess();
    chooseHeadlessPlatform();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString root = InstallTree::applicationRoot(QCoreApplication::applicationFilePath());
    BridgeHostRuntime runtime(BridgeHostRuntime::Options{Paths::fromSystemEnvironment(), root, nullptr, {}, nullptr});
    try {
        runtime.listener().start();
    } catch (const std::exception& error) {
        QTextStream(stderr) << "Kestrow: the bridge cannot listen: " << error.what() << Qt::endl;
        return 1;
    }
    return app.exec();
}

int runSSHAgent(int argc, char** argv)
{
    hardenHeadlessProcess();
    chooseHeadlessPlatform();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SSHAgentRuntime runtime(
        SSHAgentRuntime::Options{Paths::fromSystemEnvironment(), nullptr, nullptr, nullptr, nullptr, nullptr});
    if (!runtime.listener().start()) {
        QTextStream(stderr) << "Kestrow: the SSH agent cannot listen on " << runtime.listener().socketPath()
                            << Qt::endl;
        return 1;
    }
    return app.exec();
}

// The windowed application runs only from its install tree, so the bridge it serves admits the
// command-line tool installed beside it.
bool ensureInstalled(const QString& root)
{
    if (qEnvironmentVariableIsSet("XCTestBundlePath") ||
        InstallTree::isInstalledExecutable(QCoreApplication::applicationFilePath(), root)) {
        return true;
    }
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Move Kestrow to %1").arg(root),
                      QStringLiteral("Move Kestrow to %1").arg(root));
    alert.setInformativeText(QStringLiteral("Install Kestrow into %1, then open it from there.").arg(root));
    QPushButton* open = alert.addButton(QStringLiteral("Open Install Folder"), QMessageBox::AcceptRole);
    alert.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    alert.exec();
    if (alert.clickedButton() == open) {
        const QString folder = QDir(root).exists() ? root : QDir(root).absolutePath().section(QLatin1Char('/'), 0, -2);
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder.isEmpty() ? QStringLiteral("/") : folder));
    }
    return false;
}

int runWindowedApplication(int argc, char** argv)
{
    // Before the window starts its threads. It runs more of them than any other role (the render
    // thread, the software rasterizer's workers where there is no GPU, the vault's workers), and a
    // heap of their own each left it holding several heaps of freed working memory after a vault
    // load; the window's threads allocate little while it draws, so shared heaps cost no frames.
    // With the C library's own setting, a user can still choose another number of heaps.
    ProcessMemory::shareArenas();
    TextureAtlasSize::limitToSmallImages();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrow"));
    QApplication::setDesktopFileName(QStringLiteral("app.kestrow.Kestrow"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QString root = InstallTree::applicationRoot(QCoreApplication::applicationFilePath());
    if (!ensureInstalled(root)) {
        return 0;
    }
    // A second start hands its files to the first, as absolute paths of its own directory.
    const QStringList files = OpenedImportRouter::fileArguments(QCoreApplication::arguments(), QDir::currentPath());
    if (AuthenticatorApp::activateRunningInstance(files)) {
        return 0;
    }
    AuthenticatorApp shell(Paths::fromSystemEnvironment(), root);
    if (!shell.claimSingleInstance()) {
        return AuthenticatorApp::activateRunningInstance(files) ? 0 : 1;
    }
    const ProcessLaunchFacts facts = ProcessLaunchFacts::ofThisProcess(QCoreApplication::arguments());
    QuitOnTerminationSignals quitSignals;
    shell.start(AuthenticatorApp::shouldStartRuntimeServices(facts.environment));
    if (!files.isEmpty()) {
        shell.openFiles(files);
    }
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    // First, before the process allocates much: every role reloads the vault or the audit state
    // as other processes change them.
    ProcessMemory::keepFreedMemory();
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (const std::optional<int> answered = handleArguments(arguments)) {
        return *answered;
    }
    switch (ProcessRoleDispatch::decide(ProcessLaunchFacts::ofThisProcess(arguments))) {
    case ProcessRole::maintenance:
        return runMaintenance(argc, argv);
    case ProcessRole::bridgeHost:
        return runBridgeHost(argc, argv);
    case ProcessRole::sshAgent:
        return runSSHAgent(argc, argv);
    case ProcessRole::windowedApplication:
        break;
    }
    return runWindowedApplication(argc, argv);
}

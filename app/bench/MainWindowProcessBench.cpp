// The installed window started as a process, with 10,000 passwords in its home's vault, under an
// X server of its own (Xvfb), beside bare QML window programs started the same way, taking turns
// with them round by round so a shared machine's load falls on all alike:
//   exec to the window's first frame            vs exec to a bare QML Window's first frame
//   (the lock screen's window, which the user      (target: at most 1.5x); also exec to the first
//   sees first)                                    frame that holds the whole content
//   resident memory once the vault's list has   vs a bare ListView over the same 10,000 rows that
//   drawn its rows (loaded) and once the window    it keeps in memory (target: at most 1.5x)
//   has given back what it freed (idle); the
//   same with every folder open (expanded)
// The window is taken to its list as the user takes it, with real input on the X server: the
// user's password typed into the password prompt it opens at start (checked by PAM, served by
// pam_wrapper), the Vault section clicked in its sidebar, then Expand All chosen from the list's
// filter menu. The bridge role runs beside it as its socket unit starts it, so the window, as in
// a session with a service manager, serves no bridge of its own.
// Each prints p50, min and max in milliseconds or megabytes and the p50 ratios as counters. The
// window reports its frames on stderr (KESTROW_REPORT_FIRST_FRAME); the first round, which finds
// a home not yet opened, is not counted.
#include "app/bench/VaultHomeFill.h"

#include "platform/IdleMemoryRelease.h"
#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"
#include "platform/bench/Sampling.h"
#include "testing/InstallTree.h"
#include "testing/PamWrapper.h"
#include "testing/SocketHandover.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QPoint>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

using namespace kestrow;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kItems = 10'000;
// The middle of the sidebar's Vault row, from the window's top left corner: under the menu bar and
// the brand, the second row of sections.
constexpr QPoint kVaultRowInWindow{160, 184};
// The middle of the vault list's filter button, right of its sort button above the list.
constexpr QPoint kFilterButtonInWindow{656, 171};

QString nameOf(int i)
{
    return QStringLiteral("service-%1").arg(i, 5, 10, QLatin1Char('0'));
}

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return 0;
}

// A private X server on a display it picks itself, up while the benchmark runs.
struct XServer {
    QProcess process;
    QString display;

    XServer()
    {
        process.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1400x900x24"), QStringLiteral("-nolisten"),
                       QStringLiteral("tcp")});
        if (!process.waitForStarted(10'000))
            return;
        const QDeadlineTimer deadline(10'000);
        while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
            process.waitForReadyRead(100);
        const QString number = QString::fromLatin1(process.readLine()).trimmed();
        if (!number.isEmpty())
            display = QLatin1Char(':') + number;
    }
    ~XServer()
    {
        process.terminate();
        if (!process.waitForFinished(5'000))
            process.kill();
        process.waitForFinished(5'000);
    }
};

// A home with the vault filled and the first-run guide done, the install tree, and the rows the
// bare list shows.
struct Home {
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/kestrow_bench-XXXXXX")};
    Paths paths = Paths::forHome(root.filePath(QStringLiteral("home")));
    QString executable = root.filePath(QStringLiteral("install/bin/Kestrow"));
    QString rows = root.filePath(QStringLiteral("rows.txt"));
    QString runtime = root.filePath(QStringLiteral("run"));
    // The user's password, which the window's lock asks for.
    testing::PamWrapper pam;
    bool ready = false;

    Home()
    {
        if (!pam.isValid())
            return;
        QDir().mkpath(paths.dataDir());
        QDir().mkpath(paths.kestrowDir());
        QFile::setPermissions(paths.kestrowDir(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!testing::makeInstallTree(root.filePath(QStringLiteral("install")),
                                      QStringLiteral(KESTROW_EXECUTABLE_PATH)))
            return;
        {
            // The key file: the benchmark's home has no Secret Service.
            auto keychain = std::make_shared<SqliteKeychain>(paths, SqliteKeychain::Options{});
            bench::fillVaultHome(paths, keychain, kItems, nameOf);
        }
        SettingsStore settings(paths);
        settings.setValue(QStringLiteral("firstRunSetupCompleted"), true);
        settings.sync();
        QFile file(rows);
        if (!file.open(QIODevice::WriteOnly))
            return;
        for (int i = 0; i < kItems; ++i)
            file.write(
                (nameOf(i) + QStringLiteral("\tuser%1@example.org\tTeam %2/Project %3\n").arg(i).arg(i % 5).arg(i % 25))
                    .toUtf8());
        ready = true;
    }

    QProcessEnvironment environment(const QString& display) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), paths.home());
        env.insert(QStringLiteral("XDG_DATA_HOME"), paths.dataHome());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), paths.configHome());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // No session bus and no service manager: nothing reaches the user's own session.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + runtime + QStringLiteral("/no-bus"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("KESTROW_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return pam.environment(env);
    }
};

// The bridge role as its socket unit starts it, handed the listening socket: the window then finds
// the bridge served, as in a session with a service manager, and holds no host of its own.
struct BridgeRole {
    QProcess process;

    explicit BridgeRole(const Home& home, const QProcessEnvironment& env)
    {
        const QString path = home.paths.kestrowDir() + QStringLiteral("/bridge.sock");
        QFile::remove(path);
        const int socket = testing::listeningSocket(path, 64);
        if (socket < 0)
            return;
        QProcessEnvironment environment = env;
        environment.insert(QStringLiteral("KESTROW_ROLE"), QStringLiteral("bridge"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("KESTROW_REPORT_FIRST_FRAME"));
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        testing::startWithHandedOverSocket(process, environment, home.executable, QStringLiteral("Bridge"), socket);
        process.waitForStarted(10'000);
        ::close(socket);
    }
    ~BridgeRole()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5'000)) {
            process.kill();
            process.waitForFinished(5'000);
        }
    }
    bool running() const { return process.state() == QProcess::Running; }
};

struct Memory {
    double loadedMb = 0;
    double idleMb = 0;
};

struct Start {
    double firstMs = 0;
    double contentMs = 0;
    Memory memory;           // the bare window's content; the vault's list as it opens
    Memory expanded;         // the vault's list with every folder open
};

// The lines a window says on stderr, each remembered with the time since exec it was read.
class SaidLines {
public:
    SaidLines(QProcess& process, Clock::time_point began) : m_process(process), m_began(began) {}

    // The time since exec `line` was said at; none when the process ends or `boundMs` passes first.
    std::optional<double> waitFor(const QByteArray& line, int boundMs)
    {
        const QDeadlineTimer deadline(boundMs);
        while (!m_said.contains(line) && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(100))
                continue;
            while (m_process.canReadLine()) {
                const QByteArray said = m_process.readLine().trimmed();
                if (!m_said.contains(said))
                    m_said.insert(said, std::chrono::duration<double, std::milli>(Clock::now() - m_began).count());
            }
        }
        if (!m_said.contains(line))
            return std::nullopt;
        return m_said.value(line);
    }

private:
    QProcess& m_process;
    Clock::time_point m_began;
    QHash<QByteArray, double> m_said;
};

// xdotool on the benchmark's X server: real input, as the user's keyboard and pointer give it.
struct XInput {
    QString display;

    std::optional<QByteArray> run(const QStringList& arguments, int boundMs = 30'000) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("xdotool"), arguments);
        if (!process.waitForStarted(10'000))
            return std::nullopt;
        if (!process.waitForFinished(boundMs)) {
            process.kill();
            process.waitForFinished(5'000);
            return std::nullopt;
        }
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    // The first shown window titled `title`, waiting for one up to `boundMs`; empty: none.
    QString window(const QString& title, int boundMs) const
    {
        const QStringList arguments{QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                    QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')};
        const std::optional<QByteArray> found = run(arguments, boundMs);
        return found ? QString::fromLatin1(found->split('\n').value(0)).trimmed() : QString();
    }

    // Whether no window titled `title` shows any more within `boundMs`.
    bool gone(const QString& title, int boundMs) const
    {
        const QDeadlineTimer deadline(boundMs);
        const QStringList arguments{QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                    QLatin1Char('^') + title + QLatin1Char('$')};
        while (!deadline.hasExpired()) {
            // xdotool fails a search that finds nothing.
            if (!run(arguments))
                return true;
            QThread::msleep(100);
        }
        return false;
    }
};

const QString kPromptTitle = QStringLiteral("Authentication Required");

// Types the user's password into the prompt the locked window opens at start and presses Return,
// as the user does; again should the prompt still show (keys typed before its field took input
// are lost). Whether the prompt went away.
bool unlock(const XInput& x)
{
    const QString password = QString::fromLatin1(testing::PamWrapper::kPassword);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString prompt = x.window(kPromptTitle, attempt == 0 ? 30'000 : 1'000);
        if (prompt.isEmpty())
            return attempt > 0;
        if (!x.run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), prompt}) ||
            !x.run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password}) ||
            !x.run({QStringLiteral("key"), QStringLiteral("Return")}))
            return false;
        if (x.gone(kPromptTitle, 10'000))
            return true;
    }
    return false;
}

// A click with the pointer at `at` in the main window, which opens at its fixed size with its
// controls in fixed places.
bool clickInMainWindow(const XInput& x, QPoint at)
{
    const QString window = x.window(QStringLiteral("Kestrow"), 10'000);
    if (window.isEmpty())
        return false;
    const std::optional<QByteArray> geometry = x.run({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    if (!geometry)
        return false;
    int left = 0, top = 0;
    for (const QByteArray& line : geometry->split('\n')) {
        if (line.startsWith("X="))
            left = line.mid(2).toInt();
        if (line.startsWith("Y="))
            top = line.mid(2).toInt();
    }
    return x.run({QStringLiteral("mousemove"), QString::number(left + at.x()), QString::number(top + at.y()),
                  QStringLiteral("click"), QStringLiteral("1")})
        .has_value();
}

void stop(QProcess& process)
{
    process.terminate();
    if (!process.waitForFinished(20'000)) {
        process.kill();
        process.waitForFinished(5'000);
    }
}

// The resident set now (loaded) and once `idle` has passed with no input.
Memory takeMemory(const QProcess& process, std::chrono::milliseconds idle)
{
    Memory memory;
    memory.loadedMb = residentMegabytes(process.processId());
    QThread::msleep(static_cast<unsigned long>(idle.count()));
    memory.idleMb = residentMegabytes(process.processId());
    return memory;
}

// The window gives the memory its work freed back once it has been idle for
// IdleMemoryRelease::kDefaultDelay; its idle figure is taken a moment after that.
constexpr std::chrono::milliseconds kWindowIdle = IdleMemoryRelease::kDefaultDelay + std::chrono::milliseconds(1500);
// A bare window has no release of its own.
constexpr std::chrono::milliseconds kBareIdle{1000};

// Says on stderr why a round failed; no start.
std::nullopt_t failed(const char* why)
{
    ::fprintf(stderr, "window round failed: %s\n", why);
    return std::nullopt;
}

// Starts `program` with its stderr to read; when it started, the time it was started at.
std::optional<Clock::time_point> startReadingStderr(QProcess& process, const QString& program,
                                                    const QStringList& arguments, const QProcessEnvironment& env)
{
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    const Clock::time_point began = Clock::now();
    process.start(program, arguments);
    if (!process.waitForStarted(30'000))
        return std::nullopt;
    return began;
}

// Starts a bare window program and waits for its frames on stderr; its memory once the content is
// out and a second later; then ends it.
std::optional<Start> startBare(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    const std::optional<Clock::time_point> began = startReadingStderr(process, program, arguments, env);
    if (!began)
        return std::nullopt;
    SaidLines said(process, *began);
    const std::optional<double> content = said.waitFor("kestrow: content frame", 60'000);
    Start start;
    if (content) {
        start.firstMs = said.waitFor("kestrow: first frame", 0).value_or(0);
        start.contentMs = *content;
        start.memory = takeMemory(process, kBareIdle);
    }
    stop(process);
    if (!content)
        return std::nullopt;
    return start;
}

// Starts the window, times its first frames, unlocks it and opens its Vault section as the user
// does; its memory once the vault's list has drawn its rows and once it is idle, then the same
// with every folder open; then ends it.
std::optional<Start> startWindowToVault(const QString& program, const QProcessEnvironment& env, const XInput& x)
{
    QProcess process;
    const std::optional<Clock::time_point> began = startReadingStderr(process, program, {}, env);
    if (!began)
        return std::nullopt;
    SaidLines said(process, *began);
    const std::optional<Start> start = [&]() -> std::optional<Start> {
        const std::optional<double> content = said.waitFor("kestrow: content frame", 60'000);
        if (!content)
            return failed("the window drew no content");
        Start times;
        times.firstMs = said.waitFor("kestrow: first frame", 0).value_or(0);
        times.contentMs = *content;
        if (!unlock(x))
            return failed("the password prompt did not take the password");
        if (!clickInMainWindow(x, kVaultRowInWindow) || !said.waitFor("kestrow: vault rows frame", 60'000))
            return failed("the Vault section drew no rows");
        times.memory = takeMemory(process, kWindowIdle);
        // Every folder open, from the list's filter menu: its button clicked, then Expand All
        // chosen with the keyboard (the menu takes the keys once the click has opened it).
        if (!clickInMainWindow(x, kFilterButtonInWindow) ||
            !x.run({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")}) ||
            !said.waitFor("kestrow: vault item rows frame", 60'000))
            return failed("Expand All drew no item rows");
        times.expanded = takeMemory(process, kWindowIdle);
        return times;
    }();
    stop(process);
    return start;
}

void report(benchmark::State& state, const char* name, std::vector<double> samples)
{
    state.counters[std::string(name) + "_p50"] = bench::percentile(samples, 0.5);
    state.counters[std::string(name) + "_min"] = bench::percentile(samples, 0);
    state.counters[std::string(name) + "_max"] = bench::percentile(samples, 1);
}

void BM_InstalledWindowStartWith10kItems(benchmark::State& state)
{
    static XServer server;
    static Home home;
    if (server.display.isEmpty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    if (!home.ready) {
        state.SkipWithError("the home was not made");
        return;
    }
    const QProcessEnvironment env = home.environment(server.display);
    static BridgeRole bridge(home, env);
    if (!bridge.running()) {
        state.SkipWithError("the bridge role did not start");
        return;
    }
    const XInput x{server.display};
    const QString bare = QStringLiteral(KESTROW_BARE_WINDOW_PATH);
    // The home's first opening writes what a later one finds: not counted.
    if (!startWindowToVault(home.executable, env, x)) {
        state.SkipWithError("the window did not draw the vault's rows (unlocked, Vault opened, folders expanded)");
        return;
    }
    std::vector<double> first, content, loaded, idle, expandedLoaded, expandedIdle, bareFirst, listLoaded, listIdle;
    for (auto _ : state) {
        const std::optional<Start> window = startWindowToVault(home.executable, env, x);
        const std::optional<Start> window0 = startBare(bare, {QStringLiteral("window")}, env);
        const std::optional<Start> list = startBare(bare, {QStringLiteral("list"), home.rows}, env);
        if (!window || !window0 || !list) {
            state.SkipWithError("a window did not draw its content");
            return;
        }
        first.push_back(window->firstMs);
        content.push_back(window->contentMs);
        loaded.push_back(window->memory.loadedMb);
        idle.push_back(window->memory.idleMb);
        expandedLoaded.push_back(window->expanded.loadedMb);
        expandedIdle.push_back(window->expanded.idleMb);
        bareFirst.push_back(window0->firstMs);
        listLoaded.push_back(list->memory.loadedMb);
        listIdle.push_back(list->memory.idleMb);
    }
    report(state, "first_ms", first);
    report(state, "content_ms", content);
    report(state, "bare_first_ms", bareFirst);
    report(state, "loaded_mb", loaded);
    report(state, "idle_mb", idle);
    report(state, "expanded_loaded_mb", expandedLoaded);
    report(state, "expanded_idle_mb", expandedIdle);
    report(state, "list_loaded_mb", listLoaded);
    report(state, "list_idle_mb", listIdle);
    const double floor = bench::percentile(bareFirst, 0.5);
    state.counters["first_vs_bare"] = bench::percentile(first, 0.5) / floor;
    state.counters["content_vs_bare"] = bench::percentile(content, 0.5) / floor;
    state.counters["loaded_vs_list"] = bench::percentile(loaded, 0.5) / bench::percentile(listLoaded, 0.5);
    state.counters["idle_vs_list"] = bench::percentile(idle, 0.5) / bench::percentile(listIdle, 0.5);
    state.counters["expanded_loaded_vs_list"] =
        bench::percentile(expandedLoaded, 0.5) / bench::percentile(listLoaded, 0.5);
    state.counters["expanded_idle_vs_list"] = bench::percentile(expandedIdle, 0.5) / bench::percentile(listIdle, 0.5);
}
BENCHMARK(BM_InstalledWindowStartWith10kItems)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::trips(9))
    ->UseRealTime();

} // namespace

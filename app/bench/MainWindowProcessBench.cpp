// The installed window started as a process, with 10,000 passwords in its home's vault, under an
// X server of its own (Xvfb), beside bare QML window programs started the same way, taking turns
// with them round by round so a shared machine's load falls on all alike:
//   exec to the window's first frame            vs exec to a bare QML Window's first frame
//                                                  (target: at most 1.5x); also exec to the first
//                                                  frame that holds the whole content
//   resident memory once the content is drawn   vs a bare ListView over the same 10,000 rows that
//   (loaded) and a second later (idle)             it keeps in memory (target: at most 1.5x)
// Each prints p50, min and max in milliseconds or megabytes and the p50 ratios as counters. The
// window reports its frames on stderr (KESTROW_REPORT_FIRST_FRAME); the first round, which finds
// a home not yet opened, is not counted.
#include "app/bench/VaultHomeFill.h"

#include "platform/Paths.h"
#include "platform/SettingsStore.h"
#include "platform/SqliteKeychain.h"
#include "platform/bench/Sampling.h"
#include "testing/InstallTree.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <vector>

using namespace kestrow;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kItems = 10'000;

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
    bool ready = false;

    Home()
    {
        QDir().mkpath(paths.dataDir());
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
        return env;
    }
};

struct Start {
    double firstMs = 0;
    double contentMs = 0;
    double loadedMb = 0;
    double idleMb = 0;
};

// Starts `program` and waits for its frames on stderr; its memory once the content is out and a
// second later; then ends it.
std::optional<Start> startOnce(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    Start start;
    const Clock::time_point began = Clock::now();
    process.start(program, arguments);
    if (!process.waitForStarted(30'000))
        return std::nullopt;
    const auto since = [began] { return std::chrono::duration<double, std::milli>(Clock::now() - began).count(); };
    const QDeadlineTimer deadline(60'000);
    bool content = false;
    while (!content && !deadline.hasExpired() && process.state() == QProcess::Running) {
        if (!process.canReadLine() && !process.waitForReadyRead(100))
            continue;
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            if (line.startsWith("kestrow: first frame"))
                start.firstMs = since();
            if (line.startsWith("kestrow: content frame")) {
                start.contentMs = since();
                content = true;
            }
        }
    }
    if (content) {
        start.loadedMb = residentMegabytes(process.processId());
        QThread::msleep(1000);
        start.idleMb = residentMegabytes(process.processId());
    }
    process.terminate();
    if (!process.waitForFinished(20'000)) {
        process.kill();
        process.waitForFinished(5'000);
    }
    if (!content)
        return std::nullopt;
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
    const QString bare = QStringLiteral(KESTROW_BARE_WINDOW_PATH);
    // The home's first opening writes what a later one finds: not counted.
    if (!startOnce(home.executable, {}, env)) {
        state.SkipWithError("the window did not draw its content");
        return;
    }
    std::vector<double> first, content, loaded, idle, bareFirst, listLoaded, listIdle;
    for (auto _ : state) {
        const std::optional<Start> window = startOnce(home.executable, {}, env);
        const std::optional<Start> window0 = startOnce(bare, {QStringLiteral("window")}, env);
        const std::optional<Start> list = startOnce(bare, {QStringLiteral("list"), home.rows}, env);
        if (!window || !window0 || !list) {
            state.SkipWithError("a window did not draw its content");
            return;
        }
        first.push_back(window->firstMs);
        content.push_back(window->contentMs);
        loaded.push_back(window->loadedMb);
        idle.push_back(window->idleMb);
        bareFirst.push_back(window0->firstMs);
        listLoaded.push_back(list->loadedMb);
        listIdle.push_back(list->idleMb);
    }
    report(state, "first_ms", first);
    report(state, "content_ms", content);
    report(state, "bare_first_ms", bareFirst);
    report(state, "loaded_mb", loaded);
    report(state, "idle_mb", idle);
    report(state, "list_loaded_mb", listLoaded);
    report(state, "list_idle_mb", listIdle);
    const double floor = bench::percentile(bareFirst, 0.5);
    state.counters["first_vs_bare"] = bench::percentile(first, 0.5) / floor;
    state.counters["content_vs_bare"] = bench::percentile(content, 0.5) / floor;
    state.counters["loaded_vs_list"] = bench::percentile(loaded, 0.5) / bench::percentile(listLoaded, 0.5);
    state.counters["idle_vs_list"] = bench::percentile(idle, 0.5) / bench::percentile(listIdle, 0.5);
}
BENCHMARK(BM_InstalledWindowStartWith10kItems)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench::trips(9))
    ->UseRealTime();

} // namespace

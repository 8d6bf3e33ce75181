// Opening the main window, beside bare Qt Quick windows of the same size in the same run, and the
// frames a light-to-dark switch of a filled window takes:
//   the main window to its first frame           vs a bare QML Window of 1180 by 720 loaded by an
//                                                   engine of its own (target: at most 1.5x), and
//                                                   a bare QQuickWindow without an engine
//   the same window to its complete content       the counters content_ms and content_cpu_ms, beside
//                                                   the first frame's (the Time and CPU columns), and
//                                                   beside the same frame holding the same content
//                                                   from its start (its first frame is its content)
//   a scheme switch over 1,000 accounts (0) and   frames_per_switch_max (target: at most 2)
//   over 10,000 vault items (1)
// Offscreen platform, software renderer. Time and CPU (the whole process, the QML loader thread
// included) stop at the first frame; what follows until the content is drawn is counted on clocks
// of its own (wall, and this process's CPU).
#include "app/bench/AppBenchApplication.h"
#include "AuthenticatorUI/accounts/AccountBrowserViewModel.h"
#include "AuthenticatorUI/accounts/AccountListViewModel.h"
#include "AuthenticatorUI/design/Theme.h"
#include "AuthenticatorUI/vault/bench/VaultBenchVault.h"
#include "app/windows/MainWindowLoader.h"
#include "app/windows/MainWindowViewModel.h"
#include "app/windows/ShellResources.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/AccountRepository.h"
#include "AuthenticatorData/SystemICloudIdentitySource.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <memory>

namespace {

QApplication& application()
{
    return kestrow::bench::guiApplication();
}

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop until the window has put out a frame, or until `done` holds after one.
void waitForFrame(QQuickWindow& window, const std::function<bool()>& done = {})
{
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (!done || done())
            loop.quit();
    });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Makes the main window over `model` as the application does; none when it did not load.
std::unique_ptr<QQuickWindow> makeMainWindow(QQmlEngine& engine, kestrow::MainWindowViewModel& model)
{
    kestrow::prepareShellEngine(engine);
    return kestrow::createMainWindow(engine, model);
}

// What each benchmark times, in functions of their own (never inlined), so that callgrind counts
// each first frame alone (--collect-atstart=no, and --toggle-collect and --dump-after given the
// function's name: '*openBareWindowToFirstFrame*', '*openToFirstFrame*').
Q_NEVER_INLINE std::unique_ptr<QQuickWindow> openBareWindowToFirstFrame()
{
    auto window = std::make_unique<QQuickWindow>();
    window->resize(1180, 720);
    auto* content = new QQuickItem(window->contentItem());
    content->setSize(QSizeF(1180, 720));
    window->show();
    waitForFrame(*window);
    return window;
}

void BM_BareQuickWindowFirstFrame(benchmark::State& state)
{
    application();
    for (auto _ : state) {
        std::unique_ptr<QQuickWindow> window = openBareWindowToFirstFrame();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareQuickWindowFirstFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// One opening: an engine of its own and the window, owned here when it is not one of the
// engine's own root objects (it goes before the engine).
struct Opening {
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> owned;
    QQuickWindow* window = nullptr;
};
// Makes the opening's window in its engine; leaves `window` empty when it did not load.
using Load = std::function<void(Opening&)>;

// A window with an engine of its own, `load` making it, shown and out to its first frame.
Q_NEVER_INLINE void openToFirstFrame(Opening& opening, const Load& load)
{
    opening.engine = std::make_unique<QQmlApplicationEngine>();
    load(opening);
    if (opening.window) {
        opening.window->show();
        waitForFrame(*opening.window);
    }
}

// Opens a window with `load` and times it to its first frame; then, timing paused, waits for the
// frame that shows its complete content and closes it.
void measureOpenings(benchmark::State& state, const Load& load)
{
    double contentMs = 0;
    double contentCpuMs = 0;
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = processCpuMs();
        auto opening = std::make_unique<Opening>();
        openToFirstFrame(*opening, load);
        QQuickWindow* window = opening->window;
        if (!window) {
            state.SkipWithError("the window did not load");
            return;
        }
        state.PauseTiming();
        // A window without the flag holds its content from the start.
        const auto complete = [window] {
            const QVariant ready = window->property("contentReady");
            return !ready.isValid() || ready.toBool();
        };
        if (!complete())
            waitForFrame(*window, complete);
        const bool drawn = complete();
        contentMs += double(wall.nsecsElapsed()) / 1e6;
        contentCpuMs += processCpuMs() - cpuStart;
        opening.reset();
        state.ResumeTiming();
        if (!drawn) {
            state.SkipWithError("the window's content did not come");
            return;
        }
    }
    state.counters["content_ms"] = benchmark::Counter(contentMs, benchmark::Counter::kAvgIterations);
    state.counters["content_cpu_ms"] = benchmark::Counter(contentCpuMs, benchmark::Counter::kAvgIterations);
}

// The same through a QML engine of its own: a bare Window of the same size, the floor any window
// loaded from QML stands on.
void BM_BareQmlWindowFirstFrame(benchmark::State& state)
{
    application();
    measureOpenings(state, [](Opening& opening) {
        opening.engine->loadData("import QtQuick\nWindow { width: 1180; height: 720 }");
        opening.window = qobject_cast<QQuickWindow*>(opening.engine->rootObjects().value(0));
    });
}
BENCHMARK(BM_BareQmlWindowFirstFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_MainWindowFirstFrame(benchmark::State& state)
{
    application();
    kestrow::MainWindowViewModel model;
    measureOpenings(state, [&model](Opening& opening) {
        opening.owned = makeMainWindow(*opening.engine, model);
        opening.window = opening.owned.get();
    });
}
BENCHMARK(BM_MainWindowFirstFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_MainWindowContentFromStartFirstFrame(benchmark::State& state)
{
    application();
    kestrow::MainWindowViewModel model;
    measureOpenings(state, [&model](Opening& opening) {
        QQmlApplicationEngine& engine = *opening.engine;
        kestrow::prepareShellEngine(engine);
        engine.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(static_cast<QObject*>(&model))}});
        engine.loadData("import Kestrow.Design\nimport Kestrow.Shell\n"
                        "AppWindow { id: window; required property var shell; width: 1180; height: 720\n"
                        "  minimumWidth: 1180; minimumHeight: 620; menuBar: body.menuBar\n"
                        "  MainWindowBody { id: body; anchors.fill: parent; shell: window.shell }\n}",
                        QUrl(QStringLiteral("qrc:/main-from-start-bench.qml")));
        opening.window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    });
}
BENCHMARK(BM_MainWindowContentFromStartFirstFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// 1,000 accounts in a store in memory, their browser as the window has it, its clock stopped so
// the countdowns draw nothing between switches.
struct FilledAccounts {
    QTemporaryDir home;
    std::shared_ptr<kestrow::AccountKeychainStore> secrets = std::make_shared<kestrow::AccountKeychainStore>(
        std::make_shared<kestrow::MemoryKeychain>(), kestrow::KeychainSyncPolicy{[] { return false; }});
    kestrow::VaultChangeNotificationCenter center;
    kestrow::AccountRepository repository{
        {secrets, std::make_shared<kestrow::AccountMetadataStore>(secrets), {}, nullptr, &center}};
    std::unique_ptr<kestrow::accounts::AccountBrowserViewModel> browser;

    FilledAccounts()
    {
        QList<kestrow::Account> accounts;
        for (int i = 0; i < 1000; ++i) {
            kestrow::Account account;
            account.id = QUuid::createUuid();
            account.issuer = QStringLiteral("Issuer %1").arg(i);
            account.label = QStringLiteral("user%1@example.com").arg(i);
            account.secret = QByteArray::number(i).leftJustified(20, 'k');
            account.folderPath = i % 4 ? std::optional<QString>(QStringLiteral("Team %1").arg(i % 10)) : std::nullopt;
            account.createdAt = QDateTime::currentDateTimeUtc();
            account.lastUsed = account.createdAt;
            accounts.append(account);
        }
        repository.addAccounts(accounts);
        auto defaults = std::make_shared<kestrow::SettingsStore>(home.filePath(QStringLiteral("s.conf")),
                                                                 kestrow::SettingsStore::ReadMode::cached);
        browser = std::make_unique<kestrow::accounts::AccountBrowserViewModel>(
            std::make_unique<kestrow::accounts::AccountListViewModel>(
                repository,
                kestrow::accounts::AccountListViewModel::Environment{
                    defaults,
                    std::make_shared<kestrow::SystemICloudIdentitySource>(),
                    &center,
                    std::chrono::milliseconds(0),
                    {}}),
            false);
    }
};

// Runs the event loop until no frame came for 100 ms (at most 5 s); the frames that came.
int framesUntilIdle(QQuickWindow& window)
{
    int frames = 0;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    QElapsedTimer bound;
    bound.start();
    int seen = -1;
    while (seen != frames && bound.elapsed() < 5000) {
        seen = frames;
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QObject::disconnect(connection);
    return frames;
}

// A switch of the colour scheme in the filled window, counted in frames until it is idle again.
void BM_ThemeSwitchFrames(benchmark::State& state)
{
    application();
    kestrow::MainWindowViewModel model;
    std::unique_ptr<FilledAccounts> accounts;
    if (state.range(0) == 0) {
        accounts = std::make_unique<FilledAccounts>();
        model.setAccounts(accounts->browser.get());
    } else {
        model.setVault(kestrow::bench::vault().model.get());
        model.setSelectedSection(QStringLiteral("vault"));
    }
    QQmlApplicationEngine engine;
    const std::unique_ptr<QQuickWindow> window = makeMainWindow(engine, model);
    if (!window) {
        state.SkipWithError("the main window did not load");
        return;
    }
    window->show();
    waitForFrame(*window, [&window] { return window->property("contentReady").toBool(); });
    if (accounts) {
        QElapsedTimer loading;
        loading.start();
        while (accounts->browser->list().accounts().size() < 1000 && loading.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        accounts->browser->list().stopTimer();
    }
    framesUntilIdle(*window);
    kestrow::design::Theme& theme = kestrow::design::Theme::instance();
    bool dark = false;
    int most = 0;
    int switches = 0;
    for (auto _ : state) {
        dark = !dark;
        theme.setScheme(dark ? kestrow::design::ColorScheme::dark : kestrow::design::ColorScheme::light);
        most = std::max(most, framesUntilIdle(*window));
        ++switches;
    }
    theme.setScheme(kestrow::design::ColorScheme::light);
    state.counters["frames_per_switch_max"] = most;
    state.counters["switches"] = switches;
}
BENCHMARK(BM_ThemeSwitchFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

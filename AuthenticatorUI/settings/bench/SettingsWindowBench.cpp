// Opening the settings window, beside its yardstick measured in the same run:
//   the settings window on its Security tab,   vs a bare Qt Quick window of the same size
//   to its first frame, opened again as the    (680 by 560) with one empty item (target: at
//   application opens it after its first       most 1.5x), made and opened again and again, and
//   time, and made and opened as at the first  made and opened each time after the settings
//                                              content came and went, as the settings window is
//   the same window to its complete content     the counters content_ms and content_cpu_ms,
//                                              beside the same frame holding the same content
//                                              from its start (its first frame is its content)
// The window is made as the application makes it (createSettingsWindow): a frame of its size
// and background, whose content (the tabs) comes in right after its first frame. The application
// keeps it, hidden and empty, between openings (emptySettingsWindow, refillSettingsWindow).
// Offscreen platform, software renderer, one engine for all: what is measured is the window's own
// cost. It is closed as the application closes it, which frees what the content left behind there
// and then; the event loop then goes on, as it does in the application before the next open.
// Time and CPU (the whole process) stop at the first frame; what follows until the content is
// drawn is counted on clocks of its own.
#include "AuthenticatorUI/design/WindowFrame.h"
#include "AuthenticatorUI/settings/SettingsModule.h"
#include "AuthenticatorUI/settings/SettingsViewModel.h"
#include "AuthenticatorUI/settings/SettingsWindowLoader.h"
#include "AuthenticatorUI/settings/bench/BenchApplication.h"

#include "platform/SettingsStore.h"
#include "platform/bench/Sampling.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <memory>

using namespace kestrow;

namespace {

using bench::application;

double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Fixture {
    // The application comes before the engine.
    struct ApplicationFirst {
        ApplicationFirst() { application(); }
    } applicationFirst;
    QQmlEngine engine;
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<SettingsViewModel> model;
    std::unique_ptr<QQmlComponent> bareWindow;
    std::unique_ptr<QQmlComponent> contentFromStart;

    Fixture()
    {
        settings::prepareSettingsEngine(engine);
        store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("app.kestrow.conf")),
                                                SettingsStore::ReadMode::cached);
        SettingsServices services;
        services.cliStatus = [] { return CLIInstallationState{}; };
        model = std::make_unique<SettingsViewModel>(*store, std::move(services));
        model->setSelectedTab(1);
        contentFromStart = std::make_unique<QQmlComponent>(&engine);
        contentFromStart->setData("import QtQuick\nimport Kestrow.Design\nimport Kestrow.Settings\n"
                                  "AppWindow { id: window; required property var model; width: 680; height: 560\n"
                                  "  SettingsWindowContent { anchors.fill: parent; settings: window.model }\n}",
                                  QUrl(QStringLiteral("qrc:/settings-from-start-bench.qml")));
        bareWindow = std::make_unique<QQmlComponent>(&engine);
        bareWindow->setData("import QtQuick\nWindow { required property var model; width: 680; height: 560\n"
                            "  Item { anchors.fill: parent }\n}",
                            QUrl(QStringLiteral("qrc:/bare-bench.qml")));
    }

    using Make = std::function<std::unique_ptr<QQuickWindow>()>;

    // The settings window as the application makes it.
    std::unique_ptr<QQuickWindow> makeSettingsWindow() { return settings::createSettingsWindow(engine, {model.get()}); }
    // A window from one of the components here, over the view model.
    std::unique_ptr<QQuickWindow> make(QQmlComponent& component)
    {
        return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(model.get()))}})));
    }

    enum class Close { plain, asSettings };

    // Deletes the window, and when asked settles what it leaves as the application does when its
    // settings window closes, then runs what that left for the event loop.
    void close(std::unique_ptr<QQuickWindow> window, Close how)
    {
        window.reset();
        if (how == Close::asSettings)
            settle();
    }

    // What the application does once its settings window closed, and then the event loop.
    void settle()
    {
        design::releaseClosedContent(engine);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Closes the kept settings window as the application does: closed, emptied, settled.
    void closeKept(QQuickWindow& window)
    {
        window.close();
        settings::emptySettingsWindow(window);
        settle();
    }

    // Runs the event loop until the window shows its content, as long as it puts out frames.
    static bool waitForContent(QQuickWindow& window)
    {
        for (int frames = 0; !window.property("contentReady").toBool() && frames < 100; ++frames) {
            if (!waitForFrame(window))
                return false;
        }
        return window.property("contentReady").toBool();
    }

    // Opens a window to its first frame with the benchmark's timing (`toFirstFrame` gives the
    // window, or none when it did not load or put out no frame); then, timing paused, waits for
    // the frame that shows its complete content and has `close` close it.
    bool timeOpening(benchmark::State& state, const std::function<QQuickWindow*()>& toFirstFrame,
                     const std::function<void()>& close)
    {
        QElapsedTimer wall;
        wall.start();
        const double cpuStart = processCpuMs();
        QQuickWindow* window = toFirstFrame();
        state.PauseTiming();
        // The bare window holds its content from the start.
        const bool drawn = window && (!window->property("contentReady").isValid() || waitForContent(*window));
        contentMs += double(wall.nsecsElapsed()) / 1e6;
        contentCpuMs += processCpuMs() - cpuStart;
        close();
        state.ResumeTiming();
        return drawn;
    }

    // Builds the window and times its opening; deletes it then, as `how` says.
    bool open(benchmark::State& state, const Make& make, Close how)
    {
        std::unique_ptr<QQuickWindow> window;
        return timeOpening(
            state,
            [&] {
                window = openToFirstFrame(make);
                return window.get();
            },
            [&] { close(std::move(window), how); });
    }

    // What the benchmarks time, in a function of its own (never inlined), so that callgrind counts
    // each first frame alone (--collect-atstart=no --toggle-collect='*openToFirstFrame*'
    // --dump-after='*openToFirstFrame*'). None when the window did not load or put out no frame.
    Q_NEVER_INLINE static std::unique_ptr<QQuickWindow> openToFirstFrame(const Make& make)
    {
        std::unique_ptr<QQuickWindow> window = make();
        if (window && !waitForFrame(*window, Show::first))
            window.reset();
        return window;
    }

    enum class Show { first, already };

    // Runs the event loop until the window puts out its next frame, showing it first when asked;
    // false when no frame came.
    static bool waitForFrame(QQuickWindow& window, Show show = Show::already)
    {
        bool framed = false;
        QEventLoop loop;
        QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
            framed = true;
            loop.quit();
        });
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        if (show == Show::first)
            window.show();
        if (!framed)
            loop.exec();
        return framed;
    }

    void report(benchmark::State& state)
    {
        state.counters["content_ms"] = benchmark::Counter(contentMs, benchmark::Counter::kAvgIterations);
        state.counters["content_cpu_ms"] = benchmark::Counter(contentCpuMs, benchmark::Counter::kAvgIterations);
        contentMs = 0;
        contentCpuMs = 0;
    }

    double contentMs = 0;
    double contentCpuMs = 0;
};

Fixture& fixture()
{
    static Fixture* shared = new Fixture;
    return *shared;
}

// Opens the window `make` makes, again and again, closing it each time as `how` says.
void openRepeatedly(benchmark::State& state, const std::function<std::unique_ptr<QQuickWindow>(Fixture&)>& make,
                    Fixture::Close how = Fixture::Close::plain)
{
    Fixture& f = fixture();
    const Fixture::Make made = [&f, &make] { return make(f); };
    for (auto _ : state) {
        if (!f.open(state, made, how)) {
            state.SkipWithError("no first frame or no content");
            return;
        }
    }
    f.report(state);
}

// How every first-frame benchmark here runs: in milliseconds, for two seconds (a moment in the
// smoke pass), counting the whole process's CPU time.
void firstFrameTiming(benchmark::internal::Benchmark* run)
{
    run->Unit(benchmark::kMillisecond)->MinTime(bench::minTime(2.0))->MeasureProcessCPUTime();
}

Q_NEVER_INLINE bool reopenToFirstFrame(QQuickWindow& window, Fixture& f)
{
    settings::refillSettingsWindow(window, {f.model.get()});
    return Fixture::waitForFrame(window, Fixture::Show::first);
}

// Every opening after the first: the window kept from the last one, emptied and hidden, is
// refilled and shown.
void BM_SettingsWindowFirstFrame(benchmark::State& state)
{
    Fixture& f = fixture();
    std::unique_ptr<QQuickWindow> window = f.makeSettingsWindow();
    // Its first opening, untimed; every iteration then closes it as the application does.
    if (!window || !Fixture::waitForFrame(*window, Fixture::Show::first)) {
        state.SkipWithError("no first frame");
        return;
    }
    Fixture::waitForContent(*window);
    f.closeKept(*window);
    for (auto _ : state) {
        const bool drawn = f.timeOpening(
            state, [&] { return reopenToFirstFrame(*window, f) ? window.get() : nullptr; },
            [&] { f.closeKept(*window); });
        if (!drawn) {
            state.SkipWithError("no first frame or no content");
            return;
        }
    }
    f.report(state);
}
BENCHMARK(BM_SettingsWindowFirstFrame)->Apply(firstFrameTiming);

// The first opening in a process: the window made, shown, filled and deleted each time.
void BM_SettingsWindowFirstOpeningFirstFrame(benchmark::State& state)
{
    openRepeatedly(
        state, [](Fixture& f) { return f.makeSettingsWindow(); }, Fixture::Close::asSettings);
}
BENCHMARK(BM_SettingsWindowFirstOpeningFirstFrame)->Apply(firstFrameTiming);

void BM_SettingsContentFromStartFirstFrame(benchmark::State& state)
{
    openRepeatedly(state, [](Fixture& f) { return f.make(*f.contentFromStart); });
}
BENCHMARK(BM_SettingsContentFromStartFirstFrame)->Apply(firstFrameTiming);

void BM_BareQuickWindowFirstFrame(benchmark::State& state)
{
    openRepeatedly(state, [](Fixture& f) { return f.make(*f.bareWindow); });
}
BENCHMARK(BM_BareQuickWindowFirstFrame)->Apply(firstFrameTiming);

// The bare window again, each time after the settings content has come and gone (untimed), as it
// has before every settings window opened above, closed as the settings window is: the same floor,
// from the same cold caches and heap.
void BM_BareQuickWindowAfterContentFirstFrame(benchmark::State& state)
{
    Fixture& f = fixture();
    const Fixture::Make bare = [&f] { return f.make(*f.bareWindow); };
    for (auto _ : state) {
        std::unique_ptr<QQuickWindow> window = Fixture::openToFirstFrame(bare);
        state.PauseTiming();
        window.reset();
        std::unique_ptr<QQuickWindow> content = f.make(*f.contentFromStart);
        const bool drawn = content && Fixture::waitForFrame(*content, Fixture::Show::first);
        f.close(std::move(content), Fixture::Close::asSettings);
        state.ResumeTiming();
        if (!drawn) {
            state.SkipWithError("no first frame or no content");
            return;
        }
    }
}
BENCHMARK(BM_BareQuickWindowAfterContentFirstFrame)->Apply(firstFrameTiming);

} // namespace

// Opening the main window to its first frame, beside a bare Qt Quick window of the same size in
// the same run, and the frames a light-to-dark switch of the whole window takes.
#include "AuthenticatorUI/design/Theme.h"
#include "app/MainWindowViewModel.h"
#include "app/ShellResources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "app_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until the window has put out a frame.
void waitForFrame(QQuickWindow& window)
{
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Loads the main window over `model` and shows it; none when it did not load.
QQuickWindow* showMainWindow(QQmlApplicationEngine& engine, kestrow::MainWindowViewModel& model)
{
    kestrow::prepareShellEngine(engine);
    engine.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue(static_cast<QObject*>(&model))}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kestrow/Shell/MainWindow.qml")));
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (window)
        window->show();
    return window;
}

void BM_BareQuickWindowFirstFrame(benchmark::State& state)
{
    application();
    for (auto _ : state) {
        QQuickWindow window;
        window.resize(1180, 720);
        auto* content = new QQuickItem(window.contentItem());
        content->setSize(QSizeF(1180, 720));
        window.show();
        waitForFrame(window);
    }
}
BENCHMARK(BM_BareQuickWindowFirstFrame)->Unit(benchmark::kMillisecond);

// The same through a QML engine of its own: a bare Window of the same size, the floor any window
// loaded from QML stands on.
void BM_BareQmlWindowFirstFrame(benchmark::State& state)
{
    application();
    for (auto _ : state) {
        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick\nWindow { width: 1180; height: 720 }");
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (!window) {
            state.SkipWithError("the bare window did not load");
            return;
        }
        window->show();
        waitForFrame(*window);
    }
}
BENCHMARK(BM_BareQmlWindowFirstFrame)->Unit(benchmark::kMillisecond);

void BM_MainWindowFirstFrame(benchmark::State& state)
{
    application();
    kestrow::MainWindowViewModel model;
    for (auto _ : state) {
        QQmlApplicationEngine engine;
        QQuickWindow* window = showMainWindow(engine, model);
        if (!window) {
            state.SkipWithError("the main window did not load");
            return;
        }
        waitForFrame(*window);
    }
}
BENCHMARK(BM_MainWindowFirstFrame)->Unit(benchmark::kMillisecond);

// A switch of the colour scheme, counted in frames until the window is idle again.
void BM_ThemeSwitchFrames(benchmark::State& state)
{
    application();
    kestrow::MainWindowViewModel model;
    QQmlApplicationEngine engine;
    QQuickWindow* window = showMainWindow(engine, model);
    if (!window) {
        state.SkipWithError("the main window did not load");
        return;
    }
    waitForFrame(*window);
    kestrow::design::Theme& theme = kestrow::design::Theme::instance();
    bool dark = false;
    int frames = 0;
    int switches = 0;
    int most = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    for (auto _ : state) {
        dark = !dark;
        const int before = frames;
        theme.setScheme(dark ? kestrow::design::ColorScheme::dark : kestrow::design::ColorScheme::light);
        // Idle: no frame for 100 ms after the last one.
        int seen = -1;
        while (seen != frames) {
            seen = frames;
            QEventLoop loop;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
        }
        most = std::max(most, frames - before);
        ++switches;
    }
    theme.setScheme(kestrow::design::ColorScheme::light);
    state.counters["frames_per_switch_max"] = most;
    state.counters["switches"] = switches;
}
BENCHMARK(BM_ThemeSwitchFrames)->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace

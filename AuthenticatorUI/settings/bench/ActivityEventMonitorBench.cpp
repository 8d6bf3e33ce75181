// The activity monitor's cost per input event, beside its yardstick measured in the same run:
//   a key press through the application with the activity monitor installed as its event filter
//   vs the same key press with an empty event filter installed (target: at most 2x)
// The monitor reports at most once per 0.25 s, so nearly every event is a look and a clock read.
#include "AuthenticatorUI/settings/ActivityEventMonitor.h"
#include "AuthenticatorUI/settings/bench/BenchApplication.h"

#include <QKeyEvent>
#include <QWindow>
#include <QObject>

#include <benchmark/benchmark.h>

using namespace kestrow;

namespace {

class EmptyFilter final : public QObject {
public:
    bool eventFilter(QObject*, QEvent*) override { return false; }
};

// Sends one key press per iteration to a window (never shown), through the application's
// filters: a window's copy of an event is the one the monitor looks at the clock for.
void sendKeyPresses(benchmark::State& state, QObject& filter)
{
    QGuiApplication& app = bench::application();
    app.installEventFilter(&filter);
    QWindow receiver;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    for (auto _ : state) {
        press.setAccepted(false);
        benchmark::DoNotOptimize(QCoreApplication::sendEvent(&receiver, &press));
    }
    app.removeEventFilter(&filter);
    state.SetItemsProcessed(state.iterations());
}

void BM_KeyPressThroughActivityMonitor(benchmark::State& state)
{
    int reports = 0;
    ActivityEventMonitor monitor([&reports] { ++reports; });
    sendKeyPresses(state, monitor);
    state.counters["reports"] = reports;
}
BENCHMARK(BM_KeyPressThroughActivityMonitor)->MinTime(1.0);

void BM_KeyPressThroughEmptyFilter(benchmark::State& state)
{
    EmptyFilter filter;
    sendKeyPresses(state, filter);
}
BENCHMARK(BM_KeyPressThroughEmptyFilter)->MinTime(1.0);

} // namespace

// The guide's status refresh while the `kestrow` it asks never answers, beside its yardstick
// measured in the same run:
//   the longest gap between two frames of the guide window while the refresh waits out a hung
//   tool (target: under 50 ms)   vs the same window over the same time with no refresh running
// The window keeps one item turning, so it puts out frames all the time and a stalled GUI thread
// shows as a long gap. The command-line check runs the tool's --version with the same 3 s bound
// as the real one; the tool is a script that sleeps. Offscreen platform, software renderer.
#include "AuthenticatorUI/guide/FirstRunGuideViewModel.h"
#include "AuthenticatorUI/guide/GuideModule.h"
#include "AuthenticatorUI/settings/bench/BenchApplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace kestrow;

namespace {

using bench::application;

// The tool's version probe as the shell runs it: bounded, then killed.
FirstRunSetupStepStatus probeTool(const QString& tool)
{
    QProcess process;
    process.start(tool, {QStringLiteral("--version")});
    if (!process.waitForFinished(3'000)) {
        process.kill();
        process.waitForFinished(1'000);
        return {false, QStringLiteral("The kestrow command did not answer.")};
    }
    return {true, QStringLiteral("The kestrow command is installed.")};
}

struct Fixture {
    struct ApplicationFirst {
        ApplicationFirst() { application(); }
    } applicationFirst;
    QTemporaryDir dir;
    QQmlEngine engine;
    std::unique_ptr<FirstRunGuideViewModel> model;
    std::unique_ptr<QQuickWindow> window;

    Fixture()
    {
        const QString tool = dir.filePath(QStringLiteral("kestrow"));
        QFile script(tool);
        script.open(QIODevice::WriteOnly);
        script.write("#!/bin/sh\nexec sleep 30\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);

        FirstRunGuideActions actions;
        actions.enableCLIAccess = [] { return QString(); };
        actions.installCLI = [] { return QString(); };
        actions.enableSSHAgent = [] { return QString(); };
        actions.currentCLIStatus = [tool] { return probeTool(tool); };
        actions.currentSSHAgentStatus = [] { return FirstRunSetup::sshAgentStatus(false, false); };
        actions.createSecretPath = [](const QString&) { return QString(); };
        actions.createStarterPassword = [](const FirstRunStarterPasswordDraft&, const std::optional<QUuid>&) {
            return FirstRunGuideActions::StarterPasswordResult{};
        };
        actions.openWorkspace = [] {};
        actions.copy = [](const QString&) {};
        model = std::make_unique<FirstRunGuideViewModel>(FirstRunSetupMode::repair, std::move(actions),
                                                         QStringLiteral("bench"));

        prepareGuideEngine(engine);
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\nimport Kestrow.Guide\n"
            "Window { required property var model; width: 900; height: 620; visible: true\n"
            "  FirstRunGuide { anchors.fill: parent; guide: model }\n"
            "  Rectangle { width: 8; height: 8; color: \"gray\"\n"
            "    RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite } }\n}",
            QUrl(QStringLiteral("qrc:/guide-bench.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{"model", QVariant::fromValue(static_cast<QObject*>(model.get()))}})));
        if (!window)
            qFatal("guide bench window: %s", qPrintable(component.errorString()));
        waitMs(500);
    }

    static void waitMs(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // The longest gap between frames while `running` holds (checked every 5 ms), at most `cap`.
    qint64 longestGapWhile(const std::function<bool()>& running, int cap)
    {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        const auto connection = QObject::connect(window.get(), &QQuickWindow::frameSwapped, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!running() || clock.elapsed() > cap)
                loop.quit();
        });
        poll.start(5);
        loop.exec();
        QObject::disconnect(connection);
        return std::max(longest, clock.elapsed() - last);
    }
};

Fixture& fixture()
{
    static Fixture* shared = new Fixture;
    return *shared;
}

void BM_GuideRefreshWithHungToolLongestFrameGap(benchmark::State& state)
{
    Fixture& f = fixture();
    qint64 longest = 0;
    qint64 waited = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        f.model->refreshOnShow();
        longest = std::max(longest, f.longestGapWhile([&] { return f.model->hasPendingWork(); }, 10'000));
        waited = std::max(waited, clock.elapsed());
    }
    state.counters["longest_frame_gap_ms"] = double(longest);
    state.counters["refresh_ms"] = double(waited);
}
BENCHMARK(BM_GuideRefreshWithHungToolLongestFrameGap)->Unit(benchmark::kMillisecond)->Iterations(3);

// The yardstick: the same window over the same span with nothing running.
void BM_GuideIdleLongestFrameGap(benchmark::State& state)
{
    Fixture& f = fixture();
    qint64 longest = 0;
    for (auto _ : state)
        longest = std::max(longest, f.longestGapWhile([] { return true; }, 3'000));
    state.counters["longest_frame_gap_ms"] = double(longest);
}
BENCHMARK(BM_GuideIdleLongestFrameGap)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

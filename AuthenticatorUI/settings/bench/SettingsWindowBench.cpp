// Opening the settings window to its first frame, beside its yardstick measured in the same run:
//   the settings window on its Security tab   vs a bare Qt Quick window of the same size
//                                              (680 by 560) with one empty item (target: at
//                                              most 1.5x)
// Offscreen platform, software renderer: what is measured is the window's own cost.
#include "AuthenticatorUI/settings/SettingsModule.h"
#include "AuthenticatorUI/settings/SettingsViewModel.h"
#include "AuthenticatorUI/settings/bench/BenchApplication.h"

#include "platform/SettingsStore.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

using namespace kestrow;

namespace {

using bench::application;

struct Fixture {
    // The application comes before the engine.
    struct ApplicationFirst {
        ApplicationFirst() { application(); }
    } applicationFirst;
    QQmlEngine engine;
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<SettingsViewModel> model;
    std::unique_ptr<QQmlComponent> settingsWindow;
    std::unique_ptr<QQmlComponent> bareWindow;

    Fixture()
    {
        settings::prepareSettingsEngine(engine);
        store = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("app.kestrow.conf")),
                                                SettingsStore::ReadMode::cached);
        SettingsServices services;
        services.cliStatus = [] { return CLIInstallationState{}; };
        model = std::make_unique<SettingsViewModel>(*store, std::move(services));
        model->setSelectedTab(1);
        settingsWindow = std::make_unique<QQmlComponent>(&engine);
        settingsWindow->setData("import QtQuick\nimport Kestrow.Settings\n"
                                "Window { required property var model; width: 680; height: 560\n"
                                "  SettingsWindowContent { anchors.fill: parent; settings: model }\n}",
                                QUrl(QStringLiteral("qrc:/settings-bench.qml")));
        bareWindow = std::make_unique<QQmlComponent>(&engine);
        bareWindow->setData("import QtQuick\nWindow { required property var model; width: 680; height: 560\n"
                            "  Item { anchors.fill: parent }\n}",
                            QUrl(QStringLiteral("qrc:/bare-bench.qml")));
    }

    // Builds the window, shows it and waits for its first frame; then closes it.
    bool openToFirstFrame(QQmlComponent& component)
    {
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.createWithInitialProperties(
            {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(model.get()))}})));
        if (!window)
            return false;
        QEventLoop loop;
        bool framed = false;
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, &loop, [&] {
            framed = true;
            loop.quit();
        });
        QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
        window->show();
        if (!framed)
            loop.exec();
        window->hide();
        return framed;
    }
};

Fixture& fixture()
{
    static Fixture* shared = new Fixture;
    return *shared;
}

void BM_SettingsWindowFirstFrame(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!f.openToFirstFrame(*f.settingsWindow)) {
            state.SkipWithError("no first frame");
            return;
        }
    }
}
BENCHMARK(BM_SettingsWindowFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareQuickWindowFirstFrame(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        if (!f.openToFirstFrame(*f.bareWindow)) {
            state.SkipWithError("no first frame");
            return;
        }
    }
}
BENCHMARK(BM_BareQuickWindowFirstFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

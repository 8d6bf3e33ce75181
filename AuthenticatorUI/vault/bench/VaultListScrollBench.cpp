// The vault window's list scrolled through 10,000 items with every folder open, on the software
// renderer, beside a bare ListView of 10,000 plain text rows in a window of the same size in the
// same run:
//   frames rendered while scrolling for the same time   (target: at least 0.8x the bare list's)
//   the window's memory (resident set it adds)           (target: at most 1.5x the bare list's)
// and, to say where the time and memory go, the rows each list made and the items in one row.
// Meant for a real X server (xvfb-run with QT_QPA_PLATFORM=xcb); the counter "xcb" says whether
// it ran on one.
#include "AuthenticatorUI/vault/VaultListRows.h"
#include "AuthenticatorUI/vault/VaultModule.h"
#include "AuthenticatorUI/vault/bench/VaultBenchVault.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringListModel>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace kestrow;

namespace {

QGuiApplication& application()
{
    static int argc = 1;
    static char name[] = "vault_scroll_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

// The resident set of this process, in MiB.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Scrolls `list` by `step` pixels after every frame for `ms` milliseconds, back to the top at the
// end; the frames the window put out meanwhile.
int framesWhileScrolling(QQuickWindow& window, QQuickItem& list, int ms)
{
    int frames = 0;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
        ++frames;
        const qreal end = list.property("contentHeight").toReal() - list.height();
        qreal y = list.property("contentY").toReal() + 48;
        if (y > end)
            y = 0;
        list.setProperty("contentY", y);
    });
    list.setProperty("contentY", 1);
    window.requestUpdate();
    wait(ms);
    QObject::disconnect(connection);
    return frames;
}

// The items of `item`'s tree, itself included.
int itemsIn(const QQuickItem* item)
{
    int count = 1;
    for (const QQuickItem* child : item->childItems())
        count += itemsIn(child);
    return count;
}

// What the list holds once scrolled: its rows made (shown, cached or kept for reuse) and the
// items of one item row.
struct RowCensus {
    int rows = 0;
    int itemsPerRow = 0;
};

RowCensus censusOf(QQuickItem& list, const QString& rowPrefix)
{
    RowCensus census;
    auto* content = list.property("contentItem").value<QQuickItem*>();
    if (!content)
        return census;
    for (const QQuickItem* row : content->childItems()) {
        if (!row->objectName().startsWith(rowPrefix))
            continue;
        ++census.rows;
        if (census.itemsPerRow == 0)
            census.itemsPerRow = itemsIn(row);
    }
    return census;
}

const QByteArray kBareWindow = R"(
import QtQuick
Window {
    required property var names
    width: 1100; height: 640; visible: true
    ListView {
        objectName: "list"
        anchors.fill: parent
        model: names
        delegate: Text { required property string display; objectName: "row"; width: ListView.view.width; height: 56; text: display }
    }
}
)";

const QByteArray kVaultWindow = R"(
import QtQuick
import Kestrow.Vault
Window {
    id: window
    required property var vault
    width: 1100; height: 640; visible: true
    VaultListView { anchors.fill: parent; vault: window.vault }
}
)";

void BM_VaultList_ScrollFramesAndMemoryVsBareListView(benchmark::State& state)
{
    application();
    bench::Vault& v = bench::vault();
    const bool xcb = QGuiApplication::platformName() == QLatin1String("xcb");
    constexpr int kScrollMs = 3000;
    double bareFrames = 0, vaultFrames = 0, bareMiB = 0, vaultMiB = 0;
    int rounds = 0;
    for (auto _ : state) {
        // The yardstick first, kept open while the vault window is measured, so the vault window
        // cannot reuse memory the yardstick gave back.
        QStringListModel names(v.names);
        const double beforeBare = residentMiB();
        QQmlApplicationEngine bareEngine;
        bareEngine.setInitialProperties(
            {{QStringLiteral("names"), QVariant::fromValue(static_cast<QObject*>(&names))}});
        bareEngine.loadData(kBareWindow);
        auto* bare = qobject_cast<QQuickWindow*>(bareEngine.rootObjects().value(0));
        if (!bare) {
            state.SkipWithError("the bare window did not load");
            return;
        }
        wait(300);
        bareMiB += residentMiB() - beforeBare;
        auto* bareList = bare->findChild<QQuickItem*>(QStringLiteral("list"));
        if (!bareList) {
            state.SkipWithError("the bare window has no list");
            return;
        }
        bareFrames += framesWhileScrolling(*bare, *bareList, kScrollMs);
        const RowCensus bareRows = censusOf(*bareList, QStringLiteral("row"));
        state.counters["bare_rows_made"] = bareRows.rows;
        state.counters["bare_items_per_row"] = bareRows.itemsPerRow;
        bare->hide();

        const double beforeVault = residentMiB();
        QQmlApplicationEngine vaultEngine;
        prepareVaultEngine(vaultEngine);
        vaultEngine.setInitialProperties(
            {{QStringLiteral("vault"), QVariant::fromValue(static_cast<QObject*>(v.model.get()))}});
        vaultEngine.loadData(kVaultWindow);
        auto* window = qobject_cast<QQuickWindow*>(vaultEngine.rootObjects().value(0));
        auto* rows = window ? window->findChild<VaultListRows*>() : nullptr;
        auto* list = window ? window->findChild<QQuickItem*>(QStringLiteral("vaultList")) : nullptr;
        if (!rows || !list) {
            state.SkipWithError("the vault window did not load");
            return;
        }
        // Every folder open: all 10,000 items are rows.
        rows->expandAll();
        wait(300);
        vaultMiB += residentMiB() - beforeVault;
        vaultFrames += framesWhileScrolling(*window, *list, kScrollMs);
        state.counters["vault_rows"] = rows->rowCount();
        const RowCensus vaultRows = censusOf(*list, QStringLiteral("vaultItemRow-"));
        state.counters["vault_item_rows_made"] = vaultRows.rows;
        state.counters["vault_items_per_item_row"] = vaultRows.itemsPerRow;
        window->hide();
        ++rounds;
    }
    state.counters["xcb"] = xcb ? 1 : 0;
    state.counters["bare_fps"] = bareFrames / rounds / (kScrollMs / 1000.0);
    state.counters["vault_fps"] = vaultFrames / rounds / (kScrollMs / 1000.0);
    state.counters["frames_ratio"] = bareFrames > 0 ? vaultFrames / bareFrames : 0;
    state.counters["bare_window_MiB"] = bareMiB / rounds;
    state.counters["vault_window_MiB"] = vaultMiB / rounds;
    state.counters["memory_ratio"] = bareMiB > 0 ? vaultMiB / bareMiB : 0;
}
BENCHMARK(BM_VaultList_ScrollFramesAndMemoryVsBareListView)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

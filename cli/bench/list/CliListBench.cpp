// A whole `kestrow list` of a vault of one kind (100, 10,000 and 100,000 passwords), table and
// JSON, against a stand-in host on a real socket, beside `cat` of the tool's own output in the
// same run (the floor of a command that only prints that much). The host's time for each list,
// from its request to its reply, is recorded by the host for that very request and taken from
// that run's time, so what is left is the tool's own and never less than nothing. The tool,
// `cat` and a program that only links Qt Core (what every run of the tool maps before its first
// line of code) take turns, so a shared machine's load falls on all alike. Beside the times: the
// tool's CPU time, its peak resident memory and the reply's size, and the same peak of the Qt
// Core program.
#include "bridge/BridgeListPayload.h"
#include "core/JsonDecoding.h"
#include "platform/bench/Sampling.h"

#include "cli/bench/StandInHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace kestrow;

namespace {

BridgeListPayload passwords(int count)
{
    const QDateTime created = QDateTime::fromSecsSinceEpoch(1'767'225'600, Qt::UTC);
    const VaultEnvironmentTagList tags({QStringLiteral("prod")});
    BridgeListPayload payload;
    payload.passwords.reserve(count);
    for (int i = 0; i < count; ++i) {
        BridgePassword password;
        password.id = QUuid::createUuid();
        password.name = QStringLiteral("service-%1").arg((i * 7919) % 1'000'003, 7, 10, QLatin1Char('0'));
        password.username = QStringLiteral("user%1@example.org").arg(i);
        password.website = QStringLiteral("https://service-%1.example.org").arg(i);
        password.folderPath = QStringLiteral("Team %1/Project %2").arg(i % 5).arg(i % 25);
        password.isCliEnabled = i % 3 != 0;
        password.createdAt = password.updatedAt = created;
        password.hasSecret = true;
        password.environments = tags;
        payload.passwords.append(password);
    }
    return payload;
}

// Serves every list with the payload of the size last chosen, encoded anew for each request as
// the real host encodes its reply; everything else fails. It counts the lists it served and keeps
// the time each took, from its request to its reply handed to the connection.
class ListHost final : public bench::RefusingHost {
public:
    std::atomic<qsizetype> lastReplyBytes{0};
    BridgeListPayload payload;

    void list(const QByteArray& bytes, Reply reply) override
    {
        QElapsedTimer timer;
        timer.start();
        const QJsonObject request = json::parseObject(bytes);
        QByteArray response =
            json::toCompactJson(QJsonObject{{"id", request.value("id")}, {"payload", payload.toJson()}});
        lastReplyBytes = response.size();
        reply(std::move(response), std::nullopt);
        const std::scoped_lock lock(m_mutex);
        m_listMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        m_served.notify_all();
    }

    std::size_t servedCount()
    {
        const std::scoped_lock lock(m_mutex);
        return m_listMs.size();
    }

    // The time of list number `index` (counted from 0), once it is served: a small reply can
    // reach the tool, and the tool end, before the host's thread has noted its time.
    std::optional<double> listMs(std::size_t index)
    {
        std::unique_lock lock(m_mutex);
        if (!m_served.wait_for(lock, std::chrono::seconds(30), [&] { return m_listMs.size() > index; }))
            return std::nullopt;
        return m_listMs[index];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_served;
    std::vector<double> m_listMs;
};

// The stand-in's home and nothing else of this process's environment.
struct Host : bench::StandInHost<ListHost> {
    QByteArray homeVariable = "HOME=" + home.path().toLocal8Bit();
    std::vector<char*> environment{homeVariable.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
};

std::optional<Host> standIn;

// The peak resident size in KiB of one run of `arguments`, output to /dev/null, measured by a
// small intermediate process so the child does not inherit this one's peak; 0 when it failed.
double peakOf(const std::vector<std::string>& arguments, const std::string& report)
{
    std::vector<std::string> wrapped{KESTROW_PEAK_MEMORY_PATH, report};
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    if (!bench::spawn(wrapped, standIn->environment.data(), "/dev/null").ok)
        return 0;
    QFile file(QString::fromStdString(report));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toDouble();
}

// state.range(0): the passwords; state.range(1): 1 for --format json.
void BM_KestrowListVersusCat(benchmark::State& state)
{
    if (!standIn)
        standIn.emplace();
    const int count = int(state.range(0));
    const bool json = state.range(1) != 0;
    standIn->handler.payload = passwords(count);
    const std::string output = QDir(standIn->home.path()).filePath(QStringLiteral("list-output")).toStdString();
    const std::string copy = QDir(standIn->home.path()).filePath(QStringLiteral("cat-output")).toStdString();
    std::vector<std::string> tool{KESTROW_CLI_PATH, "list", "password"};
    if (json)
        tool.insert(tool.end(), {"--format", "json"});
    const std::vector<std::string> cat{"cat", output};
    const std::vector<std::string> floor{KESTROW_QT_CORE_FLOOR_PATH};
    const std::string report = QDir(standIn->home.path()).filePath(QStringLiteral("peak")).toStdString();

    if (!bench::spawn(tool, standIn->environment.data(), output.c_str()).ok) {
        state.SkipWithError("kestrow list failed");
        return;
    }
    const qint64 outputBytes = QFile(QString::fromStdString(output)).size();
    const int rounds = bench::trips(count >= 100'000 ? 8 : 30);
    std::vector<double> toolMs, toolCpuMs, toolPeak, catMs, hostMs, lessHostMs, lessHostOverCat, floorMs, floorPeak;
    std::int64_t failures = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // The three in an order that turns each round, so none always follows another.
            double listLessHost = 0, catTime = 0;
            for (int turn = 0; turn < 3; ++turn) {
                const int which = (round + turn) % 3;
                if (which == 1) {
                    const bench::Run run = bench::spawn(cat, standIn->environment.data(), copy.c_str());
                    failures += run.ok ? 0 : 1;
                    catMs.push_back(catTime = run.wallMs);
                } else if (which == 2) {
                    const bench::Run run = bench::spawn(floor, standIn->environment.data(), "/dev/null");
                    failures += run.ok ? 0 : 1;
                    floorMs.push_back(run.wallMs);
                } else {
                    const std::size_t before = standIn->handler.servedCount();
                    const bench::Run run = bench::spawn(tool, standIn->environment.data(), output.c_str());
                    // The host's time of this run's own list, and no other list served meanwhile.
                    const std::optional<double> served = run.ok ? standIn->handler.listMs(before) : std::nullopt;
                    const bool one = served && standIn->handler.servedCount() == before + 1;
                    failures += one ? 0 : 1;
                    const double host = served.value_or(0);
                    toolMs.push_back(run.wallMs);
                    toolCpuMs.push_back(run.cpuMs);
                    hostMs.push_back(host);
                    listLessHost = run.wallMs - host;
                }
            }
            lessHostMs.push_back(listLessHost);
            lessHostOverCat.push_back(listLessHost / catTime);
        }
        for (int i = 0; i < 3; ++i) {
            toolPeak.push_back(peakOf(tool, report));
            floorPeak.push_back(peakOf(floor, report));
        }
    }
    const double replyKiB = double(standIn->handler.lastReplyBytes) / 1024.0;
    const double peak50 = bench::percentile(toolPeak, 0.5), floor50 = bench::percentile(floorPeak, 0.5);
    state.counters["items"] = count;
    state.counters["list_p50_ms"] = bench::percentile(toolMs, 0.5);
    state.counters["list_cpu_p50_ms"] = bench::percentile(toolCpuMs, 0.5);
    state.counters["cat_p50_ms"] = bench::percentile(catMs, 0.5);
    state.counters["host_p50_ms"] = bench::percentile(hostMs, 0.5);
    state.counters["qt_core_floor_p50_ms"] = bench::percentile(floorMs, 0.5);
    state.counters["list_less_host_p50_ms"] = bench::percentile(lessHostMs, 0.5);
    // The goal: the tool's time beyond its own request's host time at most 3x cat of the same
    // output, round by round.
    state.counters["list_less_host_over_cat"] = bench::percentile(lessHostOverCat, 0.5);
    state.counters["output_KiB"] = double(outputBytes) / 1024.0;
    state.counters["reply_KiB"] = replyKiB;
    state.counters["peak_KiB"] = peak50;
    state.counters["qt_core_floor_peak_KiB"] = floor50;
    state.counters["peak_over_reply"] = peak50 / replyKiB;
    state.counters["peak_above_floor_over_reply"] = (peak50 - floor50) / replyKiB;
    state.counters["failures"] = double(failures);
}
BENCHMARK(BM_KestrowListVersusCat)
    ->ArgsProduct({{100, 10'000, 100'000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The stand-in host's thread is left running and the process ends here, so its home is
    // removed first: nothing else would.
    if (standIn)
        standIn->home.remove();
    std::_Exit(0);
}

// A whole `kestrow list` of a vault of one kind (100, 10,000 and 100,000 passwords), table and
// JSON, against a stand-in host on a real socket, beside `cat` of the tool's own output in the
// same run (the floor of a command that only prints that much) and the host's own list time
// (the same list encoded and served to a client inside this process). Each side takes turns with the other, so a shared
// machine's load falls on both alike. Beside the times: the tool's CPU time, its peak resident memory and the reply's
// size, and the same peak of a program that only links Qt Core (what every run of the tool maps
// before its first line of code).
#include "bridge/BridgeListPayload.h"
#include "bridge/BridgeRpcClient.h"
#include "core/JsonDecoding.h"
#include "platform/bench/Sampling.h"

#include "cli/bench/StandInHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace kestrow;

namespace {

using Clock = std::chrono::steady_clock;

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
// the real host encodes its reply; everything else fails.
class ListHost final : public bench::RefusingHost {
public:
    std::atomic<qsizetype> lastReplyBytes{0};
    BridgeListPayload payload;

    void list(const QByteArray& bytes, Reply reply) override
    {
        const QJsonObject request = json::parseObject(bytes);
        QByteArray response =
            json::toCompactJson(QJsonObject{{"id", request.value("id")}, {"payload", payload.toJson()}});
        lastReplyBytes = response.size();
        reply(std::move(response), std::nullopt);
    }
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
    // The host closes a connection idle for 10 s, which a round of the largest list on a loaded
    // machine can outlast: the in-process client connects again first, outside the clock.
    std::optional<BridgeRpcClient> client;
    client.emplace(standIn->socket);
    const QByteArray listRequest = R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})";
    const qint64 outputBytes = QFile(QString::fromStdString(output)).size();
    const int rounds = bench::trips(count >= 100'000 ? 8 : 30);
    std::vector<double> toolMs, toolCpuMs, toolPeak, catMs, hostMs, floorPeak;
    std::int64_t failures = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn < 2; ++turn) {
                if ((round + turn) % 2 != 0) {
                    const bench::Run run = bench::spawn(cat, standIn->environment.data(), copy.c_str());
                    failures += run.ok ? 0 : 1;
                    catMs.push_back(run.wallMs);
                    continue;
                }
                const bench::Run run = bench::spawn(tool, standIn->environment.data(), output.c_str());
                failures += run.ok ? 0 : 1;
                toolMs.push_back(run.wallMs);
                toolCpuMs.push_back(run.cpuMs);
                // The host's part: the same list served to a client in this process.
                if (client->serverHasClosed())
                    client.emplace(standIn->socket);
                const auto start = Clock::now();
                const BridgeRpcClient::Result served =
                    client->call(KestrowBridgeXPCProtocol::Method::list, listRequest);
                hostMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                failures += served.response ? 0 : 1;
            }
        }
        for (int i = 0; i < 3; ++i) {
            toolPeak.push_back(peakOf(tool, report));
            floorPeak.push_back(peakOf(floor, report));
        }
    }
    const double tool50 = bench::percentile(toolMs, 0.5), cat50 = bench::percentile(catMs, 0.5);
    const double host50 = bench::percentile(hostMs, 0.5);
    const double replyKiB = double(standIn->handler.lastReplyBytes) / 1024.0;
    const double peak50 = bench::percentile(toolPeak, 0.5), floor50 = bench::percentile(floorPeak, 0.5);
    state.counters["items"] = count;
    state.counters["list_p50_ms"] = tool50;
    state.counters["list_cpu_p50_ms"] = bench::percentile(toolCpuMs, 0.5);
    state.counters["cat_p50_ms"] = cat50;
    state.counters["host_p50_ms"] = host50;
    // The goal: the tool's time beyond the host's at most 3x cat of the same output.
    state.counters["list_less_host_over_cat"] = (tool50 - host50) / cat50;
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

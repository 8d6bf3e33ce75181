// A whole `kestrow get` (process start, connect, request, reply, print), twice: against a
// stand-in host on a real socket that serves the read at once (the tool's own cost), and against
// the real Kestrow bridge role inside a live CLI session (what a user waits for). Beside them the
// same number of runs of oathtool and of secret-tool lookup (a real item in a throw-away keyring
// on a private bus), the yardsticks of a one-shot secret command, and the layers under the tool
// for the breakdown: a program that only links Qt Core (the floor), then `kestrow --version` (the
// tool's start without a request).
#include "bridge/BridgeCoder.h"
#include "bridge/BridgeRequest.h"
#include "bridge/BridgeRpcExporter.h"
#include "core/JsonDecoding.h"
#include "platform/LocalRpcServer.h"
#include "platform/bench/Sampling.h"

#include "RealBridgeHost.h"
#include "StandInHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <optional>

extern char** environ;

using namespace kestrow;

namespace {

class SessionHost final : public bench::RefusingHost {
public:
    void getPassword(const QByteArray& bytes, Reply reply) override
    {
        const auto request = BridgeCoder::decode<BridgeRequest>(bytes);
        const QJsonObject payload{{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                                  {"name", request.query},
                                  {"username", "me"},
                                  {"password", "correct horse battery staple"},
                                  {"createdAt", "2026-03-01T12:00:00Z"},
                                  {"modifiedAt", "2026-03-01T12:00:00Z"},
                                  {"isFavorite", false}};
        reply(json::toCompactJson(QJsonObject{{"id", json::uuidText(request.id)}, {"payload", payload}}), std::nullopt);
    }
};

using Host = bench::StandInHost<SessionHost>;

// Made on first use; main removes its home at the end.
std::optional<Host> standIn;

Host& host()
{
    if (!standIn)
        standIn.emplace();
    return *standIn;
}

// One child, output discarded, waited for; false when it did not exit with 0. `errors` is where
// its standard error goes.
bool spawnAndWait(const std::vector<std::string>& arguments, char** environment, const char* errors)
{
    return bench::spawn(arguments, environment, "/dev/null", errors).ok;
}

void runCommand(benchmark::State& state, const std::vector<std::string>& arguments, char** environment,
                const char* errors = "/dev/null")
{
    std::int64_t failures = 0;
    for (auto _ : state)
        failures += spawnAndWait(arguments, environment, errors) ? 0 : 1;
    state.counters["failures"] = double(failures);
}

// The stand-in host's home; nothing else of this process's environment.
char** standInEnvironment()
{
    static QByteArray homeVariable = "HOME=" + host().home.path().toLocal8Bit();
    static std::vector<char*> environment{homeVariable.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    return environment.data();
}

void BM_QtCoreFloor(benchmark::State& state)
{
    runCommand(state, {KESTROW_QT_CORE_FLOOR_PATH}, standInEnvironment());
}

void BM_KestrowVersion(benchmark::State& state)
{
    runCommand(state, {KESTROW_CLI_PATH, "--version"}, standInEnvironment());
}

void BM_KestrowGetWithLiveSession(benchmark::State& state)
{
    runCommand(state, {KESTROW_CLI_PATH, "get", "password", "github"}, standInEnvironment());
}

void BM_KestrowGetWithLiveSessionOnTheRealHost(benchmark::State& state)
{
    bench::RealBridgeHost* realHost = bench::realHostSlot().host;
    if (!realHost) {
        state.SkipWithError(("the real host is not ready: " + bench::realHostSlot().failure.toStdString()).c_str());
        return;
    }
    // A CLI session serves only a command run at its terminal, as a person's would be; its errors
    // go there, so they show in the benchmark's output too.
    runCommand(state, {realHost->tool().toStdString(), "get", "password", "github"}, realHost->environment(),
               bench::RealBridgeHost::kTerminal);
}

void BM_Oathtool(benchmark::State& state)
{
    runCommand(state, {"oathtool", "--totp", "-b", "JBSWY3DPEHPK3PXP"}, environ);
}

void BM_SecretToolLookup(benchmark::State& state)
{
    // On the private bus when it is there; without it every lookup fails and says so.
    bench::RealBridgeHost* realHost = bench::realHostSlot().session;
    runCommand(state, {"secret-tool", "lookup", "service", "kestrow-bench"},
               realHost ? realHost->environment() : environ);
}

BENCHMARK(BM_QtCoreFloor)->Iterations(bench::trips(300))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrowVersion)->Iterations(bench::trips(300))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrowGetWithLiveSession)->Iterations(bench::trips(300))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KestrowGetWithLiveSessionOnTheRealHost)->Iterations(bench::trips(300))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Oathtool)->Iterations(bench::trips(300))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecretToolLookup)->Iterations(bench::trips(300))->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The live session belongs to a terminal: the benchmarks run on one of their own.
    if (int status = 0; bench::relayedThroughATerminal(argv, status))
        return status;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    auto host = std::make_unique<bench::RealBridgeHost>();
    bench::RealHostSlot& slot = bench::realHostSlot();
    slot.failure = host->start();
    if (slot.failure.isEmpty()) {
        slot.session = host.get();
        slot.failure = host->openCliSession();
        if (slot.failure.isEmpty())
            slot.host = host.get();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    slot.session = slot.host = nullptr;
    host.reset(); // the real host and the private bus end with the run
    // The stand-in host's thread is left running and the process ends here, so its home is
    // removed first: nothing else would.
    if (standIn)
        standIn->home.remove();
    std::_Exit(0);
}

// The local RPC's cost over a plain echo: a small call's round trip (client -> server session ->
// handler -> reply) against echoing the very same frame over the same kind of socket. The RPC
// server runs on a thread with an event loop; the echo is a thread of bare poll/recv/send; both
// are pinned to the same CPU, and the same blocking client code calls them from the calling
// thread. The two connections are used in alternation, so drift hits both alike.
// p50 and p99 over 10,000 round trips each are reported as counters (microseconds).
#include "platform/FrameReader.h"
#include "platform/FrameWriter.h"
#include "platform/LocalRpcClient.h"
#include "platform/LocalRpcServer.h"
#include "platform/RpcWrittenFormReader.h"
#include "platform/bench/BenchSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <pthread.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrow;
using namespace kestrow::bench;
using Clock = std::chrono::steady_clock;

namespace {

// A typical small request document: a password read with its caller context.
const QByteArray kRequest =
    R"({"context":{"isCI":false,"isPiped":false,"isSSH":false,"isTTY":true,"requestedCommand":"get",)"
    R"("sessionScope":"tty:/dev/pts/3:sid:4242","timestamp":"2026-03-01T12:00:00Z"},)"
    R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","options":{"copy":false,"field":"password"},)"
    R"("query":"github","type":"getPassword"})";
constexpr int kRoundTrips = 10'000;
constexpr int kBlock = 250;

// Echoes each whole frame back, reassembled with the same frame reader, written on the socket
// calls alone: a thread of its own that waits in poll, takes what arrived with one recv and
// answers each whole frame with one send. No event loop, no protocol: the floor under any
// server of the same frames on the same kind of socket.
class PlainEchoServer {
public:
    PlainEchoServer(const QString& path, int cpu)
    {
        m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = path.toLocal8Bit();
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listenFd, 4) != 0)
            std::abort();
        m_thread = std::thread([this, cpu] {
            pinCurrentThread(cpu);
            serve();
        });
    }
    ~PlainEchoServer()
    {
        m_thread.join(); // ends when its client hangs up
        ::close(m_listenFd);
    }
    PlainEchoServer(const PlainEchoServer&) = delete;
    PlainEchoServer& operator=(const PlainEchoServer&) = delete;

private:
    void serve()
    {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            std::abort();
        FrameReader reader;
        char buffer[64 * 1024];
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, -1) < 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            reader.append(QByteArrayView(buffer, got));
            while (auto frame = reader.takeFrame()) {
                const QByteArray reply = FrameWriter::encode(*frame);
                if (::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL) != reply.size())
                    std::abort();
            }
        }
        ::close(fd);
    }

    int m_listenFd = -1;
    std::thread m_thread;
};

// The echo client: the LocalRpcClient's way of writing and waiting, without the protocol.
class EchoClient {
public:
    explicit EchoClient(const QString& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = path.toLocal8Bit();
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            std::abort();
    }
    ~EchoClient() { ::close(m_fd); }
    void roundTrip(const QByteArray& frame)
    {
        if (::send(m_fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) != frame.size())
            std::abort();
        char buffer[64 * 1024];
        for (;;) {
            pollfd entry{m_fd, POLLIN, 0};
            ::poll(&entry, 1, 10'000);
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                std::abort();
            m_reader.append(QByteArrayView(buffer, got));
            if (m_reader.takeFrame())
                return;
        }
    }

private:
    int m_fd = -1;
    FrameReader m_reader;
};

void BM_RpcCallVersusEcho(benchmark::State& state)
{
    application();
    // Wake-up costs depend on where the scheduler puts the threads more than on anything the
    // code does; pinning places both servers alike. Argument 0: both servers on one CPU, the
    // client on another; 1: all three threads on one CPU.
    auto [clientCpu, serverCpu] = chooseCpus();
    if (state.range(0) == 1)
        serverCpu = clientCpu;
    pinCurrentThread(clientCpu);
    QTemporaryDir dir;
    const QString rpcPath = dir.path() + QStringLiteral("/rpc.sock");
    const QString echoPath = dir.path() + QStringLiteral("/echo.sock");
    EchoHandler handler;
    ServerThread rpcThread;
    LocalRpcServer* rpcServer = nullptr;
    rpcThread.run([cpu = serverCpu] { pinCurrentThread(cpu); });
    rpcThread.run([&] {
        rpcServer = new LocalRpcServer(rpcPath, handler);
        rpcServer->listen();
    });
    PlainEchoServer echoServer(echoPath, serverCpu);

    // The frame the echo carries is the call frame the RPC client sends for the same request.
    const QByteArray callFrame =
        FrameWriter::encode(encodeRpcMessage(RpcCall{1, QStringLiteral("getPassword::"), kRequest}));
    std::vector<double> rpc, echo;
    rpc.reserve(kRoundTrips);
    echo.reserve(kRoundTrips);
    {
        LocalRpcClient client(rpcPath);
        EchoClient echoClient(echoPath);
        for (int i = 0; i < 200; ++i) { // warm-up
            client.call(QStringLiteral("getPassword::"), kRequest, std::chrono::seconds(10));
            echoClient.roundTrip(callFrame);
        }
        const auto timeRpc = [&] {
            const auto start = Clock::now();
            const RpcOutcome outcome = client.call(QStringLiteral("getPassword::"), kRequest, std::chrono::seconds(10));
            rpc.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            benchmark::DoNotOptimize(outcome);
        };
        const auto timeEcho = [&] {
            const auto start = Clock::now();
            echoClient.roundTrip(callFrame);
            echo.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        };
        // Blocks of each kind in turn, the order swapped every block: the round trips of one
        // kind follow each other as a client's calls do, and drift in the machine's load is
        // shared by both.
        for (auto _ : state) {
            for (int block = 0; block < kRoundTrips / kBlock; ++block) {
                for (int pass = 0; pass < 2; ++pass) {
                    const bool rpcTurn = (block + pass) % 2 == 0;
                    for (int i = 0; i < kBlock; ++i)
                        rpcTurn ? timeRpc() : timeEcho();
                }
            }
        }
    }
    const double rpc50 = percentile(rpc, 0.50), rpc99 = percentile(rpc, 0.99);
    const double echo50 = percentile(echo, 0.50), echo99 = percentile(echo, 0.99);
    state.counters["rpc_p50_us"] = rpc50;
    state.counters["rpc_p99_us"] = rpc99;
    state.counters["echo_p50_us"] = echo50;
    state.counters["echo_p99_us"] = echo99;
    state.counters["p50_ratio"] = rpc50 / echo50;
    state.counters["p99_ratio"] = rpc99 / echo99;
    state.counters["call_frame_bytes"] = double(callFrame.size());

    rpcThread.run([&] { delete rpcServer; });
}
BENCHMARK(BM_RpcCallVersusEcho)
    ->ArgName("sameCpu")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The session core alone: decode a call frame and encode its reply, no socket.
void BM_RpcSessionServeCall(benchmark::State& state)
{
    RpcSession server(RpcSession::Role::server);
    server.receive(FrameWriter::encode(encodeRpcMessage(RpcHello{1, false})));
    server.takeOutput();
    std::uint64_t id = 1;
    for (auto _ : state) {
        const auto messages = server.receive(
            FrameWriter::encode(encodeRpcMessage(RpcCall{id, QStringLiteral("getPassword::"), kRequest})));
        server.sendReply(id++, RpcOutcome::success(std::get<RpcCall>(messages.front()).request.value()));
        benchmark::DoNotOptimize(server.takeOutput());
    }
}
BENCHMARK(BM_RpcSessionServeCall);

} // namespace
namespace {

void BM_RpcMessageEncodeCall(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeRpcMessage(RpcCall{1, QStringLiteral("getPassword::"), kRequest}));
}
BENCHMARK(BM_RpcMessageEncodeCall);

void BM_RpcMessageDecodeCall(benchmark::State& state)
{
    const QByteArray bytes = encodeRpcMessage(RpcCall{1, QStringLiteral("getPassword::"), kRequest});
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeRpcMessage(bytes));
}
BENCHMARK(BM_RpcMessageDecodeCall);

// The same call as a session reads a whole small frame where it lies: the written form's reader.
void BM_RpcMessageReadWrittenCall(benchmark::State& state)
{
    const QByteArray bytes = encodeRpcMessage(RpcCall{1, QStringLiteral("getPassword::"), kRequest});
    QString knownMethod;
    for (auto _ : state)
        benchmark::DoNotOptimize(RpcWrittenFormReader::read(QByteArrayView(bytes), &knownMethod));
}
BENCHMARK(BM_RpcMessageReadWrittenCall);

} // namespace

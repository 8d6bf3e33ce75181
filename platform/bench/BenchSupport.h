#pragma once

// What the socket benchmarks share: the application object, the yardsticks' handlers, a
// thread with an event loop for the servers (the tests' own), CPU pinning and percentiles.
#include "platform/LocalRpcServer.h"
#include "platform/bench/Sampling.h"
#include "testing/ServerThread.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace kestrow::bench {

// The one QCoreApplication of a benchmark binary.
inline QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "kestrow_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// The yardstick's server side: answers every call with its own request bytes.
class EchoHandler final : public LocalRpcHandler {
public:
    void handleCall(LocalRpcConnection&, const RpcCall& call, RpcResponder responder) override
    {
        responder.reply(RpcOutcome::success(call.request.value_or(QByteArray())));
    }
};

// A yardstick for calls with a small request and a large reply, as a list is: answers every call
// with as many bytes as its request names in decimal. The reply is built once per size.
class SizedReplyHandler final : public LocalRpcHandler {
public:
    void handleCall(LocalRpcConnection&, const RpcCall& call, RpcResponder responder) override
    {
        const qsizetype size = call.request.value_or(QByteArray("0")).toLongLong();
        if (m_reply.size() != size)
            m_reply = QByteArray(size, 'x');
        responder.reply(RpcOutcome::success(m_reply));
    }

private:
    QByteArray m_reply; // used on the server's thread only
};

// The first two CPUs this process may run on: the client's, and the one the servers share.
inline std::pair<int, int> chooseCpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    return cpus.size() == 2 ? std::pair{cpus[0], cpus[1]} : std::pair{cpus[0], cpus[0]};
}

inline void pinCurrentThread(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Runs objects on a thread with an event loop.
using ServerThread = kestrow::testing::EventLoopThread;

} // namespace kestrow::bench

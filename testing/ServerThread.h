#pragma once

// A thread with an event loop of its own, for servers that blocking clients on other threads
// call, and a local RPC server that lives on one. Header-only and Qt Core only, so the Release
// benchmarks use it without linking the test library.
#include "platform/LocalRpcServer.h"

#include <QObject>
#include <QThread>

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace kestrow::testing {

class EventLoopThread {
public:
    EventLoopThread() : m_context(new QObject)
    {
        m_context->moveToThread(&m_thread);
        QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
        m_thread.start();
    }
    ~EventLoopThread()
    {
        m_thread.quit();
        m_thread.wait();
    }
    EventLoopThread(const EventLoopThread&) = delete;
    EventLoopThread& operator=(const EventLoopThread&) = delete;

    // Runs `function` on the thread, waits for it and returns its result.
    template <typename F>
    auto run(F function)
    {
        std::packaged_task<decltype(function())()> task(std::move(function));
        auto result = task.get_future();
        QMetaObject::invokeMethod(
            m_context, [&task] { task(); }, Qt::BlockingQueuedConnection);
        return result.get();
    }

private:
    QThread m_thread;
    QObject* m_context;
};

// A LocalRpcServer listening at `path` for `handler`, made, used and deleted on a thread of its
// own. `configure` runs on that thread before the server listens. The handler must outlive it.
class RpcServerThread {
public:
    RpcServerThread(QString path, LocalRpcHandler& handler, std::function<void(LocalRpcServer&)> configure = {})
    {
        m_thread.run([&] {
            m_server = std::make_unique<LocalRpcServer>(std::move(path), handler);
            if (configure)
                configure(*m_server);
            m_server->listen();
        });
    }
    ~RpcServerThread()
    {
        m_thread.run([&] { m_server.reset(); });
    }
    RpcServerThread(const RpcServerThread&) = delete;
    RpcServerThread& operator=(const RpcServerThread&) = delete;

    template <typename F>
    auto run(F function)
    {
        return m_thread.run(std::move(function));
    }
    // Touch only from a function given to run().
    LocalRpcServer& server() { return *m_server; }

private:
    EventLoopThread m_thread;
    std::unique_ptr<LocalRpcServer> m_server;
};

} // namespace kestrow::testing

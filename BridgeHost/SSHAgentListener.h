#pragma once

#include "BridgeHost/SSHAgentRequestHandler.h"

#include "platform/Paths.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrow {

struct SSHAgentListenerOptions {
    QString socketPath;                             // ~/.kestrow/agent.sock in production
    QString listenerName = QStringLiteral("Listener"); // the systemd socket's FileDescriptorName
    // Once a frame has begun, the rest must arrive within this time or the connection ends.
    std::chrono::milliseconds frameTimeout{10'000};
    // More connections than this wait in the socket's backlog until one ends.
    int maxConnections = 64;
};

// The agent's socket server. It takes the socket systemd handed over under the listener name, or
// binds the path itself (umask 077, in a 0700 directory, the socket 0600). Every connection's peer
// is checked once, at accept and before any byte is read: a peer of another uid is closed. Each
// connection is served on its own thread, so several may wait for the user at once; the accept
// loop backs off on persistent errors (out of descriptors) instead of spinning.
class SSHAgentListener final {
public:
    SSHAgentListener(std::shared_ptr<SSHAgentRequestHandler> handler, SSHAgentListenerOptions options);
    ~SSHAgentListener();
    SSHAgentListener(const SSHAgentListener&) = delete;
    SSHAgentListener& operator=(const SSHAgentListener&) = delete;

    // ~/.kestrow/agent.sock of these paths.
    static QString defaultSocketPath(const Paths& paths);

    // The handed-over socket when there is one, else bindSocket(). True once running; a second
    // call does nothing.
    bool start();
    // Binds the path itself. Refuses a path where a live agent answers; replaces a stale socket.
    bool bindSocket();
    // Stops accepting, removes the socket file it bound, and ends every connection.
    void stop();

    bool isRunning() const { return m_running; }
    const QString& socketPath() const { return m_options.socketPath; }
    // Whether the socket came from the service manager.
    bool isSocketActivated() const { return m_activated; }

    // The descriptor systemd passed under `name` (LISTEN_PID ours, a listening Unix stream
    // socket), or nothing.
    static std::optional<int> activatedSocket(const QString& name);

private:
    void run(int serverFd);
    void acceptLoop();
    void admit(int fd);
    void serve(int fd, SSHAgentPeer peer, std::uint64_t id);
    void reapFinished();

    std::shared_ptr<SSHAgentRequestHandler> m_handler;
    SSHAgentListenerOptions m_options;
    std::atomic<bool> m_running{false};
    bool m_activated = false;
    int m_serverFd = -1;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_acceptThread;

    struct Served {
        std::thread thread;
        int fd = -1;
        bool finished = false;
    };
    std::mutex m_connectionsMutex;
    std::map<std::uint64_t, Served> m_connections;
    std::uint64_t m_nextConnection = 0;
};

} // namespace kestrow

#pragma once

#include "sshagent/protocol/SSHAgentRequestHandler.h"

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
    QString socketPath;                                // ~/.kestrow/agent.sock in production
    QString listenerName = QStringLiteral("Listener"); // the systemd socket's FileDescriptorName
    // Once a frame has begun, the rest must arrive within this time or the connection ends.
    std::chrono::milliseconds frameTimeout{10'000};
    // A connection that sends no request for this long after connecting or after its last reply
    // is closed. OpenSSH's clients send their requests at once and connect again for later ones.
    std::chrono::milliseconds idleTimeout{10'000};
    // Connections served at once. A newcomer beyond it takes the place of the connection idle the
    // longest (none of its requests being answered); only while every one is busy does it wait in
    // the socket's backlog.
    int maxConnections = 64;
};

// The agent's socket server. It takes the socket systemd handed over under the listener name, or
// binds the path itself (umask 077, in a 0700 directory, the socket 0600). Every connection's peer
// is checked once, at accept and before any byte is read: a peer of another uid is closed (the
// first few refusals of a flood are logged, then a count per interval). Each connection is served
// on its own thread, so several may wait for the user at once; idle connections are closed after
// a deadline, and the longest idle first when the table is full, so a crowd of idle connections
// never keeps ssh out. The accept loop backs off on persistent errors (out of descriptors)
// instead of spinning.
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
    // Whether a connection may be admitted now, closing the longest idle one when the table is
    // full; false while every connection is busy.
    bool makeRoom();
    // Marks the connection busy while its bytes are handled; its idle time starts anew when it
    // was answered.
    void setBusy(std::uint64_t id, bool busy, bool replied = false);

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
        bool busy = false;
        bool closing = false; // shut down to make room, its thread not yet done
        std::chrono::steady_clock::time_point idleSince = std::chrono::steady_clock::now();
    };
    std::mutex m_connectionsMutex;
    std::map<std::uint64_t, Served> m_connections;
    std::uint64_t m_nextConnection = 0;
};

} // namespace kestrow

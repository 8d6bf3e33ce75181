#pragma once

#include "platform/LocalRpcConnection.h"
#include "platform/Paths.h"

#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

namespace kestrow {

// The server end of the local RPC: a Unix stream socket (the bridge's is ~/.kestrow/bridge.sock,
// in a 0700 directory, the socket itself 0600). Every incoming connection is checked once, at
// accept and before any of its bytes is read: the peer's pid, uid and gid come from SO_PEERCRED,
// a peer running as another user is refused, then the admission rule decides. Each admitted
// connection becomes a LocalRpcConnection serving the one handler. Lives on, and is used from,
// the thread that created it; that thread must run an event loop.
class LocalRpcServer final : public QObject {
    Q_OBJECT

public:
    // Extra admission after the uid check (the bridge host's client rule). Without one, every
    // peer of our own uid is admitted. Refused connections are closed without a reply.
    using AdmissionRule = std::function<bool(const RpcPeer& peer)>;

    LocalRpcServer(QString socketPath, LocalRpcHandler& handler, QObject* parent = nullptr);
    ~LocalRpcServer() override;

    // ~/.kestrow/bridge.sock of these paths.
    static QString defaultSocketPath(const Paths& paths);

    void setAdmissionRule(AdmissionRule rule) { m_admission = std::move(rule); }

    struct Limits {
        // Per connection: the hello and idle deadlines and the output bounds.
        LocalRpcLimits connection;
        // Open connections one process may hold; more are closed at accept.
        int maxConnectionsPerProcess = 16;
        // Open connections in all; kept well below the descriptor limit. An admitted newcomer
        // beyond it takes the place of the connection idle the longest (no call in flight), so
        // idle connections never keep the user's own out; only when every one is busy is the
        // newcomer refused.
        int maxConnections = 256;

        bool operator==(const Limits&) const = default;
    };
    // Applies to connections accepted from now on.
    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }

    // Creates the socket's directory 0700, removes a stale socket left by a server that is gone
    // (asking whether one answers never waits), binds under a umask that gives the socket 0600
    // from its first moment, and listens. Throws RpcTransportError: addressInUse when a live
    // server answers at the path, listenFailed for anything else (the path is too long, is not a
    // socket, the directory cannot be made).
    void listen();
    // Serves a socket that is already bound and listening (one the service manager handed over).
    // Takes ownership of the descriptor; close() leaves the socket file to its owner.
    void listenOnDescriptor(int listeningDescriptor);
    // Stops accepting, closes every connection and removes the socket file.
    void close();

    bool isListening() const { return m_listenFd >= 0; }
    const QString& socketPath() const { return m_socketPath; }
    // Connections currently open.
    qsizetype connectionCount() const;

private:
    void acceptPending();
    void admit(int fd);
    void acceptWithoutDescriptors();
    qsizetype openConnectionsOf(pid_t pid) const;
    // Closes the connection idle the longest; false when every connection is busy.
    bool closeLongestIdle();

    QString m_socketPath;
    LocalRpcHandler& m_handler;
    AdmissionRule m_admission;
    Limits m_limits;
    int m_listenFd = -1;
    // A descriptor held in reserve: when the table is full it is given up for a moment to accept
    // and close waiting peers, so they learn at once instead of hanging in connect().
    int m_spareFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    // The bound socket's inode, so close() never removes a socket another server has since bound.
    ino_t m_socketInode = 0;
};

} // namespace kestrow

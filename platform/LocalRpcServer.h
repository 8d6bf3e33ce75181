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

    // Creates the socket's directory 0700, removes a stale socket left by a server that is gone,
    // binds, sets the socket 0600 and listens. Throws RpcTransportError: addressInUse when a live
    // server answers at the path, listenFailed for anything else (the path is too long, is not a
    // socket, the directory cannot be made).
    void listen();
    // Stops accepting, closes every connection and removes the socket file.
    void close();

    bool isListening() const { return m_listenFd >= 0; }
    const QString& socketPath() const { return m_socketPath; }
    // Connections currently open.
    qsizetype connectionCount() const;

private:
    void acceptPending();
    void admit(int fd);

    QString m_socketPath;
    LocalRpcHandler& m_handler;
    AdmissionRule m_admission;
    int m_listenFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    // The bound socket's inode, so close() never removes a socket another server has since bound.
    ino_t m_socketInode = 0;
};

} // namespace kestrow

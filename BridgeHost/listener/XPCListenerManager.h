#pragma once

#include "bridge/BridgeRpcExporter.h"
#include "bridge/KestrowBridgeXPCProtocol.h"
#include "platform/IdleMemoryRelease.h"
#include "platform/LocalRpcServer.h"
#include "platform/Log.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <sys/types.h>

namespace kestrow {

// Owns the bridge's socket (~/.kestrow/bridge.sock) and decides, for every connection, whether
// the connecting process may use the bridge: it must run as our uid (checked by the server) and
// its executable must be the installed command-line tool, or a tool named "kestrow" under one of
// the configured development build roots, checked together with the process's start time so a
// reused pid cannot pass. Linux has no code-signing team identifier, so that rule never admits.
// A refused peer is closed without a reply, and the refusal is logged with its pid and path
// (the first few of a flood, then a count per interval).
//
// One owner of the socket: a socket handed over by the service manager (sd_listen_fds) is
// taken when it is the one listening socket bound to our path; otherwise the socket is bound
// under an exclusive lock on "<socket>.lock", held while listening, and a socket another live
// host answers on is never unlinked (the liveness probe never blocks).
//
// Every admitted connection serves the one handler. The memory a burst of calls freed is handed
// back to the kernel once no call came for IdleMemoryRelease::kDefaultDelay. Used on the thread
// that created it, which runs the event loop.
class XPCListenerManager final : public QObject {
    Q_OBJECT

public:
    static inline const QString serviceName = QStringLiteral("Kestrow.Bridge");

    XPCListenerManager(KestrowBridgeXPCProtocol& handler, QString bundledCLIPath,
                       QStringList trustedDevelopmentBuildRoots, QString socketPath, QObject* parent = nullptr);
    ~XPCListenerManager() override;

    // Starts listening unless already listening. Throws RpcTransportError: addressInUse when
    // another host owns the socket, listenFailed otherwise.
    void start();
    void stop();
    bool isRunning() const;
    // Whether the listening socket came from the service manager.
    bool isSocketActivated() const { return m_socketActivated; }

    const QString& bundledCLIPath() const { return m_bundledCLIPath; }
    const QStringList& trustedDevelopmentBuildRoots() const { return m_trustedDevelopmentBuildRoots; }
    const QString& socketPath() const { return m_socketPath; }
    // The running server, or nullptr.
    LocalRpcServer* server() const { return m_server.get(); }

    // The admission rule (after the server's uid check).
    bool isAllowedClient(const RpcPeer& peer) const;

    // Always absent: Linux processes carry no signing team.
    static std::optional<QString> ownTeamIdentifier();
    // The canonical path of the process's executable, or absent.
    static std::optional<QString> processPath(pid_t pid);
    // The caller's canonical path equals the tool's, or is ".../kestrow" under a root (prefix
    // with a trailing "/").
    static bool isTrustedClientPath(const QString& callerPath, const QString& bundledCLIPath,
                                    const QStringList& trustedDevelopmentBuildRoots);

private:
    bool takeActivatedSocket();

    KestrowBridgeXPCProtocol& m_handler;
    QString m_bundledCLIPath;
    QStringList m_trustedDevelopmentBuildRoots;
    QString m_socketPath;
    BridgeRpcExporter m_exporter;
    IdleMemoryRelease m_idleRelease;
    ActivityNotingRpcHandler m_calls{m_exporter, m_idleRelease}; // the exporter, each call noted first
    std::unique_ptr<LocalRpcServer> m_server;
    int m_lockFd = -1;
    bool m_socketActivated = false;
};

} // namespace kestrow

/*
 * Ties the bridge's request handler and client path settings to the lifetime of one RPC server.
 * The server pointer is the run state: the manager counts as running while a server is held and
 * listening, and stopping lets go of it.
 */
#include "BridgeHost/XPCListenerManager.h"

#include "platform/ProcessInfo.h"

namespace kestrow {

XPCListenerManager::XPCListenerManager(KestrowBridgeXPCProtocol& handler, QString bundledCLIPath,
                                       QStringList trustedDevelopmentBuildRoots, QString socketPath, QObject* parent)
    : QObject(parent),
      m_handler(handler),
      m_bundledCLIPath(std::move(bundledCLIPath)),
      m_trustedDevelopmentBuildRoots(std::move(trustedDevelopmentBuildRoots)),
      m_socketPath(std::move(socketPath)),
      m_exporter(handler)
{
}

XPCListenerManager::~XPCListenerManager() { stop(); }

void XPCListenerManager::start() {}
// Resetting an empty pointer does nothing, so stopping twice, or once more from the destructor, is
// harmless.
void XPCListenerManager::stop() { m_server.reset(); }
// The pointer is tested first, so a stopped manager answers false.
bool XPCListenerManager::isRunning() const { return m_server && m_server->isListening(); }
bool XPCListenerManager::isAllowedClient(const RpcPeer&) const { return false; }
std::optional<QString> XPCListenerManager::ownTeamIdentifier() { return std::nullopt; }
std::optional<QString> XPCListenerManager::processPath(pid_t pid) { return ProcessInfo::executablePath(pid); }
bool XPCListenerManager::isTrustedClientPath(const QString&, const QString&, const QStringList&) { return false; }
bool XPCListenerManager::takeActivatedSocket() { return false; }

} // namespace kestrow

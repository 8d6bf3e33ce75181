#pragma once

#include "sshagent/protocol/SSHAgentRequestHandler.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace kestrow {

// One client connection of the agent as a function of bytes: whatever arrives is fed in, whole
// frames are answered in order, and a frame the agent will not read (a length of 0, or of
// kSSHAgentMaxMessageLength or more) ends the connection without a reply. Only whole frames are
// dispatched, however the bytes were split. Holds the connection's session-bind requests.
class SSHAgentConnection final {
public:
    struct Output {
        QByteArray replies; // zero or more reply frames, in request order
        bool close = false;
    };

    SSHAgentConnection(SSHAgentRequestHandler& handler, SSHAgentPeer peer);

    Output receive(QByteArrayView bytes);
    // Bytes of a frame not yet complete are held: the listener bounds how long it waits for them.
    bool hasPartialFrame() const { return !m_buffer.isEmpty(); }
    const QList<QByteArray>& sessionBinds() const { return m_sessionBinds; }

private:
    SSHAgentRequestHandler& m_handler;
    SSHAgentPeer m_peer;
    QByteArray m_buffer;
    QList<QByteArray> m_sessionBinds;
};

} // namespace kestrow

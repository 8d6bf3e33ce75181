/*
 * Collects a client's bytes in a buffer, cuts them into length-prefixed frames and passes complete
 * ones to the handler with the connection's peer and bind list.
 */
#include "sshagent/protocol/SSHAgentConnection.h"

#include "core/SSHAgentWireReader.h"

namespace kestrow {

SSHAgentConnection::SSHAgentConnection(SSHAgentRequestHandler& handler, SSHAgentPeer peer)
    : m_handler(handler), m_peer(peer)
{}

SSHAgentConnection::Output SSHAgentConnection::receive(QByteArrayView bytes)
{
    Output output;
    m_buffer.append(bytes);
    while (m_buffer.size() >= 4) {
        SSHAgentWireReader reader(m_buffer);
        const std::uint32_t length = *reader.readUInt32();
        if (length == 0 || length >= kSSHAgentMaxMessageLength) {
            // Replies to good frames earlier in the same call stay in the output beside the close
            // flag.
            m_buffer.clear();
            output.close = true;
            return output;
        }
        // The length excludes its own four bytes: a length of 5 needs 9, so 7 buffered bytes wait
        // for the next call.
        const qsizetype frameSize = 4 + qsizetype(length);
        if (m_buffer.size() < frameSize)
            break;
        output.replies += m_handler.handleFrame(QByteArrayView(m_buffer).first(frameSize), m_peer, m_sessionBinds);
        m_buffer.remove(0, frameSize);
    }
    return output;
}

} // namespace kestrow

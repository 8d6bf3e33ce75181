#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace kestrow {

// The reply to one awaited call, read while its frame arrives rather than once it is whole. A
// reply in the form our server writes, `{"id":<id>,"response":"<base64>"...`, hands over its
// response's bytes as their base64 comes in, so a reply of many megabytes is held in neither
// form. Every other frame goes to the session as it came.
//
// It is fed the connection's bytes from a frame boundary on and sorts them into bytes for the
// session (RpcSession::receive) and the response's decoded bytes. In place of the streamed frame
// the session gets a stand-in: the same frame with the response's text left out
// (`{"id":N,"response":""` and the rest as it came), so the session checks the message's other
// fields and acts on it exactly as on the whole frame. Text that is not canonical base64 (after
// JSON unescaping) is replaced by `!` and the text from the first such character on, which is
// as valid JSON as the original and never base64: a reply is refused, while a message of another
// type, for which the field means nothing, is taken as it would have been. A frame whose
// first bytes differ from that form goes to the session whole.
//
// A function of bytes, so the same code serves the socket client, unit tables and the fuzzer.
class RpcReplyStream final {
public:
    RpcReplyStream(std::uint64_t awaitedId, std::uint32_t maxFrameLength);

    // Takes bytes from the front of `bytes`: appends to `session` what the session is to be fed
    // and writes decoded response bytes to `decoded` (at most `room`, which must be 3 or more),
    // adding their count to `written`. Stops once the awaited reply's frame is recognised, once
    // its stand-in has been appended to `session`, and once `decoded` has no room for another
    // group of three bytes. Returns how many bytes it took; the rest are to be fed again.
    qsizetype feed(QByteArrayView bytes, QByteArray& session, char* decoded, qsizetype room, qsizetype& written);

    // Inside the awaited reply's frame, its stand-in not yet handed over.
    bool isStreaming() const { return m_state != State::head && m_state != State::usual; }
    // The response's text has ended (its closing quote, a character that is not base64, or the
    // frame's end): no more decoded bytes come.
    bool responseEnded() const { return m_state == State::tail || m_state == State::raw; }
    // The stand-in of the streamed frame has been handed over; nothing more is streamed.
    bool isDone() const { return m_done; }

private:
    enum class State { head, usual, text, escape, tail, raw };

    qsizetype feedHead(QByteArrayView bytes, QByteArray& session);
    qsizetype feedText(QByteArrayView bytes, char* decoded, qsizetype room, qsizetype& written);
    // One character of the text after unescaping, `raw` the bytes that spelled it.
    void character(unsigned char c, QByteArrayView raw, char*& out);
    void escapeEnded(char*& out);
    void spoil(QByteArrayView raw);
    void endFrame(QByteArray& session);

    std::uint32_t m_maxFrameLength;
    QByteArray m_prefix; // `{"id":N,"response":"`
    State m_state = State::head;
    bool m_done = false;
    QByteArray m_head;         // the frame's header and first payload bytes, until they decide
    qsizetype m_frameLeft = 0; // payload bytes of the current frame not yet fed
    std::uint32_t m_group = 0; // the pending characters' bits
    int m_groupCount = 0;
    int m_padding = 0;        // '=' seen in the pending group
    bool m_textEnded = false; // a padded group ended the base64; only the closing quote may follow
    QByteArray m_escape;      // the bytes of an escape not yet complete
    QByteArray m_rest;        // after the text (tail) or from its first spoiled character (raw)
};

} // namespace kestrow

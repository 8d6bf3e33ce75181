#include "platform/RpcReplyStream.h"

#include "platform/FrameReader.h"
#include "platform/FrameWriter.h"
#include "platform/RpcBase64.h"
#include "platform/StrictJsonScanner.h"

#include <algorithm>

namespace kestrow {

RpcReplyStream::RpcReplyStream(std::uint64_t awaitedId, std::uint32_t maxFrameLength)
    : m_maxFrameLength(maxFrameLength),
      m_prefix("{\"id\":" + QByteArray::number(quint64(awaitedId)) + ",\"response\":\"")
{}

qsizetype RpcReplyStream::feed(QByteArrayView bytes, QByteArray& session, char* decoded, qsizetype room,
                               qsizetype& written)
{
    qsizetype taken = 0;
    while (taken < bytes.size() && !m_done) {
        const QByteArrayView rest = bytes.sliced(taken);
        switch (m_state) {
        case State::head:
            taken += feedHead(rest, session);
            if (isStreaming() || m_done)
                return taken;
            continue;
        case State::usual: {
            const qsizetype part = std::min(m_frameLeft, rest.size());
            session.append(rest.first(part));
            m_frameLeft -= part;
            taken += part;
            if (m_frameLeft == 0)
                m_state = State::head;
            continue;
        }
        case State::text:
        case State::escape:
            if (room - written < 3)
                return taken;
            taken += feedText(rest, decoded, room, written);
            break;
        case State::tail:
        case State::raw: {
            const qsizetype part = std::min(m_frameLeft, rest.size());
            m_rest.append(rest.first(part));
            m_frameLeft -= part;
            taken += part;
            break;
        }
        }
        if (m_frameLeft == 0) {
            endFrame(session);
            return taken;
        }
    }
    return taken;
}

qsizetype RpcReplyStream::feedHead(QByteArrayView bytes, QByteArray& session)
{
    const auto passOn = [&](qsizetype payloadSeen, std::uint32_t length) {
        session.append(m_head);
        m_head.clear();
        m_frameLeft = qsizetype(length) - payloadSeen;
        m_state = m_frameLeft > 0 ? State::usual : State::head;
    };
    for (qsizetype i = 0; i < bytes.size();) {
        m_head.append(bytes[i++]);
        if (m_head.size() < kFrameHeaderLength)
            continue;
        const std::uint32_t length = FrameReader::readLength(m_head);
        // Too large for the bound (the session refuses it as it always does) or too short to be
        // the awaited reply in our form: the session's.
        if (length > m_maxFrameLength || length < std::uint32_t(m_prefix.size())) {
            passOn(m_head.size() - kFrameHeaderLength, length);
            return i;
        }
        const qsizetype at = m_head.size() - kFrameHeaderLength - 1;
        if (at < 0)
            continue;
        if (m_head[kFrameHeaderLength + at] != m_prefix[at]) {
            passOn(at + 1, length);
            return i;
        }
        if (at + 1 == m_prefix.size()) {
            m_head.clear();
            m_frameLeft = qsizetype(length) - m_prefix.size();
            m_state = State::text;
            if (m_frameLeft == 0) {
                spoil({}); // the frame ends inside the text
                endFrame(session);
            }
            return i;
        }
    }
    return bytes.size();
}

qsizetype RpcReplyStream::feedText(QByteArrayView bytes, char* decoded, qsizetype room, qsizetype& written)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype available = std::min(bytes.size(), m_frameLeft);
    char* out = decoded + written;
    char* const outEnd = decoded + room;
    qsizetype i = 0;
    while (i < available && out + 3 <= outEnd && (m_state == State::text || m_state == State::escape)) {
        if (m_state == State::text && m_groupCount == 0 && !m_textEnded) {
            // Whole groups of four base64 characters: the text's bulk, four at a step, as many
            // as both the input and the room hold; sixteen at a step first where the processor
            // can (a block stops before one with a character that is not base64, which the
            // groups below then find).
            const unsigned char* from = in + i;
            if (const qsizetype blocks = std::min((available - i) / 16, (qsizetype(outEnd - out) - 4) / 12);
                blocks > 0) {
                bool notBase64 = false;
                const qsizetype done = RpcBase64::decodeBlocks(from, blocks, out, notBase64);
                from += 16 * done;
                out += 12 * done;
            }
            i = from - in;
            const qsizetype groups = std::min((available - i) / 4, qsizetype(outEnd - out) / 3);
            const auto& pairs = RpcBase64::pairValues();
            const unsigned char* const last = from + 4 * groups;
            for (; from != last; from += 4, out += 3) {
                const int high = pairs[std::size_t(from[0] | from[1] << 8)];
                const int low = pairs[std::size_t(from[2] | from[3] << 8)];
                if ((high | low) < 0)
                    break;
                const std::uint32_t group = std::uint32_t(high) << 12 | std::uint32_t(low);
                out[0] = char(group >> 16);
                out[1] = char(group >> 8);
                out[2] = char(group);
            }
            i = from - in;
            if (i == available || out + 3 > outEnd)
                break;
        }
        const unsigned char c = in[i++];
        const QByteArrayView raw(reinterpret_cast<const char*>(in + i - 1), 1);
        if (m_state == State::escape) {
            m_escape.append(char(c));
            escapeEnded(out);
        } else if (c == '\\') {
            m_escape = QByteArray(1, '\\');
            m_state = State::escape;
        } else if (c == '"') {
            if (m_groupCount != 0)
                spoil(raw); // a group cut short
            else
                m_state = State::tail;
        } else {
            character(c, raw, out);
        }
    }
    written = out - decoded;
    m_frameLeft -= i;
    if (m_frameLeft == 0 && !responseEnded())
        spoil(m_state == State::escape ? QByteArrayView(m_escape) : QByteArrayView()); // the frame ends inside the text
    return i;
}

void RpcReplyStream::escapeEnded(char*& out)
{
    // `\/` and `\u00XX` may spell a base64 character; every other escape spells none.
    if (m_escape[1] == '/') {
        m_state = State::text;
        character('/', m_escape, out);
        return;
    }
    if (m_escape[1] != 'u' ||
        (m_escape.size() > 2 && StrictJsonScanner::hexDigit(static_cast<unsigned char>(m_escape.back())) < 0)) {
        spoil(m_escape);
        return;
    }
    if (m_escape.size() < 6)
        return;
    int value = 0;
    for (qsizetype k = 2; k < 6; ++k)
        value = value * 16 + StrictJsonScanner::hexDigit(static_cast<unsigned char>(m_escape[k]));
    if (value >= 0x80) {
        spoil(m_escape);
        return;
    }
    m_state = State::text;
    character(static_cast<unsigned char>(value), m_escape, out);
}

void RpcReplyStream::character(unsigned char c, QByteArrayView raw, char*& out)
{
    if (m_textEnded) {
        spoil(raw); // after a padded group only the closing quote may come
        return;
    }
    if (c == '=') {
        // Padding: the third or fourth character of the last group.
        if (m_groupCount < 2) {
            spoil(raw);
            return;
        }
        ++m_padding;
    } else {
        const int value = RpcBase64::kValues[c];
        if (value < 0 || m_padding > 0) {
            spoil(raw);
            return;
        }
        m_group |= std::uint32_t(value) << (18 - 6 * m_groupCount);
    }
    if (++m_groupCount < 4)
        return;
    // The bits below the last byte of a padded group must be zero, or two spellings would give
    // the same bytes.
    if (m_padding > 0 && (m_group & ((1u << (8 * m_padding)) - 1)) != 0) {
        spoil(raw);
        return;
    }
    for (int k = 0; k < 3 - m_padding; ++k)
        *out++ = char(m_group >> (16 - 8 * k));
    m_textEnded = m_padding > 0;
    m_group = 0;
    m_groupCount = 0;
    m_padding = 0;
}

void RpcReplyStream::spoil(QByteArrayView raw)
{
    m_state = State::raw;
    m_rest = raw.toByteArray();
}

void RpcReplyStream::endFrame(QByteArray& session)
{
    // The stand-in: the text left out, or from where it stopped being base64.
    const QByteArray middle = m_state == State::tail ? QByteArrayLiteral("\"") : QByteArrayLiteral("!");
    const qsizetype length = m_prefix.size() + middle.size() + m_rest.size();
    const qsizetype at = session.size();
    session.resize(at + kFrameHeaderLength);
    FrameWriter::writeHeader(session.data() + at, std::uint32_t(length));
    session.append(m_prefix).append(middle).append(m_rest);
    m_rest.clear();
    m_escape.clear();
    m_state = State::head;
    m_done = true;
}

} // namespace kestrow

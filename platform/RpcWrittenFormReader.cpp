#include "platform/RpcWrittenFormReader.h"

#include "platform/RpcBase64.h"
#include "platform/RpcBuffers.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kestrow {

namespace {

using namespace std::string_view_literals;

// The frame's bytes from the front, each step either consuming exactly what it expects or
// reporting that the frame is not in the written form.
class Cursor {
public:
    Cursor(const char* begin, const char* end) : m_begin(begin), m_at(begin), m_end(end) {}

    bool atEnd() const { return m_at == m_end; }
    qsizetype offset() const { return m_at - m_begin; }

    bool take(std::string_view literal)
    {
        if (m_end - m_at < qsizetype(literal.size()) || std::memcmp(m_at, literal.data(), literal.size()) != 0)
            return false;
        m_at += literal.size();
        return true;
    }

    // A decimal id without sign, fraction, exponent or leading zero, from 1 to kMaxRpcId: the
    // numbers the JSON reader takes for exactly the same value.
    std::optional<std::uint64_t> id()
    {
        constexpr int kMaxDigits = 16; // kMaxRpcId has sixteen
        if (m_at == m_end || *m_at < '1' || *m_at > '9')
            return std::nullopt;
        std::uint64_t value = 0;
        int digits = 0;
        for (; m_at != m_end && *m_at >= '0' && *m_at <= '9'; ++m_at) {
            if (++digits > kMaxDigits)
                return std::nullopt;
            value = value * 10 + std::uint64_t(*m_at - '0');
        }
        if (value > kMaxRpcId)
            return std::nullopt;
        return value;
    }

    // The bytes up to the next quote, which is consumed too; nullopt when there is none.
    std::optional<std::string_view> untilQuote()
    {
        const auto* quote = static_cast<const char*>(std::memchr(m_at, '"', size_t(m_end - m_at)));
        if (!quote)
            return std::nullopt;
        const std::string_view text(m_at, size_t(quote - m_at));
        m_at = quote + 1;
        return text;
    }

private:
    const char* m_begin;
    const char* m_at;
    const char* m_end;
};

// The base64 text of a request or response: groups of four characters, the last of which may
// hold padding.
struct Base64Text {
    const unsigned char* in;
    qsizetype wholeGroups = 0; // the groups before the last one
    qsizetype length = 0;      // the bytes it spells
};

// The text's shape when it can be canonical padded base64: a multiple of four characters, the
// last group valid with zero bits below its last byte (or two spellings would give the same
// bytes). The groups before it are checked as they are decoded.
std::optional<Base64Text> base64Shape(std::string_view text)
{
    const auto size = qsizetype(text.size());
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    if (size % 4 != 0)
        return std::nullopt;
    if (size == 0)
        return Base64Text{in, 0, 0};
    const unsigned char* last = in + size - 4;
    const int padding = last[3] != '=' ? 0 : (last[2] == '=' ? 2 : 1);
    const int a = RpcBase64::kValues[last[0]], b = RpcBase64::kValues[last[1]];
    const int c = padding == 2 ? 0 : RpcBase64::kValues[last[2]];
    const int d = padding >= 1 ? 0 : RpcBase64::kValues[last[3]];
    if ((a | b | c | d) < 0)
        return std::nullopt;
    const std::uint32_t group =
        std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
    if (padding > 0 && (group & ((1u << (8 * padding)) - 1)) != 0)
        return std::nullopt;
    return Base64Text{in, size / 4 - 1, size / 4 * 3 - padding};
}

// Whether every character of the groups before the last is base64, without decoding them.
bool wholeGroupsAreBase64(const Base64Text& text)
{
    const auto& pairs = RpcBase64::pairValues();
    int invalid = 0;
    const unsigned char* in = text.in;
    for (qsizetype g = 0; g < text.wholeGroups; ++g, in += 4)
        invalid |= pairs[std::size_t(in[0] | in[1] << 8)] | pairs[std::size_t(in[2] | in[3] << 8)];
    return invalid >= 0;
}

// Decodes the text to `out` (room for its length), false when a character of it is not base64.
// `out` may be the text's own memory from any point at or before it: every eight characters are
// read before their six bytes are written, and the writing never catches up with the reading.
bool decodeBase64(const Base64Text& text, char* out)
{
    const auto& pairs = RpcBase64::pairValues();
    const unsigned char* in = text.in;
    const char* const end = out + text.length;
    qsizetype g = 0;
    int invalid = 0;
    if (const qsizetype blocks = std::min<qsizetype>(text.wholeGroups / 4, (end - out - 4) / 12); blocks > 0) {
        bool notBase64 = false;
        const qsizetype done = RpcBase64::decodeBlocks(in, blocks, out, notBase64);
        if (notBase64)
            return false;
        g += 4 * done;
        in += 16 * done;
        out += 12 * done;
    }
    // Two groups at a step, their six bytes written as one eight-byte store while the room holds
    // it (the two bytes past them are written again by the next step).
    for (; g + 2 <= text.wholeGroups && end - out >= 8; g += 2, in += 8, out += 6) {
        std::uint64_t chars;
        std::memcpy(&chars, in, 8);
        const auto pair = [&](int at) { return pairs[std::size_t((chars >> (16 * at)) & 0xffff)]; };
        const int p0 = pair(0), p1 = pair(1), p2 = pair(2), p3 = pair(3);
        invalid |= p0 | p1 | p2 | p3;
        const std::uint64_t bits = std::uint64_t(std::uint16_t(p0)) << 36 | std::uint64_t(std::uint16_t(p1)) << 24 |
                                   std::uint64_t(std::uint16_t(p2)) << 12 | std::uint64_t(std::uint16_t(p3));
        RpcBase64::storeBigEndian(out, bits << 16);
    }
    for (; g < text.wholeGroups; ++g, in += 4, out += 3) {
        const int high = pairs[std::size_t(in[0] | in[1] << 8)], low = pairs[std::size_t(in[2] | in[3] << 8)];
        invalid |= high | low;
        const std::uint32_t group = std::uint32_t(high) << 12 | std::uint32_t(low & 0xfff);
        out[0] = char(group >> 16);
        out[1] = char(group >> 8);
        out[2] = char(group);
    }
    if (invalid < 0)
        return false;
    // The last group, checked by base64Shape.
    const qsizetype rest = end - out;
    if (rest > 0) {
        std::uint32_t group = std::uint32_t(RpcBase64::kValues[in[0]]) << 18 | std::uint32_t(RpcBase64::kValues[in[1]])
                                                                                   << 12;
        if (rest >= 2)
            group |= std::uint32_t(RpcBase64::kValues[in[2]]) << 6;
        if (rest == 3)
            group |= std::uint32_t(RpcBase64::kValues[in[3]]);
        for (qsizetype k = 0; k < rest; ++k)
            out[k] = char(group >> (16 - 8 * k));
    }
    return true;
}

// Where a message is read from: its text, and the frame holding it when the caller gives that
// up, with the name of the method the last call named.
struct Source {
    QByteArray* frame; // null: the text is only lent
    QString* knownMethod;
};

// The bytes of the base64 text at `textOffset`, or nullopt with the frame untouched when it is not
// canonical base64. A small text is decoded in one pass into memory of its own; a large one of a
// frame given up is checked first and then decoded into the frame's own memory, which is given
// over to hold it, so a reply of megabytes is never held twice.
std::optional<QByteArray> readBase64(const Source& source, qsizetype textOffset, std::string_view spelt)
{
    const std::optional<Base64Text> text = base64Shape(spelt);
    if (!text)
        return std::nullopt;
    if (!source.frame || qsizetype(spelt.size()) < RpcBuffers::kResidentFromBytes) {
        QByteArray bytes(text->length, Qt::Uninitialized);
        if (!decodeBase64(*text, bytes.data()))
            return std::nullopt;
        return bytes;
    }
    if (!wholeGroupsAreBase64(*text))
        return std::nullopt;
    QByteArray bytes = std::move(*source.frame);
    *source.frame = QByteArray();
    char* data = bytes.data(); // a shared frame is copied here, and the copy decoded
    Base64Text inPlace = *text;
    inPlace.in = reinterpret_cast<const unsigned char*>(data + textOffset);
    decodeBase64(inPlace, data);
    // The text's pages beyond the bytes are given back: nothing reads them again.
    const qsizetype held = bytes.size();
    bytes.truncate(text->length);
    RpcBuffers::release(bytes.data() + text->length, held - text->length);
    return bytes;
}

// The method's name as text. A connection's calls name a few methods over and over: the name of
// the last one is shared rather than made anew.
QString methodName(const Source& source, std::string_view name)
{
    const QLatin1StringView latin1(name.data(), qsizetype(name.size()));
    if (!source.knownMethod)
        return QString(latin1);
    if (*source.knownMethod != latin1)
        *source.knownMethod = QString(latin1);
    return *source.knownMethod;
}

std::optional<RpcMessage> readCall(const Source& source, Cursor& cursor, std::uint64_t id)
{
    const auto method = cursor.untilQuote();
    if (!method || !isRpcMethodName(QByteArrayView(method->data(), qsizetype(method->size()))))
        return std::nullopt;
    RpcCall call;
    call.id = id;
    if (cursor.take(R"(,"type":"call"})"sv)) {
        if (!cursor.atEnd())
            return std::nullopt;
        call.method = methodName(source, *method);
        return call;
    }
    if (!cursor.take(R"(,"request":")"sv))
        return std::nullopt;
    const qsizetype textOffset = cursor.offset();
    const auto text = cursor.untilQuote();
    if (!text || !cursor.take(R"(,"type":"call"})"sv) || !cursor.atEnd())
        return std::nullopt;
    // Read before the frame's memory may be reused for the request's bytes.
    call.method = methodName(source, *method);
    call.request = readBase64(source, textOffset, *text);
    if (!call.request)
        return std::nullopt;
    return call;
}

std::optional<RpcMessage> readReply(const Source& source, Cursor& cursor, std::uint64_t id)
{
    const qsizetype textOffset = cursor.offset();
    const auto text = cursor.untilQuote();
    if (!text || !cursor.take(R"(,"type":"reply"})"sv) || !cursor.atEnd())
        return std::nullopt;
    std::optional<QByteArray> response = readBase64(source, textOffset, *text);
    if (!response)
        return std::nullopt;
    return RpcReply{id, RpcOutcome::success(std::move(*response))};
}

std::optional<RpcMessage> readMessage(QByteArrayView text, const Source& source)
{
    Cursor cursor(text.data(), text.data() + text.size());
    if (!cursor.take(R"({"id":)"sv))
        return std::nullopt;
    const std::optional<std::uint64_t> id = cursor.id();
    if (!id)
        return std::nullopt;
    if (cursor.take(R"(,"method":")"sv))
        return readCall(source, cursor, *id);
    if (cursor.take(R"(,"response":")"sv))
        return readReply(source, cursor, *id);
    return std::nullopt;
}

} // namespace

std::optional<RpcMessage> RpcWrittenFormReader::read(QByteArray& frame, QString* knownMethod)
{
    return readMessage(frame, Source{&frame, knownMethod});
}

std::optional<RpcMessage> RpcWrittenFormReader::read(QByteArrayView text, QString* knownMethod)
{
    return readMessage(text, Source{nullptr, knownMethod});
}

} // namespace kestrow

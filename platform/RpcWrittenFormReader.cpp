#include "platform/RpcWrittenFormReader.h"

#include "platform/RpcBase64.h"
#include "platform/RpcBuffers.h"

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

bool isMethodCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
}

bool isMethodName(std::string_view text)
{
    if (text.empty() || qsizetype(text.size()) > kMaxRpcMethodLength)
        return false;
    for (const char c : text)
        if (!isMethodCharacter(c))
            return false;
    return true;
}

// The decoded length of canonical padded base64, or -1 for text that is not: checked whole before
// a byte is written, so a frame that is not in the written form is handed on as it came.
qsizetype canonicalBase64Length(std::string_view text)
{
    const auto size = qsizetype(text.size());
    if (size % 4 != 0)
        return -1;
    if (size == 0)
        return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const auto& pairs = RpcBase64::pairValues();
    int invalid = 0;
    for (qsizetype i = 0; i + 4 < size; i += 4)
        invalid |= pairs[std::size_t(in[i] | in[i + 1] << 8)] | pairs[std::size_t(in[i + 2] | in[i + 3] << 8)];
    if (invalid < 0)
        return -1;
    const unsigned char* last = in + size - 4;
    const int padding = last[3] != '=' ? 0 : (last[2] == '=' ? 2 : 1);
    const int a = RpcBase64::kValues[last[0]], b = RpcBase64::kValues[last[1]];
    const int c = padding == 2 ? 0 : RpcBase64::kValues[last[2]];
    const int d = padding >= 1 ? 0 : RpcBase64::kValues[last[3]];
    if ((a | b | c | d) < 0)
        return -1;
    // The bits below the last byte must be zero, or two spellings would give the same bytes.
    const std::uint32_t group =
        std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
    if (padding > 0 && (group & ((1u << (8 * padding)) - 1)) != 0)
        return -1;
    return size / 4 * 3 - padding;
}

// Decodes checked base64 to `out`, which may be the text's own memory from any point at or before
// it: each group is read before its three bytes are written, and the writing never catches up.
void decodeCheckedBase64(const unsigned char* in, qsizetype length, char* out)
{
    const auto& pairs = RpcBase64::pairValues();
    const qsizetype whole = length / 3;
    for (qsizetype g = 0; g < whole; ++g, in += 4, out += 3) {
        const std::uint32_t group = std::uint32_t(pairs[std::size_t(in[0] | in[1] << 8)]) << 12 |
                                    std::uint32_t(pairs[std::size_t(in[2] | in[3] << 8)]);
        out[0] = char(group >> 16);
        out[1] = char(group >> 8);
        out[2] = char(group);
    }
    const qsizetype rest = length - whole * 3;
    if (rest > 0) {
        const std::uint32_t group = std::uint32_t(RpcBase64::kValues[in[0]]) << 18 |
                                    std::uint32_t(RpcBase64::kValues[in[1]]) << 12 |
                                    (rest == 2 ? std::uint32_t(RpcBase64::kValues[in[2]]) << 6 : 0);
        out[0] = char(group >> 16);
        if (rest == 2)
            out[1] = char(group >> 8);
    }
}

// The frame given over to hold the bytes of the base64 text at `textOffset`, decoded to its front.
QByteArray decodeIntoFrame(QByteArray& frame, qsizetype textOffset, qsizetype length)
{
    QByteArray bytes = std::move(frame);
    frame = QByteArray();
    char* data = bytes.data(); // a shared frame is copied here, and the copy decoded
    decodeCheckedBase64(reinterpret_cast<const unsigned char*>(data + textOffset), length, data);
    // The text's pages beyond the bytes are given back: nothing reads them again.
    const qsizetype held = bytes.size();
    bytes.truncate(length);
    RpcBuffers::release(bytes.data() + length, held - length);
    return bytes;
}

std::optional<RpcMessage> readCall(QByteArray& frame, Cursor& cursor, std::uint64_t id)
{
    const auto method = cursor.untilQuote();
    if (!method || !isMethodName(*method))
        return std::nullopt;
    RpcCall call;
    call.id = id;
    if (cursor.take(R"(,"type":"call"})"sv)) {
        if (!cursor.atEnd())
            return std::nullopt;
        call.method = QString::fromLatin1(method->data(), qsizetype(method->size()));
        return call;
    }
    if (!cursor.take(R"(,"request":")"sv))
        return std::nullopt;
    const qsizetype textOffset = cursor.offset();
    const auto text = cursor.untilQuote();
    if (!text || !cursor.take(R"(,"type":"call"})"sv) || !cursor.atEnd())
        return std::nullopt;
    const qsizetype length = canonicalBase64Length(*text);
    if (length < 0)
        return std::nullopt;
    // Read before the frame's memory is reused for the request's bytes.
    call.method = QString::fromLatin1(method->data(), qsizetype(method->size()));
    call.request = decodeIntoFrame(frame, textOffset, length);
    return call;
}

std::optional<RpcMessage> readReply(QByteArray& frame, Cursor& cursor, std::uint64_t id)
{
    const qsizetype textOffset = cursor.offset();
    const auto text = cursor.untilQuote();
    if (!text || !cursor.take(R"(,"type":"reply"})"sv) || !cursor.atEnd())
        return std::nullopt;
    const qsizetype length = canonicalBase64Length(*text);
    if (length < 0)
        return std::nullopt;
    return RpcReply{id, RpcOutcome::success(decodeIntoFrame(frame, textOffset, length))};
}

} // namespace

std::optional<RpcMessage> RpcWrittenFormReader::read(QByteArray& frame)
{
    Cursor cursor(frame.constData(), frame.constData() + frame.size());
    if (!cursor.take(R"({"id":)"sv))
        return std::nullopt;
    const std::optional<std::uint64_t> id = cursor.id();
    if (!id)
        return std::nullopt;
    if (cursor.take(R"(,"method":")"sv))
        return readCall(frame, cursor, *id);
    if (cursor.take(R"(,"response":")"sv))
        return readReply(frame, cursor, *id);
    return std::nullopt;
}

} // namespace kestrow

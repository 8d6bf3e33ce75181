#include "platform/RpcMessage.h"

#include "platform/RpcBase64.h"
#include "platform/RpcBuffers.h"
#include "platform/RpcJsonReader.h"
#include "platform/RpcTransportError.h"
#include "platform/RpcWrittenFormReader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace kestrow {

namespace {

[[noreturn]] void violation()
{
    throw RpcTransportError(RpcTransportErrorCode::protocolViolation);
}

using Kind = RpcJsonValue::Kind;

// A present member that is not null.
const RpcJsonValue* present(const RpcJsonValue& object, const char* key)
{
    const RpcJsonValue* value = object.member(key);
    return value && value->kind != Kind::null ? value : nullptr;
}

const QByteArray& requireUtf8(const RpcJsonValue& object, const char* key)
{
    const RpcJsonValue* value = object.member(key);
    if (!value || value->kind != Kind::string || value->string.contains('\0'))
        violation();
    return value->string;
}

QString requireText(const RpcJsonValue& object, const char* key)
{
    return QString::fromUtf8(requireUtf8(object, key));
}

std::optional<QString> optionalText(const RpcJsonValue& object, const char* key)
{
    if (!present(object, key))
        return std::nullopt;
    return requireText(object, key);
}

// An integer-valued JSON number within [minimum, maximum].
std::int64_t requireInteger(const RpcJsonValue& object, const char* key, std::int64_t minimum, std::int64_t maximum)
{
    const RpcJsonValue* value = object.member(key);
    if (!value || value->kind != Kind::number)
        violation();
    const double number = value->number;
    if (number != std::floor(number) || number < double(minimum) || number > double(maximum))
        violation();
    return std::int64_t(number);
}

std::uint64_t requireId(const RpcJsonValue& object)
{
    return std::uint64_t(requireInteger(object, "id", 1, std::int64_t(kMaxRpcId)));
}

QString requireMethod(const RpcJsonValue& object)
{
    const QByteArray& method = requireUtf8(object, "method");
    if (!isRpcMethodName(method))
        violation();
    return QString::fromLatin1(method);
}

int base64Value(unsigned char c)
{
    return RpcBase64::kValues[c];
}

// Standard base64 with padding, in its one canonical spelling: a multiple of four characters of
// the standard alphabet, at most two '=' at the end, and zero bits where the last character
// holds more bits than the bytes need. Decoded in the same pass.
//
// With the frame the text was read from, the bytes are decoded into the frame's own memory,
// from its start: each group of four characters is read before its three bytes are written, and
// the writing never catches up with the reading, so a multi-megabyte reply needs no second
// buffer. The frame's other fields must have been read before; it then holds the bytes alone.
QByteArray requireBase64(const RpcJsonValue& object, const char* key, QByteArray* frame = nullptr)
{
    const QByteArray& text = requireUtf8(object, key);
    const qsizetype size = text.size();
    if (size % 4 != 0)
        violation();
    const auto* in = reinterpret_cast<const unsigned char*>(text.constData());
    const qsizetype padding = size == 0 ? 0 : (in[size - 1] != '=' ? 0 : (in[size - 2] == '=' ? 2 : 1));
    const qsizetype length = size / 4 * 3 - padding;
    // Only text that lies in the frame as it was read (not an unescaped copy) is decoded in place.
    const bool inPlace = frame && !frame->isEmpty() && text.constData() > frame->constData() &&
                         text.constData() + size <= frame->constData() + frame->size();
    QByteArray bytes;
    if (inPlace) {
        bytes = std::move(*frame);
        *frame = QByteArray();
        in = reinterpret_cast<const unsigned char*>(text.constData()); // the same bytes, no copy was made
    } else {
        bytes = QByteArray(length, Qt::Uninitialized);
        RpcBuffers::makeResident(bytes.data(), bytes.size()); // every byte is written below
    }
    char* out = bytes.data();
    // Every group but the last holds three whole bytes; the last one may hold padding.
    const qsizetype whole = size == 0 ? 0 : size - 4;
    for (qsizetype i = 0; i < whole; i += 4, out += 3) {
        const std::uint32_t group = RpcBase64::groupBits(in + i);
        if (group & RpcBase64::kNotBase64)
            violation();
        out[0] = char(group >> 16);
        out[1] = char(group >> 8);
        out[2] = char(group);
    }
    if (size > 0) {
        const qsizetype i = size - 4;
        const int a = base64Value(in[i]), b = base64Value(in[i + 1]);
        const int c = padding == 2 ? 0 : base64Value(in[i + 2]);
        const int d = padding >= 1 ? 0 : base64Value(in[i + 3]);
        if ((a | b | c | d) < 0)
            violation();
        const std::uint32_t group =
            std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
        const int count = 3 - int(padding);
        // The bits below the last byte must be zero, or two spellings would give the same bytes.
        if (padding > 0 && (group & ((1u << (8 * (3 - count))) - 1)) != 0)
            violation();
        for (int k = 0; k < count; ++k)
            out[k] = char(group >> (16 - 8 * k));
    }
    if (inPlace) {
        // The text's pages beyond the bytes are given back: nothing reads them again. Only the
        // frame's own bytes: its capacity may count room before data() (a buffer whose front was
        // removed), so data() + capacity() can lie past the allocation's end.
        const qsizetype held = bytes.size();
        bytes.truncate(length);
        RpcBuffers::release(bytes.data() + length, held - length);
    }
    return bytes;
}

RpcErrorObject decodeError(const RpcJsonValue& value)
{
    if (value.kind != Kind::object)
        violation();
    RpcErrorObject error;
    error.domain = requireText(value, "domain");
    error.code = int(requireInteger(value, "code", INT32_MIN, INT32_MAX));
    error.message = requireText(value, "message");
    error.bridgeErrorCode = optionalText(value, "BridgeErrorCode");
    return error;
}

RpcMessage decodeObject(const RpcJsonValue& object, QByteArray* frame)
{
    const QByteArray& type = requireUtf8(object, "type");
    if (type == "call") {
        RpcCall call;
        call.id = requireId(object);
        call.method = requireMethod(object);
        if (present(object, "request"))
            call.request = requireBase64(object, "request", frame);
        return call;
    }
    if (type == "reply") {
        RpcReply reply;
        reply.id = requireId(object);
        const RpcJsonValue* response = present(object, "response");
        const RpcJsonValue* error = present(object, "error");
        if (bool(response) == bool(error))
            violation();
        if (response)
            reply.outcome.response = requireBase64(object, "response", frame);
        else
            reply.outcome.error = decodeError(*error);
        return reply;
    }
    if (type == "hello") {
        RpcHello hello;
        hello.version = int(requireInteger(object, "version", 1, INT32_MAX));
        const RpcJsonValue* exports = object.member("exportsApprovalCallback");
        if (!exports || exports->kind != Kind::boolean)
            violation();
        hello.exportsApprovalCallback = exports->boolean;
        return hello;
    }
    if (type == "welcome") {
        RpcWelcome welcome;
        welcome.version = int(requireInteger(object, "version", 1, INT32_MAX));
        return welcome;
    }
    violation();
}

// Messages are written by hand rather than through QJsonObject: a call's round trip encodes two
// of them, and building a JSON tree for four fields costs more than the rest of the message.
// Keys are written in sorted order, the same bytes Qt's writer would give.

// Whether the text is printable ASCII with nothing to escape, as method names, domains and most
// messages are: those are written straight from the text, without converting it to UTF-8 first.
bool isPlainAscii(const QString& text)
{
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || unit >= 0x80 || unit == '"' || unit == '\\')
            return false;
    }
    return true;
}

char* writeAscii(char* to, const QString& text)
{
    for (const QChar c : text)
        *to++ = char(c.unicode());
    return to;
}

void appendString(QByteArray& out, const QString& text)
{
    if (isPlainAscii(text)) {
        const qsizetype start = out.size();
        out.resize(start + text.size() + 2);
        char* to = out.data() + start;
        *to++ = '"';
        *writeAscii(to, text) = '"';
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out.append('\\').append(c);
        } else if (byte < 0x20) {
            out.append("\\u00").append(kHex[byte >> 4]).append(kHex[byte & 0xf]);
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

// A whole number in decimal, written without a buffer of its own.
template <typename Integer>
void appendNumber(QByteArray& out, Integer value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

qsizetype base64Length(const QByteArray& bytes)
{
    return (bytes.size() + 2) / 3 * 4;
}

// Standard base64 with padding, written straight into the message (Qt's encoder allocates and
// is several times slower, and every call and reply carries one of these). Each three bytes are
// two lookups of twelve bits. Returns the end of what it wrote.
char* writeBase64(char* to, const QByteArray& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* from = reinterpret_cast<const unsigned char*>(bytes.constData());
    qsizetype left = bytes.size();
    if (left >= 16) {
        const qsizetype done = RpcBase64::encodeBlocks(from, (left - 4) / 12, to);
        from += 12 * done;
        to += 16 * done;
        left -= 12 * done;
    }
    // Six bytes at a step, read as one eight-byte load while the input holds it, their eight
    // characters written as one store.
    for (; left >= 8; left -= 6, from += 6, to += 8) {
        const std::uint64_t bits = RpcBase64::loadBigEndian(from);
        const auto pair = [&](int shift) { return RpcBase64::kEncodedPairs[(bits >> shift) & 0xfff].data(); };
        char chars[8];
        std::memcpy(chars, pair(52), 2);
        std::memcpy(chars + 2, pair(40), 2);
        std::memcpy(chars + 4, pair(28), 2);
        std::memcpy(chars + 6, pair(16), 2);
        std::memcpy(to, chars, 8);
    }
    for (; left >= 3; left -= 3, from += 3, to += 4) {
        const std::uint32_t group = std::uint32_t(from[0]) << 16 | std::uint32_t(from[1]) << 8 | from[2];
        std::memcpy(to, RpcBase64::kEncodedPairs[group >> 12].data(), 2);
        std::memcpy(to + 2, RpcBase64::kEncodedPairs[group & 0xfff].data(), 2);
    }
    if (left > 0) {
        const std::uint32_t group = std::uint32_t(from[0]) << 16 | (left == 2 ? std::uint32_t(from[1]) << 8 : 0);
        *to++ = kAlphabet[group >> 18];
        *to++ = kAlphabet[(group >> 12) & 63];
        *to++ = left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        *to++ = '=';
    }
    return to;
}

void appendBase64(QByteArray& out, const QByteArray& bytes)
{
    const qsizetype start = out.size();
    out.resize(start + base64Length(bytes) + 2);
    char* to = out.data() + start;
    *to++ = '"';
    *writeBase64(to, bytes) = '"';
}

// A call or a successful reply, the messages of almost every frame, laid down in one step: the
// size is known before a byte is written, so the buffer grows once and every fixed part is a
// copy of known length.
class Layout {
public:
    Layout(QByteArray& out, qsizetype size) : m_out(out), m_end(out.size() + size)
    {
        const qsizetype start = out.size();
        out.resize(m_end);
        m_at = out.data() + start;
    }
    ~Layout() { Q_ASSERT(m_at == m_out.constData() + m_end); }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    Layout& put(std::string_view text)
    {
        std::memcpy(m_at, text.data(), text.size());
        m_at += text.size();
        return *this;
    }
    Layout& ascii(const QString& text)
    {
        m_at = writeAscii(m_at, text);
        return *this;
    }
    Layout& base64(const QByteArray& bytes)
    {
        m_at = writeBase64(m_at, bytes);
        return *this;
    }

private:
    QByteArray& m_out;
    qsizetype m_end;
    char* m_at = nullptr;
};

// The decimal digits of an id, in a buffer of its own.
struct Digits {
    explicit Digits(std::uint64_t value) : length(std::to_chars(text, text + sizeof text, value).ptr - text) {}
    std::string_view view() const { return {text, size_t(length)}; }
    char text[24];
    qsizetype length;
};

void appendError(QByteArray& out, const RpcErrorObject& error)
{
    out.append('{');
    if (error.bridgeErrorCode) {
        out.append("\"BridgeErrorCode\":");
        appendString(out, *error.bridgeErrorCode);
        out.append(',');
    }
    out.append("\"code\":");
    appendNumber(out, error.code);
    out.append(",\"domain\":");
    appendString(out, error.domain);
    out.append(",\"message\":");
    appendString(out, error.message);
    out.append('}');
}

struct Encoder {
    QByteArray& out;

    void operator()(const RpcHello& hello) const
    {
        out.append("{\"exportsApprovalCallback\":").append(hello.exportsApprovalCallback ? "true" : "false");
        out.append(",\"type\":\"hello\",\"version\":");
        appendNumber(out, hello.version);
        out.append('}');
    }
    void operator()(const RpcWelcome& welcome) const
    {
        out.append("{\"type\":\"welcome\",\"version\":");
        appendNumber(out, welcome.version);
        out.append('}');
    }
    void operator()(const RpcCall& call) const
    {
        if (isPlainAscii(call.method)) {
            using namespace std::string_view_literals;
            constexpr auto head = R"({"id":)"sv, method = R"(,"method":")"sv, request = R"(","request":")"sv,
                           tail = R"(","type":"call"})"sv;
            const Digits id(call.id);
            qsizetype size = qsizetype(head.size() + method.size() + tail.size()) + id.length + call.method.size();
            if (call.request)
                size += qsizetype(request.size()) + base64Length(*call.request);
            Layout layout(out, size);
            layout.put(head).put(id.view()).put(method).ascii(call.method);
            if (call.request)
                layout.put(request).base64(*call.request);
            layout.put(tail);
            return;
        }
        out.append("{\"id\":");
        appendNumber(out, call.id);
        out.append(",\"method\":");
        appendString(out, call.method);
        if (call.request) {
            out.append(",\"request\":");
            appendBase64(out, *call.request);
        }
        out.append(",\"type\":\"call\"}");
    }
    void operator()(const RpcReply& reply) const
    {
        if (reply.outcome.response) {
            using namespace std::string_view_literals;
            constexpr auto head = R"({"id":)"sv, response = R"(,"response":")"sv, tail = R"(","type":"reply"})"sv;
            const Digits id(reply.id);
            Layout(out, qsizetype(head.size() + response.size() + tail.size()) + id.length +
                            base64Length(*reply.outcome.response))
                .put(head)
                .put(id.view())
                .put(response)
                .base64(*reply.outcome.response)
                .put(tail);
            return;
        }
        out.append('{');
        if (reply.outcome.error) {
            out.append("\"error\":");
            appendError(out, *reply.outcome.error);
            out.append(',');
        }
        out.append("\"id\":");
        appendNumber(out, reply.id);
        out.append(",\"type\":\"reply\"}");
    }
};

} // namespace

bool isRpcMethodName(QByteArrayView name)
{
    if (name.isEmpty() || name.size() > kMaxRpcMethodLength)
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_'))
            return false;
    return true;
}

qsizetype rpcMessageBase64Length(const RpcMessage& message)
{
    qsizetype payload = -1;
    if (const auto* call = std::get_if<RpcCall>(&message); call && call->request)
        payload = call->request->size();
    if (const auto* reply = std::get_if<RpcReply>(&message); reply && reply->outcome.response)
        payload = reply->outcome.response->size();
    return payload < 0 ? 0 : (payload + 2) / 3 * 4;
}

void appendRpcMessage(QByteArray& out, const RpcMessage& message)
{
    std::visit(Encoder{out}, message);
}

QByteArray encodeRpcMessage(const RpcMessage& message)
{
    QByteArray out;
    out.reserve(kRpcMessageFieldsRoom + rpcMessageBase64Length(message)); // one allocation for the whole message
    appendRpcMessage(out, message);
    return out;
}

RpcMessage decodeRpcMessage(QByteArrayView payload)
{
    return decodeObject(RpcJsonReader::parseObject(payload), nullptr);
}

RpcMessage decodeRpcMessage(QByteArray&& frame)
{
    if (std::optional<RpcMessage> message = RpcWrittenFormReader::read(frame))
        return std::move(*message);
    const RpcJsonValue object = RpcJsonReader::parseObject(frame);
    return decodeObject(object, &frame);
}

} // namespace kestrow

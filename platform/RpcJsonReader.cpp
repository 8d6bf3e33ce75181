#include "platform/RpcJsonReader.h"

#include "platform/RpcTransportError.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kestrow {

namespace {

[[noreturn]] void violation() { throw RpcTransportError(RpcTransportErrorCode::protocolViolation); }

// Bytes a string copies as they are: printable ASCII but the quote and the backslash.
constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[size_t(c)] = c != '"' && c != '\\';
    return plain;
}();

class Parser {
public:
    explicit Parser(QByteArrayView text)
        : m_at(reinterpret_cast<const unsigned char*>(text.data())), m_end(m_at + text.size())
    {
    }

    RpcJsonValue document()
    {
        skipSpace();
        if (peek() != '{')
            violation();
        RpcJsonValue value = parseValue(1);
        skipSpace();
        if (m_at != m_end)
            violation();
        return value;
    }

private:
    int peek() const { return m_at < m_end ? *m_at : -1; }
    void expect(unsigned char c)
    {
        if (peek() != c)
            violation();
        ++m_at;
    }
    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }
    void literal(const char* word)
    {
        for (; *word; ++word)
            expect(static_cast<unsigned char>(*word));
    }

    RpcJsonValue parseValue(int depth)
    {
        if (depth > RpcJsonReader::kMaxDepth)
            violation();
        RpcJsonValue value;
        switch (peek()) {
        case '{': parseObject(value, depth); break;
        case '[': parseArray(depth); value.kind = RpcJsonValue::Kind::array; break;
        case '"': value.kind = RpcJsonValue::Kind::string; value.string = parseString(); break;
        case 't': literal("true"); value.kind = RpcJsonValue::Kind::boolean; value.boolean = true; break;
        case 'f': literal("false"); value.kind = RpcJsonValue::Kind::boolean; break;
        case 'n': literal("null"); break;
        default: value.kind = RpcJsonValue::Kind::number; value.number = parseNumber(); break;
        }
        return value;
    }

    void parseObject(RpcJsonValue& value, int depth)
    {
        value.kind = RpcJsonValue::Kind::object;
        const bool keep = depth <= RpcJsonReader::kMemberDepth;
        expect('{');
        skipSpace();
        if (peek() == '}') {
            ++m_at;
            return;
        }
        for (;;) {
            skipSpace();
            QByteArray key = parseString();
            skipSpace();
            expect(':');
            skipSpace();
            RpcJsonValue member = parseValue(depth + 1);
            if (keep)
                value.members.push_back(RpcJsonMember{std::move(key), std::move(member)});
            skipSpace();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            expect('}');
            if (keep)
                refuseRepeatedKeys(value.members);
            return;
        }
    }

    // One key, one meaning. Comparing each key with every earlier one is quadratic, which one
    // frame of 100,000 short keys turns into seconds on the server's loop; sorting is not.
    static void refuseRepeatedKeys(const std::vector<RpcJsonMember>& members)
    {
        constexpr std::size_t kScanLimit = 8; // a message's own objects have a handful of keys
        if (members.size() <= kScanLimit) {
            for (std::size_t i = 1; i < members.size(); ++i)
                for (std::size_t j = 0; j < i; ++j)
                    if (members[i].key == members[j].key)
                        violation();
            return;
        }
        std::vector<QByteArrayView> keys;
        keys.reserve(members.size());
        for (const RpcJsonMember& member : members)
            keys.emplace_back(member.key);
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
            violation();
    }

    void parseArray(int depth)
    {
        expect('[');
        skipSpace();
        if (peek() == ']') {
            ++m_at;
            return;
        }
        for (;;) {
            skipSpace();
            parseValue(depth + 1);
            skipSpace();
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            expect(']');
            return;
        }
    }

    double parseNumber()
    {
        const unsigned char* start = m_at;
        const auto digits = [&] {
            const unsigned char* first = m_at;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
            if (m_at == first)
                violation();
        };
        if (peek() == '-')
            ++m_at;
        if (peek() == '0')
            ++m_at;
        else
            digits();
        if (peek() == '.') {
            ++m_at;
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_at;
            if (peek() == '+' || peek() == '-')
                ++m_at;
            digits();
        }
        double number = 0;
        const auto* first = reinterpret_cast<const char*>(start);
        const auto* last = reinterpret_cast<const char*>(m_at);
        const auto result = std::from_chars(first, last, number);
        if (result.ec != std::errc{} || result.ptr != last || !std::isfinite(number))
            violation(); // out of range for a double
        return number;
    }

    unsigned hex4()
    {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = peek();
            ++m_at;
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= unsigned(c - 'A' + 10);
            else
                violation();
        }
        return value;
    }

    static void appendUtf8(QByteArray& out, char32_t c)
    {
        if (c < 0x80) {
            out.append(char(c));
        } else if (c < 0x800) {
            out.append(char(0xc0 | (c >> 6))).append(char(0x80 | (c & 0x3f)));
        } else if (c < 0x10000) {
            out.append(char(0xe0 | (c >> 12))).append(char(0x80 | ((c >> 6) & 0x3f))).append(char(0x80 | (c & 0x3f)));
        } else {
            out.append(char(0xf0 | (c >> 18))).append(char(0x80 | ((c >> 12) & 0x3f)));
            out.append(char(0x80 | ((c >> 6) & 0x3f))).append(char(0x80 | (c & 0x3f)));
        }
    }

    // One UTF-8 sequence starting at m_at, checked for shortest form and range.
    void copyUtf8Sequence(QByteArray& out)
    {
        const unsigned char lead = *m_at;
        int length = 0;
        char32_t minimum = 0, c = 0;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2, minimum = 0x80, c = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3, minimum = 0x800, c = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4, minimum = 0x10000, c = lead & 0x07;
        } else {
            violation();
        }
        if (m_end - m_at < length)
            violation();
        for (int i = 1; i < length; ++i) {
            if ((m_at[i] & 0xc0) != 0x80)
                violation();
            c = (c << 6) | (m_at[i] & 0x3f);
        }
        if (c < minimum || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            violation();
        out.append(reinterpret_cast<const char*>(m_at), length);
        m_at += length;
    }

    QByteArray parseString()
    {
        expect('"');
        // Most strings (base64 above all) hold nothing to unescape: those refer to the text
        // rather than copy it, which for a list reply saves megabytes of fresh memory.
        const unsigned char* first = m_at;
        while (m_at < m_end && kPlain[*m_at])
            ++m_at;
        if (peek() == '"') {
            ++m_at;
            return QByteArray::fromRawData(reinterpret_cast<const char*>(first), m_at - 1 - first);
        }
        QByteArray out(reinterpret_cast<const char*>(first), m_at - first);
        for (;;) {
            // Copy the plain run in one go; most strings (base64 above all) are nothing else.
            const unsigned char* run = m_at;
            while (m_at < m_end && kPlain[*m_at])
                ++m_at;
            out.append(reinterpret_cast<const char*>(run), m_at - run);
            const int c = peek();
            if (c == '"') {
                ++m_at;
                return out;
            }
            if (c < 0x20) // the end of the text, or a raw control character
                violation();
            if (c >= 0x80) {
                copyUtf8Sequence(out);
                continue;
            }
            ++m_at; // the backslash
            const int escape = peek();
            ++m_at;
            switch (escape) {
            case '"': out.append('"'); break;
            case '\\': out.append('\\'); break;
            case '/': out.append('/'); break;
            case 'b': out.append('\b'); break;
            case 'f': out.append('\f'); break;
            case 'n': out.append('\n'); break;
            case 'r': out.append('\r'); break;
            case 't': out.append('\t'); break;
            case 'u': {
                char32_t unit = hex4();
                if (unit >= 0xdc00 && unit <= 0xdfff)
                    violation();
                if (unit >= 0xd800 && unit <= 0xdbff) {
                    expect('\\');
                    expect('u');
                    const char32_t low = hex4();
                    if (low < 0xdc00 || low > 0xdfff)
                        violation();
                    unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                }
                appendUtf8(out, unit);
                break;
            }
            default: violation();
            }
        }
    }

    const unsigned char* m_at;
    const unsigned char* m_end;
};

} // namespace

const RpcJsonValue* RpcJsonValue::member(QByteArrayView key) const
{
    for (const auto& [name, value] : members)
        if (name == key)
            return &value;
    return nullptr;
}

RpcJsonValue RpcJsonReader::parseObject(QByteArrayView text) { return Parser(text).document(); }

} // namespace kestrow

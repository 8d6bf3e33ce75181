/*
 * Reads one JSON object into a tree of values by recursive descent, and throws RpcTransportError
 * for text it refuses. One scanner holds the position in the text; parseValue picks the kind from
 * the next character and recurses through objects and arrays, one depth further each time. Only
 * the outer objects' members are stored, while deeper content is parsed for its errors and
 * dropped.
 */
#include "platform/RpcJsonReader.h"

#include "platform/RpcTransportError.h"
#include "platform/StrictJsonScanner.h"

#include <algorithm>

namespace kestrow {

namespace {

[[noreturn]] void violation()
{
    throw RpcTransportError(RpcTransportErrorCode::protocolViolation);
}

class Parser {
public:
    explicit Parser(QByteArrayView text) : m_scanner(text) {}

    RpcJsonValue document()
    {
        m_scanner.skipSpace();
        if (m_scanner.peek() != '{')
            violation();
        RpcJsonValue value = parseValue(1);
        m_scanner.skipSpace();
        if (!m_scanner.atEnd())
            violation();
        return value;
    }

private:
    RpcJsonValue parseValue(int depth)
    {
        // Scalars count as a level too: with the message at depth 1, a container at depth 64
        // passes only when empty, since its first element would be at 65.
        if (depth > RpcJsonReader::kMaxDepth)
            violation();
        RpcJsonValue value;
        switch (m_scanner.peek()) {
        case '{':
            parseObject(value, depth);
            break;
        case '[':
            parseArray(depth);
            value.kind = RpcJsonValue::Kind::array;
            break;
        case '"':
            value.kind = RpcJsonValue::Kind::string;
            value.string = m_scanner.string();
            break;
        case 't':
            m_scanner.literal("true");
            value.kind = RpcJsonValue::Kind::boolean;
            value.boolean = true;
            break;
        case 'f':
            m_scanner.literal("false");
            value.kind = RpcJsonValue::Kind::boolean;
            break;
        case 'n':
            m_scanner.literal("null");
            break;
        default:
            value.kind = RpcJsonValue::Kind::number;
            value.number = m_scanner.number();
            break;
        }
        return value;
    }

    void parseObject(RpcJsonValue& value, int depth)
    {
        value.kind = RpcJsonValue::Kind::object;
        // An object directly in the message is at depth 2 and keeps its members; from depth 3 on
        // they are still parsed, to check them and move the scanner on.
        const bool keep = depth <= RpcJsonReader::kMemberDepth;
        m_scanner.members([&](QByteArray&& key) {
            RpcJsonValue member = parseValue(depth + 1);
            if (keep)
                value.members.push_back(RpcJsonMember{std::move(key), std::move(member)});
        });
        if (keep)
            refuseRepeatedKeys(value.members);
    }

    // One key, one meaning. Comparing each key with every earlier one is quadratic, which one
    // frame of 100,000 short keys turns into seconds on the server's loop; sorting is not.
    static void refuseRepeatedKeys(const std::vector<RpcJsonMember>& members)
    {
        constexpr std::size_t kScanLimit = 8; // a message's own objects have a handful of keys
        // Eight keys take at most 28 comparisons and no allocation.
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
        // Equal keys end up side by side, so one pass over neighbours finds a repeat. Only the
        // views are sorted; the members stay in text order.
        std::sort(keys.begin(), keys.end());
        if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
            violation();
    }

    void parseArray(int depth)
    {
        // An array is at depth 2 or deeper, so objects inside it store no members either.
        m_scanner.elements([&] { parseValue(depth + 1); });
    }

    StrictJsonScanner m_scanner;
};

} // namespace

const RpcJsonValue* RpcJsonValue::member(QByteArrayView key) const
{
    // Values other than objects have no members and give nullptr. The pointer is valid only while
    // this value's members are.
    for (const auto& [name, value] : members)
        if (name == key)
            return &value;
    return nullptr;
}

RpcJsonValue RpcJsonReader::parseObject(QByteArrayView text)
{
    try {
        return Parser(text).document();
    } catch (const StrictJsonError&) {
        violation();
    }
}

} // namespace kestrow

#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <utility>
#include <vector>

namespace kestrow {

// One value of a JSON object read by RpcJsonReader. Strings are held unescaped in UTF-8; one
// with nothing to unescape refers to the text read instead of copying it, so a value must not
// outlive that text (copy what is kept). Objects down to the reader's member depth keep their
// members, deeper ones and all arrays are checked and then skipped.
struct RpcJsonMember;

struct RpcJsonValue {
    enum class Kind { null, boolean, number, string, object, array };

    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0;
    QByteArray string;
    // A vector of a type completed below, which std::vector allows since C++17; a std::pair here
    // would need RpcJsonValue complete, and clang refuses it.
    std::vector<RpcJsonMember> members;

    // The member with this key, or nullptr.
    const RpcJsonValue* member(QByteArrayView key) const;
};

struct RpcJsonMember {
    QByteArray key;
    RpcJsonValue value;
};

// The strict JSON reader of the local RPC's messages (RFC 8259): one object in UTF-8, nothing but
// white space around it. Invalid UTF-8, raw control characters in strings, lone surrogates,
// malformed numbers or literals, nesting deeper than 64 and a key repeated within one object are
// refused. Writing a tree for a four-field message costs more than the rest of a call, so the
// messages get a reader of their own rather than QJsonDocument.
class RpcJsonReader final {
public:
    // Nesting levels whose objects keep their members (the message, its error object).
    static constexpr int kMemberDepth = 2;
    static constexpr int kMaxDepth = 64;

    // Throws RpcTransportError(protocolViolation).
    static RpcJsonValue parseObject(QByteArrayView text);
};

} // namespace kestrow

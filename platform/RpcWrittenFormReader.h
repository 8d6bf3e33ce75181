#pragma once

#include "platform/RpcMessage.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace kestrow {

// Reads a call or a successful reply spelt exactly as our own writer spells it, byte for byte:
// `{"id":N,"method":"M","request":"B","type":"call"}` (the request may be absent) and
// `{"id":N,"response":"B","type":"reply"}`, with N a plain decimal id, M a method name and B
// canonical base64. Almost every frame of a connection is one of these, and reading them
// through the JSON reader builds a tree of members only to look four of them up.
//
// Anything else, down to one byte of white space or an escape in the text, gives nullopt with
// the frame untouched, and the caller reads it the long way: the long way is the rule, and what
// this one accepts it accepts with the very same message. The request or response bytes are
// decoded into the frame's own memory, as the long way does for a frame given up.
//
// `knownMethod`, when given, holds the method name of the last call read and is shared with the
// next call that names the same method, so a connection's calls need no new text for it.
class RpcWrittenFormReader final {
public:
    static std::optional<RpcMessage> read(QByteArray& frame, QString* knownMethod = nullptr);
    // The same for text that is only lent: the bytes are always decoded into memory of their own.
    static std::optional<RpcMessage> read(QByteArrayView text, QString* knownMethod = nullptr);
};

} // namespace kestrow

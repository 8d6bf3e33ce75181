#pragma once

// The answers a tool may give to the approval callback, one row each, and what the host must
// make of them: only an explicit true approves. The tool is a raw RPC client whose call handler
// sends exactly the bytes of the row, so answers no well-behaved client would produce (garbage,
// a wrong type, silence, a vanished connection) reach the host. Shared by the tests of the
// exporter alone and of the whole host behind it.
#include "platform/RpcMessage.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

namespace kestrow::testing {

// How long the host waits for the tool's answer: short where the row is the tool's silence, and
// otherwise longer than the test waits, so every other refusal comes from the answer itself.
constexpr std::chrono::milliseconds kShortBound{300};
constexpr std::chrono::milliseconds kLongBound{60'000};

// Thrown by a tool that leaves while asked; not a std::exception, so it passes through the
// client's call and the test closes the connection.
struct ToolLeaves {};

inline RpcOutcome answerWith(const char* bytes)
{
    return RpcOutcome::success(QByteArray(bytes));
}

struct AnswerCase {
    const char* name;
    std::function<RpcOutcome(const RpcCall&)> tool;
    bool approves;
    // False where the tool is gone and no reply can reach it.
    bool toolSeesReply = true;
    std::chrono::milliseconds bound = kLongBound;
};

inline void PrintTo(const AnswerCase& row, std::ostream* out)
{
    *out << row.name;
}

const AnswerCase kAnswerCases[] = {
    {"ExplicitTrue", [](const RpcCall&) { return answerWith(R"({"approved":true})"); }, true},
    {"ExplicitFalse", [](const RpcCall&) { return answerWith(R"({"approved":false})"); }, false},
    {"EmptyBytes", [](const RpcCall&) { return answerWith(""); }, false},
    {"EmptyObject", [](const RpcCall&) { return answerWith("{}"); }, false},
    {"Garbage", [](const RpcCall&) { return answerWith("yes please"); }, false},
    {"CutOffDocument", [](const RpcCall&) { return answerWith(R"({"approved":tru)"); }, false},
    {"TrueAsText", [](const RpcCall&) { return answerWith(R"({"approved":"true"})"); }, false},
    {"TrueAsNumber", [](const RpcCall&) { return answerWith(R"({"approved":1})"); }, false},
    {"Null", [](const RpcCall&) { return answerWith(R"({"approved":null})"); }, false},
    {"BareTrue", [](const RpcCall&) { return answerWith("true"); }, false},
    {"TrueInAnArray", [](const RpcCall&) { return answerWith(R"([{"approved":true}])"); }, false},
    {"OtherKeyTrue", [](const RpcCall&) { return answerWith(R"({"approve":true})"); }, false},
    {"ErrorReply",
     [](const RpcCall&) {
         return RpcOutcome::failure({QStringLiteral("com.kestrow.rpc"), 1, QStringLiteral("no"), std::nullopt});
     },
     false},
    {"SilenceUntilTheBoundThenTrue",
     [](const RpcCall&) {
         std::this_thread::sleep_for(kShortBound * 4);
         return answerWith(R"({"approved":true})");
     },
     false, true, kShortBound},
    {"ConnectionClosedWhileAsked", [](const RpcCall&) -> RpcOutcome { throw ToolLeaves{}; }, false, false},
};

} // namespace kestrow::testing

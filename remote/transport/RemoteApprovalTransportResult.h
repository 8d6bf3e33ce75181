#pragma once

#include <functional>
#include <optional>
#include <utility>
#include <variant>

namespace kestrow {

// The answer of one asynchronous store or transport call: a value or the call's error. `void`
// calls carry std::monostate.
template <typename T, typename E>
class RemoteApprovalOutcome {
public:
    RemoteApprovalOutcome(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    RemoteApprovalOutcome(E error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const noexcept { return m_state.index() == 0; }
    const T& value() const { return std::get<0>(m_state); }
    T& value() { return std::get<0>(m_state); }
    const E& error() const { return std::get<1>(m_state); }

private:
    std::variant<T, E> m_state;
};

} // namespace kestrow

/*
 * Translates the states of pairing records and envelopes to and from their text. Each enum has one
 * table that serves both directions, so a state's written and read forms cannot drift apart. The
 * public methods only pick the table; two shared templates do the search.
 */
#include "remote/transport/RemoteApprovalTransportRecords.h"

#include <array>
#include <utility>

namespace kestrow {
namespace {

// The row count is explicit, so a new state needs both a row and a higher count. Raising the count
// alone would leave a last row with a null text.
constexpr std::array<std::pair<RemoteApprovalPairingRecord::State, const char*>, 4> pairingStates{{
    {RemoteApprovalPairingRecord::State::pending, "pending"},
    {RemoteApprovalPairingRecord::State::phoneReady, "phoneReady"},
    {RemoteApprovalPairingRecord::State::macConfirmed, "macConfirmed"},
    {RemoteApprovalPairingRecord::State::phoneCommitted, "phoneCommitted"},
}};

constexpr std::array<std::pair<RemoteApprovalTransportEnvelope::State, const char*>, 3> envelopeStates{{
    {RemoteApprovalTransportEnvelope::State::pending, "pending"},
    {RemoteApprovalTransportEnvelope::State::responded, "responded"},
    {RemoteApprovalTransportEnvelope::State::closed, "closed"},
}};

template <typename State, size_t N>
QString rawOf(const std::array<std::pair<State, const char*>, N>& table, State state)
{
    for (const auto& [candidate, raw] : table) {
        if (candidate == state)
            return QString::fromLatin1(raw);
    }
    // A state without a row gives a null string, not an error.
    return {};
}

// The match is exact and case-sensitive: "phoneReady" yields the state, "PhoneReady" yields
// nullopt. "pending" stands in both tables, and the table passed in decides which enum comes back.
template <typename State, size_t N>
std::optional<State> stateOf(const std::array<std::pair<State, const char*>, N>& table, const QString& raw)
{
    for (const auto& [candidate, text] : table) {
        if (raw == QLatin1String(text))
            return candidate;
    }
    return std::nullopt;
}

} // namespace

QString RemoteApprovalPairingRecord::rawValue(State state)
{
    return rawOf(pairingStates, state);
}

std::optional<RemoteApprovalPairingRecord::State> RemoteApprovalPairingRecord::stateFromRaw(const QString& raw)
{
    return stateOf(pairingStates, raw);
}

QString RemoteApprovalTransportEnvelope::rawValue(State state)
{
    return rawOf(envelopeStates, state);
}

std::optional<RemoteApprovalTransportEnvelope::State> RemoteApprovalTransportEnvelope::stateFromRaw(const QString& raw)
{
    return stateOf(envelopeStates, raw);
}

} // namespace kestrow

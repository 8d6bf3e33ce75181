#pragma once

#include "platform/Error.h"

#include <optional>

namespace kestrow {

enum class RemoteApprovalTransportErrorCode {
    retryable,       // a transient store failure; retryAfter() may say how long to wait
    malformedRecord, // a stored record, or a value to be stored, breaks the record format
    conflict,        // the stored record changed, or the change is not allowed in its state
    notFound,        // the record or the zone does not exist
    unavailable,     // any other failure
};

// The only error the record transport reports. Equality includes retryAfter.
class RemoteApprovalTransportError final : public CodedError<RemoteApprovalTransportErrorCode> {
public:
    static RemoteApprovalTransportError retryable(std::optional<double> retryAfterSeconds);
    static RemoteApprovalTransportError malformedRecord();
    static RemoteApprovalTransportError conflict();
    static RemoteApprovalTransportError notFound();
    static RemoteApprovalTransportError unavailable();

    // Seconds the store asked the caller to wait; only ever set for `retryable`.
    std::optional<double> retryAfter() const noexcept { return m_retryAfter; }

    bool operator==(const RemoteApprovalTransportError& other) const
    {
        return code() == other.code() && m_retryAfter == other.m_retryAfter;
    }

private:
    RemoteApprovalTransportError(RemoteApprovalTransportErrorCode code, std::optional<double> retryAfter);

    std::optional<double> m_retryAfter;
};

} // namespace kestrow

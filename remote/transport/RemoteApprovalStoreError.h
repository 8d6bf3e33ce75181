#pragma once

#include "platform/Error.h"

#include <optional>

namespace kestrow {

// What went wrong in the record store itself, before the transport maps it to its own kinds.
enum class RemoteApprovalStoreErrorCode {
    networkUnavailable,  // no route to the store
    networkFailure,      // the connection broke or timed out
    serviceUnavailable,  // the server answered 5xx
    requestRateLimited,  // the server answered 429 or 503 with Retry-After
    zoneBusy,            // the server answered 423 (locked)
    serverRecordChanged, // a conditional write or delete lost: the stored version is another
    batchRequestFailed,  // another record of the same atomic batch failed
    unknownItem,         // no such record or subscription
    zoneNotFound,        // the zone's collection does not exist
    notAuthenticated,    // the server refused the account (401/403)
    invalidResource,     // a stored resource is not a record this store wrote
    other,               // anything else: a refused URL, a bad answer, an unexpected status
};

class RemoteApprovalStoreError final : public CodedError<RemoteApprovalStoreErrorCode> {
public:
    explicit RemoteApprovalStoreError(RemoteApprovalStoreErrorCode code,
                                      std::optional<double> retryAfterSeconds = std::nullopt);

    std::optional<double> retryAfterSeconds() const noexcept { return m_retryAfter; }

    bool operator==(const RemoteApprovalStoreError& other) const
    {
        return code() == other.code() && m_retryAfter == other.m_retryAfter;
    }

private:
    std::optional<double> m_retryAfter;
};

} // namespace kestrow

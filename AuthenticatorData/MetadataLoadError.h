#pragma once

#include "platform/Error.h"
#include "platform/Keychain.h"

#include <QString>

#include <optional>

namespace kestrow {

enum class MetadataLoadErrorCode {
    keychainUnavailable, // the keychain refused to be read; the status when one is known
    decodeFailed,        // a stored blob did not decode; the detail text
};

// Why stored metadata could not be loaded, in words a user can act on.
class MetadataLoadError final : public CodedError<MetadataLoadErrorCode> {
public:
    static MetadataLoadError keychainUnavailable(std::optional<OSStatus> status);
    static MetadataLoadError decodeFailed(const QString& detail);

    std::optional<OSStatus> status() const noexcept { return m_status; }
    const QString& detail() const noexcept { return m_detail; }

    bool operator==(const MetadataLoadError& other) const
    {
        return code() == other.code() && m_status == other.m_status && m_detail == other.m_detail;
    }

private:
    MetadataLoadError(MetadataLoadErrorCode code, std::optional<OSStatus> status, QString detail);

    std::optional<OSStatus> m_status;
    QString m_detail;
};

} // namespace kestrow

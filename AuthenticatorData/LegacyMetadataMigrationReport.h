#pragma once

#include "AuthenticatorData/LegacyMetadataMigrationOutcome.h"

#include <QString>

#include <optional>

namespace kestrow {

// What happened to one job: its outcome on success, or the error's text on failure.
struct LegacyMetadataMigrationReport {
    QString fileURL;
    QString keychainKey;
    std::optional<LegacyMetadataMigrationOutcome> outcome;
    std::optional<QString> errorDescription;

    bool operator==(const LegacyMetadataMigrationReport&) const = default;
};

} // namespace kestrow

#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace kestrow {

// The keychain blob store a legacy metadata file moves into. Failures are KeychainError.
class LegacyMetadataMigrationKeychain {
public:
    virtual ~LegacyMetadataMigrationKeychain() = default;

    // The blob, or nothing when no item exists; any other failure throws.
    virtual std::optional<QByteArray> load(const QString& key) = 0;
    // Writes the blob's copies as the sync switch says.
    virtual void save(const QByteArray& data, const QString& key) = 0;
    // Runs `body` with no other keychain writer in between, so a blob another process writes
    // while the migration looks is never overwritten by it.
    virtual void transaction(const std::function<void()>& body) = 0;
};

} // namespace kestrow

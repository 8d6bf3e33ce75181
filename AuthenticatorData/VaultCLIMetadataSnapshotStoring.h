#pragma once

#include "AuthenticatorData/VaultCLIMetadataSnapshot.h"

namespace kestrow {

// Where the repository publishes its secret-free snapshot after every change.
class VaultCLIMetadataSnapshotStoring {
public:
    virtual ~VaultCLIMetadataSnapshotStoring() = default;

    // Replaces the stored snapshot; throws the failure of the write.
    virtual void save(const VaultCLIMetadataSnapshot& snapshot) = 0;
};

} // namespace kestrow

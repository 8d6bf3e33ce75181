#pragma once

#include <QByteArray>

#include <optional>

namespace kestrow {

// One copy of a keychain item as read for merging.
struct KeychainDataCandidate {
    bool synchronizable = false;    // which copy
    std::optional<QByteArray> data; // none when the copy is absent or its lookup was refused
    bool isAvailable = true;        // false when the keychain refused the lookup
    bool isWriteTarget = false;     // whether a save under the current sync setting writes it

    bool operator==(const KeychainDataCandidate&) const = default;
};

} // namespace kestrow

#pragma once

namespace kestrow {

// Whether a vault secret is in the keychain.
enum class SecretExistence {
    present,     // some copy was found
    missing,     // every lookup answered "not found"
    unavailable, // the keychain refused to answer: nothing is known, so callers keep the item
};

} // namespace kestrow

#pragma once

#include "platform/Error.h"
#include "platform/Keychain.h"

namespace kestrow {

enum class KeychainErrorCode {
    unknown, // a keychain call answered the status it carries
    duplicateEntry,
    itemNotFound,   // no copy of the item exists: the one signal of absence
    unexpectedData, // the keychain answered something other than the data asked for
};

// The error of the account and vault keychain stores.
class KeychainError final : public CodedError<KeychainErrorCode> {
public:
    static KeychainError unknown(OSStatus status) { return KeychainError(KeychainErrorCode::unknown, status); }
    static KeychainError duplicateEntry() { return KeychainError(KeychainErrorCode::duplicateEntry); }
    static KeychainError itemNotFound() { return KeychainError(KeychainErrorCode::itemNotFound); }
    static KeychainError unexpectedData() { return KeychainError(KeychainErrorCode::unexpectedData); }

    // The status's sentence (keychainStatusSentence: what it means and what to do, never the
    // number), "Keychain item already exists", "Keychain item not found",
    // "Keychain item contains unexpected data".
    explicit KeychainError(KeychainErrorCode code, OSStatus status = errSecSuccess);

    // The status of `unknown`; errSecSuccess for the other cases.
    OSStatus status() const noexcept { return m_status; }

    bool operator==(const KeychainError& other) const noexcept
    {
        return code() == other.code() && m_status == other.m_status;
    }

private:
    OSStatus m_status;
};

} // namespace kestrow

#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestrow {

enum class SecretServiceErrorCode {
    notAnswering,        // a locked collection, a prompt not answered, or no answer in time
    refused,             // the service answered with an error (the user cancelled, ...)
    absent,              // no session bus, or no Secret Service on it
    noDefaultCollection, // the service answers but has no default ("login") collection
};

class SecretServiceError final : public CodedError<SecretServiceErrorCode> {
public:
    // `detail` is the service's own text (never a secret); it follows the fixed text.
    explicit SecretServiceError(SecretServiceErrorCode code, const QString& detail = {});
};

// The freedesktop Secret Service as far as the keychain store needs it: one secret per store id,
// kept in the user's default collection. Every call is bounded in time; none shows a window of
// its own (a collection that must be unlocked first answers notAnswering once the bound passes).
class SecretService {
public:
    virtual ~SecretService() = default;

    // Stores or replaces the secret. Throws SecretServiceError.
    virtual void store(const QString& storeId, const QByteArray& secret) = 0;
    // The secret, or nullopt when the service holds none for this id. Throws SecretServiceError.
    virtual std::optional<QByteArray> lookup(const QString& storeId) = 0;
    // Removes the secret; removing an absent one succeeds. Throws SecretServiceError.
    virtual void clear(const QString& storeId) = 0;
};

} // namespace kestrow

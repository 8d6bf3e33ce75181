#pragma once

#include <QByteArray>
#include <QString>

namespace kestrow {

// Where the account repository keeps account secrets: one item per account, keyed by the
// account id's upper-case UUID text. Failures are KeychainError; itemNotFound is the one signal
// that a secret does not exist.
class AccountKeychainStoring {
public:
    virtual ~AccountKeychainStoring() = default;

    virtual void save(const QByteArray& data, const QString& key) = 0;
    virtual QByteArray load(const QString& key) = 0;
    // Removes every copy; a key that does not exist is no failure.
    virtual void remove(const QString& key) = 0;
};

} // namespace kestrow

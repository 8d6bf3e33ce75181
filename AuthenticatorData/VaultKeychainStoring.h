#pragma once

#include "AuthenticatorData/SecretExistence.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace kestrow {

// The vault's secret store as the repository holds it. Every operation runs on the caller's
// thread; failures are KeychainError.
class VaultKeychainStoring {
public:
    virtual ~VaultKeychainStoring() = default;

    virtual void save(const QByteArray& data, const QString& account) = 0;
    virtual QByteArray load(const QString& account) = 0;
    virtual bool exists(const QString& account) = 0;
    virtual SecretExistence secretExistence(const QString& account) = 0;
    // secretExistence of each account, in order. A store may answer them together; this default
    // asks one by one.
    virtual QList<SecretExistence> secretExistences(const QStringList& accounts)
    {
        QList<SecretExistence> answers;
        answers.reserve(accounts.size());
        for (const QString& account : accounts)
            answers.append(secretExistence(account));
        return answers;
    }
    virtual void remove(const QString& account) = 0;

    // What `load` answers for each account, in order: its bytes, or the error it throws. A store
    // may read them together; this default reads one by one.
    struct Loaded {
        QByteArray data;
        std::exception_ptr error;
    };
    virtual QList<Loaded> loadMany(const QStringList& accounts)
    {
        QList<Loaded> answers;
        answers.reserve(accounts.size());
        for (const QString& account : accounts) {
            Loaded loaded;
            try {
                loaded.data = load(account);
            } catch (...) {
                loaded.error = std::current_exception();
            }
            answers.append(std::move(loaded));
        }
        return answers;
    }

    // One secret for saveMany: its account and the caller's bytes, which are not copied.
    struct SecretWrite {
        QString account;
        const QByteArray* data = nullptr;
    };
    // How far saveMany got: the secrets saved, in order, and when fewer than all, what `save`
    // threw for the next one; the ones after it were not tried.
    struct SavedMany {
        qsizetype saved = 0;
        std::exception_ptr error;
    };
    // Each secret saved in order as `save` saves it, until one fails. A store may write them
    // together; this default saves one by one.
    virtual SavedMany saveMany(const std::vector<SecretWrite>& secrets)
    {
        SavedMany outcome;
        for (const SecretWrite& secret : secrets) {
            try {
                save(*secret.data, secret.account);
            } catch (...) {
                outcome.error = std::current_exception();
                return outcome;
            }
            ++outcome.saved;
        }
        return outcome;
    }

    virtual void savePassword(const QByteArray& data, const QUuid& id) = 0;
    virtual bool hasPassword(const QUuid& id) = 0;
    virtual QByteArray loadPassword(const QUuid& id) = 0;
    virtual void deletePassword(const QUuid& id) = 0;

    virtual void saveAPIKey(const QByteArray& data, const QUuid& id) = 0;
    virtual bool hasAPIKey(const QUuid& id) = 0;
    virtual QByteArray loadAPIKey(const QUuid& id) = 0;
    virtual void deleteAPIKey(const QUuid& id) = 0;

    virtual void saveNote(const QByteArray& data, const QUuid& id) = 0;
    virtual bool hasNote(const QUuid& id) = 0;
    virtual QByteArray loadNote(const QUuid& id) = 0;
    virtual void deleteNote(const QUuid& id) = 0;

    virtual void saveCertificate(const QByteArray& certificate, const std::optional<QByteArray>& privateKey,
                                 const QUuid& id) = 0;
    virtual bool hasCertificate(const QUuid& id) = 0;
    virtual std::pair<QByteArray, std::optional<QByteArray>> loadCertificate(const QUuid& id) = 0;
    virtual void deleteCertificate(const QUuid& id) = 0;
    virtual void deleteCertificatePrivateKey(const QUuid& id) = 0;

    virtual void saveSSHKeyPair(const QByteArray& publicKey, const QByteArray& privateKey, const QUuid& id) = 0;
    virtual bool hasSSHKeyPair(const QUuid& id) = 0;
    // hasSSHKeyPair of each id, in order, throwing what it throws. A store may answer them
    // together; this default asks one by one.
    virtual QList<bool> hasSSHKeyPairs(const QList<QUuid>& ids)
    {
        return askedOneByOne(ids, [this](const QUuid& id) { return hasSSHKeyPair(id); });
    }

    // `ask` of each id, in order: the answer of a batch question asked one id at a time.
    template <typename Ask>
    static QList<bool> askedOneByOne(const QList<QUuid>& ids, const Ask& ask)
    {
        QList<bool> answers;
        answers.reserve(ids.size());
        for (const QUuid& id : ids)
            answers.append(ask(id));
        return answers;
    }
    virtual std::pair<QByteArray, QByteArray> loadSSHKeyPair(const QUuid& id) = 0;
    virtual void saveSSHKeyPassphrase(const QByteArray& passphrase, const QUuid& id) = 0;
    virtual QByteArray loadSSHKeyPassphrase(const QUuid& id) = 0;
    virtual void deleteSSHKey(const QUuid& id) = 0;
};

} // namespace kestrow

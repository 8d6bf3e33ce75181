/*
 * Runs the switch to synchronizable keychain copies as check, rewrite, store, in that order, so an
 * exception from an earlier stage skips the later ones. The rewrite steps are supplied from
 * outside as functions; accountRewriteStep builds the one for accounts, which saves back what it
 * loads and leaves the making of copies to the stores.
 */
#include "AuthenticatorData/ICloudKeychainSyncSwitch.h"

#include "AuthenticatorData/AccountKeychainStore.h"
#include "AuthenticatorData/KeychainSyncSettings.h"

#include "platform/Crypto.h"

namespace kestrow {

ICloudKeychainSyncSwitch::ICloudKeychainSyncSwitch(std::shared_ptr<SettingsStore> defaults,
                                                   std::shared_ptr<const KeychainSyncProbe> probe,
                                                   QList<RewriteStep> rewriteSteps)
    : m_defaults(std::move(defaults)), m_probe(std::move(probe)), m_rewriteSteps(std::move(rewriteSteps))
{}

bool ICloudKeychainSyncSwitch::isEnabled() const
{
    return KeychainSyncSettings::isEnabled(*m_defaults);
}

ICloudKeychainSyncAvailability ICloudKeychainSyncSwitch::availability() const
{
    return m_probe->availability();
}

void ICloudKeychainSyncSwitch::setEnabled(bool enabled, SettingsStore& defaults)
{
    defaults.setValue(QString::fromLatin1(KeychainSyncSettings::defaultsKey), enabled);
    // The background roles read the file; let them see the switch at once.
    defaults.sync();
}

void ICloudKeychainSyncSwitch::turnOn()
{
    m_probe->validateCanEnable();
    // The sync override belongs to the calling thread, so a step has to do its writes on this
    // thread. Steps finished before a later one throws stay rewritten.
    KeychainSyncSettings::withSyncEnabled(true, [&] {
        KeychainSyncSettings::withRequiredSynchronizableWrites([&] {
            for (const RewriteStep& step : m_rewriteSteps)
                step();
        });
    });
    setEnabled(true, *m_defaults);
}

void ICloudKeychainSyncSwitch::turnOff()
{
    setEnabled(false, *m_defaults);
}

ICloudKeychainSyncSwitch::RewriteStep ICloudKeychainSyncSwitch::accountRewriteStep(
    std::shared_ptr<AccountKeychainStoring> keychain, std::shared_ptr<AccountMetadataStore> metadataStore)
{
    // The closure shares ownership of both stores, so the step can run long after this call has
    // returned.
    return [keychain = std::move(keychain), metadataStore = std::move(metadataStore)] {
        metadataStore->transaction([&] {
            const QList<AccountMetadata> accounts = metadataStore->loadMetadata();
            for (const AccountMetadata& account : accounts) {
                const QString key = AccountKeychainStore::secretKey(account.id);
                QByteArray secret = keychain->load(key);
                // The plain secret is wiped on both paths; the rethrow then ends the transaction
                // body before any metadata is saved.
                try {
                    keychain->save(secret, key);
                } catch (...) {
                    crypto::secureWipe(secret);
                    throw;
                }
                crypto::secureWipe(secret);
            }
            metadataStore->saveMetadata(accounts);
            // Tombstones are written only if there are some; the account list and folders are
            // written even when empty.
            if (const QList<AccountDeletionTombstone> tombstones = metadataStore->loadTombstones();
                !tombstones.isEmpty())
                metadataStore->saveTombstones(tombstones);
            metadataStore->saveFolders(metadataStore->loadFolders());
        });
    };
}

} // namespace kestrow

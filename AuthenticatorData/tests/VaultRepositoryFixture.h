/*
 * Gives each vault test a repository whose collaborators the test can steer and inspect. Secrets
 * and metadata end up in one shared keychain, while snapshots pass through a switch that can
 * refuse them before they reach the file. In-process notices arrive through the center's signal
 * and cross-process ones through a callback, and both append to one list, so a test can check
 * their relative order. Time stands still until a test moves it. The item builders stamp that time
 * but store nothing: a test hands the item to the repository, then checks the lists, the keychain
 * or the file.
 */
#pragma once

// A vault repository over the real secret, metadata and snapshot stores on a scriptable
// in-memory keychain, in a temporary home, with its notices recorded in the order they went out.

#include "AuthenticatorData/SecurityVaultMetadataKeychainStore.h"
#include "AuthenticatorData/VaultCLIMetadataSnapshotStore.h"
#include "AuthenticatorData/VaultChangeNotificationCenter.h"
#include "AuthenticatorData/VaultKeychainStore.h"
#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/VaultRepository.h"

#include "core/JsonDecoding.h"

#include "platform/Files.h"
#include "platform/MemoryKeychain.h"

#include "testing/TempHome.h"

#include "SnapshotFileExpectations.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kestrow::testing {

// A marker put into the event list by the fixture's own callback, so cross-process notices can be
// ordered against the named ones below.
inline const QString kExternal = QStringLiteral("<external>");
inline const QString kPasswords = QString::fromLatin1(VaultChangeNotificationCenter::vaultPasswordsDidChange);
inline const QString kAPIKeys = QString::fromLatin1(VaultChangeNotificationCenter::vaultAPIKeysDidChange);
inline const QString kCertificates = QString::fromLatin1(VaultChangeNotificationCenter::vaultCertificatesDidChange);
inline const QString kNotes = QString::fromLatin1(VaultChangeNotificationCenter::vaultNotesDidChange);
inline const QString kSSHKeys = QString::fromLatin1(VaultChangeNotificationCenter::vaultSSHKeysDidChange);
inline const QString kFolders = QString::fromLatin1(VaultChangeNotificationCenter::vaultFoldersDidChange);

// A snapshot store that fails on demand, in front of the real one.
class SwitchableSnapshotStore final : public VaultCLIMetadataSnapshotStoring {
public:
    // The fixture keeps a pointer to the same inner store, so tests can read the file directly
    // even while this wrapper refuses writes.
    explicit SwitchableSnapshotStore(std::shared_ptr<VaultCLIMetadataSnapshotStore> store) : m_store(std::move(store))
    {}
    // Makes save() and publish() throw before they count or forward anything, so the file keeps
    // its earlier content.
    bool failing = false;
    // The wait for a publish fails, as a snapshot written on the store's thread does.
    bool failingWhenWaited = false;
    // Counts the snapshots handed on by save() and publish() together; a refused one is not
    // counted.
    int saves = 0;
    void save(const VaultCLIMetadataSnapshot& snapshot) override
    {
        if (failing)
            throw FileError(FileErrorCode::writeFailed, m_store->filePath(), 28);
        ++saves;
        m_store->save(snapshot);
    }
    void publish(const QDateTime& savedAt, const QList<PasswordMetadata>& passwords,
                 const QList<APIKeyMetadata>& apiKeys, const QList<CertificateMetadata>& certificates,
                 const QList<SecureNoteMetadata>& notes, const QList<SSHKeyMetadata>& sshKeys,
                 const VaultFolderDictionary& folders) override
    {
        if (failing)
            throw FileError(FileErrorCode::writeFailed, m_store->filePath(), 28);
        ++saves;
        m_store->publish(savedAt, passwords, apiKeys, certificates, notes, sshKeys, folders);
    }
    // Has its own switch, so a test can let publish() succeed and have only the later wait fail.
    void finishPublishing() override
    {
        if (failingWhenWaited)
            throw FileError(FileErrorCode::writeFailed, m_store->filePath(), 28);
    }

private:
    std::shared_ptr<VaultCLIMetadataSnapshotStore> m_store;
};

// Declaration order matters here: the initialisers build each store from members declared above
// it, so moving one up would hand it a pointer that is not yet set.
class VaultRepositoryFixture : public TempHomeTest {
protected:
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    // The iCloud Keychain switch the stores see.
    bool syncOn = false;
    // The lambda reads syncOn each time it is called, so a test can flip the flag after the stores
    // are built.
    KeychainSyncPolicy policy{[this] { return syncOn; }};
    // Shares its keychain with the metadata store below, so recorded calls and injected faults
    // cover secrets and metadata alike.
    std::shared_ptr<VaultKeychainStore> secrets = std::make_shared<VaultKeychainStore>(keychain, policy);
    std::shared_ptr<SecurityVaultMetadataKeychainStore> blobs =
        std::make_shared<SecurityVaultMetadataKeychainStore>(keychain, policy);
    std::shared_ptr<VaultMetadataStore> metadata = std::make_shared<VaultMetadataStore>(blobs);
    std::shared_ptr<VaultCLIMetadataSnapshotStore> snapshotFile =
        std::make_shared<VaultCLIMetadataSnapshotStore>(paths());
    std::shared_ptr<SwitchableSnapshotStore> snapshots = std::make_shared<SwitchableSnapshotStore>(snapshotFile);
    VaultChangeNotificationCenter center;
    // Every in-process name, and kExternal for each cross-process notice, in posting order.
    QStringList events;
    // Moves only through advance() or a direct assignment, which lets tests compare timestamps for
    // equality.
    QDateTime clock = QDateTime(QDate(2025, 3, 14), QTime(10, 0, 0), QTimeZone::utc());
    // Calendar days of expiry are those of UTC+01:00.
    QTimeZone zone{3600};
    // Declared last and so destroyed first, while the stores, center, clock and event list its
    // callbacks use still exist.
    std::unique_ptr<VaultRepository> repository;

    // The message of the error `body` throws, or "<no error>".
    static QString errorOf(const std::function<void()>& body)
    {
        // Catches only Error and types derived from it; anything else travels on and fails the
        // test.
        try {
            body();
        } catch (const Error& error) {
            return error.message();
        }
        return QStringLiteral("<no error>");
    }

    VaultRepositoryFixture()
    {
        // Connected before the repository is built, so a notice posted from its constructor would
        // be recorded too. With no receiver object the lambda runs directly inside the signal,
        // which keeps the posting order.
        QObject::connect(&center, &VaultChangeNotificationCenter::posted,
                         [this](const QString& name) { events.append(name); });
        repository = makeRepository();
    }

    // Each call hands out the same stores, center and event list, so a second repository sees what
    // the first one stored. Without snapshots the store pointer is simply left unset.
    VaultRepository::Collaborators collaborators(bool withSnapshots = true)
    {
        VaultRepository::Collaborators c;
        c.keychain = secrets;
        c.metadataStore = metadata;
        if (withSnapshots)
            c.cliMetadataSnapshotStore = snapshots;
        // Transactions run on the very store that the metadata store writes through, so metadata
        // writes made in the body fall inside them.
        c.transaction = [this](const std::function<void()>& body) { blobs->transaction(body); };
        c.notificationCenter = &center;
        c.postExternalChange = [this] { events.append(kExternal); };
        // Captures the fixture rather than the current time, so advance() also reaches
        // repositories that already exist.
        c.clock = [this] { return clock; };
        c.timeZone = zone;
        return c;
    }

    std::unique_ptr<VaultRepository> makeRepository(bool withSnapshots = true)
    {
        return std::make_unique<VaultRepository>(collaborators(withSnapshots));
    }

    void advance(qint64 seconds) { clock = clock.addSecs(seconds); }

    // The snapshot file holds exactly the repository's lists and folders.
    void expectSnapshotMatches(const VaultRepository& vault)
    {
        // A missing snapshot ends only this helper, since ASSERT returns from the function it
        // stands in; the calling test records the failure and goes on.
        ASSERT_TRUE(snapshotFile->load().has_value());
        snapshotfile::expectFileHolds(snapshotFile->filePath(), vault);
    }

    // Any result other than present reads as false.
    bool hasSecret(const char* prefix, const QUuid& id)
    {
        return secrets->secretExistence(VaultKeychainStore::account(prefix, id)) == SecretExistence::present;
    }

    PasswordItem makePassword(const QString& name, const QByteArray& secret,
                              std::optional<QString> folder = std::nullopt)
    {
        PasswordItem item;
        item.id = QUuid::createUuid();
        item.name = name;
        item.username = name + QStringLiteral("@example.org");
        item.password = secret;
        item.website = QStringLiteral("https://example.org/") + name;
        item.notes = QStringLiteral("notes of ") + name;
        item.folderPath = std::move(folder);
        item.createdAt = clock;
        item.modifiedAt = clock;
        item.environments = {QStringLiteral("prod")};
        return PasswordItem::make(item);
    }

    APIKeyItem makeAPIKey(const QString& name, const QByteArray& secret, std::optional<QString> folder = std::nullopt)
    {
        APIKeyItem item;
        item.id = QUuid::createUuid();
        item.name = name;
        item.key = secret;
        item.folderPath = std::move(folder);
        item.createdAt = clock;
        item.modifiedAt = clock;
        return APIKeyItem::make(item);
    }

    // Passing no private key makes a certificate without one; the argument has no default, so each
    // caller must choose.
    CertificateItem makeCertificate(const QString& name, const QByteArray& certificate,
                                    std::optional<QByteArray> privateKey, std::optional<QString> folder = std::nullopt)
    {
        CertificateItem item;
        item.id = QUuid::createUuid();
        item.name = name;
        item.certificateData = certificate;
        item.privateKeyData = std::move(privateKey);
        item.issuer = QStringLiteral("CN=Issuer of ") + name;
        item.subject = QStringLiteral("CN=") + name;
        item.notes = QStringLiteral("certificate notes");
        item.folderPath = std::move(folder);
        item.createdAt = clock;
        item.modifiedAt = clock;
        return CertificateItem::make(item);
    }

    SecureNoteItem makeNote(const QString& title, const QByteArray& content,
                            std::optional<QString> folder = std::nullopt)
    {
        SecureNoteItem item;
        item.id = QUuid::createUuid();
        item.title = title;
        item.content = content;
        item.folderPath = std::move(folder);
        item.createdAt = clock;
        item.modifiedAt = clock;
        return SecureNoteItem::make(item);
    }

    // The public key and fingerprint are plain text built from the name, not computed from the
    // private key, so any bytes will do as the secret.
    SSHKeyItem makeSSHKey(const QString& name, const QByteArray& privateKey,
                          std::optional<QString> folder = std::nullopt)
    {
        SSHKeyItem item;
        item.id = QUuid::createUuid();
        item.name = name;
        item.publicKey = QByteArray("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOr ") + name.toUtf8();
        item.privateKey = privateKey;
        item.comment = name;
        item.fingerprint = QStringLiteral("SHA256:") + name;
        item.keyType = SSHKeyType::rsa4096;
        item.approvalPolicy = SSHKeyApprovalPolicy::alwaysPrompt;
        item.boundHosts = {QStringLiteral("github.com"), QStringLiteral("*.example.org")};
        item.folderPath = std::move(folder);
        item.createdAt = clock;
        item.modifiedAt = clock;
        return SSHKeyItem::make(item);
    }
};

// Runs the event loop until `done` holds or `timeoutMs` passes; whether it held.
template <typename Done>
bool waitUntil(Done done, int timeoutMs = 10'000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns true without
    // running any events.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Completions queued to this thread are delivered only here. Each pass is limited to about
        // 50 ms, so the condition and the timeout are looked at again regularly.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

template <typename Record>
QStringList namesOf(const QList<Record>& records)
{
    QStringList names;
    for (const Record& record : records) {
        // Notes carry a title where the other records carry a name; the branch is chosen at
        // compile time, so neither kind needs the other's field.
        if constexpr (requires { record.title; })
            names.append(record.title);
        else
            names.append(record.name);
    }
    return names;
}

} // namespace kestrow::testing

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace kestrow {

// The in-process notices of the vault: one name per list that changed, no object, no user info.
// A post hands the name to every observer before it returns, in the order they connected, so an
// observer that reloads on a notice sees the state the poster has just stored. Observers connect
// to `posted` from the thread the center lives on (the main thread).
class VaultChangeNotificationCenter final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* vaultPasswordsDidChange = "com.kestrow.vault.passwordsDidChange";
    static constexpr const char* vaultAPIKeysDidChange = "com.kestrow.vault.apiKeysDidChange";
    static constexpr const char* vaultCertificatesDidChange = "com.kestrow.vault.certificatesDidChange";
    static constexpr const char* vaultNotesDidChange = "com.kestrow.vault.notesDidChange";
    static constexpr const char* vaultSSHKeysDidChange = "com.kestrow.vault.sshKeysDidChange";
    static constexpr const char* vaultFoldersDidChange = "com.kestrow.vault.foldersDidChange";

    explicit VaultChangeNotificationCenter(QObject* parent = nullptr);

    // The process's default center, created on first use and kept until the process ends.
    static VaultChangeNotificationCenter& defaultCenter();

    void post(const QString& name);

Q_SIGNALS:
    void posted(const QString& name);
};

} // namespace kestrow

#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"

#include "core/VaultItemType.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrow {
class AccountRepository;
class VaultRepository;
} // namespace kestrow

namespace kestrow::transfer {

// The import sheet for a file the user picked or opened with Kestrow. It never imports before
// the preview has been shown: a sealed file asks for its password first (opened on a worker
// thread), then the sheet tells what the file holds and how much of it is already stored, and
// the user chooses whether stored items are kept or overwritten. Items come in without widening
// access (command-line access off; an SSH key asks every time, on every host) unless the user
// keeps the file's settings.
//
// The file's opened bytes stay in memory only while the sheet is open and are wiped after.
class TransferImportViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that imports")
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileNameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString contentTitle READ contentTitle NOTIFY contentTitleChanged)
    Q_PROPERTY(int totalItems READ totalItems NOTIFY totalItemsChanged)
    Q_PROPERTY(int duplicateCount READ duplicateCount NOTIFY duplicateCountChanged)
    Q_PROPERTY(int newItemCount READ newItemCount NOTIFY newItemCountChanged)
    Q_PROPERTY(QString previewSummary READ previewSummary NOTIFY previewSummaryChanged)
    Q_PROPERTY(bool overwriteExisting READ overwriteExisting WRITE setOverwriteExisting NOTIFY overwriteExistingChanged)
    Q_PROPERTY(bool keepFileAccess READ keepFileAccess WRITE setKeepFileAccess NOTIFY keepFileAccessChanged)
    Q_PROPERTY(QStringList problems READ problems NOTIFY problemsChanged)

public:
    // What a file may hold: either kind, or only what the user asked to import.
    enum class Expected { any, accounts, vault };

    TransferImportViewModel(AccountRepository* accounts, VaultRepository* vault, QObject* parent = nullptr);
    ~TransferImportViewModel() override;

    // "empty", "needsPassword", "working", "preview", "done" or "failed".
    QString phase() const { return m_phase; }
    QString fileName() const { return m_fileName; }
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    QString message() const { return m_message; }
    // "Authenticator accounts", "Vault items" or a kind's plural name.
    QString contentTitle() const { return m_contentTitle; }
    int totalItems() const { return m_total; }
    int duplicateCount() const { return m_duplicates; }
    int newItemCount() const { return m_total > m_duplicates ? m_total - m_duplicates : 0; }
    QString previewSummary() const;
    bool overwriteExisting() const { return m_overwrite; }
    void setOverwriteExisting(bool overwrite);
    bool keepFileAccess() const { return m_keepFileAccess; }
    void setKeepFileAccess(bool keep);
    // After an import: one line per item that could not be imported.
    QStringList problems() const { return m_problems; }

    // Reads a file (a local path or a file URL) and shows its password question or its preview.
    Q_INVOKABLE void openFile(const QString& path);
    // The same, failing with the format's own complaint when the file is not of the expected kind.
    void openFile(const QString& path, Expected expected);
    // The same for bytes already in hand.
    void openData(const QByteArray& data, const QString& fileName, Expected expected = Expected::any);
    Q_INVOKABLE void unlock();
    Q_INVOKABLE void importNow();
    // Forgets the file and the password.
    Q_INVOKABLE void close();

    bool isWorking() const { return m_watcher.isRunning(); }
    // What the previewed (or just imported) file holds: accounts, or vault items of one kind or all.
    bool holdsAccounts() const { return m_isAccounts; }
    std::optional<VaultItemType> vaultKind() const { return m_vaultKind; }

signals:
    // One signal per property, sent only when its value changed.
    void phaseChanged();
    void fileNameChanged();
    void passwordChanged();
    void messageChanged();
    void contentTitleChanged();
    void totalItemsChanged();
    void duplicateCountChanged();
    void newItemCountChanged();
    void previewSummaryChanged();
    void overwriteExistingChanged();
    void keepFileAccessChanged();
    void problemsChanged();
    void imported(int count);

private:
    struct Opened {
        QByteArray plaintext;
        QString error;
        quint64 generation = 0; // the file it was opened for
    };

    void startUnlock();

    void preview();
    void fail(const QString& message);
    void setPhase(const QString& phase, const QString& message = {});
    void wipeBytes();
    void wipePassword();

    AccountRepository* m_accounts;
    VaultRepository* m_vault;
    QString m_phase = QStringLiteral("empty");
    QString m_fileName;
    QString m_password;
    QString m_message;
    QString m_contentTitle;
    int m_total = 0;
    int m_duplicates = 0;
    bool m_overwrite = false;
    bool m_keepFileAccess = false;
    bool m_isAccounts = false;
    std::optional<VaultItemType> m_vaultKind;
    Expected m_expected = Expected::any;
    QStringList m_problems;
    QByteArray m_sealed;
    QByteArray m_plaintext;
    // Each file shown (and each close) is a new generation: a decryption that ends after another
    // file arrived, or after the sheet closed, is dropped, and the newer file's waits its turn.
    quint64 m_generation = 0;
    bool m_unlockWaiting = false;
    QFutureWatcher<Opened> m_watcher;
    // The typed password is told by its setter and its wipe, never copied to be compared.
    design::PropertyNotifier m_notifier{this, staticMetaObject, {"password"}};
};

} // namespace kestrow::transfer

#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/transfer/ExportSealing.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {
class ExportSealer;
class AccountRepository;
class VaultRepository;
} // namespace kestrow

namespace kestrow::transfer {

// The export sheet: what to export, whether under a password, and where. It writes the file
// only once everything it must ask has been answered: an export without a password, and one
// that had to leave items out because their secrets could not be read, each ask first. Once an
// export without a password is confirmed, the device owner is asked too (when an owner check is
// set); a refusal or a cancelled prompt writes nothing and returns to editing with a message.
//
// Sealing (a key derivation of about a second) and writing run on a worker thread; the file is
// written atomically and 0600. The password is wiped when the export ends or the sheet closes.
class TransferExportViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that exports")
    Q_PROPERTY(QStringList scopeOptions READ scopeOptions CONSTANT)
    Q_PROPERTY(int scope READ scope WRITE setScope NOTIFY scopeChanged)
    Q_PROPERTY(bool encrypt READ encrypt WRITE setEncrypt NOTIFY encryptChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)
    Q_PROPERTY(QString validationMessage READ validationMessage NOTIFY validationMessageChanged)
    Q_PROPERTY(bool canExport READ canExport NOTIFY canExportChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QStringList omittedNames READ omittedNames NOTIFY omittedNamesChanged)
    Q_PROPERTY(QString suggestedFileName READ suggestedFileName NOTIFY suggestedFileNameChanged)
    Q_PROPERTY(QString savedPath READ savedPath NOTIFY savedPathChanged)

public:
    // The scopes in the order scopeOptions lists them.
    enum Scope { accounts, wholeVault, passwords, apiKeys, certificates, notes, sshKeys };
    Q_ENUM(Scope)

    using Clock = std::function<QDateTime()>;

    TransferExportViewModel(AccountRepository* accountRepository, VaultRepository* vaultRepository, Clock clock = {},
                            QObject* parent = nullptr);
    ~TransferExportViewModel() override;

    QStringList scopeOptions() const;
    int scope() const { return m_scope; }
    void setScope(int scope);
    bool encrypt() const { return m_encrypt; }
    void setEncrypt(bool encrypt);
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    QString confirmation() const { return m_confirmation; }
    void setConfirmation(const QString& confirmation);

    QString validationMessage() const;
    bool canExport() const;
    // "editing", "confirmPlain", "approvingPlain" (the device owner is asked), "confirmOmissions",
    // "working", "done" or "failed".
    QString phase() const { return m_phase; }
    QString message() const { return m_message; }
    QStringList omittedNames() const { return m_omitted; }
    // "kestrow-<scope>-yyyy-MM-dd" and ".kestrow" when sealed, ".json" when not.
    QString suggestedFileName() const;
    QString savedPath() const { return m_savedPath; }

    // Starts an export to `path` (a local path or a file URL).
    Q_INVOKABLE void exportTo(const QString& path);
    // Answers the question the phase asks with yes, going on with the export.
    Q_INVOKABLE void confirm();
    // Answers no, or leaves a finished or failed export: back to editing, nothing written.
    Q_INVOKABLE void cancel();
    // Wipes the typed passwords (the sheet closes).
    Q_INVOKABLE void clear();

    // Asked after the plain-export question is answered yes; without one the export goes on.
    void setOwnerCheck(OwnerCheck check) { m_ownerCheck = std::move(check); }

    // True until the worker's result is back; for tests.
    bool isWorking() const { return m_watcher.isRunning(); }

signals:
    // One signal per property, sent only when its value changed.
    void scopeChanged();
    void encryptChanged();
    void passwordChanged();
    void confirmationChanged();
    void validationMessageChanged();
    void canExportChanged();
    void phaseChanged();
    void messageChanged();
    void omittedNamesChanged();
    void suggestedFileNameChanged();
    void savedPathChanged();
    void finished(bool succeeded);

private:
    void askOwner();
    void proceed();
    void build();
    void write();
    void setPhase(const QString& phase, const QString& message = {});
    void wipeData();

    AccountRepository* m_accounts;
    VaultRepository* m_vault;
    Clock m_clock;
    int m_scope = wholeVault;
    bool m_encrypt = true;
    QString m_password;
    QString m_confirmation;
    QString m_phase = QStringLiteral("editing");
    QString m_message;
    QStringList m_omitted;
    QString m_path;
    QString m_savedPath;
    bool m_plainConfirmed = false;
    OwnerCheck m_ownerCheck;
    quint64 m_ownerAsk = 0; // which owner prompt's answer is still awaited
    std::optional<QByteArray> m_data;
    // Deriving the key for m_data's password since the data was built; none for a plain export.
    std::shared_ptr<ExportSealer> m_sealer;
    QFutureWatcher<QString> m_watcher; // the worker's error text, empty on success
    // The typed passwords are told by their setters and their wipe, never copied to be compared.
    design::PropertyNotifier m_notifier{this, staticMetaObject, {"password", "confirmation"}};
};

} // namespace kestrow::transfer

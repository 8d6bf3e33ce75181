#pragma once

#include "AuthenticatorUI/design/PropertyNotifier.h"
#include "AuthenticatorUI/transfer/ExportSealing.h"

#include <QByteArray>
#include <QDateTime>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kestrow::transfer {

// The backup export sheet: bytes a caller has already produced (a backup of accounts or vault
// items, a folder, a workspace bundle) saved to a file or shared, sealed under a password first
// when the caller requires it or the user asks. It knows nothing of what the bytes hold.
//
// A plain export asks first, then, when an owner check is set, the device owner: only their
// approval lets the file out, a refusal or a cancelled prompt leaves it unwritten. A password shorter than eight
// characters is refused. Sealing runs on a worker thread; the saved file is written atomically and 0600. "Share" writes
// a 0600 copy, created exclusively in a private directory under the session's runtime directory, and asks the file
// manager to show it (org.freedesktop.FileManager1), or tells its path when none answers. That copy is removed when the
// sheet closes; the typed passwords and the bytes are wiped then.
class ExportViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the screen that exports")
    Q_PROPERTY(bool requiresEncryption READ requiresEncryption CONSTANT)
    Q_PROPERTY(bool allowsSharing READ allowsSharing CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(bool encryptExport READ encryptExport WRITE setEncryptExport NOTIFY encryptExportChanged)
    Q_PROPERTY(bool encryptionInEffect READ encryptionInEffect NOTIFY encryptionInEffectChanged)
    Q_PROPERTY(QString exportPassword READ exportPassword WRITE setExportPassword NOTIFY exportPasswordChanged)
    Q_PROPERTY(QString exportPasswordConfirm READ exportPasswordConfirm WRITE setExportPasswordConfirm NOTIFY
                   exportPasswordConfirmChanged)
    Q_PROPERTY(QString passwordProblem READ passwordProblem NOTIFY passwordProblemChanged)
    Q_PROPERTY(QString encryptionError READ encryptionError NOTIFY encryptionErrorChanged)
    Q_PROPERTY(bool canExport READ canExport NOTIFY canExportChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY fileNameChanged)
    Q_PROPERTY(QString proposedFileUrl READ proposedFileUrl NOTIFY proposedFileUrlChanged)
    Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString question READ question NOTIFY questionChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)
    Q_PROPERTY(QString shareMessage READ shareMessage NOTIFY shareMessageChanged)
    Q_PROPERTY(QString sharedPath READ sharedPath NOTIFY sharedPathChanged)

public:
    // Asks the desktop's file manager to show a file, then calls `done` with whether it could.
    using ShowInFolder = std::function<void(const QString& path, std::function<void(bool shown)> done)>;
    using Clock = std::function<QDateTime()>;

    ExportViewModel(QByteArray data, QString fileNamePrefix, bool requiresEncryption, bool allowsSharing,
                    QObject* parent = nullptr);
    ~ExportViewModel() override;

    bool requiresEncryption() const { return m_requiresEncryption; }
    bool allowsSharing() const { return m_allowsSharing; }
    // "Choose a password before sharing this folder" or "Choose how to save your backup".
    QString subtitle() const;
    bool encryptExport() const { return m_encryptExport; }
    void setEncryptExport(bool encrypt);
    bool encryptionInEffect() const { return m_requiresEncryption || m_encryptExport; }
    QString exportPassword() const { return m_password; }
    void setExportPassword(const QString& password);
    QString exportPasswordConfirm() const { return m_confirmation; }
    void setExportPasswordConfirm(const QString& confirmation);
    // "Passwords don't match" once a confirmation differs, else the length rule once a password
    // is typed, else empty; only while encryption is in effect.
    QString passwordProblem() const;
    // The text of the last failed sealing; it stays until the sheet closes.
    QString encryptionError() const { return m_encryptionError; }
    bool canExport() const;
    // The prefix, "-", today as yyyy-MM-dd, and ".kestrow" when sealed, ".json" when not.
    QString fileName() const;
    // Where the save panel starts: the file name in the user's documents folder, as a file URL.
    QString proposedFileUrl() const;
    // "editing", "confirmPlain" (the question asks first), "approvingPlain" (the device owner is
    // asked), "working" (sealing), "choosingFile"
    // (the bytes are ready; the view shows its save panel) or "closed".
    QString phase() const { return m_phase; }
    QString question() const;
    // Why the last save failed; the sheet stays open to try again.
    QString saveError() const { return m_saveError; }
    // After a share: that the file manager shows the copy, or where the copy is.
    QString shareMessage() const { return m_shareMessage; }
    QString sharedPath() const { return m_sharedPath; }

    Q_INVOKABLE void saveToFile();
    Q_INVOKABLE void shareExport();
    // Answers the plain-export question: go on, or back to editing.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancelQuestion();
    // The save panel's outcome: a chosen file (a path or file URL) written with the bytes prepared
    // when the button was pressed, or no file, which closes the sheet as Cancel does.
    Q_INVOKABLE void saveTo(const QString& pathOrUrl);
    Q_INVOKABLE void saveCancelled();
    // Cancel: closes the sheet.
    Q_INVOKABLE void cancel();

    // The file name shows the clock's date, so a new clock may move it.
    void setClock(Clock clock);
    void setShowInFolder(ShowInFolder showInFolder) { m_showInFolder = std::move(showInFolder); }
    // Asked after the plain-export question is answered yes; without one the export goes on.
    void setOwnerCheck(OwnerCheck check) { m_ownerCheck = std::move(check); }
    // Where share copies go; the session's runtime directory unless set.
    void setShareDirectory(const QString& directory) { m_shareRoot = directory; }
    bool isWorking() const { return m_watcher.isRunning(); }

    // The file manager over the session bus: ShowItems on org.freedesktop.FileManager1.
    static void showInFileManager(const QString& path, std::function<void(bool shown)> done);

signals:
    // One signal per property, sent only when its value changed.
    void encryptExportChanged();
    void encryptionInEffectChanged();
    void exportPasswordChanged();
    void exportPasswordConfirmChanged();
    void passwordProblemChanged();
    void encryptionErrorChanged();
    void canExportChanged();
    void fileNameChanged();
    void proposedFileUrlChanged();
    void phaseChanged();
    void questionChanged();
    void saveErrorChanged();
    void shareMessageChanged();
    void sharedPathChanged();
    // The sheet is done (Cancel, a saved file, a save panel closed without one); it is wiped.
    void dismissed();

private:
    enum class Action { save, share };

    void request(Action action);
    void prepare();
    void prepared(exportRules::Sealed sealed);
    void share(const QByteArray& bytes);
    void removeShareCopy();
    void close();
    void setPhase(const QString& phase);

    QByteArray m_data;
    QString m_prefix;
    bool m_requiresEncryption;
    bool m_allowsSharing;
    bool m_encryptExport;
    QString m_password;
    QString m_confirmation;
    QString m_encryptionError;
    QString m_phase = QStringLiteral("editing");
    QString m_saveError;
    QString m_shareMessage;
    QString m_sharedPath;
    QString m_shareDirectory; // the private directory holding the share copy
    QString m_shareRoot;
    Action m_action = Action::save;
    bool m_sealedRequest = false;
    QByteArray m_prepared;
    Clock m_clock;
    ShowInFolder m_showInFolder;
    OwnerCheck m_ownerCheck;
    QFutureWatcher<exportRules::Sealed> m_watcher;
    // The typed passwords are told by their setters and the wipe, never copied to be compared.
    design::PropertyNotifier m_notifier{this, staticMetaObject, {"exportPassword", "exportPasswordConfirm"}};
};

} // namespace kestrow::transfer

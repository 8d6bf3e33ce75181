#pragma once

#include "AuthenticatorUI/accounts/ScreenScanViewModel.h"

#include "AuthenticatorData/AccountRepository.h"

#include "core/Account.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace kestrow::accounts {

// The add-account form: a manual entry (issuer, label, folder, Base32 key) or an image whose QR
// code holds an otpauth URI, both ending in the same duplicate check and save. The key field is
// masked until the user reveals it. Every message the form shows is `error`, on whichever tab is
// active; `secretWarning` warns of a key too short to be safe.
//
// Main thread; decoding an image is synchronous here and fast enough for a screenshot.
// Every image, whether captured from the screen, dropped or imported, goes through processImage.
class AddAccountViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString issuer READ issuer WRITE setIssuer NOTIFY fieldsChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY fieldsChanged)
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY fieldsChanged)
    Q_PROPERTY(QString secret READ secret WRITE setSecret NOTIFY fieldsChanged)
    Q_PROPERTY(bool secretRevealed READ secretRevealed WRITE setSecretRevealed NOTIFY fieldsChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY fieldsChanged)
    Q_PROPERTY(QString secretWarning READ secretWarning NOTIFY fieldsChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool showsDuplicateAlert READ showsDuplicateAlert NOTIFY duplicateChanged)
    Q_PROPERTY(QString duplicateTitle READ duplicateTitle CONSTANT)
    Q_PROPERTY(QString duplicateMessage READ duplicateMessage CONSTANT)
    Q_PROPERTY(QObject* scanner READ scanner NOTIFY scannerChanged)

public:
    // A key shorter than this many bits is accepted with a warning.
    static constexpr int kRecommendedSecretBits = 80;

    using Clock = std::function<QDateTime()>;

    AddAccountViewModel(AccountRepository& repository, std::optional<QString> defaultFolderPath, Clock clock = {},
                        QObject* parent = nullptr);

    QString issuer() const { return m_issuer; }
    void setIssuer(const QString& value);
    QString label() const { return m_label; }
    void setLabel(const QString& value);
    QString folderPath() const { return m_folderPath; }
    void setFolderPath(const QString& value);
    QString secret() const { return m_secret; }
    void setSecret(const QString& value);
    bool secretRevealed() const { return m_secretRevealed; }
    void setSecretRevealed(bool revealed);

    bool canSave() const { return !m_secret.isEmpty() && !m_label.isEmpty(); }
    QString secretWarning() const;
    QString error() const { return m_error; }
    bool showsDuplicateAlert() const { return m_pending.has_value(); }
    QString duplicateTitle() const { return QStringLiteral("Duplicate Account"); }
    QString duplicateMessage() const
    {
        return QStringLiteral("This account (Issuer/Label or Secret) already exists. Do you want to add it again?");
    }

    Q_INVOKABLE void saveManualEntry();
    // An image from the viewfinder, a drop or the file importer.
    void processImage(const QImage& image);
    Q_INVOKABLE void importFile(const QString& path);
    // The bytes of an image dropped as data rather than as a file; anything else is ignored.
    Q_INVOKABLE void dropImageData(const QByteArray& data);
    Q_INVOKABLE void addAnyway();
    Q_INVOKABLE void cancelDuplicate();
    Q_INVOKABLE void dismissError();

    // The scan tab's viewfinder; its captures come here to be decoded. Made for this session
    // unless replaced (the gallery shows a fixture screen through one of its own).
    QObject* scanner() const { return m_scanner.get(); }
    ScreenScanViewModel& scanModel() const { return *m_scanner; }
    void setScanner(std::unique_ptr<ScreenScanViewModel> scanner);

Q_SIGNALS:
    void fieldsChanged();
    void errorChanged();
    void duplicateChanged();
    void scannerChanged();
    // The account was saved; the form closes.
    void finished();

private:
    void setError(const QString& message);
    void checkDuplicateAndSave(const Account& account);
    void save(const Account& account);
    QDateTime now() const;

    AccountRepository& m_repository;
    Clock m_clock;
    QString m_issuer;
    QString m_label;
    QString m_folderPath;
    QString m_secret;
    bool m_secretRevealed = false;
    QString m_error;
    std::optional<Account> m_pending;
    std::unique_ptr<ScreenScanViewModel> m_scanner;
};

} // namespace kestrow::accounts

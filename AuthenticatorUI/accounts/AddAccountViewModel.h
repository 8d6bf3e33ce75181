#pragma once

#include "AuthenticatorUI/accounts/ScreenScanViewModel.h"
#include "AuthenticatorUI/design/PropertyNotifier.h"

#include "AuthenticatorData/AccountRepository.h"

#include "core/Account.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrow::accounts {

// The add-account form: a manual entry (issuer, label, folder, Base32 key) or an image whose QR
// code holds an otpauth URI, both ending in the same duplicate check and save. The key field is
// masked until the user reveals it. Every message the form shows is `error`, on whichever tab is
// active; `secretWarning` warns of a key too short to be safe.
//
// Main thread. Every image, whether captured from the screen, dropped or imported, goes through
// processImage, which decodes it on a worker thread (a full-screen capture takes a noticeable
// moment) while `decoding` holds; the form acts on the answer back on the main thread, and a
// later image supersedes one still decoding.
class AddAccountViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString issuer READ issuer WRITE setIssuer NOTIFY issuerChanged)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
    Q_PROPERTY(QString folderPath READ folderPath WRITE setFolderPath NOTIFY folderPathChanged)
    Q_PROPERTY(QString secret READ secret WRITE setSecret NOTIFY secretChanged)
    Q_PROPERTY(bool secretRevealed READ secretRevealed WRITE setSecretRevealed NOTIFY secretRevealedChanged)
    // What an account holds besides its key, typed by hand: counter-based (HOTP) or time-based,
    // the hash, the code's digits and the period, and whether the tool may read its codes.
    Q_PROPERTY(bool counterBased READ counterBased WRITE setCounterBased NOTIFY counterBasedChanged)
    Q_PROPERTY(QStringList algorithmTitles READ algorithmTitles CONSTANT)
    Q_PROPERTY(int algorithmIndex READ algorithmIndex WRITE setAlgorithmIndex NOTIFY algorithmIndexChanged)
    Q_PROPERTY(QStringList digitChoices READ digitChoices CONSTANT)
    Q_PROPERTY(int digitsIndex READ digitsIndex WRITE setDigitsIndex NOTIFY digitsIndexChanged)
    Q_PROPERTY(QString period READ period WRITE setPeriod NOTIFY periodChanged)
    Q_PROPERTY(QString periodError READ periodError NOTIFY periodErrorChanged)
    Q_PROPERTY(bool cliEnabled READ cliEnabled WRITE setCliEnabled NOTIFY cliEnabledChanged)
    Q_PROPERTY(bool decoding READ decoding NOTIFY decodingChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(QString secretWarning READ secretWarning NOTIFY secretWarningChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(bool showsDuplicateAlert READ showsDuplicateAlert NOTIFY showsDuplicateAlertChanged)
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

    bool counterBased() const { return m_counterBased; }
    void setCounterBased(bool counterBased);
    static QStringList algorithmTitles();
    int algorithmIndex() const { return m_algorithmIndex; }
    void setAlgorithmIndex(int index);
    static QStringList digitChoices();
    int digitsIndex() const { return m_digitsIndex; }
    void setDigitsIndex(int index);
    QString period() const { return m_period; }
    void setPeriod(const QString& value);
    // Beside the period field while it holds no whole number of seconds from 1 to 86,400;
    // Save stays off meanwhile. A counter-based account has no period to check.
    QString periodError() const;
    bool cliEnabled() const { return m_cliEnabled; }
    void setCliEnabled(bool enabled);
    bool decoding() const { return m_decoding != 0; }

    bool canSave() const { return !m_secret.isEmpty() && !m_label.isEmpty() && periodError().isEmpty(); }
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
    // One signal per property, sent only when its value changed.
    void issuerChanged();
    void labelChanged();
    void folderPathChanged();
    void secretChanged();
    void secretRevealedChanged();
    void counterBasedChanged();
    void algorithmIndexChanged();
    void digitsIndexChanged();
    void periodChanged();
    void periodErrorChanged();
    void cliEnabledChanged();
    void decodingChanged();
    void canSaveChanged();
    void secretWarningChanged();
    void errorChanged();
    void showsDuplicateAlertChanged();
    void scannerChanged();
    // The account was saved; the form closes.
    void finished();

private:
    void setError(const QString& message);
    void acceptDecodedText(const QString& text);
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
    bool m_counterBased = false;
    int m_algorithmIndex = 0;
    int m_digitsIndex = 0;
    QString m_period = QStringLiteral("30");
    // A manually entered account starts with the tool's access off.
    bool m_cliEnabled = false;
    // The image being decoded, counted so that only the latest one's answer is taken; 0 idle.
    quint64 m_decoding = 0;
    quint64 m_lastImage = 0;
    QString m_error;
    std::optional<Account> m_pending;
    std::unique_ptr<ScreenScanViewModel> m_scanner;
    design::PropertyNotifier m_notifier{this, staticMetaObject};
};

} // namespace kestrow::accounts

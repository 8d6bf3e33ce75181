/*
 * Turns typed fields or a picture of a QR code into an Account and stores it through the
 * repository. Typed entries start in saveManualEntry; images go from processImage through a worker
 * thread to acceptDecodedText, and both paths meet in checkDuplicateAndSave. A suspected duplicate
 * waits in m_pending until addAnyway or cancelDuplicate settles it; otherwise save writes at once
 * and emits finished. Setters store what they are given and then call the notifier, which also
 * covers derived values such as canSave and periodError.
 */
#include "AuthenticatorUI/accounts/AddAccountViewModel.h"

#include "AuthenticatorUI/accounts/AccountListViewModel.h"
#include "AuthenticatorUI/accounts/QRDecoder.h"

#include "core/Base32.h"
#include "core/OTPAuthParser.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <array>

namespace kestrow::accounts {

namespace {

constexpr std::array<int, 3> kDigitChoices{6, 7, 8};
constexpr int kLongestPeriodSeconds = 86'400;

// What the worker hands back: the code's text, or why there is none.
struct DecodedImage {
    QString text;
    QString error;
};

} // namespace

AddAccountViewModel::AddAccountViewModel(AccountRepository& repository, std::optional<QString> defaultFolderPath,
                                         Clock clock, QObject* parent)
    : QObject(parent),
      m_repository(repository),
      m_clock(std::move(clock)),
      m_folderPath(defaultFolderPath.value_or(QString()))
{
    setScanner(std::make_unique<ScreenScanViewModel>(ScreenScanViewModel::Environment::forThisSession()));
    m_notifier.reset();
}

void AddAccountViewModel::setScanner(std::unique_ptr<ScreenScanViewModel> scanner)
{
    // Assigning destroys the scanner held before, and its connection goes with it, so only the new
    // one can feed processImage.
    m_scanner = std::move(scanner);
    connect(m_scanner.get(), &ScreenScanViewModel::captured, this, &AddAccountViewModel::processImage);
    m_notifier.notify();
}

QDateTime AddAccountViewModel::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void AddAccountViewModel::setIssuer(const QString& value)
{
    m_issuer = value;
    m_notifier.notify();
}

void AddAccountViewModel::setLabel(const QString& value)
{
    m_label = value;
    m_notifier.notify();
}

void AddAccountViewModel::setFolderPath(const QString& value)
{
    m_folderPath = value;
    m_notifier.notify();
}

void AddAccountViewModel::setSecret(const QString& value)
{
    m_secret = value;
    m_notifier.notify();
}

void AddAccountViewModel::setCounterBased(bool counterBased)
{
    m_counterBased = counterBased;
    m_notifier.notify();
}

QStringList AddAccountViewModel::algorithmTitles()
{
    // An index into these titles is used on kAllOTPAlgorithms at save, so both lists have to keep
    // the same order.
    return {QStringLiteral("SHA1"), QStringLiteral("SHA256"), QStringLiteral("SHA512")};
}

void AddAccountViewModel::setAlgorithmIndex(int index)
{
    // An index outside the list leaves the choice as it was; saveManualEntry indexes the array
    // unchecked and relies on that.
    if (index < 0 || index >= int(kAllOTPAlgorithms.size()))
        return;
    m_algorithmIndex = index;
    m_notifier.notify();
}

QStringList AddAccountViewModel::digitChoices()
{
    QStringList choices;
    for (const int digits : kDigitChoices)
        choices.append(QString::number(digits));
    return choices;
}

void AddAccountViewModel::setDigitsIndex(int index)
{
    if (index < 0 || index >= int(kDigitChoices.size()))
        return;
    m_digitsIndex = index;
    m_notifier.notify();
}

void AddAccountViewModel::setPeriod(const QString& value)
{
    m_period = value;
    m_notifier.notify();
}

QString AddAccountViewModel::periodError() const
{
    if (m_counterBased)
        return {};
    bool whole = false;
    // Blanks around the number are allowed: " 60 " passes as 60, while "1.5", an empty field, 0
    // and 86401 get the message.
    const int seconds = m_period.trimmed().toInt(&whole);
    if (!whole || seconds < 1 || seconds > kLongestPeriodSeconds)
        return QStringLiteral("Enter the period as whole seconds, from 1 to 86400.");
    return {};
}

void AddAccountViewModel::setCliEnabled(bool enabled)
{
    m_cliEnabled = enabled;
    m_notifier.notify();
}

void AddAccountViewModel::setSecretRevealed(bool revealed)
{
    m_secretRevealed = revealed;
    m_notifier.notify();
}

QString AddAccountViewModel::secretWarning() const
{
    try {
        const QByteArray bytes = Base32::decode(m_secret);
        // Ten bytes make exactly 80 bits and pass, nine make 72 and warn. A key that decodes to
        // nothing gets no warning here, because the save reports it.
        if (!bytes.isEmpty() && bytes.size() * 8 < kRecommendedSecretBits)
            return QStringLiteral("This key is shorter than 80 bits. Check that you copied all of it.");
    } catch (const Base32Error&) {
        // The save says what is wrong with a key that does not decode.
    }
    return {};
}

void AddAccountViewModel::setError(const QString& message)
{
    if (m_error == message)
        return;
    m_error = message;
    m_notifier.notify();
}

void AddAccountViewModel::dismissError()
{
    setError(QString());
}

void AddAccountViewModel::saveManualEntry()
{
    // Besides requiring a label and a key, this guarantees that a time-based period parses, so the
    // toInt below needs no second check.
    if (!canSave())
        return;
    QByteArray secret;
    try {
        secret = Base32::decode(m_secret);
    } catch (const Base32Error&) {
        setError(QStringLiteral("Invalid Base32 secret key. Please check the format."));
        return;
    }
    // A key of only blanks, dashes or padding decodes to nothing; no code could come from it.
    if (secret.isEmpty()) {
        setError(QStringLiteral("The secret key is empty. Please enter the key the service gave you."));
        return;
    }
    Account account;
    account.id = QUuid::createUuid();
    account.issuer = m_issuer;
    account.label = m_label;
    account.folderPath = AccountListViewModel::normalizeFolderPath(m_folderPath);
    account.secret = secret;
    account.createdAt = now();
    account.lastUsed = account.createdAt;
    account.type = m_counterBased ? OTPType::hotp : OTPType::totp;
    account.algorithm = kAllOTPAlgorithms[std::size_t(m_algorithmIndex)];
    account.digits = kDigitChoices[std::size_t(m_digitsIndex)];
    // The period field goes unchecked for a counter-based account and may hold anything, so a
    // fixed 30 is stored in its place.
    account.period = m_counterBased ? 30 : m_period.trimmed().toInt();
    account.counter = 0;
    account.isCliEnabled = m_cliEnabled;
    checkDuplicateAndSave(account);
}

void AddAccountViewModel::processImage(const QImage& image)
{
    // Tickets start at 1 because 0 means idle. If image 2 arrives while image 1 decodes,
    // m_decoding becomes 2; the answer for 1 then fails the comparison and is dropped, and the
    // answer for 2 clears decoding.
    const quint64 ticket = ++m_lastImage;
    m_decoding = ticket;
    m_notifier.notify();
    // The watcher is the form's child: a form that goes first takes it along, and the answer,
    // still computed on the worker, reaches no one.
    auto* watcher = new QFutureWatcher<DecodedImage>(this);
    // Connected before setFuture, so a decode that ends quickly cannot finish unheard.
    connect(watcher, &QFutureWatcher<DecodedImage>::finished, this, [this, watcher, ticket] {
        // Deferred because this runs inside the watcher's own signal and result() is still read
        // below.
        watcher->deleteLater();
        if (ticket != m_decoding)
            return; // a later image took its place
        m_decoding = 0;
        m_notifier.notify();
        const DecodedImage decoded = watcher->result();
        if (!decoded.error.isEmpty()) {
            setError(QStringLiteral("Error detecting QR code: ") + decoded.error);
            return;
        }
        acceptDecodedText(decoded.text);
    });
    // The lambda captures the image by value and not the form, so it can run on after the form is
    // gone. Errors travel back as text, since an exception left to escape would be thrown again by
    // result() on the main thread.
    watcher->setFuture(QtConcurrent::run([image] {
        DecodedImage decoded;
        try {
            decoded.text = QRDecoder::decode(image);
        } catch (const QRDecodeError& error) {
            decoded.error = error.message();
        } catch (const std::exception&) {
            decoded.error = QRDecodeError(QRDecodeErrorCode::processingFailed).message();
        }
        return decoded;
    }));
}

void AddAccountViewModel::acceptDecodedText(const QString& text)
{
    Account account;
    try {
        // The account is built from the URI, not from the typed fields; now() is passed in so that
        // an injected clock applies here too.
        account = OTPAuthParser::parse(text, [this] { return now(); });
    } catch (const OTPAuthError& error) {
        setError(QStringLiteral("Invalid QR Code: ") + error.message());
        return;
    }
    if (account.secret.isEmpty()) {
        setError(QStringLiteral("Invalid QR Code: The 'secret' parameter is missing."));
        return;
    }
    checkDuplicateAndSave(account);
}

void AddAccountViewModel::importFile(const QString& path)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull()) {
        setError(QStringLiteral("Failed to load image from file."));
        return;
    }
    processImage(image);
}

void AddAccountViewModel::dropImageData(const QByteArray& data)
{
    const QImage image = QImage::fromData(data);
    if (!image.isNull())
        processImage(image);
}

void AddAccountViewModel::checkDuplicateAndSave(const Account& account)
{
    std::optional<AccountMetadata> duplicate;
    try {
        duplicate = m_repository.findDuplicate(account);
    } catch (const Error&) {
        // A store that cannot be read for the check refuses the save itself, with its message.
    }
    if (duplicate) {
        // The whole account is kept, id and times included, so addAnyway stores exactly what was
        // checked even if the fields are edited meanwhile.
        m_pending = account;
        m_notifier.notify();
        return;
    }
    save(account);
}

void AddAccountViewModel::save(const Account& account)
{
    try {
        m_repository.addAccount(account);
    } catch (const Error& error) {
        setError(QStringLiteral("Failed to save: ") + error.message());
        return;
    }
    emit finished();
}

void AddAccountViewModel::addAnyway()
{
    if (!m_pending)
        return;
    // Copied first because cancelDuplicate empties m_pending. The alert is withdrawn before the
    // save reports its own outcome.
    const Account account = *m_pending;
    cancelDuplicate();
    save(account);
}

void AddAccountViewModel::cancelDuplicate()
{
    m_pending.reset();
    m_notifier.notify();
}

} // namespace kestrow::accounts

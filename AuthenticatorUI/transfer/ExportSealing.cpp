/*
 * Supplies the length rule, texts and file names for exports, and turns export bytes into what
 * leaves the program. Both forms of seal() go through sealWith() and differ in how they encrypt
 * and in what marks a plain export: an empty password or a null sealer. Standard exceptions and
 * Error end there as error text, so a caller checks the error before using the bytes.
 */
#include "AuthenticatorUI/transfer/ExportSealing.h"

#include "AuthenticatorData/ExportEncryptor.h"
#include "AuthenticatorUI/transfer/internal/TransferText.h"

#include "platform/Crypto.h"

namespace kestrow::transfer::exportRules {

bool passwordLongEnough(const QString& password)
{
    // size() counts UTF-16 code units, so a character outside the basic plane counts as two.
    return password.size() >= kMinimumPasswordLength;
}

QString shortPasswordText()
{
    return QStringLiteral("Use a password of at least %1 characters.").arg(kMinimumPasswordLength);
}

QString plainExportQuestion()
{
    return QStringLiteral("Export without a password? Anyone who can read the file can read every secret in it.");
}

QString plainExportOwnerReason()
{
    return QStringLiteral("Export secrets without a password");
}

QString plainExportRefusedText()
{
    return QStringLiteral("Nothing was exported: the export without a password was not approved.");
}

QString omissionQuestion(qsizetype count)
{
    return (count == 1 ? QStringLiteral("1 item could not be read and would be left out")
                       : QStringLiteral("%1 items could not be read and would be left out").arg(count)) +
           QStringLiteral(". Export the rest?");
}

QString fileName(const QString& prefix, const QDate& date, bool sealed)
{
    return prefix + QLatin1Char('-') + date.toString(QStringLiteral("yyyy-MM-dd")) +
           (sealed ? QStringLiteral(".kestrow") : QStringLiteral(".json"));
}

namespace {

// Runs `sealing` over the data, or hands the data on when there is nothing to seal with; the
// data is wiped either way.
template <typename Sealing>
Sealed sealWith(QByteArray& data, bool plain, Sealing&& sealing)
{
    Sealed sealed;
    try {
        sealed.bytes = plain ? data : sealing(data);
        // A plain result shares its buffer with `data` through Qt's implicit sharing; detaching
        // gives it bytes of its own, which the wipe below cannot reach.
        sealed.bytes.detach();
    } catch (const Error& failure) {
        sealed.error = failure.message();
    } catch (const std::exception&) {
        sealed.error = QStringLiteral("Failed to encrypt export data.");
    }
    crypto::secureWipe(data);
    return sealed;
}

} // namespace

Sealed seal(QByteArray data, QString password)
{
    // The lambda borrows `password` by reference, so the wipe has to wait until sealWith() has run
    // it.
    Sealed sealed = sealWith(data, password.isEmpty(),
                             [&](const QByteArray& plain) { return ExportEncryptor::encrypt(plain, password); });
    wipeText(password);
    return sealed;
}

Sealed seal(QByteArray data, const std::shared_ptr<ExportSealer>& sealer)
{
    return sealWith(data, !sealer, [&](const QByteArray& plain) { return sealer->seal(plain); });
}

} // namespace kestrow::transfer::exportRules

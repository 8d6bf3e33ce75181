// The detail pane's certificate card: issuer and subject, expiry and its warning, and the raw
// and decoded views of the certificate data.
#include "AuthenticatorUI/vault/VaultItemDetailRows.h"

#include "core/DecodedCertificate.h"

#include <QLocale>

namespace kestrow {

using vaultdetail::field;

// The list record gives the first values and the loaded item then overrides them one by one, so
// the card has rows before the load and after a failed one. If the record says "CA One" and the
// loaded certificate has no issuer, the row still says "CA One".
QVariantList VaultItemDetailViewModel::certificateInfo() const
{
    if (m_kind != VaultItemType::certificate)
        return {};
    std::optional<QString> issuer, subject;
    if (m_record)
        if (const auto* record = m_record->recordIf<CertificateMetadata>()) {
            issuer = record->issuer;
            subject = record->subject;
        }
    if (const auto* certificate = std::get_if<CertificateItem>(&m_item)) {
        if (certificate->issuer)
            issuer = certificate->issuer;
        if (certificate->subject)
            subject = certificate->subject;
    }
    QVariantList rows;
    if (issuer)
        rows.append(field(QStringLiteral("issuer"), QStringLiteral("Issuer"), *issuer));
    if (subject)
        rows.append(field(QStringLiteral("subject"), QStringLiteral("Subject"), *subject));
    return rows;
}

namespace {

// Both expiryText and expiryState take their date from here, so the shown date and its warning
// cannot disagree. The loaded item's date wins; the list record stands in when the item is not
// loaded or carries no date.
std::optional<QDateTime> certificateExpiry(const std::optional<VaultListViewModel::FolderItem>& record,
                                           const CertificateItem* item)
{
    if (item && item->expirationDate)
        return item->expirationDate;
    if (record)
        if (const auto* metadata = record->recordIf<CertificateMetadata>())
            return metadata->expirationDate;
    return std::nullopt;
}

} // namespace

QString VaultItemDetailViewModel::expiryText() const
{
    if (m_kind != VaultItemType::certificate)
        return QString();
    const std::optional<QDateTime> expiry = certificateExpiry(m_record, std::get_if<CertificateItem>(&m_item));
    // The move to local time comes before the date is taken, because it can change the day: 23:30
    // UTC on 31 March shows as 1 April at UTC+2.
    return expiry ? QLocale().toString(expiry->toLocalTime().date(), QLocale::ShortFormat) : QString();
}

QString VaultItemDetailViewModel::expiryState() const
{
    if (m_kind != VaultItemType::certificate)
        return QString();
    const std::optional<QDateTime> expiry = certificateExpiry(m_record, std::get_if<CertificateItem>(&m_item));
    if (!expiry)
        return QString();
    const QDateTime current = now();
    // The past is tested first: secsTo is negative for a past date, so the check below would call
    // an expired certificate "soon". An expiry equal to the current time does not count as expired
    // here.
    if (*expiry < current)
        return QStringLiteral("expired");
    if (current.secsTo(*expiry) < kExpiryWarningSeconds)
        return QStringLiteral("soon");
    return QStringLiteral("normal");
}

QStringList VaultItemDetailViewModel::rawLines() const
{
    const auto* item = std::get_if<CertificateItem>(&m_item);
    if (!item || m_dataMode != raw)
        return {};
    return DecodedCertificate::maskedLines(item->certificateData);
}

QVariantList VaultItemDetailViewModel::decodedFields() const
{
    const auto* item = std::get_if<CertificateItem>(&m_item);
    if (!item || m_dataMode != decoded)
        return {};
    const std::optional<DecodedCertificate> certificate = DecodedCertificate::decode(item->certificateData);
    // Data that cannot be decoded gives the same empty list as a closed decoded view.
    if (!certificate)
        return {};
    const auto row = [](const char* label, const QString& value) {
        return QVariantMap{{QStringLiteral("label"), QString::fromLatin1(label)}, {QStringLiteral("value"), value}};
    };
    return {row("Subject", certificate->subject),
            row("Issuer", certificate->issuer),
            row("Serial Number", certificate->serialNumber),
            row("Valid From", certificate->validFrom),
            row("Valid Until", certificate->validUntil),
            row("Signature Algorithm", certificate->signatureAlgorithm)};
}

void VaultItemDetailViewModel::toggleRawData()
{
    // One mode value serves both views, so opening one closes the other: from decoded this goes
    // straight to raw, and a second call goes back to hint.
    m_dataMode = m_dataMode == raw ? hint : raw;
    m_notifier.notify();
}

void VaultItemDetailViewModel::toggleDecodedData()
{
    m_dataMode = m_dataMode == decoded ? hint : decoded;
    m_notifier.notify();
}

} // namespace kestrow

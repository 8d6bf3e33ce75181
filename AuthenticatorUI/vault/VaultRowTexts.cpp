#include "AuthenticatorUI/vault/VaultRowTexts.h"

#include <QRegularExpression>

namespace kestrow::vaultrow {

namespace {

constexpr qint64 kExpiringSoonSeconds = 2'592'000;

template <typename Visit>
auto visitRecord(const VaultListViewModel::FolderItem& item, Visit&& visit)
{
    return item.visitRecord(std::forward<Visit>(visit));
}

std::pair<QDateTime, QDateTime> datesOf(const VaultListViewModel::FolderItem& item)
{
    return visitRecord(item, [](const auto& r) { return std::pair{r.createdAt, r.modifiedAt}; });
}

} // namespace

CertificateExpiry certificateExpiry(const VaultListViewModel::FolderItem& item, const QDateTime& now)
{
    const auto* certificate = item.recordIf<CertificateMetadata>();
    if (!certificate || !certificate->expirationDate)
        return CertificateExpiry::none;
    if (*certificate->expirationDate < now)
        return CertificateExpiry::expired;
    if (*certificate->expirationDate < now.addSecs(kExpiringSoonSeconds))
        return CertificateExpiry::expiringSoon;
    return CertificateExpiry::none;
}

QString secondaryText(const VaultListViewModel::FolderItem& item)
{
    struct Visitor {
        QString operator()(const PasswordMetadata& r) const { return r.username; }
        QString operator()(const APIKeyMetadata& r) const { return r.website.value_or(QString()); }
        QString operator()(const CertificateMetadata& r) const { return r.issuer.value_or(QString()); }
        QString operator()(const SecureNoteMetadata&) const { return QString(); }
        QString operator()(const SSHKeyMetadata& r) const { return r.comment.isEmpty() ? r.fingerprint : r.comment; }
    };
    return visitRecord(item, Visitor{});
}

QString updateDate(const QDateTime& createdAt, const QDateTime& modifiedAt, const QLocale& locale)
{
    const QDateTime updated = (modifiedAt > createdAt ? modifiedAt : createdAt).toLocalTime();
    // The locale's short time without its seconds, where it has them (the C locale does).
    QString time = locale.timeFormat(QLocale::ShortFormat);
    time.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
    return locale.toString(updated.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
           locale.toString(updated.time(), time);
}

QString caption(const VaultListViewModel::FolderItem& item, const QLocale& locale)
{
    const auto [createdAt, modifiedAt] = datesOf(item);
    const QString date = QStringLiteral("Updated ") + updateDate(createdAt, modifiedAt, locale);
    const QString text = secondaryText(item).trimmed();
    return text.isEmpty() ? date : text + QStringLiteral("  /  ") + date;
}

QString accessibleLabel(const VaultListViewModel::FolderItem& item, const QDateTime& now, const QLocale& locale)
{
    struct Visitor {
        const QDateTime& now;
        const VaultListViewModel::FolderItem& item;
        QString operator()(const PasswordMetadata& r) const
        {
            return QStringLiteral("Password: ") + r.name + QStringLiteral(", ") + r.username;
        }
        QString operator()(const APIKeyMetadata& r) const { return QStringLiteral("API Key: ") + r.name; }
        QString operator()(const CertificateMetadata& r) const
        {
            switch (certificateExpiry(item, now)) {
            case CertificateExpiry::expired:
                return QStringLiteral("Certificate: ") + r.name + QStringLiteral(", expired");
            case CertificateExpiry::expiringSoon:
                return QStringLiteral("Certificate: ") + r.name + QStringLiteral(", expiring soon");
            case CertificateExpiry::none:
                break;
            }
            return QStringLiteral("Certificate: ") + r.name;
        }
        QString operator()(const SecureNoteMetadata& r) const { return QStringLiteral("Secure note: ") + r.title; }
        QString operator()(const SSHKeyMetadata& r) const { return QStringLiteral("SSH key: ") + r.name; }
    };
    const auto [createdAt, modifiedAt] = datesOf(item);
    return visitRecord(item, Visitor{now, item}) + QStringLiteral(", updated ") +
           updateDate(createdAt, modifiedAt, locale);
}

bool sameTexts(const VaultListViewModel::FolderItem& a, const VaultListViewModel::FolderItem& b)
{
    const auto* certificateA = a.recordIf<CertificateMetadata>();
    const auto* certificateB = b.recordIf<CertificateMetadata>();
    return secondaryText(a) == secondaryText(b) && datesOf(a) == datesOf(b) &&
           (!certificateA || !certificateB || certificateA->expirationDate == certificateB->expirationDate);
}

} // namespace kestrow::vaultrow

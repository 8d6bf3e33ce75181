#include "AuthenticatorUI/accounts/AccountPaths.h"

#include <QUrl>

namespace kestrow::accounts {

std::optional<PathFormat> pathFormatFrom(const QString& name)
{
    if (name == QLatin1String("uri"))
        return PathFormat::uri;
    if (name == QLatin1String("shellExport"))
        return PathFormat::shellExport;
    return std::nullopt;
}

QString referenceName(const Account& account)
{
    const QString issuer = account.issuer.trimmed();
    return issuer.isEmpty() ? account.label : issuer;
}

QString otpCodeReference(const Account& account)
{
    return QStringLiteral("kestrow://otp/") + QString::fromLatin1(QUrl::toPercentEncoding(referenceName(account))) +
           QStringLiteral("/code");
}

QString shellVariableName(const QString& text)
{
    const QString trimmed = text.trimmed();
    QString name;
    name.reserve(trimmed.size());
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const char16_t u = trimmed[i].unicode();
        const bool kept = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'_';
        name.append(kept ? QChar(u) : QLatin1Char('_'));
        // A character outside the basic plane is one character, not two.
        if (trimmed[i].isHighSurrogate() && i + 1 < trimmed.size() && trimmed[i + 1].isLowSurrogate())
            ++i;
    }
    if (name.isEmpty())
        return QStringLiteral("KESTROW_REF");
    if (name.front() >= QLatin1Char('0') && name.front() <= QLatin1Char('9'))
        name.prepend(QLatin1Char('_'));
    return name;
}

QString pathText(const Account& account, PathFormat format)
{
    const QString reference = otpCodeReference(account);
    if (format == PathFormat::uri)
        return reference;
    QString quoted = reference;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("export ") + shellVariableName(referenceName(account)) + QStringLiteral("='") + quoted +
           QLatin1Char('\'');
}

QString pathLines(const QList<Account>& accounts, PathFormat format)
{
    QStringList lines;
    lines.reserve(accounts.size());
    for (const Account& account : accounts)
        lines.append(pathText(account, format));
    return lines.join(QLatin1Char('\n'));
}

} // namespace kestrow::accounts

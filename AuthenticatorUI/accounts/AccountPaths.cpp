/*
 * Turns accounts into text to copy: a format is looked up by its exact, case-sensitive name, and
 * each account then yields one line holding its reference.
 */
#include "AuthenticatorUI/accounts/AccountPaths.h"

#include "core/KestrowItemReference.h"

#include <QStringList>

namespace kestrow::accounts {

std::optional<PathFormat> pathFormatFrom(const QString& name)
{
    if (name == QLatin1String("uri"))
        return PathFormat::uri;
    if (name == QLatin1String("shellExport"))
        return PathFormat::shellExport;
    return std::nullopt;
}

QString pathText(const Account& account, PathFormat format)
{
    // Both formats need the reference: it is either the whole text or the value the shell line
    // exports.
    const QString reference = makeOTPCodeURI(account.issuer, account.label);
    if (format == PathFormat::uri)
        return reference;
    return shellExportLine(makeShellVariableName(otpReferenceName(account.issuer, account.label)), reference);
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

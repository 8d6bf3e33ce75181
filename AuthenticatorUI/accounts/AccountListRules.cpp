/*
 * Holds one collator, built on first use and shared by the name comparisons, beside a linear
 * search by id and a folder path test.
 */
#include "AuthenticatorUI/accounts/AccountListRules.h"

namespace kestrow::accounts::accountlist {

const QCollator& collator()
{
    static const QCollator instance = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setNumericMode(false);
        return c;
    }();
    return instance;
}

bool lessInsensitive(const QString& a, const QString& b)
{
    return collator().compare(a, b) < 0;
}

qsizetype indexOf(const QList<Account>& list, const QUuid& id)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id == id)
            return i;
    return -1;
}

bool liesIn(const QString& path, const QString& folder)
{
    // The added slash keeps "Workshop" out of "Work" while "Work/Home" still lies in it.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace kestrow::accounts::accountlist

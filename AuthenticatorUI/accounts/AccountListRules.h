#pragma once

#include "core/Account.h"

#include <QCollator>
#include <QList>
#include <QString>
#include <QUuid>

// The small rules the account list's parts share: how names compare, where an account stands in
// a list and which folder paths lie in a folder.
namespace kestrow::accounts::accountlist {

// The user's locale, letters compared without regard to case and digits character by
// character, so "Folder 10" sorts before "Folder 9".
const QCollator& collator();
bool lessInsensitive(const QString& a, const QString& b);
// The index of the account with this id, or -1.
qsizetype indexOf(const QList<Account>& list, const QUuid& id);
// Whether `path` is `folder` or lies somewhere below it.
bool liesIn(const QString& path, const QString& folder);

} // namespace kestrow::accounts::accountlist

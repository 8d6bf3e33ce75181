#pragma once

#include "core/Account.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrow::accounts {

// What "Copy Path" puts on the clipboard for an account: the reference the command-line tool
// resolves to the account's current code, or a shell line exporting that reference. Never the
// code or the key.
enum class PathFormat { uri, shellExport };

// "uri" or "shellExport"; none for any other text.
std::optional<PathFormat> pathFormatFrom(const QString& name);

// makeOTPCodeURI of the account, or its shellExportLine under makeShellVariableName of the name
// the reference uses (core/KestrowItemReference.h).
QString pathText(const Account& account, PathFormat format);
// One line per account, in the given order, joined by line feeds; empty for no accounts.
QString pathLines(const QList<Account>& accounts, PathFormat format);

} // namespace kestrow::accounts

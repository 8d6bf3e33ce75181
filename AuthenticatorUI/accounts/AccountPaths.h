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

// The account's name in references: the issuer trimmed, or the label as stored when that is empty.
QString referenceName(const Account& account);
// "kestrow://otp/<name>/code", the name percent-encoded but for A–Z, a–z, 0–9 and "-._~".
QString otpCodeReference(const Account& account);
// The text trimmed, every character outside A–Z, a–z, 0–9 and "_" made "_"; "KESTROW_REF" when
// empty, and "_" before a leading digit.
QString shellVariableName(const QString& text);
QString pathText(const Account& account, PathFormat format);
// One line per account, in the given order, joined by line feeds; empty for no accounts.
QString pathLines(const QList<Account>& accounts, PathFormat format);

} // namespace kestrow::accounts

/*
 * Gives the pane's rows their common shape and turns stored bytes into text. Callers take the map
 * from field() and overwrite the keys that differ, so each such row has the full set of keys.
 */
#include "AuthenticatorUI/vault/VaultItemDetailRows.h"

#include "core/StrictUtf8.h"

namespace kestrow::vaultdetail {
namespace {

const QString kCopyHint = QStringLiteral("Double-click to copy to clipboard");

} // namespace

std::optional<QString> strictText(const QByteArray& bytes)
{
    return text::strictDecode(bytes);
}

QVariantMap field(const QString& id, const QString& label, const QString& value)
{
    // The accessible value starts as the value itself, so a caller that masks a row must set it
    // too.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("label"), label},
            {QStringLiteral("value"), value},
            {QStringLiteral("mono"), false},
            {QStringLiteral("revealable"), false},
            {QStringLiteral("revealed"), false},
            {QStringLiteral("revealLabel"), QString()},
            {QStringLiteral("copyLabel"), QString()},
            {QStringLiteral("copyHint"), kCopyHint},
            {QStringLiteral("opensLink"), false},
            {QStringLiteral("accessibleValue"), value},
            {QStringLiteral("revealStyle"), QStringLiteral("icon")},
            {QStringLiteral("elidesMiddle"), false}};
}

} // namespace kestrow::vaultdetail

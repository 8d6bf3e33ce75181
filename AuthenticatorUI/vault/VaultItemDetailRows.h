#pragma once

#include "AuthenticatorUI/vault/VaultItemDetailViewModel.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <variant>

// What the detail pane's parts share: the shape of one shown row and how a stored secret
// becomes text.
namespace kestrow::vaultdetail {

// One row of the pane: a plain value, not revealable, copied by double-click; callers set what
// differs.
QVariantMap field(const QString& id, const QString& label, const QString& value);

// Strict UTF-8: a secret that is not text is never shown or copied half-repaired.
std::optional<QString> strictText(const QByteArray& bytes);

} // namespace kestrow::vaultdetail

namespace kestrow {

template <typename Visit>
auto VaultItemDetailViewModel::visitItem(Visit&& visit) const
{
    return std::visit(std::forward<Visit>(visit), m_item);
}

} // namespace kestrow

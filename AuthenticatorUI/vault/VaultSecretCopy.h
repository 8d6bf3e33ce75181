#pragma once

#include "core/VaultItemType.h"

#include <QByteArrayView>
#include <QString>

namespace kestrow {

// The one rule by which a stored secret is copied, from a row's menu and from the detail pane
// alike: its bytes as UTF-8 text, copied as a secret (kept out of clipboard histories, cleared
// later). Bytes that are not well-formed UTF-8 are refused with the same message from either
// place, and the clipboard keeps what it held.
bool copyStoredSecret(QByteArrayView bytes, VaultItemType kind);
// "Invalid SSH key data", and so on for each kind.
QString invalidSecretMessage(VaultItemType kind);

} // namespace kestrow

#pragma once

#include "core/SecretTextImportParser.h"
#include "core/VaultItemType.h"

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// The six kinds of item an item reference and the command-line tool name: a vault kind or an
// authenticator account's code. The order is the tool's.
enum class ItemReferenceKind { otp, password, apiKey, certificate, note, ssh };

inline constexpr std::array<ItemReferenceKind, 6> kAllItemReferenceKinds{
    ItemReferenceKind::otp,         ItemReferenceKind::password, ItemReferenceKind::apiKey,
    ItemReferenceKind::certificate, ItemReferenceKind::note,     ItemReferenceKind::ssh,
};

// The one table of the words each kind goes by on the command line and in a reference; the
// tool, the window's copied paths and commands, and the clipboard import all read it.
namespace ItemReferenceKinds {

// The reference's type segment, which is also the noun after get, load and exec: "otp",
// "password", "api-key", "cert", "note", "ssh".
QString typeSegment(ItemReferenceKind kind);
// The noun after list: "otp", "passwords", "api-keys", "certs", "notes", "ssh".
QString listNoun(ItemReferenceKind kind);
// The field that holds the kind's secret, a reference's field when it names the secret: "code",
// "password", "key", "certificate", "content", "privateKey".
QString secretField(ItemReferenceKind kind);
// The kind whose type segment is exactly the text (letter case matters); any other text gives none.
std::optional<ItemReferenceKind> fromTypeSegment(QStringView segment);
// The kind whose type segment or list noun is exactly the text.
std::optional<ItemReferenceKind> fromNoun(QStringView noun);

ItemReferenceKind of(VaultItemType type);
ItemReferenceKind of(SecretTextImportKind kind);
// None for otp, which names an authenticator account rather than a vault item.
std::optional<VaultItemType> vaultItemType(ItemReferenceKind kind);

} // namespace ItemReferenceKinds
} // namespace kestrow

#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace kestrow {

// The five kinds of vault items. The declaration order is the order every "all kinds" walk uses.
enum class VaultItemType { password, apiKey, certificate, secureNote, sshKey };

inline constexpr std::array<VaultItemType, 5> kAllVaultItemTypes{VaultItemType::password, VaultItemType::apiKey,
                                                                 VaultItemType::certificate, VaultItemType::secureNote,
                                                                 VaultItemType::sshKey};

// "password", "apiKey", "certificate", "secureNote", "sshKey": also the JSON form.
QString rawValue(VaultItemType type);
// Exact, case-sensitive; any other text gives no value.
std::optional<VaultItemType> vaultItemTypeFromRawValue(QStringView raw);
// The kind at `index` in kAllVaultItemTypes (the number a view passes for a kind); none for any
// number outside it.
std::optional<VaultItemType> vaultItemTypeFromIndex(int index);

// The plural English title: "Passwords", "API Keys", "Certificates", "Notes", "SSH Keys".
QString displayName(VaultItemType type);
// The symbol name the icon map resolves: "key.fill", "key.horizontal.fill", ...
QString systemImage(VaultItemType type);
// The menu entry that copies the kind's secret: "Copy Password", "Copy API Key", "Copy
// Certificate", "Copy Note", "Copy Private Key".
QString secretCopyTitle(VaultItemType type);
// What the clipboard says it holds once the secret is copied: "Password", "API key",
// "Certificate", "Note", "Private key".
QString secretClipboardLabel(VaultItemType type);

// A map keyed by kind in its JSON form: one flat array alternating a kind's raw text and the
// value stored under it, kinds in declaration order. A reader accepts the pairs in any order.
QJsonArray encodeVaultItemTypeMap(const QMap<VaultItemType, QJsonValue>& map);
// Throws JsonDecodingError(dataCorrupted) under `key` for an odd element count or a kind that is
// not one of the raw texts (or not a string). A repeated kind keeps its last value.
QMap<VaultItemType, QJsonValue> decodeVaultItemTypeMap(const QJsonArray& array, const QString& key);

} // namespace kestrow

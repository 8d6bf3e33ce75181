/*
 * Maps each vault item kind to its fixed texts, and reads kinds back from a raw text or an index.
 * Reading goes through kAllVaultItemTypes and rawValue, so a kind's stored spelling is written in
 * one place and the two directions agree. The JSON map functions build on the same pair: encoding
 * writes rawValue, and decoding looks each text up again and throws on one it does not know.
 * Nothing here keeps state.
 */
#include "core/VaultItemType.h"

#include "core/JsonDecoding.h"

namespace kestrow {

QString rawValue(VaultItemType type)
{
    switch (type) {
    case VaultItemType::password:
        return QStringLiteral("password");
    case VaultItemType::apiKey:
        return QStringLiteral("apiKey");
    case VaultItemType::certificate:
        return QStringLiteral("certificate");
    case VaultItemType::secureNote:
        return QStringLiteral("secureNote");
    case VaultItemType::sshKey:
        return QStringLiteral("sshKey");
    }
    // Reached only by a value outside the enumerators, such as one cast from a stray integer. With
    // no default label, a compiler that checks enum switches can point out a new kind that has no
    // text here.
    return {};
}

std::optional<VaultItemType> vaultItemTypeFromRawValue(QStringView raw)
{
    // A kind left out of kAllVaultItemTypes would still be written by rawValue but never found
    // here, so its records could not be read back.
    for (const VaultItemType type : kAllVaultItemTypes) {
        if (raw == rawValue(type))
            return type;
    }
    return std::nullopt;
}

std::optional<VaultItemType> vaultItemTypeFromIndex(int index)
{
    // Tested while the index is still signed: -1 cast to std::size_t would be a huge subscript,
    // and std::array's operator[] checks no bounds. Index 4 gives sshKey, 5 gives nothing.
    if (index < 0 || index >= static_cast<int>(kAllVaultItemTypes.size()))
        return std::nullopt;
    return kAllVaultItemTypes[static_cast<std::size_t>(index)];
}

QString displayName(VaultItemType type)
{
    switch (type) {
    case VaultItemType::password:
        return QStringLiteral("Passwords");
    case VaultItemType::apiKey:
        return QStringLiteral("API Keys");
    case VaultItemType::certificate:
        return QStringLiteral("Certificates");
    case VaultItemType::secureNote:
        return QStringLiteral("Notes");
    case VaultItemType::sshKey:
        return QStringLiteral("SSH Keys");
    }
    return {};
}

QString systemImage(VaultItemType type)
{
    switch (type) {
    case VaultItemType::password:
        return QStringLiteral("key.fill");
    case VaultItemType::apiKey:
        return QStringLiteral("key.horizontal.fill");
    case VaultItemType::certificate:
        return QStringLiteral("checkmark.seal.fill");
    case VaultItemType::secureNote:
        return QStringLiteral("note.text");
    case VaultItemType::sshKey:
        return QStringLiteral("terminal");
    }
    return {};
}

QString secretCopyTitle(VaultItemType type)
{
    switch (type) {
    case VaultItemType::password:
        return QStringLiteral("Copy Password");
    case VaultItemType::apiKey:
        return QStringLiteral("Copy API Key");
    case VaultItemType::certificate:
        return QStringLiteral("Copy Certificate");
    case VaultItemType::secureNote:
        return QStringLiteral("Copy Note");
    case VaultItemType::sshKey:
        return QStringLiteral("Copy Private Key");
    }
    return {};
}

QString secretClipboardLabel(VaultItemType type)
{
    switch (type) {
    case VaultItemType::password:
        return QStringLiteral("Password");
    case VaultItemType::apiKey:
        return QStringLiteral("API key");
    case VaultItemType::certificate:
        return QStringLiteral("Certificate");
    case VaultItemType::secureNote:
        return QStringLiteral("Note");
    case VaultItemType::sshKey:
        return QStringLiteral("Private key");
    }
    return {};
}

QJsonArray encodeVaultItemTypeMap(const QMap<VaultItemType, QJsonValue>& map)
{
    QJsonArray array;
    // QMap iterates in ascending key order, which for this enum is declaration order, whatever the
    // order of insertion. A map filled with sshKey and then password is written as ["password",
    // value, "sshKey", value].
    for (auto entry = map.constBegin(); entry != map.constEnd(); ++entry) {
        array.append(rawValue(entry.key()));
        array.append(entry.value());
    }
    return array;
}

QMap<VaultItemType, QJsonValue> decodeVaultItemTypeMap(const QJsonArray& array, const QString& key)
{
    // Checked before the loop so that at(i + 1) has an element for every i. An empty array passes
    // and gives an empty map.
    if (array.size() % 2 != 0)
        throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
    QMap<VaultItemType, QJsonValue> map;
    for (qsizetype i = 0; i < array.size(); i += 2) {
        // A number or null in a kind's place ends up like an unknown text: no type, then the throw
        // below. The temporary string lives until the whole lookup is done, so the view over it
        // stays valid.
        const auto type = array.at(i).isString() ? vaultItemTypeFromRawValue(array.at(i).toString()) : std::nullopt;
        if (!type)
            throw JsonDecodingError(JsonDecodingErrorCode::dataCorrupted, key);
        map.insert(*type, array.at(i + 1));
    }
    return map;
}

} // namespace kestrow

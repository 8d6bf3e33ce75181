/*
 * Translates between item reference kinds, the words they go by, and the vault and import types.
 * One constant table serves both directions: kind to word indexes it by enumerator value, word to
 * kind scans it for an exact match. The conversions between enums are plain switches that do not
 * touch the table. Text that matches no row comes back as an empty optional.
 */
#include "core/ItemReferenceKind.h"

namespace kestrow::ItemReferenceKinds {

namespace {

struct KindWords {
    ItemReferenceKind kind;
    const char* typeSegment;
    const char* listNoun;
    const char* secretField;
};

// Rows must stand in the enumerator order of ItemReferenceKind, because wordsOf uses the
// enumerator's value as the row index: apiKey has value 2, so it must be the third row. The
// searches by text return the kind column instead, so a swapped row would make the two directions
// disagree.
constexpr std::array<KindWords, 6> kKinds{{
    {ItemReferenceKind::otp, "otp", "otp", "code"},
    {ItemReferenceKind::password, "password", "passwords", "password"},
    {ItemReferenceKind::apiKey, "api-key", "api-keys", "key"},
    {ItemReferenceKind::certificate, "cert", "certs", "certificate"},
    {ItemReferenceKind::note, "note", "notes", "content"},
    {ItemReferenceKind::ssh, "ssh", "ssh", "privateKey"},
}};

// The kind must be one of the six enumerators, since the index is not range-checked.
const KindWords& wordsOf(ItemReferenceKind kind)
{
    return kKinds[static_cast<std::size_t>(kind)];
}

} // namespace

QString typeSegment(ItemReferenceKind kind)
{
    return QString::fromLatin1(wordsOf(kind).typeSegment);
}
QString listNoun(ItemReferenceKind kind)
{
    return QString::fromLatin1(wordsOf(kind).listNoun);
}
QString secretField(ItemReferenceKind kind)
{
    return QString::fromLatin1(wordsOf(kind).secretField);
}

std::optional<ItemReferenceKind> fromTypeSegment(QStringView segment)
{
    for (const KindWords& words : kKinds) {
        if (segment == QLatin1String(words.typeSegment))
            return words.kind;
    }
    return std::nullopt;
}

std::optional<ItemReferenceKind> fromNoun(QStringView noun)
{
    for (const KindWords& words : kKinds) {
        // otp and ssh have the same word in both columns, but no word belongs to two kinds, so row
        // order cannot change the result.
        if (noun == QLatin1String(words.typeSegment) || noun == QLatin1String(words.listNoun))
            return words.kind;
    }
    return std::nullopt;
}

ItemReferenceKind of(VaultItemType type)
{
    switch (type) {
    case VaultItemType::password:
        return ItemReferenceKind::password;
    case VaultItemType::apiKey:
        return ItemReferenceKind::apiKey;
    case VaultItemType::certificate:
        return ItemReferenceKind::certificate;
    case VaultItemType::secureNote:
        return ItemReferenceKind::note;
    case VaultItemType::sshKey:
        return ItemReferenceKind::ssh;
    }
    // Reached only when type holds a value that none of the cases names.
    return ItemReferenceKind::password;
}

ItemReferenceKind of(SecretTextImportKind kind)
{
    switch (kind) {
    case SecretTextImportKind::apiKey:
        return ItemReferenceKind::apiKey;
    case SecretTextImportKind::password:
        return ItemReferenceKind::password;
    case SecretTextImportKind::secureNote:
        return ItemReferenceKind::note;
    }
    return ItemReferenceKind::password;
}

std::optional<VaultItemType> vaultItemType(ItemReferenceKind kind)
{
    switch (kind) {
    case ItemReferenceKind::otp:
        return std::nullopt;
    case ItemReferenceKind::password:
        return VaultItemType::password;
    case ItemReferenceKind::apiKey:
        return VaultItemType::apiKey;
    case ItemReferenceKind::certificate:
        return VaultItemType::certificate;
    case ItemReferenceKind::note:
        return VaultItemType::secureNote;
    case ItemReferenceKind::ssh:
        return VaultItemType::sshKey;
    }
    return std::nullopt;
}

} // namespace kestrow::ItemReferenceKinds

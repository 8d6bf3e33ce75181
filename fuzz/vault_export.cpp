// Vault export files arrive from outside (another machine, a download). Whatever the one-pass
// reader takes, QJsonDocument and the records' fromJson read alike: the same header members and,
// for every kind array the reader filled, the same items member for member.
#include "AuthenticatorData/internal/VaultExportText.h"

#include "core/JsonDecoding.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using kestrow::vaultexport::Contents;
using kestrow::vaultexport::Items;

// The check is an ordinary function rather than an assert, so defining NDEBUG does not remove it.
// A false condition aborts the process, which libFuzzer records as a crash together with the
// input.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The array under `key` as the import's Qt reading decodes it, compared with what the reader gave.
template <typename Item>
void sameItems(const QJsonObject& object, const QString& key, const QList<Item>& read)
{
    // A missing key gives an Undefined value, which is no array, so a kind the reader reported but
    // Qt does not see fails on the next line.
    const QJsonValue value = object.value(key);
    check(value.isArray());
    const QJsonArray array = value.toArray();
    check(array.size() == read.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        check(array[i].isObject());
        try {
            // Both records go through toJson before they are compared, so a difference counts only
            // if it shows in the JSON they write. A record that Qt's reading refuses but the
            // reader took is a failure as well.
            const Item item = Item::fromJson(array[i].toObject());
            check(item.toJson() == read[i].toJson());
        } catch (const kestrow::JsonDecodingError&) {
            std::abort();
        }
    }
}

void sameKinds(const QJsonObject& object, const Contents& contents)
{
    const QString keys[] = {QStringLiteral("passwords"), QStringLiteral("apiKeys"), QStringLiteral("certificates"),
                            QStringLiteral("secureNotes"), QStringLiteral("sshKeys")};
    // The order of `keys` is the index order of `hasKind`: 0 is passwords and 4 is sshKeys.
    // Presence is compared in both directions, so a kind the reader missed fails just like one it
    // invented.
    for (int k = 0; k < 5; ++k)
        check(contents.hasKind[k] == object.contains(keys[k]));
    const Items& kinds = contents.kinds;
    if (contents.hasKind[0])
        sameItems(object, keys[0], kinds.passwords);
    if (contents.hasKind[1])
        sameItems(object, keys[1], kinds.apiKeys);
    if (contents.hasKind[2])
        sameItems(object, keys[2], kinds.certificates);
    if (contents.hasKind[3])
        sameItems(object, keys[3], kinds.secureNotes);
    if (contents.hasKind[4])
        sameItems(object, keys[4], kinds.sshKeys);
}

void sameOneKind(const QJsonObject& object, const Contents& contents)
{
    const QString key = QStringLiteral("items");
    check(contents.hasItems == object.contains(key));
    if (!contents.hasItems)
        return;
    // The switch below needs a type to choose the record class, so an accepted file with "items"
    // but no item type counts as a failure.
    check(contents.itemType.has_value());
    const Items& items = contents.items;
    switch (*contents.itemType) {
    case kestrow::VaultItemType::password:
        return sameItems(object, key, items.passwords);
    case kestrow::VaultItemType::apiKey:
        return sameItems(object, key, items.apiKeys);
    case kestrow::VaultItemType::certificate:
        return sameItems(object, key, items.certificates);
    case kestrow::VaultItemType::secureNote:
        return sameItems(object, key, items.secureNotes);
    case kestrow::VaultItemType::sshKey:
        return sameItems(object, key, items.sshKeys);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<Contents> contents = kestrow::vaultexport::read(bytes);
    // The comparison runs one way: input the reader refuses ends here, even if Qt would accept it.
    if (!contents)
        return 0;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    check(error.error == QJsonParseError::NoError && document.isObject());
    const QJsonObject object = document.object();

    const QJsonValue format = object.value(QStringLiteral("format"));
    // Qt returns Undefined only for an absent member, while an explicit null is a Null value. So
    // "format": null counts as present, and the string check then fails if the reader accepted it.
    check(contents->format.has_value() == !format.isUndefined());
    if (contents->format)
        check(format.isString() && format.toString().toUtf8() == *contents->format);
    check(contents->version.has_value() == object.contains(QStringLiteral("version")));
    if (contents->version)
        check(kestrow::json::requireInteger(object, QStringLiteral("version")) == *contents->version);
    const QJsonValue itemType = object.value(QStringLiteral("itemType"));
    check(contents->itemType.has_value() == !itemType.isUndefined());
    if (contents->itemType)
        check(itemType.isString() && kestrow::vaultItemTypeFromRawValue(itemType.toString()) == contents->itemType);
    // Together the two checks say that exportedAt is either absent or a string: a number there
    // makes isString false but contains true, and the flag cannot equal both.
    check(contents->hasExportedAt == object.value(QStringLiteral("exportedAt")).isString());
    check(contents->hasExportedAt == object.contains(QStringLiteral("exportedAt")));

    sameKinds(object, *contents);
    sameOneKind(object, *contents);
    return 0;
}

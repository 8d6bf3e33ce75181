/*
 * Turns the UTF-8 text of a vault export into typed item records in one forward pass. read() runs
 * a Reader over the text: document() walks the top-level members, topMember() directs each known
 * one to its field or to array(), and item() fills one record from the field table of its type,
 * with value() taking the shared fields and own() the rest. One scanner holds the position for all
 * of them, so values are consumed strictly in file order. Whatever falls outside the accepted form
 * is thrown as an exception that ends in read(), which wipes the records finished so far and
 * returns nullopt.
 */
#include "AuthenticatorData/internal/VaultExportText.h"

#include "AuthenticatorData/internal/RecordFieldTables.h"
#include "AuthenticatorData/internal/StrictBase64.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"
#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyType.h"
#include "core/VaultEnvironmentTagList.h"
#include "platform/Crypto.h"
#include "platform/StrictJsonScanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace kestrow::vaultexport {

namespace {

// The file's own levels: document, kind arrays, items, their values. Deeper unknown members are
// left to the Qt reading.
constexpr int kMaxDepth = 64;
// Levels already open where an item's member value starts: the root object, the array and the item
// object. fields() is therefore passed 64 - 3 = 61, while an unknown top-level member, with only
// the root open, is skipped with 64 - 1 = 63.
constexpr int kItemValueDepth = 3;

// Whatever the reader does not take: the file is read the Qt way instead.
struct Declined {};
// Leaves the whole parse at once; read() catches the exception. Being noreturn, it can close
// functions such as boolean() that have no value to return.
[[noreturn]] void decline()
{
    throw Declined{};
}

using recordfields::Field;
using recordfields::FieldKey;

// Each kind's metadata with its secret, in the exporter's key order.
constexpr auto kPasswordFields = recordfields::exportTable(
    recordfields::kPasswordOwn, std::array<FieldKey, 1>{{{"password", Field::password, true}}});
constexpr auto kAPIKeyFields =
    recordfields::exportTable(recordfields::kAPIKeyOwn, std::array<FieldKey, 1>{{{"key", Field::key, true}}});
// The private key is flagged false, unlike the secrets of the other tables, in keeping with its
// optional member in CertificateItem.
constexpr auto kCertificateFields = recordfields::exportTable(
    recordfields::kCertificateOwn, std::array<FieldKey, 2>{{{"certificateData", Field::certificateData, true},
                                                            {"privateKeyData", Field::privateKeyData, false}}});
constexpr auto kNoteFields =
    recordfields::exportTable(recordfields::kNoteOwn, std::array<FieldKey, 1>{{{"content", Field::content, true}}});
constexpr auto kSSHKeyFields = recordfields::exportTable(
    recordfields::kSSHKeyOwn, std::array<FieldKey, 1>{{{"privateKey", Field::privateKey, true}}});
static_assert(recordfields::everyEntryNamed(kPasswordFields) && recordfields::everyEntryNamed(kAPIKeyFields) &&
                  recordfields::everyEntryNamed(kCertificateFields) && recordfields::everyEntryNamed(kNoteFields) &&
                  recordfields::everyEntryNamed(kSSHKeyFields),
              "every field has its key, at most 32 of them");

// Picks the table at compile time, so item() is written once for the five kinds. The last branch
// stands for SSHKeyItem without testing for it; a new item type needs its own branch ahead of it.
template <typename Item>
constexpr const auto& fieldsOf()
{
    if constexpr (std::is_same_v<Item, PasswordItem>)
        return kPasswordFields;
    else if constexpr (std::is_same_v<Item, APIKeyItem>)
        return kAPIKeyFields;
    else if constexpr (std::is_same_v<Item, CertificateItem>)
        return kCertificateFields;
    else if constexpr (std::is_same_v<Item, SecureNoteItem>)
        return kNoteFields;
    else
        return kSSHKeyFields;
}

// The header members and the kind arrays of the top level.
enum class TopKey {
    // The position of an enumerator is also its bit in document()'s mask of members seen, so the
    // list has to stay within the 32 bits of that mask.
    format,
    version,
    itemType,
    exportedAt,
    items,
    passwords,
    apiKeys,
    certificates,
    secureNotes,
    sshKeys
};
constexpr std::pair<std::string_view, TopKey> kTopKeys[] = {
    {"format", TopKey::format},
    {"version", TopKey::version},
    {"itemType", TopKey::itemType},
    {"exportedAt", TopKey::exportedAt},
    {"items", TopKey::items},
    {"passwords", TopKey::passwords},
    {"apiKeys", TopKey::apiKeys},
    {"certificates", TopKey::certificates},
    {"secureNotes", TopKey::secureNotes},
    {"sshKeys", TopKey::sshKeys},
};

// The lengths are compared first, so memcmp stays within both buffers and a key that merely begins
// with an expected name does not match.
bool sameKey(std::string_view expected, QByteArrayView key)
{
    return qsizetype(expected.size()) == key.size() && std::memcmp(expected.data(), key.data(), expected.size()) == 0;
}

template <typename Item>
QList<Item>& listOf(Items& items)
{
    if constexpr (std::is_same_v<Item, PasswordItem>)
        return items.passwords;
    else if constexpr (std::is_same_v<Item, APIKeyItem>)
        return items.apiKeys;
    else if constexpr (std::is_same_v<Item, CertificateItem>)
        return items.certificates;
    else if constexpr (std::is_same_v<Item, SecureNoteItem>)
        return items.secureNotes;
    else
        return items.sshKeys;
}

// The secrets of one record.
void wipeItem(PasswordItem& item)
{
    crypto::secureWipe(item.password);
}
void wipeItem(APIKeyItem& item)
{
    crypto::secureWipe(item.key);
}
// A certificate may carry two secrets, and the second is touched only when the optional holds one.
void wipeItem(CertificateItem& item)
{
    crypto::secureWipe(item.certificateData);
    if (item.privateKeyData)
        crypto::secureWipe(*item.privateKeyData);
}
void wipeItem(SecureNoteItem& item)
{
    crypto::secureWipe(item.content);
}
// Only the private half counts as a secret; the public key keeps its bytes.
void wipeItem(SSHKeyItem& item)
{
    crypto::secureWipe(item.privateKey);
}

// Single use: the scanner moves forward through the text and is not rewound. The text must stay
// alive while the reader runs, since strings without escapes are views into it.
class Reader {
public:
    Reader(QByteArrayView text, Contents& contents) : m_text(text), m_scanner(text), m_contents(contents) {}

    void document()
    {
        Contents& contents = m_contents;
        std::uint32_t seen = 0;
        m_scanner.skipSpace();
        if (m_scanner.peek() != '{')
            decline();
        m_scanner.members([&](const QByteArray& key) {
            const auto* found = std::find_if(std::begin(kTopKeys), std::end(kTopKeys),
                                             [&](const auto& entry) { return sameKey(entry.first, key); });
            if (found == std::end(kTopKeys)) {
                // An unknown member is stepped over without being recorded, so repeating one does
                // not decline the file, whereas repeating a known one does.
                m_scanner.skipValue(kMaxDepth - 1);
                return;
            }
            // Example: version is enumerator 1, so its bit is 1 << 1 = 2. The first version member
            // sets it, and a second finds it set and declines before its value is read.
            once(seen, 1u << unsigned(found->second));
            topMember(found->second, contents);
        });
        // Only white space may follow the closing brace; further text after the document declines
        // it.
        m_scanner.skipSpace();
        if (!m_scanner.atEnd())
            decline();
    }

private:
    static void once(std::uint32_t& seen, std::uint32_t bit)
    {
        if (seen & bit)
            decline();
        seen |= bit;
    }

    // Entered with the scanner at the member's value, which must be consumed whole before
    // returning, because members() continues from there.
    void topMember(TopKey key, Contents& contents)
    {
        switch (key) {
        case TopKey::format:
            contents.format = QByteArray(string());
            // string() may return a view of the caller's text, and format outlives the reader
            // inside the returned contents. Detaching gives it bytes of its own.
            contents.format->detach();
            return;
        case TopKey::version: {
            // The only version the import takes (1.0 and 1e0 read as 1 too); any other, or a
            // value of another type, is the Qt reading's to report.
            if (m_scanner.number() != 1.0)
                decline();
            contents.version = 1;
            return;
        }
        case TopKey::itemType:
            contents.itemType = vaultItemTypeFromRawValue(QString::fromUtf8(string()));
            if (!contents.itemType)
                decline();
            return;
        case TopKey::exportedAt:
            // Only the type is checked: a string that is no date still passes, and its content is
            // dropped.
            string();
            contents.hasExportedAt = true;
            return;
        case TopKey::items:
            // Items are parsed straight into records of their kind, so the kind has to be known
            // when the array starts. A file with "items" ahead of "itemType" declines here even if
            // it is otherwise well formed.
            if (!contents.itemType)
                decline();
            contents.hasItems = true;
            switch (*contents.itemType) {
            case VaultItemType::password:
                return array<PasswordItem>(contents.items);
            case VaultItemType::apiKey:
                return array<APIKeyItem>(contents.items);
            case VaultItemType::certificate:
                return array<CertificateItem>(contents.items);
            case VaultItemType::secureNote:
                return array<SecureNoteItem>(contents.items);
            case VaultItemType::sshKey:
                return array<SSHKeyItem>(contents.items);
            }
            return;
        case TopKey::passwords:
            // The index is fixed by kind, from 0 for passwords to 4 for SSH keys. The flag records
            // presence, not content: an empty array sets it and leaves the list empty.
            contents.hasKind[0] = true;
            return array<PasswordItem>(contents.kinds);
        case TopKey::apiKeys:
            contents.hasKind[1] = true;
            return array<APIKeyItem>(contents.kinds);
        case TopKey::certificates:
            contents.hasKind[2] = true;
            return array<CertificateItem>(contents.kinds);
        case TopKey::secureNotes:
            contents.hasKind[3] = true;
            return array<SecureNoteItem>(contents.kinds);
        case TopKey::sshKeys:
            contents.hasKind[4] = true;
            return array<SSHKeyItem>(contents.kinds);
        }
    }

    template <typename Item>
    void array(Items& items)
    {
        if (m_scanner.peek() != '[')
            decline();
        QList<Item>& list = listOf<Item>(items);
        list.clear();
        m_scanner.elements([&] {
            if (m_scanner.peek() != '{')
                decline();
            // A record joins the list only once it is complete. Until then item() is responsible
            // for wiping it; afterwards the wipe in read() reaches it through the contents.
            list.append(item<Item>());
        });
    }

    // Consumes a null and says so, or leaves any other value.
    bool null()
    {
        if (m_scanner.peek() != 'n')
            return false;
        m_scanner.literal("null");
        return true;
    }

    // A string's UTF-8 bytes, a view of the text where it held no escape.
    QByteArray string()
    {
        if (m_scanner.peek() != '"')
            decline();
        return m_scanner.string();
    }

    // The conversion builds a QString with its own storage, so unlike format the result needs no
    // detaching from the text.
    QString text() { return QString::fromUtf8(string()); }

    bool boolean()
    {
        // The test asks whether a boolean was read, not what it was, so a false in the file is
        // returned as false and does not decline.
        if (const auto value = m_scanner.boolean())
            return *value;
        decline();
    }

    QDateTime date()
    {
        const QByteArray bytes = string();
        // The two forms the date reader takes are ASCII of 20 or 25 characters.
        if (bytes.size() != 20 && bytes.size() != 25)
            decline();
        // The length check above is what keeps the loop inside these 25 places; a longer accepted
        // form would need a larger buffer.
        char16_t wide[25];
        // The step through unsigned char prevents sign extension: where char is signed, byte 0xC3
        // becomes 0x00C3 rather than 0xFFC3.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            wide[i] = char16_t(static_cast<unsigned char>(bytes[i]));
        std::optional<QDateTime> date = json::decodeDate(QStringView(wide, bytes.size()));
        if (!date)
            decline();
        return *std::move(date);
    }

    QUuid uuid()
    {
        const std::optional<QUuid> uuid = json::parseUuid(text());
        if (!uuid)
            decline();
        return *uuid;
    }

    // Reads a Base64 member, used for the secrets and for the SSH public key. A string with an
    // escape, such as "QUI\/", cannot be a view of the text, so the scanner returns a separate
    // copy, and that copy would leave the encoded secret in memory.
    QByteArray bytes()
    {
        QByteArray encoded = string();
        const bool copied = !isInText(encoded);
        std::optional<QByteArray> decoded = strictbase64::decode(encoded);
        // Wiped before the result is checked, so a failed decode clears the copy too. A view is
        // left alone because its bytes belong to the caller's text.
        if (copied)
            crypto::secureWipe(encoded);
        if (!decoded)
            decline(); // another form Qt's Base64 reader takes, or none
        return *std::move(decoded);
    }

    QStringList texts()
    {
        if (m_scanner.peek() != '[')
            decline();
        QStringList list;
        // Each element must be a string: a null or a number in the array declines the file.
        m_scanner.elements([&] { list.append(text()); });
        return list;
    }

    // Tells a view of the text from a separate copy by address, which is why the reader keeps
    // m_text beside the scanner.
    bool isInText(const QByteArray& bytes) const
    {
        return bytes.constData() >= m_text.data() && bytes.constData() <= m_text.data() + m_text.size();
    }

    template <typename Item>
    Item item()
    {
        Item item;
        // These three values stand when the item does not give the member. CLI access is the one
        // that defaults to on.
        item.isFavorite = false;
        item.isCliEnabled = true;
        item.isScraped = false;
        // Both are held back until the whole item is read. The default of autoDestroy depends on
        // expiresAt, which may come later in the item than autoDestroyOnExpiry does.
        QStringList environments;
        std::optional<bool> autoDestroy;
        try {
            // Null reads as absent for every optional member and fails a required one.
            m_scanner.fields(
                fieldsOf<Item>(), kMaxDepth - kItemValueDepth,
                [&](const FieldKey& field) { value(item, field.field, environments, autoDestroy); }, [] { decline(); });
        } catch (...) {
            // What was read of a declined item may hold its secret.
            wipeItem(item);
            // Passed on so that read() can also wipe the items completed earlier.
            throw;
        }
        item.environments = VaultEnvironmentTagList(environments).value();
        // Compiled only for item types that have the member. An item with an expiry date and no
        // explicit setting gets true, one without a date gets false, and an explicit false stays
        // false even with a date.
        if constexpr (requires { item.autoDestroyOnExpiry; })
            item.autoDestroyOnExpiry = autoDestroy.value_or(item.expiresAt.has_value());
        return item;
    }

    // Stores one member of an item. Fields handled alike for the kinds are taken here; the rest go
    // to the own() overload chosen by the item's type.
    template <typename Item>
    void value(Item& item, Field field, QStringList& environments, std::optional<bool>& autoDestroy)
    {
        switch (field) {
        case Field::createdAt:
            item.createdAt = date();
            return;
        case Field::environments:
            environments = texts();
            return;
        case Field::folderPath:
            item.folderPath = text();
            return;
        case Field::id:
            item.id = uuid();
            return;
        case Field::isCliEnabled:
            item.isCliEnabled = boolean();
            return;
        case Field::isFavorite:
            item.isFavorite = boolean();
            return;
        case Field::isScraped:
            item.isScraped = boolean();
            return;
        case Field::modifiedAt:
            item.modifiedAt = date();
            return;
        case Field::scrapeMachineId:
            item.scrapeMachineId = text();
            return;
        case Field::scrapeMachineName:
            item.scrapeMachineName = text();
            return;
        case Field::autoDestroyOnExpiry:
            autoDestroy = boolean();
            return;
        default:
            own(item, field);
            return;
        }
    }

    // The own() overloads assign what belongs to one kind. A field that is in the kind's table but
    // has no case here declines the whole file, so adding a table entry calls for a case as well.
    void own(PasswordItem& item, Field field)
    {
        switch (field) {
        case Field::expiresAt:
            item.expiresAt = date();
            return;
        case Field::name:
            item.name = text();
            return;
        case Field::notes:
            item.notes = text();
            return;
        case Field::password:
            item.password = bytes();
            return;
        case Field::username:
            item.username = text();
            return;
        case Field::website:
            item.website = text();
            return;
        default:
            decline();
        }
    }

    void own(APIKeyItem& item, Field field)
    {
        switch (field) {
        case Field::expiresAt:
            item.expiresAt = date();
            return;
        case Field::key:
            item.key = bytes();
            return;
        case Field::name:
            item.name = text();
            return;
        case Field::notes:
            item.notes = text();
            return;
        case Field::website:
            item.website = text();
            return;
        default:
            decline();
        }
    }

    void own(CertificateItem& item, Field field)
    {
        switch (field) {
        case Field::certificateData:
            item.certificateData = bytes();
            return;
        case Field::expirationDate:
            item.expirationDate = date();
            return;
        case Field::issuer:
            item.issuer = text();
            return;
        case Field::name:
            item.name = text();
            return;
        case Field::notes:
            item.notes = text();
            return;
        case Field::privateKeyData:
            // Assigned only when the member has a value; otherwise the optional stays empty, which
            // marks a certificate without a private key.
            item.privateKeyData = bytes();
            return;
        case Field::subject:
            item.subject = text();
            return;
        default:
            decline();
        }
    }

    void own(SecureNoteItem& item, Field field)
    {
        switch (field) {
        case Field::content:
            item.content = bytes();
            return;
        case Field::title:
            item.title = text();
            return;
        default:
            decline();
        }
    }

    void own(SSHKeyItem& item, Field field)
    {
        switch (field) {
        case Field::approvalPolicy: {
            const auto policy = sshKeyApprovalPolicyFromRawValue(text());
            // An unknown policy declines instead of falling back to a default, and an unknown key
            // type below does the same.
            if (!policy)
                decline();
            item.approvalPolicy = *policy;
            return;
        }
        case Field::boundHosts:
            item.boundHosts = texts();
            return;
        case Field::comment:
            item.comment = text();
            return;
        case Field::fingerprint:
            item.fingerprint = text();
            return;
        case Field::keyType: {
            const auto type = sshKeyTypeFromRawValue(text());
            if (!type)
                decline();
            item.keyType = *type;
            return;
        }
        case Field::name:
            item.name = text();
            return;
        case Field::privateKey:
            item.privateKey = bytes();
            return;
        case Field::publicKey:
            item.publicKey = bytes();
            return;
        default:
            decline();
        }
    }

    QByteArrayView m_text;
    StrictJsonScanner m_scanner;
    // Filled as the file is read, so what was read before the reader declined can be wiped.
    Contents& m_contents;
};

} // namespace

// The records stay in their lists with their other fields. Looping by non-const reference detaches
// a QList that is shared, so the wipe then reaches this holder's copy alone; call it while nothing
// else shares the lists.
void wipe(Items& items)
{
    for (PasswordItem& item : items.passwords)
        wipeItem(item);
    for (APIKeyItem& item : items.apiKeys)
        wipeItem(item);
    for (CertificateItem& item : items.certificates)
        wipeItem(item);
    for (SecureNoteItem& item : items.secureNotes)
        wipeItem(item);
    for (SSHKeyItem& item : items.sshKeys)
        wipeItem(item);
}

std::optional<Contents> read(QByteArrayView text)
{
    // Declared outside the try block so that it survives the exception and what was already read
    // can still be wiped.
    Contents contents;
    try {
        Reader(text, contents).document();
        return contents;
    } catch (const StrictJsonError&) {
    } catch (const Declined&) {}
    // Reached only after one of the two handlers. If the third password declines, item() has wiped
    // that one, and this call wipes the two before it.
    wipe(contents.kinds);
    wipe(contents.items);
    return std::nullopt;
}

} // namespace kestrow::vaultexport

/*
 * Turns stored JSON text into typed metadata records, walking each record once. The public methods
 * of RecordTextReader put a StrictJsonScanner on the text and pass it, with the reader itself, to
 * a RecordScan; its fill sends members through value, and those a kind has to itself on to the
 * matching own overload. Text that does not fit ends in a Declined or StrictJsonError, which
 * readInto and readList turn into an empty result. The caches of texts, tag lists and the last
 * date live in the reader, so they pay off when one reader takes many records.
 */
#include "AuthenticatorData/internal/MetadataRecordReader.h"

#include "AuthenticatorData/internal/MetadataFields.h"
#include "AuthenticatorData/internal/RecordFieldTables.h"

#include "core/JsonDates.h"
#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyType.h"
#include "platform/StrictJsonScanner.h"

#include <QUuid>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace kestrow::metadata {

namespace {

// A record's own level and its members' values; anything nested deeper in a member no record
// reads is passed over up to this depth and left to QJsonDocument beyond it.
constexpr int kMaxDepth = 64;
// Taken off kMaxDepth in fill, so the scanner is given 64 - 2 = 62 there.
constexpr int kMemberValueDepth = 2;
// Repeating texts remembered per reading; a vault with more distinct folders than this shares
// the first ones and makes the rest per record.
constexpr qsizetype kMaxShared = 1024;

// Whatever the reader does not take: the text is decoded the usual way instead.
struct Declined {};
// Being noreturn, it lets boolean() end without a return value and lets date() and rawValue()
// dereference their result right after the test.
[[noreturn]] void decline()
{
    throw Declined{};
}

using recordfields::Field;
using recordfields::FieldKey;

// The tables are made at compile time from a kind's own fields and the shared ones, so an entry
// without a key, or a 33rd one, stops the build at the assertion below.
constexpr auto kPasswordFields = recordfields::metadataTable(recordfields::kPasswordOwn);
constexpr auto kAPIKeyFields = recordfields::metadataTable(recordfields::kAPIKeyOwn);
constexpr auto kCertificateFields = recordfields::metadataTable(recordfields::kCertificateOwn);
constexpr auto kNoteFields = recordfields::metadataTable(recordfields::kNoteOwn);
constexpr auto kSSHKeyFields = recordfields::metadataTable(recordfields::kSSHKeyOwn);
static_assert(recordfields::everyEntryNamed(kPasswordFields) && recordfields::everyEntryNamed(kAPIKeyFields) &&
                  recordfields::everyEntryNamed(kCertificateFields) && recordfields::everyEntryNamed(kNoteFields) &&
                  recordfields::everyEntryNamed(kSSHKeyFields),
              "every field has its key, at most 32 of them");

// The last branch stands for SSHKeyMetadata, the one ItemRecord kind not named. A further kind
// needs a branch of its own, or it would be read with the SSH key table.
template <typename Record>
constexpr const auto& fieldsOf()
{
    if constexpr (std::is_same_v<Record, PasswordMetadata>)
        return kPasswordFields;
    else if constexpr (std::is_same_v<Record, APIKeyMetadata>)
        return kAPIKeyFields;
    else if constexpr (std::is_same_v<Record, CertificateMetadata>)
        return kCertificateFields;
    else if constexpr (std::is_same_v<Record, SecureNoteMetadata>)
        return kNoteFields;
    else
        return kSSHKeyFields;
}

// One record's reading; `Reader` is the RecordTextReader whose shared texts it uses.
template <typename Record, typename Reader>
class RecordScan final {
public:
    // Both references must outlive the scan; the callers make it as a temporary and fill one
    // record with it.
    RecordScan(StrictJsonScanner& scanner, Reader& reader) : m_scanner(scanner), m_reader(reader) {}

    // Fills `record`, a default one, in place.
    void fill(Record& record)
    {
        if (m_scanner.peek() != '{')
            decline();
        // Kept aside because the flag's default depends on expiresAt, which sorts after it and is
        // known for certain only once the whole object has been read.
        std::optional<bool> autoDestroy;
        // A field given twice is declined: the usual decoding keeps its last value.
        m_scanner.fields(
            fieldsOf<Record>(), kMaxDepth - kMemberValueDepth,
            [&](const FieldKey& field) { value(record, field.field, autoDestroy); }, [] { decline(); });
        // Runs after the members, so a record without environments passes its default list through
        // here too.
        record.environments = m_reader.tags(record.environments);
        // Kinds without this flag drop the step at compile time. A stored flag wins, even a false
        // one beside an expiry date; without it, a record with expiresAt gets true and one without
        // gets false.
        if constexpr (requires { record.autoDestroyOnExpiry; })
            record.autoDestroyOnExpiry = autoDestroy.value_or(record.expiresAt.has_value());
    }

private:
    // The bytes returned may refer to the scanned text instead of owning a copy, so they must be
    // converted or copied before they are kept.
    QByteArray string()
    {
        if (m_scanner.peek() != '"')
            decline();
        return m_scanner.string();
    }

    static QString textOf(const QByteArray& utf8)
    {
        // QJsonDocument gives an empty string, never a null one.
        if (utf8.isEmpty())
            return QString(QLatin1StringView(""));
        return QString::fromUtf8(utf8);
    }

    // text() makes a new QString each time and suits values that differ between records, such as
    // names and notes. Sending those through sharedText() would use up the limited places in the
    // cache.
    QString text() { return textOf(string()); }
    QString sharedText() { return m_reader.shared(string()); }

    QStringList texts(bool shared)
    {
        if (m_scanner.peek() != '[')
            decline();
        QStringList list;
        // An element that is not a string declines the whole record, since string() throws out of
        // the scanner's loop.
        m_scanner.elements([&] { list.append(shared ? sharedText() : text()); });
        return list;
    }

    bool boolean()
    {
        if (const std::optional<bool> value = m_scanner.boolean())
            return *value;
        decline();
    }

    QDateTime date()
    {
        // Goes through the reader, not straight to the date decoder, so a text equal to the last
        // one read is not parsed again.
        std::optional<QDateTime> date = m_reader.date(string());
        if (!date)
            decline();
        return *std::move(date);
    }

    // The hyphenated form of 36 hex digits, of either case, that the id reader takes.
    QUuid uuid()
    {
        const QByteArray text = string();
        if (text.size() != 36)
            decline();
        std::array<unsigned char, 16> bytes{};
        std::size_t next = 0;
        // The groups have 8, 4, 4, 4 and 12 digits, all even, so a pair never straddles a hyphen
        // and i + 1 stays at 35 or below. The 32 digits fill the 16 bytes exactly.
        for (qsizetype i = 0; i < 36;) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i] != '-')
                    decline();
                ++i;
                continue;
            }
            // A negative result marks a character that is no hex digit, which also catches a
            // hyphen in the wrong place.
            const int high = StrictJsonScanner::hexDigit(text[i]);
            const int low = StrictJsonScanner::hexDigit(text[i + 1]);
            if (high < 0 || low < 0)
                decline();
            // The first digit of a pair is the high half: "a7" gives 10 << 4 | 7 = 167.
            bytes[next++] = static_cast<unsigned char>(high << 4 | low);
            i += 2;
        }
        // RFC 4122 order is the order of the digits in the text, so no group needs its bytes
        // swapped.
        return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    }

    // Takes a function from a text to an optional value. A text it does not know declines the
    // record; it does not fall back to the field's default. The text comes from the cache, as few
    // distinct ones are expected to recur across records.
    template <typename FromRawValue>
    auto rawValue(FromRawValue fromRawValue)
    {
        const auto parsed = fromRawValue(m_reader.shared(string()));
        if (!parsed)
            decline();
        return *parsed;
    }

    // Stores the fields common to the kinds and leaves the rest to own, where the record's type
    // picks the overload.
    void value(Record& record, Field field, std::optional<bool>& autoDestroy)
    {
        switch (field) {
        case Field::createdAt:
            record.createdAt = date();
            return;
        case Field::environments:
            record.environments = texts(true);
            return;
        case Field::folderPath:
            record.folderPath = sharedText();
            return;
        case Field::id:
            record.id = uuid();
            return;
        case Field::isCliEnabled:
            record.isCliEnabled = boolean();
            return;
        case Field::isFavorite:
            record.isFavorite = boolean();
            return;
        case Field::isScraped:
            record.isScraped = boolean();
            return;
        case Field::modifiedAt:
            record.modifiedAt = date();
            return;
        case Field::scrapeMachineId:
            record.scrapeMachineId = sharedText();
            return;
        case Field::scrapeMachineName:
            record.scrapeMachineName = sharedText();
            return;
        // Handled here, though only two tables list the key, because the value goes to fill's
        // local and not into the record, and own is not given that local.
        case Field::autoDestroyOnExpiry:
            autoDestroy = boolean();
            return;
        default:
            own(record, field);
            return;
        }
    }

    // The default branch is met by a field that is in the table but has no case here: a key added
    // to kPasswordOwn alone would make every record carrying it decline. The other overloads work
    // the same way.
    void own(PasswordMetadata& record, Field field)
    {
        switch (field) {
        case Field::expiresAt:
            record.expiresAt = date();
            return;
        case Field::name:
            record.name = text();
            return;
        case Field::notes:
            record.notes = text();
            return;
        case Field::username:
            record.username = text();
            return;
        case Field::website:
            record.website = text();
            return;
        default:
            decline();
        }
    }

    void own(APIKeyMetadata& record, Field field)
    {
        switch (field) {
        case Field::expiresAt:
            record.expiresAt = date();
            return;
        case Field::name:
            record.name = text();
            return;
        case Field::notes:
            record.notes = text();
            return;
        case Field::website:
            record.website = text();
            return;
        default:
            decline();
        }
    }

    void own(CertificateMetadata& record, Field field)
    {
        switch (field) {
        case Field::expirationDate:
            record.expirationDate = date();
            return;
        case Field::issuer:
            record.issuer = text();
            return;
        case Field::name:
            record.name = text();
            return;
        case Field::notes:
            record.notes = text();
            return;
        case Field::subject:
            record.subject = text();
            return;
        default:
            decline();
        }
    }

    // kNoteOwn has a single entry, so one test does the work of a switch.
    void own(SecureNoteMetadata& record, Field field)
    {
        if (field != Field::title)
            decline();
        record.title = text();
    }

    void own(SSHKeyMetadata& record, Field field)
    {
        switch (field) {
        case Field::approvalPolicy:
            record.approvalPolicy = rawValue(sshKeyApprovalPolicyFromRawValue);
            return;
        case Field::boundHosts:
            // Hosts are kept in stored order, neither cached nor normalised, unlike environments.
            record.boundHosts = texts(false);
            return;
        case Field::comment:
            record.comment = text();
            return;
        case Field::fingerprint:
            record.fingerprint = text();
            return;
        case Field::keyType:
            record.keyType = rawValue(sshKeyTypeFromRawValue);
            return;
        case Field::name:
            record.name = text();
            return;
        case Field::publicKey:
            record.publicKey = text();
            return;
        default:
            decline();
        }
    }

    StrictJsonScanner& m_scanner;
    Reader& m_reader;
};

} // namespace

// The raw UTF-8 is the key, so a hit saves the conversion as well as the memory: the QString
// returned shares its data with the cached one.
template <ItemRecord Record>
QString RecordTextReader<Record>::shared(const QByteArray& utf8)
{
    if (const auto found = m_texts.constFind(utf8); found != m_texts.constEnd())
        return *found;
    QString text = utf8.isEmpty() ? QString(QLatin1StringView("")) : QString::fromUtf8(utf8);
    // The key may refer to the text being read: it is copied before it is kept.
    if (m_texts.size() < kMaxShared)
        m_texts.insert(QByteArray(utf8.constData(), utf8.size()), text);
    return text;
}

// The key is the list as stored, so the same tags in another order take a second entry.
template <ItemRecord Record>
QStringList RecordTextReader<Record>::tags(const QStringList& stored)
{
    if (stored.isEmpty())
        return stored;
    if (const auto found = m_lists.constFind(stored); found != m_lists.constEnd())
        return *found;
    QStringList normalized = normalizedTags(stored);
    if (m_lists.size() < kMaxShared)
        m_lists.insert(stored, normalized);
    return normalized;
}

template <ItemRecord Record>
std::optional<QDateTime> RecordTextReader<Record>::date(QByteArrayView text)
{
    // With keys in sorted order an expiresAt falls between createdAt and modifiedAt, so a
    // differing expiry replaces the remembered text before modifiedAt can match it.
    if (m_lastDate && QByteArrayView(m_lastDateText.data(), m_lastDateLength) == text)
        return m_lastDate;
    // The two forms the date reader takes are ASCII of 20 or 25 characters.
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    char16_t wide[25];
    for (qsizetype i = 0; i < text.size(); ++i)
        wide[i] = char16_t(static_cast<unsigned char>(text[i]));
    // The bytes were widened through unsigned char, as a signed 0xC3 would otherwise become 0xFFC3
    // and not 0x00C3.
    std::optional<QDateTime> date = json::decodeDate(QStringView(wide, text.size()));
    // A text that fails leaves the earlier date remembered, so text, length and date still belong
    // together.
    if (date) {
        std::memcpy(m_lastDateText.data(), text.data(), std::size_t(text.size()));
        m_lastDateLength = text.size();
        m_lastDate = date;
    }
    return date;
}

template <ItemRecord Record>
bool RecordTextReader<Record>::readInto(QByteArrayView text, QList<Record>& records)
{
    // The record is appended first and filled where it lies, which spares a move of a finished
    // one.
    records.emplaceBack();
    try {
        StrictJsonScanner scanner(text);
        scanner.skipSpace();
        RecordScan<Record, RecordTextReader>(scanner, *this).fill(records.back());
        scanner.skipSpace();
        if (scanner.atEnd())
            return true;
    } catch (const StrictJsonError&) {
    } catch (const Declined&) {}
    // Reached through either exception and also when other text follows the object. The partly
    // filled record goes; cache entries it made stay valid, as each depends only on its own key.
    records.removeLast();
    return false;
}

template <ItemRecord Record>
std::optional<Record> RecordTextReader<Record>::read(QByteArrayView text)
{
    QList<Record> one;
    if (!readInto(text, one))
        return std::nullopt;
    return std::move(one.front());
}

template <ItemRecord Record>
std::optional<QList<Record>> RecordTextReader<Record>::readList(QByteArrayView text)
{
    try {
        StrictJsonScanner scanner(text);
        scanner.skipSpace();
        QList<Record> records;
        // Each record is filled before the next append, which may move the list's storage and end
        // the reference emplaceBack returned.
        scanner.elements([&] { RecordScan<Record, RecordTextReader>(scanner, *this).fill(records.emplaceBack()); });
        scanner.skipSpace();
        // There is no partial list: trailing text, or one declined element, gives up the records
        // already read.
        if (!scanner.atEnd())
            return std::nullopt;
        return records;
    } catch (const StrictJsonError&) {
    } catch (const Declined&) {}
    return std::nullopt;
}

// The member templates are defined in this source file, so other sources can link only to the
// kinds instantiated here; a kind added to ItemRecord needs its line too.
template class RecordTextReader<PasswordMetadata>;
template class RecordTextReader<APIKeyMetadata>;
template class RecordTextReader<CertificateMetadata>;
template class RecordTextReader<SecureNoteMetadata>;
template class RecordTextReader<SSHKeyMetadata>;

} // namespace kestrow::metadata

#pragma once

// Decoding a stored metadata list straight from its UTF-8 bytes.
//
// A list of 10,000 records is a few megabytes of JSON; building a QJsonDocument of it and a
// QJsonObject per record costs far more than the records themselves. The reader here pulls each
// record's members out of the text and converts only the fields the record reads. It takes only
// the plainest JSON: anything else (a byte-order mark, an escape outside the standard ones, raw
// control characters, numbers with exponents or many digits, deep nesting, keys written with
// escapes, bytes that are not UTF-8) and the list is left to QJsonDocument, so every list
// decodes exactly as QJsonDocument and the records' fromJson decode it. A record that does not
// decode is handed to QJsonDocument and fromJson too, so it is kept and reported as before.

#include "AuthenticatorData/VaultMetadataStore.h"
#include "AuthenticatorData/internal/MetadataRecordReader.h"

#include "core/JsonDecoding.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <string_view>
#include <vector>

namespace kestrow::metadata {

// A member name as the records spell it: ASCII, so the same text serves a QJsonObject lookup and
// a byte comparison.
using FieldName = std::u16string_view;
// The name as a QString over the same static text.
QString fieldKey(FieldName name);

// One JSON value as it stands in the text, checked but not yet converted.
struct TextValue {
    enum class Kind : unsigned char { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    bool escaped = false; // a string with at least one escape
    bool ascii = true;    // a string of ASCII bytes only
    QByteArrayView text;  // a string's bytes between its quotes; an array's or object's whole text
};

struct TextMember {
    QByteArrayView key; // never holds an escape
    TextValue value;
};

// The readers of core/JsonDecoding.h over a QJsonObject: what fromJson has always used.
class JsonObjectFields final {
public:
    explicit JsonObjectFields(const QJsonObject& object) : m_object(object) {}

    QString requireString(FieldName name) const;
    std::optional<QString> optionalString(FieldName name) const;
    bool boolOr(FieldName name, bool fallback) const;
    QUuid requireUuid(FieldName name) const;
    QDateTime requireDate(FieldName name) const;
    std::optional<QDateTime> optionalDate(FieldName name) const;
    QStringList stringListOr(FieldName name) const;
    template <typename FromRawValue>
    auto optionalRawValue(FieldName name, FromRawValue fromRawValue) const
    {
        return json::optionalRawValue(m_object, fieldKey(name), fromRawValue);
    }

private:
    const QJsonObject& m_object;
};

// The same readers over one record's members read from the text. Where a key appears twice the
// last one counts, as in a QJsonObject. A field that does not read throws JsonDecodingError.
class TextFields final {
public:
    explicit TextFields(const std::vector<TextMember>& members) : m_members(members) {}

    QString requireString(FieldName name) const;
    std::optional<QString> optionalString(FieldName name) const;
    bool boolOr(FieldName name, bool fallback) const;
    QUuid requireUuid(FieldName name) const;
    QDateTime requireDate(FieldName name) const;
    std::optional<QDateTime> optionalDate(FieldName name) const;
    QStringList stringListOr(FieldName name) const;
    template <typename FromRawValue>
    auto optionalRawValue(FieldName name, FromRawValue fromRawValue) const -> decltype(fromRawValue(QString()))
    {
        const TextValue* value = find(name);
        if (value == nullptr || value->kind == TextValue::Kind::null)
            return std::nullopt;
        const auto parsed = value->kind == TextValue::Kind::string ? fromRawValue(stringOf(*value))
                                                                   : decltype(fromRawValue(QString()))();
        if (!parsed)
            fail(JsonDecodingErrorCode::dataCorrupted, name);
        return parsed;
    }

private:
    const TextValue* find(FieldName name) const;
    const TextValue& required(FieldName name) const;
    const TextValue* present(FieldName name) const;
    [[noreturn]] static void fail(JsonDecodingErrorCode code, FieldName name);
    static QString stringOf(const TextValue& value);

    const std::vector<TextMember>& m_members;
};

// A list's text decoded as decodeListWithQt decodes it, or nullopt when the text holds something
// this reader leaves to QJsonDocument. Record needs readFields (see PasswordMetadata).
template <typename Record>
std::optional<VaultMetadataStore::LoadedList<Record>> decodeListText(QByteArrayView data, const QString& key);

// The list parsed by QJsonDocument and each element by Record::fromJson. Throws
// MetadataLoadError when the text is not a JSON array.
template <typename Record>
VaultMetadataStore::LoadedList<Record> decodeListWithQt(const QByteArray& data, const QString& key);

// A list of item records read in one pass (MetadataRecordReader.h) where that reader takes all
// of it, else decodeListText, falling back to decodeListWithQt.
template <typename Record>
VaultMetadataStore::LoadedList<Record> decodeList(const QByteArray& data, const QString& key)
{
    if constexpr (ItemRecord<Record>) {
        if (std::optional<QList<Record>> records = RecordTextReader<Record>().readList(data))
            return {*std::move(records), {}, {}};
    }
    if (std::optional<VaultMetadataStore::LoadedList<Record>> decoded = decodeListText<Record>(data, key))
        return *std::move(decoded);
    return decodeListWithQt<Record>(data, key);
}

} // namespace kestrow::metadata

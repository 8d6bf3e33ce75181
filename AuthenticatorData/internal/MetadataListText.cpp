/*
 * Turns the stored UTF-8 JSON of a metadata list into records without building a QJsonDocument of
 * the whole. decodeListText drives a Scanner over the bytes, gathers one record's members as views
 * into the text and lets Record::readFields pull typed values out of them through TextFields. Two
 * exceptions steer the flow: JsonDecodingError gives up one record, which is then parsed alone
 * through Qt, while LeftToQt gives up the whole list and ends as nullopt, after which the caller
 * turns to decodeListWithQt. The views own nothing, so the input bytes must outlive the decoding.
 */
#include "AuthenticatorData/internal/MetadataListText.h"

#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"
#include "AuthenticatorData/VaultFolderState.h"

#include "core/JsonDates.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QVarLengthArray>

#include <array>

namespace kestrow::metadata {

namespace {

// The text holds something only QJsonDocument may judge.
struct LeftToQt {};

// Being [[noreturn]], it lets callers go on after a failed check as if the check had held, with no
// error value to pass back through the recursion.
[[noreturn]] void leaveToQt()
{
    throw LeftToQt{};
}

// Deeper nesting than any record has goes to QJsonDocument, whose own limit is far above this.
constexpr int kMaxDepth = 64;
// Longer numbers go to QJsonDocument, which decides how they round.
constexpr int kMaxNumberDigits = 15;

// Bytes a string may hold as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
    std::array<bool, 256> table{};
    // The range takes in 0x7F, since JSON bars only characters below 0x20 from standing raw. Bytes
    // from 0x80 up stay false, so that string() stops at them and checks them as UTF-8.
    for (int c = 0x20; c < 0x80; ++c)
        table[std::size_t(c)] = c != '"' && c != '\\';
    return table;
}();

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    // Setting bit 0x20 lowers the letter's case: 'B' (0x42) becomes 'b' (0x62), which gives 1 + 10
    // = 11. The caller must have checked isHexDigit first, as any other character gives a
    // meaningless number.
    return (c | 0x20) - 'a' + 10;
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at p that starts with a byte of 0x80 or above:
// no overlong forms, no surrogates, nothing above U+10FFFF.
qsizetype utf8SequenceLength(const char* p, const char* end)
{
    // Each byte is bounds-checked as it is asked for, so a sequence cut off by the end of the text
    // is refused instead of read past.
    const auto at = [&](qsizetype i) -> unsigned char {
        if (p + i >= end)
            leaveToQt();
        return static_cast<unsigned char>(p[i]);
    };
    const unsigned char lead = at(0);
    // Leads 0x80 to 0xBF are stray continuation bytes, and 0xC0 and 0xC1 could only begin overlong
    // forms of ASCII; all of these fall through to the last leaveToQt().
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!isContinuation(at(1)))
            leaveToQt();
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned char second = at(1);
        // The second byte's range depends on the lead. After 0xE0 anything below 0xA0 would be
        // overlong (E0 9F BF is U+07FF, which fits in two bytes); after 0xED anything above 0x9F
        // would be a surrogate (ED A0 80 is U+D800).
        const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        if (second < low || second > high || !isContinuation(at(2)))
            leaveToQt();
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned char second = at(1);
        // The same narrowing at the ends of the four-byte range: F0 8F BF BF would be U+FFFF,
        // which fits in three bytes, and F4 90 80 80 would be U+110000, past the last code point.
        const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        if (second < low || second > high || !isContinuation(at(2)) || !isContinuation(at(3)))
            leaveToQt();
        return 4;
    }
    leaveToQt();
}

// A pull reader over checked JSON text; whatever it does not take throws LeftToQt.
class Scanner final {
public:
    Scanner(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    const char* position() const { return m_p; }
    bool atEnd() const { return m_p == m_end; }

    void skipSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    char peek() const
    {
        // Text that stops in the middle of a value ends here, so callers may look at the next
        // character without a bounds check of their own.
        if (m_p >= m_end)
            leaveToQt();
        return *m_p;
    }

    void expect(char c)
    {
        if (peek() != c)
            leaveToQt();
        ++m_p;
    }

    // After a value: true at a comma (taken, with the space after it), false at `close` (taken).
    bool nextElement(char close)
    {
        skipSpace();
        const char c = peek();
        ++m_p;
        if (c == ',') {
            // A trailing comma needs no test here: the caller goes on to read a value or a key,
            // and the closing bracket it finds instead is refused there.
            skipSpace();
            return true;
        }
        if (c != close)
            leaveToQt();
        return false;
    }

    // Opens an array or object: true when it is empty (and then closed already).
    bool open(char opening, char close)
    {
        expect(opening);
        skipSpace();
        // When this returns false the reader stands on the first element with the space already
        // skipped, which is what the do-while loops of the callers rely on.
        if (peek() == close) {
            ++m_p;
            return true;
        }
        return false;
    }

    // Checks one value and moves past it, recursing into containers. The depth limit also bounds
    // the recursion, so hostile nesting cannot exhaust the stack. The list itself counts as depth
    // 0, its elements as 1 and a record's member values as 2; a container at depth 64 is refused.
    TextValue value(int depth)
    {
        TextValue result;
        const char* start = m_p;
        switch (peek()) {
        case '"':
            string(result);
            // Returns early because string() has already set the text to the bytes between the
            // quotes; the assignment at the end would put the quotes back in.
            return result;
        case '{':
            if (depth >= kMaxDepth)
                leaveToQt();
            result.kind = TextValue::Kind::object;
            if (!open('{', '}'))
                do {
                    // Nested members are only checked, not kept, so whether their keys hold
                    // escapes does not matter here.
                    member(depth + 1);
                } while (nextElement('}'));
            break;
        case '[':
            if (depth >= kMaxDepth)
                leaveToQt();
            result.kind = TextValue::Kind::array;
            if (!open('[', ']'))
                do {
                    value(depth + 1);
                } while (nextElement(']'));
            break;
        case 't':
            literal("true");
            result.kind = TextValue::Kind::boolean;
            result.boolean = true;
            break;
        case 'f':
            literal("false");
            result.kind = TextValue::Kind::boolean;
            break;
        case 'n':
            literal("null");
            break;
        default:
            // Whatever starts no other value lands here too, and number() refuses it unless it
            // begins with a minus sign or a digit.
            number();
            result.kind = TextValue::Kind::number;
            break;
        }
        result.text = QByteArrayView(start, m_p);
        return result;
    }

    // One member of an object: its key (false when the key holds an escape) and its value.
    bool member(int depth, TextMember* into = nullptr)
    {
        TextValue key;
        string(key);
        skipSpace();
        expect(':');
        skipSpace();
        const TextValue memberValue = value(depth);
        if (into)
            *into = TextMember{key.text, memberValue};
        return !key.escaped;
    }

    // Expects the opening quote and ends just past the closing one. The flags are only ever
    // switched one way, so the caller must pass a fresh TextValue.
    void string(TextValue& value)
    {
        expect('"');
        value.kind = TextValue::Kind::string;
        const char* start = m_p;
        for (;;) {
            while (m_p < m_end && kPlainStringBytes[static_cast<unsigned char>(*m_p)])
                ++m_p;
            // At the end of the text peek() throws, so an unterminated string does not loop or run
            // on.
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"')
                break;
            if (c == '\\') {
                value.escaped = true;
                escape();
            } else if (c >= 0x80) {
                value.ascii = false;
                m_p += utf8SequenceLength(m_p, m_end);
            } else {
                leaveToQt(); // a raw control character
            }
        }
        value.text = QByteArrayView(start, m_p);
        ++m_p;
    }

private:
    // Starts on the backslash and checks the escape without converting it; unescaped() relies on
    // this check and reads the same bytes without bounds tests.
    void escape()
    {
        ++m_p;
        switch (peek()) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            ++m_p;
            return;
        case 'u':
            // The reader stands on the 'u' here, so five bytes have to be left: the letter and its
            // four hex digits.
            if (m_end - m_p < 5)
                leaveToQt();
            for (int i = 1; i <= 4; ++i)
                if (!isHexDigit(m_p[i]))
                    leaveToQt();
            m_p += 5;
            return;
        default:
            leaveToQt();
        }
    }

    // What follows the word is not looked at: in "truex" the 'x' is left for nextElement, which
    // takes neither a comma nor a closing bracket there and refuses it.
    void literal(std::string_view word)
    {
        if (m_end - m_p < qsizetype(word.size()) || std::string_view(m_p, word.size()) != word)
            leaveToQt();
        m_p += word.size();
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)? with few digits; exponents go to QJsonDocument.
    void number()
    {
        // Counts the digits on both sides of the point together, so 12.345 has five. The value
        // itself is not computed; only the shape is checked.
        int digits = 0;
        const auto run = [&] {
            while (m_p < m_end && isDigit(*m_p)) {
                ++m_p;
                ++digits;
            }
        };
        if (m_p < m_end && *m_p == '-')
            ++m_p;
        const char first = peek();
        // After a leading zero no further digit is taken, so "01" leaves the 1 behind and fails in
        // nextElement.
        if (first == '0') {
            ++m_p;
            ++digits;
        } else if (first >= '1' && first <= '9') {
            run();
        } else {
            leaveToQt();
        }
        if (m_p < m_end && *m_p == '.') {
            ++m_p;
            const int before = digits;
            run();
            // At least one digit must follow the point, so "1." is refused.
            if (digits == before)
                leaveToQt();
        }
        if (digits > kMaxNumberDigits || (m_p < m_end && (*m_p == 'e' || *m_p == 'E')))
            leaveToQt();
    }

    const char* m_p;
    const char* m_end;
};

void appendUtf16(QString& out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        out.append(QChar(char16_t(codePoint)));
        return;
    }
    // Splits a code point above U+FFFF into a surrogate pair. U+1F600 leaves 0xF600, whose top
    // bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
    codePoint -= 0x10000;
    out.append(QChar(char16_t(0xD800 + (codePoint >> 10))));
    out.append(QChar(char16_t(0xDC00 + (codePoint & 0x3FF))));
}

// A checked string with escapes: each \uXXXX gives its code unit as it is (a lone surrogate too).
QString unescaped(QByteArrayView text)
{
    QString out;
    // The byte count is an upper bound for the UTF-16 length: an escape of two or six bytes gives
    // one unit, and a four-byte sequence gives two.
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            // Reading past the backslash needs no bounds test, because Scanner::string has already
            // found each escape complete. Text that has not been through it must not be passed in.
            const char kind = p[1];
            p += 2;
            switch (kind) {
            case 'b':
                out.append(QChar(u'\b'));
                break;
            case 'f':
                out.append(QChar(u'\f'));
                break;
            case 'n':
                out.append(QChar(u'\n'));
                break;
            case 'r':
                out.append(QChar(u'\r'));
                break;
            case 't':
                out.append(QChar(u'\t'));
                break;
            case 'u': {
                const int unit = hexValue(p[0]) << 12 | hexValue(p[1]) << 8 | hexValue(p[2]) << 4 | hexValue(p[3]);
                out.append(QChar(char16_t(unit)));
                p += 4;
                break;
            }
            default:
                out.append(QChar(char16_t(kind)));
                break; // the quote, backslash or slash
            }
        } else if (c < 0x80) {
            out.append(QChar(char16_t(c)));
            ++p;
        } else {
            const qsizetype length = utf8SequenceLength(p, end);
            // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
            // Each later byte adds six bits, so E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
            char32_t codePoint = c & (0xFF >> (length + 1));
            for (qsizetype i = 1; i < length; ++i)
                codePoint = codePoint << 6 | (static_cast<unsigned char>(p[i]) & 0x3F);
            appendUtf16(out, codePoint);
            p += length;
        }
    }
    return out;
}

// A short ASCII string as UTF-16 on the stack, for the UUID and date readers.
template <std::size_t N>
struct ShortText {
    std::array<char16_t, N> units{};
    qsizetype size = 0;
    // Points into this object's own array, so the view must not outlive the ShortText it came
    // from.
    QStringView view() const { return QStringView(units.data(), size); }
};

// The text of a plain string of at most N bytes; nullopt when it is longer or not plain, and
// then the caller converts the whole string.
template <std::size_t N>
std::optional<ShortText<N>> shortText(const TextValue& value)
{
    if (value.escaped || !value.ascii || value.text.size() > qsizetype(N))
        return std::nullopt;
    ShortText<N> text;
    text.size = value.text.size();
    for (qsizetype i = 0; i < text.size; ++i)
        text.units[std::size_t(i)] = char16_t(static_cast<unsigned char>(value.text[i]));
    return text;
}

bool sameName(QByteArrayView key, FieldName name)
{
    // Byte count and character count agree because the names are ASCII. The cast to unsigned char
    // below keeps bytes from 0x80 up from being sign-extended.
    if (key.size() != qsizetype(name.size()))
        return false;
    for (qsizetype i = 0; i < key.size(); ++i)
        if (char16_t(static_cast<unsigned char>(key[i])) != name[std::size_t(i)])
            return false;
    return true;
}

// One element as QJsonDocument and fromJson see it: a record, or kept aside with its problem.
template <typename Record>
void appendElement(VaultMetadataStore::LoadedList<Record>& list, const QJsonValue& element, qsizetype index,
                   const QString& key)
{
    // A bad element costs only itself: its JSON value is kept in `unreadable` and the problem
    // names its position in the stored array, not in `records`. Exceptions other than
    // JsonDecodingError pass through.
    if (!element.isObject()) {
        list.unreadable.append(element);
        list.problems.append({key, index, QStringLiteral("the record is not a JSON object")});
        return;
    }
    try {
        list.records.append(Record::fromJson(element.toObject()));
    } catch (const JsonDecodingError& error) {
        list.unreadable.append(element);
        list.problems.append({key, index, error.message()});
    }
}

// An element the text reader did not decode, parsed alone by QJsonDocument: the same value it
// has inside the list, since its text was checked already.
template <typename Record>
void appendWithQt(VaultMetadataStore::LoadedList<Record>& list, QByteArrayView text, qsizetype index,
                  const QString& key)
{
    // The brackets are needed because an element can be a bare string or number, while a
    // QJsonDocument holds an array or an object at its top.
    QByteArray wrapped;
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text).append(']');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    // Should Qt see the element differently from the Scanner, the whole list is given up and
    // decoded by Qt instead.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        leaveToQt();
    appendElement(list, document.array().at(0), index, key);
}

} // namespace

QString fieldKey(FieldName name)
{
    // fromRawData does not copy, so the name's characters must outlive the QString and its copies,
    // including the one handed to a JsonDecodingError. Names should therefore be literals.
    return QString::fromRawData(reinterpret_cast<const QChar*>(name.data()), qsizetype(name.size()));
}

// These forwarders hold no rules of their own; missing, null and mistyped values are judged by
// core/JsonDecoding.h. A change to what a reader accepts there needs the same change in
// TextFields, or the two paths would decode one record differently.
QString JsonObjectFields::requireString(FieldName name) const
{
    return json::requireString(m_object, fieldKey(name));
}

std::optional<QString> JsonObjectFields::optionalString(FieldName name) const
{
    return json::optionalString(m_object, fieldKey(name));
}

bool JsonObjectFields::boolOr(FieldName name, bool fallback) const
{
    return json::boolOr(m_object, fieldKey(name), fallback);
}

QUuid JsonObjectFields::requireUuid(FieldName name) const
{
    return json::requireUuid(m_object, fieldKey(name));
}

QDateTime JsonObjectFields::requireDate(FieldName name) const
{
    return json::requireDate(m_object, fieldKey(name));
}

std::optional<QDateTime> JsonObjectFields::optionalDate(FieldName name) const
{
    return json::optionalDate(m_object, fieldKey(name));
}

QStringList JsonObjectFields::stringListOr(FieldName name) const
{
    return json::stringListOr(m_object, fieldKey(name));
}

// The result points into the members vector and holds only until that vector is changed or cleared
// for the next record.
const TextValue* TextFields::find(FieldName name) const
{
    // The last of repeated keys counts, as in a QJsonObject.
    for (auto it = m_members.rbegin(); it != m_members.rend(); ++it)
        if (sameName(it->key, name))
            return &it->value;
    return nullptr;
}

// Keeps an absent key and an explicit null apart, as they carry different error codes. fail() does
// not return, so the dereference at the end is reached only with a value.
const TextValue& TextFields::required(FieldName name) const
{
    const TextValue* value = find(name);
    if (value == nullptr)
        fail(JsonDecodingErrorCode::keyNotFound, name);
    if (value->kind == TextValue::Kind::null)
        fail(JsonDecodingErrorCode::valueNotFound, name);
    return *value;
}

// For optional fields an absent key and an explicit null mean the same, and both come back as
// nullptr.
const TextValue* TextFields::present(FieldName name) const
{
    const TextValue* value = find(name);
    return value == nullptr || value->kind == TextValue::Kind::null ? nullptr : value;
}

void TextFields::fail(JsonDecodingErrorCode code, FieldName name)
{
    throw JsonDecodingError(code, fieldKey(name));
}

QString TextFields::stringOf(const TextValue& value)
{
    // Escapes have to be tested first: a string such as a\n written with an escape is pure ASCII
    // as well, and the Latin-1 path would keep its backslash. unescaped() decodes UTF-8 itself, so
    // a string with both is covered.
    if (value.escaped)
        return unescaped(value.text);
    if (value.ascii)
        return QString::fromLatin1(value.text);
    return QString::fromUtf8(value.text);
}

QString TextFields::requireString(FieldName name) const
{
    const TextValue& value = required(name);
    if (value.kind != TextValue::Kind::string)
        fail(JsonDecodingErrorCode::typeMismatch, name);
    return stringOf(value);
}

std::optional<QString> TextFields::optionalString(FieldName name) const
{
    const TextValue* value = present(name);
    if (value == nullptr)
        return std::nullopt;
    if (value->kind != TextValue::Kind::string)
        fail(JsonDecodingErrorCode::typeMismatch, name);
    return stringOf(*value);
}

bool TextFields::boolOr(FieldName name, bool fallback) const
{
    const TextValue* value = present(name);
    if (value == nullptr)
        return fallback;
    // The fallback stands in only for a missing or null value; a string or number in its place is
    // an error, not the default.
    if (value->kind != TextValue::Kind::boolean)
        fail(JsonDecodingErrorCode::typeMismatch, name);
    return value->boolean;
}

namespace {
// The UUID of a plain 36-byte text in the hyphenated form (hex digits of either case), read as
// json::parseUuid reads it; nullopt for any other text.
std::optional<QUuid> hyphenatedUuid(QByteArrayView text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    std::size_t next = 0;
    // The hyphens sit at 8, 13, 18 and 23, leaving groups of 8, 4, 4, 4 and 12 digits. All are
    // even, so a pair never straddles a hyphen, the last one is read at 34 and 35, and the 32
    // digits fill exactly 16 bytes.
    for (qsizetype i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        if (!isHexDigit(text[i]) || !isHexDigit(text[i + 1]))
            return std::nullopt;
        bytes[next++] = static_cast<unsigned char>(hexValue(text[i]) << 4 | hexValue(text[i + 1]));
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
}
} // namespace

QUuid TextFields::requireUuid(FieldName name) const
{
    const TextValue& value = required(name);
    if (value.kind != TextValue::Kind::string)
        fail(JsonDecodingErrorCode::typeMismatch, name);
    const std::optional<QUuid> uuid =
        value.escaped || !value.ascii ? json::parseUuid(stringOf(value)) : hyphenatedUuid(value.text);
    if (!uuid)
        fail(JsonDecodingErrorCode::dataCorrupted, name);
    return *uuid;
}

namespace {
// The converter comes in as a pointer because TextFields::stringOf is private: a free function
// cannot name it, but the member functions that call this one can.
std::optional<QDateTime> dateOf(const TextValue& value, QString (*stringOf)(const TextValue&))
{
    // Spares a QString allocation for short plain dates. `text` lives until the end of the if
    // statement, so its view stays valid during the call.
    if (const auto text = shortText<25>(value))
        return json::decodeDate(text->view());
    return json::decodeDate(stringOf(value));
}
} // namespace

QDateTime TextFields::requireDate(FieldName name) const
{
    const TextValue& value = required(name);
    if (value.kind != TextValue::Kind::string)
        fail(JsonDecodingErrorCode::typeMismatch, name);
    const std::optional<QDateTime> date = dateOf(value, &TextFields::stringOf);
    if (!date)
        fail(JsonDecodingErrorCode::dataCorrupted, name);
    return *date;
}

std::optional<QDateTime> TextFields::optionalDate(FieldName name) const
{
    const TextValue* value = present(name);
    if (value == nullptr)
        return std::nullopt;
    if (value->kind != TextValue::Kind::string)
        fail(JsonDecodingErrorCode::typeMismatch, name);
    const std::optional<QDateTime> date = dateOf(*value, &TextFields::stringOf);
    // An unreadable date throws instead of counting as absent. readExpiry takes the default of
    // autoDestroyOnExpiry from whether expiresAt has a value, so a quiet nullopt would turn an
    // expiring item into one that never expires.
    if (!date)
        fail(JsonDecodingErrorCode::dataCorrupted, name);
    return date;
}

QStringList TextFields::stringListOr(FieldName name) const
{
    const TextValue* value = present(name);
    if (value == nullptr)
        return {};
    if (value->kind != TextValue::Kind::array)
        fail(JsonDecodingErrorCode::typeMismatch, name);
    // The array's text was checked when the record was read; this walks it again for its strings.
    QStringList strings;
    // The text of an array value includes its brackets, so it can be opened again like a list of
    // its own.
    Scanner scanner(value->text.data(), value->text.data() + value->text.size());
    if (scanner.open('[', ']'))
        return strings;
    do {
        // Tested before string() is called, since that would throw LeftToQt on another kind of
        // element and give up the whole list, where a type mismatch concerns this record alone.
        if (scanner.peek() != '"')
            fail(JsonDecodingErrorCode::typeMismatch, name);
        TextValue element;
        scanner.string(element);
        strings.append(stringOf(element));
    } while (scanner.nextElement(']'));
    return strings;
}

template <typename Record>
std::optional<VaultMetadataStore::LoadedList<Record>> decodeListText(QByteArrayView data, const QString& key)
{
    VaultMetadataStore::LoadedList<Record> list;
    try {
        Scanner scanner(data.data(), data.data() + data.size());
        scanner.skipSpace();
        std::vector<TextMember> members;
        members.reserve(24);
        if (!scanner.open('[', ']')) {
            qsizetype index = 0;
            do {
                // Marks where the element begins, so that its exact text can be handed to Qt if it
                // does not decode here.
                const char* start = scanner.position();
                std::optional<Record> record;
                if (scanner.peek() == '{') {
                    // One vector serves all records: clear() keeps its capacity, so later records
                    // rarely allocate. The views of the previous record are gone from here on.
                    members.clear();
                    bool plainKeys = true;
                    if (!scanner.open('{', '}'))
                        do {
                            // member() has to stand left of the &&: on the right it would be
                            // skipped after the first escaped key, and the scanner would stop
                            // moving forward.
                            plainKeys = scanner.member(2, &members.emplace_back()) && plainKeys;
                        } while (scanner.nextElement('}'));
                    if (plainKeys) {
                        try {
                            record = Record::readFields(TextFields(members));
                        } catch (const JsonDecodingError&) {
                            // Decoded again below, so the problem is reported in fromJson's words.
                        }
                    }
                } else {
                    // An element that is no object is scanned only to find its end; appendWithQt
                    // then files it as unreadable.
                    scanner.value(1);
                }
                if (record)
                    list.records.append(*std::move(record));
                else
                    appendWithQt(list, QByteArrayView(start, scanner.position()), index, key);
                // Counts unreadable elements too, so a reported index matches the one
                // decodeListWithQt would give.
                ++index;
            } while (scanner.nextElement(']'));
        }
        scanner.skipSpace();
        // Anything but space after the closing bracket leaves the verdict on the whole text to Qt.
        if (!scanner.atEnd())
            leaveToQt();
    } catch (const LeftToQt&) {
        // The records gathered so far are dropped with `list`; a half-read list never reaches the
        // caller.
        return std::nullopt;
    }
    return list;
}

template <typename Record>
VaultMetadataStore::LoadedList<Record> decodeListWithQt(const QByteArray& data, const QString& key)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // Unlike a bad record, text that does not parse fails the whole list, because there are no
    // elements to keep aside.
    if (error.error != QJsonParseError::NoError)
        throw MetadataLoadError::decodeFailed(key + QStringLiteral(": ") + error.errorString());
    if (!document.isArray())
        throw MetadataLoadError::decodeFailed(key + QStringLiteral(": the stored value is not a JSON array"));
    const QJsonArray array = document.array();
    VaultMetadataStore::LoadedList<Record> list;
    list.records.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index)
        appendElement(list, array.at(index), index, key);
    return list;
}

// The templates are defined in this source file, so each record type used elsewhere has to be
// instantiated here or the program does not link. A type listed through the macro needs readFields
// as well as fromJson; VaultFolderState at the end gets only the Qt decoder.
#define KESTROW_METADATA_LIST_DECODERS(Record)                                                                         \
    template std::optional<VaultMetadataStore::LoadedList<Record>> decodeListText<Record>(QByteArrayView,              \
                                                                                          const QString&);             \
    template VaultMetadataStore::LoadedList<Record> decodeListWithQt<Record>(const QByteArray&, const QString&);

KESTROW_METADATA_LIST_DECODERS(PasswordMetadata)
KESTROW_METADATA_LIST_DECODERS(APIKeyMetadata)
KESTROW_METADATA_LIST_DECODERS(CertificateMetadata)
KESTROW_METADATA_LIST_DECODERS(SecureNoteMetadata)
KESTROW_METADATA_LIST_DECODERS(SSHKeyMetadata)
KESTROW_METADATA_LIST_DECODERS(PasswordDeletionTombstone)
KESTROW_METADATA_LIST_DECODERS(APIKeyDeletionTombstone)
KESTROW_METADATA_LIST_DECODERS(CertificateDeletionTombstone)
KESTROW_METADATA_LIST_DECODERS(NoteDeletionTombstone)
KESTROW_METADATA_LIST_DECODERS(SSHKeyDeletionTombstone)
#undef KESTROW_METADATA_LIST_DECODERS

template VaultMetadataStore::LoadedList<VaultFolderState> decodeListWithQt<VaultFolderState>(const QByteArray&,
                                                                                             const QString&);

} // namespace kestrow::metadata

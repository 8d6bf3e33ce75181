#include "activity/internal/ActivityJson.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrow::activityJson {

std::optional<QDateTime> decodeDate(QByteArrayView text)
{
    // The fraction, when there is one, stands between the seconds (ending at 19) and the zone.
    if (text.size() > 20 && text.at(19) == '.') {
        qsizetype end = 20;
        int milliseconds = 0;
        int digits = 0;
        while (end < text.size() && text.at(end) >= '0' && text.at(end) <= '9') {
            if (digits < 3)
                milliseconds = milliseconds * 10 + (text.at(end) - '0');
            ++digits;
            ++end;
        }
        if (digits == 0)
            return std::nullopt;
        for (int d = digits; d < 3; ++d)
            milliseconds *= 10;
        const QString whole = QString::fromLatin1(text.first(19)) + QString::fromLatin1(text.sliced(end));
        const auto date = json::decodeDate(whole);
        if (!date)
            return std::nullopt;
        return date->addMSecs(milliseconds);
    }
    if (text.size() != 20 && text.size() != 25)
        return std::nullopt;
    char16_t wide[25];
    for (qsizetype i = 0; i < text.size(); ++i)
        wide[i] = char16_t(static_cast<unsigned char>(text.at(i)));
    return json::decodeDate(QStringView(wide, text.size()));
}

QByteArray lineBytes(const QJsonObject& object)
{
    // A "/" can only stand inside a string in JSON text, so every one of them is escaped here.
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return bytes.replace("/", "\\/");
}

QByteArray exportBytes(const QJsonDocument& document)
{
    return document.toJson(QJsonDocument::Indented);
}

namespace {

// The first byte from `at` on (before `end`) that a plain string cannot hold as it stands: a
// quote, a backslash, a control byte or one past ASCII; `end` when there is none. Most strings
// are paths and command lines.
const char* firstSpecialByte(const char* at, const char* end)
{
    return reinterpret_cast<const char*>(StrictJsonScanner::skipPlain(reinterpret_cast<const unsigned char*>(at),
                                                                      reinterpret_cast<const unsigned char*>(end)));
}

// The ASCII bytes [from, to) widened to UTF-16 at `out`; where the text written ends.
char16_t* widened(const char* from, const char* to, char16_t* out)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; to - from >= 16; from += 16, out += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; from < to; ++from)
        *out++ = char16_t(static_cast<unsigned char>(*from));
    return out;
}

// Where the JSON string opening at `begin` closes, and how many characters it holds, when it is
// printable ASCII whose only escapes are "\/", "\"" and "\\" (as the history's own writer and
// most hooks write it); none for any other string, which the strict scanner reads.
std::optional<std::pair<const char*, qsizetype>> plainAsciiString(const char* begin, const char* end)
{
    qsizetype escapes = 0;
    for (const char* at = begin + 1;;) {
        at = firstSpecialByte(at, end);
        if (at == end)
            return std::nullopt;
        if (*at == '"')
            return std::pair{at, qsizetype(at - (begin + 1)) - escapes};
        if (*at != '\\' || at + 1 == end || (at[1] != '/' && at[1] != '"' && at[1] != '\\'))
            return std::nullopt;
        ++escapes;
        at += 2;
    }
}

} // namespace

QString scanString(StrictJsonScanner& scanner)
{
    if (scanner.peek() != '"')
        StrictJsonScanner::fail();
    // Written straight into the text's one allocation: a history's strings are nearly all paths
    // and words of ASCII with escaped slashes, and a refresh reads a hundred thousand lines.
    const char* begin = scanner.position();
    if (const auto plain = plainAsciiString(begin, begin + scanner.left())) {
        const auto [close, length] = *plain;
        QString text(length, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        // The runs between escapes widened as they stand; each escape is the byte after it.
        for (const char* from = begin + 1;;) {
            const char* escape = firstSpecialByte(from, close);
            out = widened(from, escape, out);
            if (escape == close)
                break;
            *out++ = char16_t(static_cast<unsigned char>(escape[1]));
            from = escape + 2;
        }
        scanner.advance(close + 1 - scanner.position());
        return text;
    }
    const QByteArray bytes = scanner.string();
    return QString::fromUtf8(bytes);
}

QStringList scanStringArray(StrictJsonScanner& scanner, qsizetype expected)
{
    QStringList strings;
    strings.reserve(expected);
    scanner.elements([&] { strings.append(scanString(scanner)); });
    return strings;
}

namespace {

// The UUID that the 36 characters at `text` spell in the hyphenated form, hex digits of either
// case; none for any other text. Read as checked, without intermediate strings: two ids a line,
// a hundred thousand lines a refresh.
std::optional<QUuid> hyphenatedUuid(const char* text)
{
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
#if defined(__SSE2__)
    // The 32 digits side by side, then sixteen at a time: each byte's value as a digit and as a
    // letter of either case (a byte that is neither wraps beyond both ranges), two digits to a
    // byte of the id.
    char digits[32];
    std::memcpy(digits, text, 8);
    std::memcpy(digits + 8, text + 9, 4);
    std::memcpy(digits + 12, text + 14, 4);
    std::memcpy(digits + 16, text + 19, 4);
    std::memcpy(digits + 20, text + 24, 12);
    __m128i halves[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 16 * half));
        const __m128i digit = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
        const __m128i letter = _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
        const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
        if (_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)) != 0xFFFF)
            return std::nullopt;
        const __m128i value = _mm_or_si128(_mm_and_si128(isDigit, digit),
                                           _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
        // In each pair the first digit (the lower byte) is the high half of the id's byte.
        halves[half] =
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(value, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(value, 8));
    }
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), _mm_packus_epi16(halves[0], halves[1]));
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
#else
    // Where each byte's two digits start in the hyphenated form.
    static constexpr std::array<int, 16> kStarts{0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
    std::uint8_t bytes[16];
    int invalid = 0;
    for (std::size_t byte = 0; byte < kStarts.size(); ++byte) {
        const int high = StrictJsonScanner::hexDigit(static_cast<unsigned char>(text[kStarts[byte]]));
        const int low = StrictJsonScanner::hexDigit(static_cast<unsigned char>(text[kStarts[byte] + 1]));
        invalid |= high | low; // negative when either is no digit
        bytes[byte] = std::uint8_t((high << 4) | (low & 0xf));
    }
    if (invalid < 0)
        return std::nullopt;
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), 16));
#endif
}

} // namespace

QUuid scanUuid(StrictJsonScanner& scanner)
{
    if (scanner.peek() != '"')
        StrictJsonScanner::fail();
    // Written plainly, as writers give it, the id is read in place; any other string (an escape
    // in it, say) is read strictly first.
    const char* at = scanner.position();
    if (scanner.left() >= 38 && at[37] == '"') {
        if (const auto uuid = hyphenatedUuid(at + 1)) {
            scanner.advance(38);
            return *uuid;
        }
    }
    const QByteArray text = scanner.string();
    if (text.size() != 36)
        StrictJsonScanner::fail();
    const auto uuid = hyphenatedUuid(text.constData());
    if (!uuid)
        StrictJsonScanner::fail();
    return *uuid;
}

char16_t* writeUuidText(char16_t* out, const QUuid& uuid)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    // The fields in the order of the UUID's big-endian bytes, read straight from the fields
    // rather than through a byte array made for each one.
    const auto hex = [&](std::uint64_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *out++ = kHex[(value >> shift) & 0xf];
    };
    hex(uuid.data1, 8);
    *out++ = u'-';
    hex(uuid.data2, 4);
    *out++ = u'-';
    hex(uuid.data3, 4);
    *out++ = u'-';
    hex((std::uint64_t(uuid.data4[0]) << 8) | uuid.data4[1], 4);
    *out++ = u'-';
    for (int i = 2; i < 8; ++i)
        hex(uuid.data4[i], 2);
    return out;
}

int compareUuidTexts(const QUuid& a, const QUuid& b)
{
    if (a.data1 != b.data1)
        return a.data1 < b.data1 ? -1 : 1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2 ? -1 : 1;
    if (a.data3 != b.data3)
        return a.data3 < b.data3 ? -1 : 1;
    return std::memcmp(a.data4, b.data4, sizeof a.data4);
}

void appendUuidText(QString& out, const QUuid& uuid)
{
    char16_t text[kUuidTextLength];
    writeUuidText(text, uuid);
    out.append(QStringView(text, kUuidTextLength));
}

namespace {

// The date that the 22 bytes at `text` spell as "\"YYYY-MM-DDTHH:MM:SSZ\"" (quotes included),
// when each field is in its range: the form this writer gives every date. None for anything
// else, which the full reader decides, so a date read here is the one it would give.
std::optional<QDateTime> plainUtcDate(const char* text)
{
    if (text[0] != '"' || text[21] != '"')
        return std::nullopt;
    const std::optional<qint64> seconds = json::plainUtcSeconds(text + 1);
    if (!seconds)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC);
}

} // namespace

QDateTime scanDate(StrictJsonScanner& scanner)
{
    if (scanner.peek() != '"')
        StrictJsonScanner::fail();
    // Read in place when written as this writer writes it (two dates a line, a hundred
    // thousand lines a refresh); any other text, a fraction or an offset say, is read in full.
    if (scanner.left() >= 22) {
        if (const auto date = plainUtcDate(scanner.position())) {
            scanner.advance(22);
            return *date;
        }
    }
    const QByteArray bytes = scanner.string();
    const auto date = decodeDate(bytes);
    if (!date)
        StrictJsonScanner::fail();
    return *date;
}

namespace {

// The integer that a plain run of at most 15 digits at the scanner spells ("-" before it
// allowed, no leading zero), which a double holds exactly; none for anything else (a fraction,
// an exponent, more digits), which the full number reader decides.
std::optional<std::pair<std::int64_t, qsizetype>> plainInteger(const char* at, qsizetype left)
{
    qsizetype i = 0;
    const bool negative = left > 0 && at[0] == '-';
    if (negative)
        ++i;
    const qsizetype first = i;
    std::int64_t value = 0;
    while (i < left && at[i] >= '0' && at[i] <= '9' && i - first < 16)
        value = value * 10 + (at[i++] - '0');
    const qsizetype digits = i - first;
    if (digits == 0 || digits > 15 || (digits > 1 && at[first] == '0'))
        return std::nullopt;
    if (i < left && (at[i] == '.' || at[i] == 'e' || at[i] == 'E'))
        return std::nullopt;
    return std::pair{negative ? -value : value, i};
}

} // namespace

std::int64_t scanInteger(StrictJsonScanner& scanner, std::int64_t minimum, std::int64_t maximum)
{
    if (const auto plain = plainInteger(scanner.position(), scanner.left())) {
        const auto [value, length] = *plain;
        if (value < minimum || value > maximum)
            StrictJsonScanner::fail();
        scanner.advance(length);
        return value;
    }
    const int next = scanner.peek();
    if (next != '-' && (next < '0' || next > '9'))
        StrictJsonScanner::fail();
    const double value = scanner.number();
    // Doubles hold every integer up to 2^53 exactly; larger values are refused by the range.
    if (std::floor(value) != value || value < double(minimum) || value > double(maximum) ||
        std::fabs(value) > 9007199254740992.0)
        StrictJsonScanner::fail();
    return std::int64_t(value);
}

void throwInvalidLine()
{
    throw JsonDecodingError(JsonDecodingErrorCode::invalidJson, QString());
}

} // namespace kestrow::activityJson

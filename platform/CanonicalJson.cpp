/*
 * Turns a QJsonValue tree into one fixed byte sequence by appending to a single QByteArray. The
 * write overloads for objects and arrays wrap their argument in a QJsonValue, and appendValue then
 * picks a writer by type. Objects and arrays call appendValue again for their members, so the
 * recursion is as deep as the value is nested. Strings and whole numbers go through appendString
 * and appendInteger, which other writers can call directly to get the same bytes.
 */
#include "platform/CanonicalJson.h"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

namespace kestrow::canonicalJson {

namespace {

bool hasSurrogate(QStringView text)
{
    // This scan lets a string without surrogates go straight to UTF-8 without a call to
    // withoutLoneSurrogates.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSurrogate(); });
}

// UTF-8 cannot carry a lone surrogate (Qt's encoder would write '?'); U+FFFD is its stable form.
QString withoutLoneSurrogates(const QString& text)
{
    QString result = text;
    // The extra step past a valid pair keeps its low half from being taken for a lone one. D83D
    // DE00 stays as it is, while the reversed DE00 D83D becomes two U+FFFD.
    for (qsizetype i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        if (c.isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            result[i] = QChar(QChar::ReplacementCharacter);
    }
    return result;
}

// The escape of one byte, or null when it stands for itself.
const char* escapeFor(unsigned char byte, char (&buffer)[7])
{
    static constexpr char kHex[] = "0123456789abcdef";
    switch (byte) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\t':
        return "\\t";
    case '\n':
        return "\\n";
    case '\f':
        return "\\f";
    case '\r':
        return "\\r";
    default:
        // Bytes from 0x80 up, the parts of multi-byte UTF-8 characters, also leave here as null
        // and stay literal.
        if (byte >= 0x20)
            return nullptr;
        buffer[0] = '\\';
        buffer[1] = 'u';
        buffer[2] = '0';
        buffer[3] = '0';
        buffer[4] = kHex[byte >> 4];
        buffer[5] = kHex[byte & 0xf];
        buffer[6] = '\0';
        return buffer;
    }
}


void appendNumber(QByteArray& out, const QJsonValue& value)
{
    const double number = value.toDouble();
    // Qt keeps integers it read or was given as 64-bit integers; toInteger() answers them
    // exactly, and answers the default for a fractional or out-of-range double.
    const qint64 integer = value.toInteger(0);
    // A zero from the first call may be the value or the default, so a second call with default 1
    // decides. For 0 both calls give 0 and it is an integer; for 0.5 they give 0 and 1, and it
    // goes on as a double.
    if (integer != 0 || (value.toInteger(1) == 0)) {
        appendInteger(out, integer);
        return;
    }
    if (!std::isfinite(number)) {
        out.append("null"); // JSON has no such number; Qt's own writer does the same
        return;
    }
    char buffer[64];
    // Without a precision argument to_chars gives the shortest text that reads back to the same
    // double, which fits easily in 64 characters, so the result's error code is not examined.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr - buffer);
}

void appendValue(QByteArray& out, const QJsonValue& value);

void appendObject(QByteArray& out, const QJsonObject& object)
{
    // Each member is read once, in the object's own order, and then sorted.
    std::vector<std::pair<QString, QJsonValue>> members;
    members.reserve(std::size_t(object.size()));
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        members.emplace_back(it.key(), it.value());
    // Code unit order is not UTF-8 byte order: U+1F600 starts with D83D and sorts before U+FF5E,
    // though its UTF-8 bytes sort after. Changing the comparison would change the output bytes.
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                            [](QChar x, QChar y) { return x.unicode() < y.unicode(); });
    });
    out.append('{');
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            out.append(',');
        first = false;
        appendString(out, key);
        out.append(':');
        appendValue(out, value);
    }
    out.append('}');
}

void appendArray(QByteArray& out, const QJsonArray& array)
{
    out.append('[');
    bool first = true;
    for (const QJsonValue& element : array) {
        if (!first)
            out.append(',');
        first = false;
        appendValue(out, element);
    }
    out.append(']');
}

void appendValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        appendNumber(out, value);
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array:
        appendArray(out, value.toArray());
        break;
    case QJsonValue::Object:
        appendObject(out, value.toObject());
        break;
    }
}

} // namespace

void appendString(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = hasSurrogate(text) ? withoutLoneSurrogates(text).toUtf8() : text.toUtf8();
    out.append('"');
    // Runs of bytes that need no escape go in whole.
    const char* const data = utf8.constData();
    qsizetype runStart = 0;
    char buffer[7];
    // For a"b the quote at index 1 flushes the run "a" and then the escape, runStart becomes 2,
    // and the append after the loop adds "b".
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char* escape = escapeFor(static_cast<unsigned char>(data[i]), buffer);
        if (!escape)
            continue;
        out.append(data + runStart, i - runStart).append(escape);
        runStart = i + 1;
    }
    out.append(data + runStart, utf8.size() - runStart);
    out.append('"');
}

void appendInteger(QByteArray& out, qint64 value)
{
    // The longest value, -9223372036854775808, takes 20 characters, and no terminator is written.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

QByteArray write(const QJsonValue& value)
{
    QByteArray out;
    appendValue(out, value);
    return out;
}

QByteArray write(const QJsonObject& object)
{
    // The explicit QJsonValue selects the first overload; passing the object itself would call
    // this function again without end.
    return write(QJsonValue(object));
}
QByteArray write(const QJsonArray& array)
{
    return write(QJsonValue(array));
}

} // namespace kestrow::canonicalJson

/*
 * Writes JSON as indented UTF-8 text straight into a byte array, two spaces to a level. Writer
 * walks a ready QJsonValue tree, with value, object and array calling one another for nested
 * content. ObjectWriter gives one object the same layout without building a tree: its caller
 * constructs it, adds members in ascending key order and then calls finish. Both append to the
 * output they were given, so the calls must follow the order of the text.
 */
#include "AuthenticatorData/internal/IndentedJson.h"

#include "platform/Crypto.h"

#include <QCborValue>
#include <QLocale>

namespace kestrow::indentedjson {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendEscapedUnit(QByteArray& out, char16_t unit)
{
    const char escaped[] = {
        '\\', 'u', kHex[(unit >> 12) & 0xf], kHex[(unit >> 8) & 0xf], kHex[(unit >> 4) & 0xf], kHex[unit & 0xf]};
    out.append(escaped, sizeof escaped);
}

} // namespace

void Writer::indent(int level)
{
    m_out.append(qsizetype(2) * level, ' ');
}

void Writer::string(QStringView text)
{
    m_out.append('"');
    const char16_t* const units = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        // A run of characters written as they stand (all of Base64, ids and dates) goes in one copy.
        qsizetype end = i;
        while (end < size && units[end] >= 0x20 && units[end] < 0x80 && units[end] != u'"' && units[end] != u'\\')
            ++end;
        if (end > i) {
            const qsizetype at = m_out.size();
            // Units in the run are one byte each in UTF-8, so the output grows by exactly end - i.
            m_out.resize(at + (end - i));
            char* to = m_out.data() + at;
            for (qsizetype k = i; k < end; ++k)
                *to++ = char(units[k]);
            i = end;
            continue;
        }
        const char16_t unit = units[i++];
        // Below 0x80 only a quote, a backslash or a control character gets here, since the run
        // above took the rest, 0x7f included.
        if (unit < 0x80) {
            switch (unit) {
            case u'"':
                m_out.append("\\\"");
                break;
            case u'\\':
                m_out.append("\\\\");
                break;
            case u'\b':
                m_out.append("\\b");
                break;
            case u'\f':
                m_out.append("\\f");
                break;
            case u'\n':
                m_out.append("\\n");
                break;
            case u'\r':
                m_out.append("\\r");
                break;
            case u'\t':
                m_out.append("\\t");
                break;
            default:
                appendEscapedUnit(m_out, unit);
                break;
            }
        } else if (unit < 0x800) {
            // Two bytes: U+00E9 becomes c3 a9.
            m_out.append(char(0xc0 | (unit >> 6)));
            m_out.append(char(0x80 | (unit & 0x3f)));
        } else if (QChar::isHighSurrogate(unit) && i < size && QChar::isLowSurrogate(units[i])) {
            // The test of i against size keeps a high surrogate at the end of the text from
            // reading past it. A pair is consumed as one character: d83d de00 is U+1F600, written
            // f0 9f 98 80.
            const char32_t code = QChar::surrogateToUcs4(unit, units[i++]);
            m_out.append(char(0xf0 | (code >> 18)));
            m_out.append(char(0x80 | ((code >> 12) & 0x3f)));
            m_out.append(char(0x80 | ((code >> 6) & 0x3f)));
            m_out.append(char(0x80 | (code & 0x3f)));
        } else if (QChar::isSurrogate(unit)) {
            // A lone surrogate has no UTF-8 form; Qt writes it as an escape, and so does this.
            appendEscapedUnit(m_out, unit);
        } else {
            m_out.append(char(0xe0 | (unit >> 12)));
            m_out.append(char(0x80 | ((unit >> 6) & 0x3f)));
            m_out.append(char(0x80 | (unit & 0x3f)));
        }
    }
    m_out.append('"');
}

void Writer::value(const QJsonValue& value, int level)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        m_out.append("null");
        break;
    case QJsonValue::Bool:
        m_out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double: {
        const QCborValue number = QCborValue::fromJsonValue(value);
        if (number.isInteger())
            m_out.append(QByteArray::number(number.toInteger()));
        else if (qIsFinite(value.toDouble()))
            m_out.append(QByteArray::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
        else
            m_out.append("null");
        break;
    }
    case QJsonValue::String:
        string(value.toString());
        break;
    case QJsonValue::Array:
        array(value.toArray(), level);
        break;
    case QJsonValue::Object:
        object(value.toObject(), level);
        break;
    }
}

void Writer::object(const QJsonObject& object, int level)
{
    m_out.append("{\n");
    for (auto it = object.constBegin(); it != object.constEnd();) {
        indent(level + 1);
        string(it.key());
        m_out.append(": ");
        value(it.value(), level + 1);
        // The iterator moves only after key and value are written, and whether it has reached the
        // end decides on the comma. An empty object skips the loop and comes out as two braces on
        // separate lines.
        m_out.append(++it == object.constEnd() ? "\n" : ",\n");
    }
    indent(level);
    m_out.append('}');
}

void Writer::array(const QJsonArray& array, int level)
{
    m_out.append("[\n");
    for (qsizetype i = 0; i < array.size(); ++i) {
        indent(level + 1);
        value(array.at(i), level + 1);
        m_out.append(i + 1 == array.size() ? "\n" : ",\n");
    }
    indent(level);
    m_out.append(']');
}

ObjectWriter::ObjectWriter(QByteArray& out, int level) : m_out(out), m_writer(out), m_level(level)
{
    // The newline is left to member or finish, so an object without members gets the same text as
    // from Writer::object.
    m_out.append('{');
}

void ObjectWriter::member(QLatin1StringView key)
{
    // QJsonObject keeps its keys sorted; a record that wrote them out of order would write a
    // text its toJson() never gives.
    Q_ASSERT(m_first || m_lastKey < key);
    m_lastKey = key;
    m_out.append(m_first ? "\n" : ",\n");
    m_first = false;
    m_writer.indent(m_level + 1);
    // The keys are the records' own ASCII field names: nothing in them needs escaping.
    m_out.append('"');
    m_out.append(key.data(), key.size());
    m_out.append("\": ");
}

void ObjectWriter::text(QLatin1StringView key, QStringView value)
{
    member(key);
    m_writer.string(value);
}

void ObjectWriter::boolean(QLatin1StringView key, bool value)
{
    member(key);
    m_out.append(value ? "true" : "false");
}

void ObjectWriter::base64(QLatin1StringView key, const QByteArray& bytes)
{
    member(key);
    // Base64 needs no escaping. The bytes may be a secret: the encoded copy is wiped.
    QByteArray encoded = bytes.toBase64();
    m_out.append('"');
    m_out.append(encoded);
    m_out.append('"');
    crypto::secureWipe(encoded);
}

void ObjectWriter::texts(QLatin1StringView key, const QStringList& values)
{
    member(key);
    m_out.append("[\n");
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Elements sit two levels below the object because their key is one below: at m_level 0
        // the key has two spaces before it and the elements four.
        m_writer.indent(m_level + 2);
        m_writer.string(values[i]);
        m_out.append(i + 1 == values.size() ? "\n" : ",\n");
    }
    m_writer.indent(m_level + 1);
    m_out.append(']');
}

void ObjectWriter::finish()
{
    // Must follow the last member, whose line is left open for either a comma or this newline.
    m_out.append('\n');
    m_writer.indent(m_level);
    m_out.append('}');
}

QByteArray document(const QJsonObject& object)
{
    QByteArray out;
    // Level 0 puts the outer braces at the left margin; the text ends at the closing brace, with
    // no newline after it.
    Writer(out).object(object, 0);
    return out;
}

} // namespace kestrow::indentedjson

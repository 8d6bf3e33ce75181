/*
 * Turns INI bytes into a map of values and back, with a set of helpers for each direction. For
 * reading, nextLine() cuts out one logical line still encoded; parse() splits it at "=", decodes
 * the key and passes the raw value through unescapedValue() and valueOf(), which settle whether it
 * is text, a list or another type. For writing, write() sorts the keys into groups, textOf() picks
 * the text form and appendEscapedText() escapes and quotes it. The two sides mirror each other, so
 * a changed prefix, stream version or escape on one needs its match on the other.
 */
#include "platform/SettingsIniFile.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QStringList>
#include <QVariantList>

namespace kestrow::settingsIni {

namespace {

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || isLineBreak(c);
}

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

char hexDigit(unsigned value)
{
    return "0123456789ABCDEF"[value & 0xF];
}

// One logical line: where it starts and ends in the data, and where its first "=" outside quotes
// is (-1: none). Leading blanks and whole comment lines are passed over; a ";" outside quotes
// ends the line there (the rest is a comment, passed over by the next call); a "\" takes the
// next character with it, so an escaped line break continues the line.
struct Line {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype equals = -1;
};

// `at` carries the position from one call to the next. False means the end of the data: once
// blanks and comments are passed, any remaining character makes the line at least one long.
bool nextLine(QByteArrayView data, qsizetype& at, Line& line)
{
    const qsizetype size = data.size();
    for (;;) {
        while (at < size && isBlank(data[at]))
            ++at;
        if (at < size && data[at] == ';') {
            while (at < size && !isLineBreak(data[at]))
                ++at;
            continue;
        }
        break;
    }
    line = Line{at, at, -1};
    bool quoted = false;
    qsizetype i = at;
    while (i < size) {
        const char c = data[i];
        // Inside quotes a line break is part of the value, so a quote left open takes in the lines
        // that follow up to the next quote.
        if (isLineBreak(c) && !quoted)
            break;
        if (c == ';' && !quoted)
            break;
        ++i;
        if (c == '=' && !quoted && line.equals < 0) {
            line.equals = i - 1;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '\\' && i < size) {
            // Taken without a look at what it is, so an escaped quote does not toggle `quoted` and
            // an escaped ";" does not end the line.
            const char escaped = data[i++];
            // "\r\n" and "\n\r" after a backslash are one line break.
            if (i < size && ((escaped == '\n' && data[i] == '\r') || (escaped == '\r' && data[i] == '\n')))
                ++i;
        }
    }
    // `at` stays on the line break or ";" that ended the line; the next call passes over it as a
    // blank or a comment.
    at = i;
    line.end = i;
    return line.end > line.start;
}

// Undoes appendEscapedKey(): "a%20b" gives "a b" and "%U20AC" the one character U+20AC. A "%"
// without enough hex digits after it is kept as it stands.
QString unescapedKey(QByteArrayView raw)
{
    const QString text = QString::fromUtf8(raw);
    QString key;
    key.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == u'\\') {
            key += u'/';
            ++i;
            continue;
        }
        if (c == u'%' && i + 1 < text.size()) {
            const bool wide = text[i + 1] == u'U';
            const qsizetype digits = wide ? 4 : 2;
            const qsizetype first = i + 1 + (wide ? 1 : 0);
            if (first + digits <= text.size()) {
                unsigned value = 0;
                bool ok = true;
                for (qsizetype d = 0; d < digits && ok; ++d) {
                    const int h = hexValue(text[first + d].unicode());
                    ok = h >= 0;
                    // For a bad digit this adds a wrapped -1, which has no effect as `ok` then
                    // discards `value`.
                    value = value * 16 + unsigned(h);
                }
                if (ok) {
                    key += QChar(char16_t(value));
                    i = first + digits;
                    continue;
                }
            }
        }
        key += c;
        ++i;
    }
    return key;
}

// Works on UTF-16 units, so a character beyond U+FFFF becomes two %U groups. "%" and a real
// backslash are escaped as well (%25, %5C), which keeps them apart from the escape mark and from
// the "\" standing for "/".
void appendEscapedKey(const QString& key, QByteArray& out)
{
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                   c == u'-' || c == u'.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hexDigit(c >> 4);
            out += hexDigit(c);
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexDigit(c >> shift);
        }
    }
}

// Drops the spaces and tabs at the end of `text` past `keep` characters.
void chopTrailingBlanks(QString& text, qsizetype keep)
{
    qsizetype n = text.size();
    while (n > keep && (text[n - 1] == u' ' || text[n - 1] == u'\t'))
        --n;
    text.truncate(n);
}

// A value's text: its elements, and whether a "," outside quotes made it a list.
struct ValueText {
    QStringList elements;
    bool isList = false;
};

// Splits and decodes the raw bytes after "=": `1, "a, b"` gives the elements "1" and "a, b" with
// isList set. At least one element comes back, even for an empty value, and valueOf() relies on
// that.
ValueText unescapedValue(QByteArrayView raw)
{
    ValueText value;
    QString current;
    bool inQuotes = false;
    bool currentQuoted = false;
    qsizetype keep = 0; // characters of `current` that trailing-blank chopping leaves alone
    const qsizetype size = raw.size();
    qsizetype i = 0;
    const auto skipBlanks = [&] {
        while (i < size && (raw[i] == ' ' || raw[i] == '\t'))
            ++i;
        keep = current.size();
    };
    skipBlanks();
    while (i < size) {
        const char c = raw[i];
        if (c == '\\') {
            ++i;
            if (i >= size)
                break;
            const char e = raw[i++];
            switch (e) {
            case 'a':
                current += u'\a';
                break;
            case 'b':
                current += u'\b';
                break;
            case 'f':
                current += u'\f';
                break;
            case 'n':
                current += u'\n';
                break;
            case 'r':
                current += u'\r';
                break;
            case 't':
                current += u'\t';
                break;
            case 'v':
                current += u'\v';
                break;
            case '"':
            case '?':
            case '\'':
            case '\\':
                current += QLatin1Char(e);
                break;
            case 'x': {
                if (i >= size || hexValue(char16_t(uchar(raw[i]))) < 0)
                    break; // "\x" without a digit stands for nothing
                char16_t code = 0;
                // Takes every hex digit that follows, not just two, and keeps the low 16 bits;
                // this is why appendEscapedText() escapes a hex digit coming after a numeric
                // escape.
                while (i < size && hexValue(char16_t(uchar(raw[i]))) >= 0)
                    code = char16_t((code << 4) + hexValue(char16_t(uchar(raw[i++]))));
                current += QChar(code);
                break;
            }
            case '\n':
            case '\r':
                // A continued line: the break (one of \n, \r, \r\n, \n\r) is no part of the value.
                if (i < size && isLineBreak(raw[i]) && raw[i] != e)
                    ++i;
                break;
            default:
                if (e >= '0' && e <= '7') {
                    char16_t code = char16_t(e - '0');
                    while (i < size && raw[i] >= '0' && raw[i] <= '7')
                        code = char16_t((code << 3) + (raw[i++] - '0'));
                    current += QChar(code);
                }
                // any other escaped character is dropped
                break;
            }
            // An escaped blank has to stay: for `a\t` followed by two spaces, `keep` is 2 and only
            // the spaces are chopped.
            keep = current.size();
            continue;
        }
        if (c == '"') {
            ++i;
            currentQuoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
            continue;
        }
        if (c == ',' && !inQuotes) {
            if (!currentQuoted)
                chopTrailingBlanks(current, keep);
            value.isList = true;
            value.elements.append(current);
            current.clear();
            currentQuoted = false;
            ++i;
            skipBlanks();
            continue;
        }
        // raw[i] is ordinary text here, or a comma inside quotes. The run ends only at ASCII
        // characters, so no multi-byte UTF-8 sequence is cut before decoding.
        qsizetype j = i + 1;
        while (j < size && raw[j] != '\\' && raw[j] != '"' && !(raw[j] == ',' && !inQuotes))
            ++j;
        current += QString::fromUtf8(raw.sliced(i, j - i));
        i = j;
    }
    if (!currentQuoted)
        chopTrailingBlanks(current, keep);
    value.elements.append(current);
    return value;
}

// A stream that ends early or fails to decode gives an invalid QVariant rather than a partly read
// value. `version` has to be the one toStream() wrote with.
QVariant fromStream(QByteArrayView text, QDataStream::Version version)
{
    QByteArray bytes = text.toByteArray();
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    stream.setVersion(version);
    QVariant value;
    stream >> value;
    return stream.status() == QDataStream::Ok ? value : QVariant();
}

// The value one element of text stands for ("@..." forms; see the header).
QVariant typedValue(const QString& text)
{
    if (!text.startsWith(u'@'))
        return text;
    if (text.endsWith(u')')) {
        const auto inner = [&](qsizetype prefix) { return QStringView(text).sliced(prefix).chopped(1); };
        if (text.startsWith(QLatin1String("@ByteArray(")))
            return inner(11).toLatin1();
        if (text.startsWith(QLatin1String("@String(")))
            return inner(8).toString();
        if (text.startsWith(QLatin1String("@Variant(")))
            return fromStream(inner(9).toLatin1(), QDataStream::Qt_4_0);
        if (text.startsWith(QLatin1String("@DateTime(")))
            return fromStream(inner(10).toLatin1(), QDataStream::Qt_5_6);
        if (text == QLatin1String("@Invalid()"))
            return QVariant();
    }
    // A doubled "@" marks plain text, so "@@home" gives "@home". An unknown "@" form falls through
    // and stays text, unchanged.
    if (text.startsWith(QLatin1String("@@")))
        return text.sliced(1);
    return text;
}

// Gives a QStringList when each element is plain text and a QVariantList once one of them is
// typed; elements are decoded in both cases, so "@@x, b" gives "@x" and "b".
QVariant valueOf(const ValueText& text)
{
    if (!text.isList)
        return typedValue(text.elements.front());
    // A list is text unless an element is of another type ("@..." but not "@@...").
    bool typed = false;
    for (const QString& element : text.elements)
        typed = typed || (element.startsWith(u'@') && !element.startsWith(QLatin1String("@@")));
    if (typed) {
        QVariantList list;
        for (const QString& element : text.elements)
            list.append(typedValue(element));
        return list;
    }
    QStringList list = text.elements;
    for (QString& element : list)
        if (element.startsWith(QLatin1String("@@")))
            element.remove(0, 1);
    return list;
}

// `prefix` includes its "(" and must be one that typedValue() reads with the same `version`. Each
// byte becomes the character with its code, which appendEscapedText() then escapes where needed.
QString toStream(const QVariant& value, const char* prefix, QDataStream::Version version)
{
    QByteArray bytes;
    {
        QDataStream stream(&bytes, QIODevice::WriteOnly);
        stream.setVersion(version);
        stream << value;
    }
    return QLatin1String(prefix) + QLatin1String(bytes) + u')';
}

// Numbers and booleans are written as bare text without their type, so the int 5 comes back as the
// QString "5" and whoever reads it converts it.
QString textOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        return QStringLiteral("@ByteArray(") + QLatin1String(value.toByteArray()) + u')';
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        const QString text = value.toString();
        // Tested before the "@" rule, because typedValue() returns what is inside "@String(...)"
        // as it is, without removing a doubled "@".
        if (text.contains(QChar(u'\0')))
            return QStringLiteral("@String(") + text + u')';
        return text.startsWith(u'@') ? u'@' + text : text;
    }
    case QMetaType::QDateTime:
        return toStream(value, "@DateTime(", QDataStream::Qt_5_6);
    default:
        return toStream(value, "@Variant(", QDataStream::Qt_4_0);
    }
}

void appendEscapedText(const QString& text, QByteArray& out)
{
    // The stream forms keep their bytes as Latin-1, so every byte above 0x7E is escaped there.
    const bool utf8 = !(text.startsWith(QLatin1String("@ByteArray(")) || text.startsWith(QLatin1String("@Variant(")) ||
                        text.startsWith(QLatin1String("@DateTime(")));
    const qsizetype start = out.size();
    bool needsQuotes = false;
    bool escapeHexDigit = false; // the previous escape was numeric, so a hex digit after it is escaped too
    qsizetype run = -1;          // start of the characters not yet written as UTF-8 (-1: none)
    // Converts a whole run at once, so the two halves of a surrogate pair reach toUtf8() together.
    const auto flush = [&](qsizetype end) {
        if (run >= 0)
            out += QStringView(text).sliced(run, end - run).toUtf8();
        run = -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c == u';' || c == u',' || c == u'=')
            needsQuotes = true;
        const bool plain =
            c > 0x1F && c != u'"' && c != u'\\' && (utf8 || c < 0x7F) && !(escapeHexDigit && hexValue(c) >= 0);
        if (plain) {
            escapeHexDigit = false;
            if (!utf8)
                out += char(c);
            else if (run < 0)
                run = i;
            continue;
        }
        flush(i);
        // The flag stays set, so each hex digit in a row is escaped: U+0001 followed by "ab" is
        // written \x1\x61\x62, where \x1ab would be read as one character.
        if (escapeHexDigit && hexValue(c) >= 0) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeHexDigit = false;
        switch (c) {
        case u'\0':
            out += "\\0";
            escapeHexDigit = true;
            break;
        case u'\a':
            out += "\\a";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\v':
            out += "\\v";
            break;
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        default:
            out += "\\x" + QByteArray::number(c, 16);
            escapeHexDigit = true;
        }
    }
    flush(text.size());
    // A leading or trailing space would otherwise be dropped on reading. Tabs need no test, as
    // they were written \t. The quotes go in last, when the whole text is known and its own quotes
    // are already escaped.
    if (needsQuotes || (out.size() > start && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

// A QStringList of one element is written bare and comes back as text, while a QVariantList of one
// goes whole into "@Variant(...)" and comes back as a list.
void appendValue(const QVariant& value, QByteArray& out)
{
    const bool list = value.typeId() == QMetaType::QStringList ||
                      (value.typeId() == QMetaType::QVariantList && value.toList().size() != 1);
    if (!list) {
        appendEscapedText(textOf(value), out);
        return;
    }
    const QVariantList elements = value.toList();
    if (elements.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i != 0)
            out += ", ";
        appendEscapedText(textOf(elements[i]), out);
    }
}

} // namespace

Values parse(QByteArrayView bytes)
{
    // A UTF-8 byte order mark would otherwise become part of the first key or hide the first "[".
    if (bytes.startsWith("\xef\xbb\xbf"))
        bytes = bytes.sliced(3);
    Values values;
    QString group; // "" or "name/"
    qsizetype at = 0;
    Line line;
    while (nextLine(bytes, at, line)) {
        const QByteArrayView text = bytes.sliced(line.start, line.end - line.start);
        if (text.startsWith('[')) {
            qsizetype close = text.indexOf(']');
            if (close < 0)
                close = text.size();
            const QByteArrayView name = text.sliced(1, close - 1).trimmed();
            // "[General]" in any case holds the root keys; "[%General]" is a group really called
            // General, tested here because unescapedKey() would keep its "%".
            if (name.compare("general", Qt::CaseInsensitive) == 0)
                group.clear();
            else if (name.compare("%general", Qt::CaseInsensitive) == 0)
                group = QString::fromLatin1(name.sliced(1)) + u'/';
            else
                group = unescapedKey(name) + u'/';
            continue;
        }
        if (line.equals < 0)
            continue;
        const qsizetype equals = line.equals - line.start;
        // Trimmed before decoding, so blanks around the "=" go while a %20 in the key survives.
        const QString key = group + unescapedKey(text.first(equals).trimmed());
        values.insert(key, valueOf(unescapedValue(text.sliced(equals + 1))));
    }
    return values;
}

QByteArray write(const Values& values)
{
    // Grouped by the text before the first "/", root keys first.
    QMap<QString, QList<QString>> groups;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // Map order alone will not do: of "b/x", "c" and "d/y" the root key "c" sorts between two
        // groups. Only the first "/" splits, so "a/b/c" goes under "[a]" as "b\c".
        const qsizetype slash = it.key().indexOf(u'/');
        groups[slash < 0 ? QString() : it.key().first(slash)].append(it.key());
    }
    QByteArray out;
    bool first = true;
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        if (!first)
            out += '\n';
        first = false;
        QByteArray header;
        appendEscapedKey(it.key(), header);
        // Put in after escaping, which would turn the "%" into %25. Without the "%", a group
        // called general would be read back as root keys.
        if (header.isEmpty())
            header = "General";
        else if (header.compare("general", Qt::CaseInsensitive) == 0)
            header = "%General";
        out += '[' + header + "]\n";
        for (const QString& key : it.value()) {
            // The + 1 skips the "/". A key that starts with "/" lands in the root group too and is
            // written whole.
            appendEscapedKey(it.key().isEmpty() ? key : key.sliced(it.key().size() + 1), out);
            out += '=';
            appendValue(values.value(key), out);
            out += '\n';
        }
    }
    return out;
}

} // namespace kestrow::settingsIni

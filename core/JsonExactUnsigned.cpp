#include "core/JsonExactUnsigned.h"

#include <limits>

namespace kestrow::json {

namespace {

const QString kMarkerTag = QStringLiteral("kestrow-exact-unsigned:");
// How the writer spells a marker text: the NUL is written as an escape.
constexpr QByteArrayView kWrittenMarkerStart = "\"\\u0000kestrow-exact-unsigned:";
constexpr QByteArrayView kCounterKey = "\"counter\"";

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the string token that opens at `start` (one past its closing quote), or -1.
qsizetype stringEnd(QByteArrayView bytes, qsizetype start)
{
    for (qsizetype i = start + 1; i < bytes.size(); ++i) {
        if (bytes[i] == '\\')
            ++i;
        else if (bytes[i] == '"')
            return i + 1;
    }
    return -1;
}

// Digits that name an integer from 2^63 up to 2^64 - 1.
std::optional<std::uint64_t> largeUnsigned(QByteArrayView digits)
{
    if (digits.isEmpty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0'))
        return std::nullopt;
    bool ok = false;
    const qulonglong value = QByteArray(digits.data(), digits.size()).toULongLong(&ok);
    if (!ok || value <= static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

} // namespace

QString exactUnsignedMarker(std::uint64_t value)
{
    return QChar(u'\0') + kMarkerTag + QString::number(static_cast<qulonglong>(value));
}

bool isExactUnsignedMarker(const QString& text)
{
    return text.startsWith(QChar(u'\0') + kMarkerTag);
}

std::optional<std::uint64_t> exactUnsignedFromMarker(const QString& text)
{
    if (!isExactUnsignedMarker(text))
        return std::nullopt;
    return largeUnsigned(text.sliced(1 + kMarkerTag.size()).toLatin1());
}

namespace {

// Copies `bytes` token by token: bytes outside strings as they are, each whole string token
// through `onString(out, token, end)`, which appends what it stands for and returns the index to
// go on from (`end`, one past the token, or later when it consumed what followed).
template <typename OnString>
QByteArray rewriteStrings(const QByteArray& bytes, OnString onString)
{
    QByteArray out;
    out.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '"') {
            out.append(bytes[i++]);
            continue;
        }
        const qsizetype end = stringEnd(bytes, i);
        if (end < 0) {
            out.append(QByteArrayView(bytes).sliced(i));
            break;
        }
        i = onString(out, QByteArrayView(bytes).sliced(i, end - i), end);
    }
    return out;
}

qsizetype skipSpace(const QByteArray& bytes, qsizetype i)
{
    while (i < bytes.size() && isJsonSpace(bytes[i]))
        ++i;
    return i;
}

// Whether the bytes from `from` up to `to` are one colon with optional white space around it.
bool isColonBetween(const QByteArray& bytes, qsizetype from, qsizetype to)
{
    const qsizetype colon = skipSpace(bytes, from);
    return colon < to && bytes[colon] == ':' && skipSpace(bytes, colon + 1) == to;
}

} // namespace

QByteArray writeExact(const QJsonDocument& document, QJsonDocument::JsonFormat format)
{
    const QByteArray written = document.toJson(format);
    if (!written.contains(kWrittenMarkerStart))
        return written;
    // Only the whole string token a "counter" key holds is looked at, so the same letters in any
    // other text stay text.
    qsizetype counterKeyEnd = -1;
    return rewriteStrings(written, [&](QByteArray& out, QByteArrayView token, qsizetype end) {
        const qsizetype start = end - token.size();
        const bool isCounterValue = counterKeyEnd >= 0 && isColonBetween(written, counterKeyEnd, start);
        counterKeyEnd = token == kCounterKey ? end : -1;
        const QByteArrayView digits = isCounterValue && token.startsWith(kWrittenMarkerStart)
                                          ? token.sliced(kWrittenMarkerStart.size()).chopped(1)
                                          : QByteArrayView();
        out.append(largeUnsigned(digits) ? digits : token);
        return end;
    });
}

QByteArray markLargeCounters(const QByteArray& bytes)
{
    if (!bytes.contains(kCounterKey))
        return bytes;
    return rewriteStrings(bytes, [&bytes](QByteArray& out, QByteArrayView token, qsizetype end) {
        out.append(token);
        if (token != kCounterKey)
            return end;
        qsizetype j = skipSpace(bytes, end);
        if (j >= bytes.size() || bytes[j] != ':')
            return end;
        j = skipSpace(bytes, j + 1);
        qsizetype k = j;
        while (k < bytes.size() && isDigit(bytes[k]))
            ++k;
        // Digits followed by a fraction or exponent are a double, left to the JSON reader.
        if (k < bytes.size() && (bytes[k] == '.' || bytes[k] == 'e' || bytes[k] == 'E'))
            return end;
        // Integers qint64 holds are left to the JSON reader; larger ones, also those beyond
        // 2^64 - 1, go over as their digits, so none is rounded to a double on the way.
        const QByteArray digits = QByteArrayView(bytes).sliced(j, k - j).toByteArray();
        bool fits = false;
        digits.toLongLong(&fits);
        if (digits.isEmpty() || fits)
            return end;
        out.append(QByteArrayView(bytes).sliced(end, j - end));
        out.append('"');
        out.append(kWrittenMarkerStart.sliced(1));
        out.append(digits);
        out.append('"');
        return k;
    });
}

} // namespace kestrow::json

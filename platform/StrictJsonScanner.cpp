/*
 * Reads JSON values straight from a byte range, moving m_at towards m_end and calling fail() at
 * the first byte that breaks the grammar. Strings come back as UTF-8 bytes and numbers as finite
 * doubles, while skipValue() walks a value of any kind through the same readers, so skipped text
 * is checked as strictly as text that is used. The readers share the one cursor and leave it just
 * past what they accepted. Steps after a fail() count on it not returning.
 */
#include "platform/StrictJsonScanner.h"

#include <charconv>
#include <cmath>

namespace kestrow {

namespace {

// Encodes one code point in the shortest form that holds it: 0x20ac takes the third branch and
// becomes e2 82 ac. Surrogates are not checked here; string() pairs or rejects them first.
void appendUtf8(QByteArray& out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xc0 | (c >> 6))).append(char(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.append(char(0xe0 | (c >> 12))).append(char(0x80 | ((c >> 6) & 0x3f))).append(char(0x80 | (c & 0x3f)));
    } else {
        out.append(char(0xf0 | (c >> 18))).append(char(0x80 | ((c >> 12) & 0x3f)));
        out.append(char(0x80 | ((c >> 6) & 0x3f))).append(char(0x80 | (c & 0x3f)));
    }
}

} // namespace

void StrictJsonScanner::literalByBytes(const char* word)
{
    for (; *word; ++word)
        expect(static_cast<unsigned char>(*word));
}

double StrictJsonScanner::number()
{
    // The grammar is walked by hand before the conversion because from_chars also takes forms JSON
    // forbids, such as "1.", ".5" or "inf".
    const unsigned char* start = m_at;
    const auto digits = [&] {
        const unsigned char* first = m_at;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        if (m_at == first)
            fail();
    };
    if (peek() == '-')
        ++m_at;
    // A leading zero stands alone: for "012" only the 0 is read, and "12" stays for whatever reads
    // next.
    if (peek() == '0')
        ++m_at;
    else
        digits();
    if (peek() == '.') {
        ++m_at;
        digits();
    }
    if (peek() == 'e' || peek() == 'E') {
        ++m_at;
        if (peek() == '+' || peek() == '-')
            ++m_at;
        digits();
    }
    double value = 0;
    const auto* first = reinterpret_cast<const char*>(start);
    const auto* last = reinterpret_cast<const char*>(m_at);
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc{} || result.ptr != last || !std::isfinite(value))
        fail(); // out of range for a double
    return value;
}

unsigned StrictJsonScanner::hex4()
{
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(peek());
        ++m_at;
        if (digit < 0)
            fail();
        value = value << 4 | unsigned(digit);
    }
    return value;
}

// One UTF-8 sequence starting at m_at, checked for shortest form and range.
void StrictJsonScanner::copyUtf8Sequence(QByteArray& out)
{
    const unsigned char lead = *m_at;
    int length = 0;
    char32_t minimum = 0, c = 0;
    // c0 and c1 could only start overlong forms, and leads from f5 up would pass 0x10ffff, so
    // neither is accepted as a lead.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, minimum = 0x80, c = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, minimum = 0x800, c = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, minimum = 0x10000, c = lead & 0x07;
    } else {
        fail();
    }
    if (m_end - m_at < length)
        fail();
    for (int i = 1; i < length; ++i) {
        if ((m_at[i] & 0xc0) != 0x80)
            fail();
        c = (c << 6) | (m_at[i] & 0x3f);
    }
    // The lead alone does not settle the range: e0 80 80 decodes to 0, below the minimum of 0x800,
    // and ed a0 80 to the surrogate 0xd800.
    if (c < minimum || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        fail();
    out.append(reinterpret_cast<const char*>(m_at), length);
    m_at += length;
}

// The result may point into the scanned text, so it is valid only while that text lives; a caller
// keeping it longer needs a deep copy.
QByteArray StrictJsonScanner::string()
{
    expect('"');
    // Most strings (base64 above all) hold nothing to unescape: those refer to the text rather
    // than copy it, which for a list reply saves megabytes of fresh memory.
    const unsigned char* first = m_at;
    m_at = skipPlain(m_at, m_end);
    if (peek() == '"') {
        ++m_at;
        return QByteArray::fromRawData(reinterpret_cast<const char*>(first), m_at - 1 - first);
    }
    // Something other than the closing quote ended the plain run, so the bytes passed so far are
    // copied and decoding goes on from there.
    QByteArray out(reinterpret_cast<const char*>(first), m_at - first);
    for (;;) {
        // Copy the plain run in one go; most strings (base64 above all) are nothing else.
        const unsigned char* run = m_at;
        m_at = skipPlain(m_at, m_end);
        out.append(reinterpret_cast<const char*>(run), m_at - run);
        const int c = peek();
        if (c == '"') {
            ++m_at;
            return out;
        }
        if (c < 0x20) // the end of the text, or a raw control character
            fail();
        if (c >= 0x80) {
            copyUtf8Sequence(out);
            continue;
        }
        ++m_at; // the backslash
        const int escape = peek();
        ++m_at;
        switch (escape) {
        case '"':
            out.append('"');
            break;
        case '\\':
            out.append('\\');
            break;
        case '/':
            out.append('/');
            break;
        case 'b':
            out.append('\b');
            break;
        case 'f':
            out.append('\f');
            break;
        case 'n':
            out.append('\n');
            break;
        case 'r':
            out.append('\r');
            break;
        case 't':
            out.append('\t');
            break;
        case 'u': {
            char32_t unit = hex4();
            if (unit >= 0xdc00 && unit <= 0xdfff)
                fail();
            if (unit >= 0xd800 && unit <= 0xdbff) {
                expect('\\');
                expect('u');
                const char32_t low = hex4();
                if (low < 0xdc00 || low > 0xdfff)
                    fail();
                unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
            }
            appendUtf8(out, unit);
            break;
        }
        default:
            fail();
        }
    }
}

// depthLeft bounds the recursion, and so the stack that hostile nesting can use: with 1, [1]
// passes and [[1]] fails; with 0, only scalars pass.
void StrictJsonScanner::skipValue(int depthLeft)
{
    switch (peek()) {
    case '{':
        if (depthLeft <= 0)
            fail();
        members([&](const QByteArray&) { skipValue(depthLeft - 1); });
        return;
    case '[':
        if (depthLeft <= 0)
            fail();
        elements([&] { skipValue(depthLeft - 1); });
        return;
    case '"':
        string();
        return;
    case 't':
        literal("true");
        return;
    case 'f':
        literal("false");
        return;
    case 'n':
        literal("null");
        return;
    default:
        number();
        return;
    }
}

} // namespace kestrow

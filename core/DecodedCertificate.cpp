/*
 * Turns PEM text into the displayable fields of an X.509 certificate, and splits such text into
 * lines with private keys masked. decode() checks the UTF-8, extracts the first certificate block,
 * has the crypto layer confirm the DER and passes it to parseDER(). That walk is positional: each
 * readElement() call moves a cursor to the next field, so the calls must follow the order of the
 * X.509 structure. A required part that cannot be read ends the decoding with no result. lines()
 * and maskedLines() form a separate path that needs no valid certificate.
 */
#include "core/DecodedCertificate.h"

#include "core/StrictUtf8.h"
#include "platform/Crypto.h"

#include <QStringDecoder>

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace kestrow {

namespace {

// DER tag bytes. SEQUENCE and SET carry the constructed bit 0x20 on top of their numbers 0x10 and
// 0x11; 0xA0 is the context-specific wrapper [0] around the version.
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kObjectIdentifier = 0x06;
constexpr unsigned char kExplicitVersion = 0xA0;
constexpr unsigned char kUTCTime = 23;
constexpr unsigned char kGeneralizedTime = 24;

// Maps a dotted object identifier to the name shown for it. Both point at string literals, so
// nothing is owned.
struct Row {
    const char* oid;
    const char* name;
};

// Exactly these rows: an attribute outside them is left out of a name.
constexpr std::array<Row, 6> kAttributeShortNames{{
    {"2.5.4.3", "CN"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
}};

// Unlike the attribute table, this one does not filter: an algorithm outside it is shown by its
// dotted identifier.
constexpr std::array<Row, 3> kSignatureAlgorithmNames{{
    {"1.2.840.10045.4.3.2", "ecdsa-with-SHA256"},
    {"1.2.840.113549.1.1.5", "sha1WithRSAEncryption"},
    {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption"},
}};

// Returns null when the identifier has no row; the callers choose between leaving the value out
// and showing it raw.
template <std::size_t N>
const char* lookUp(const std::array<Row, N>& table, const QString& oid)
{
    for (const Row& row : table)
        if (oid == QLatin1String(row.oid))
            return row.name;
    return nullptr;
}

// The content is a view into the buffer that was read, so it is usable only while those bytes
// live. parseDER() copies what it keeps into strings.
struct Element {
    unsigned char tag = 0;
    QByteArrayView content;
};

// One DER element at `cursor`: a tag byte, a short length or 1 to 4 length bytes, the content
// within the buffer. The cursor moves past it only when the whole element is there.
std::optional<Element> readElement(QByteArrayView buffer, qsizetype& cursor,
                                   std::optional<unsigned char> expected = std::nullopt)
{
    // Reading goes on in a local position, so a failure at any step leaves the caller's cursor
    // where it was.
    qsizetype at = cursor;
    if (at >= buffer.size())
        return std::nullopt;
    const auto tag = static_cast<unsigned char>(buffer[at]);
    if (expected && tag != *expected)
        return std::nullopt;
    if (++at >= buffer.size())
        return std::nullopt;
    const auto first = static_cast<unsigned char>(buffer[at++]);
    std::uint64_t length = first;
    // In the long form the low seven bits count the length bytes that follow: 0x82 0x01 0x0A means
    // two bytes and a length of 266. 0x80, the indefinite form that DER does not allow, has a
    // count of 0 and is refused.
    if (first >= 0x80) {
        const int count = first & 0x7F;
        if (count < 1 || count > 4 || buffer.size() - at < count)
            return std::nullopt;
        length = 0;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | static_cast<unsigned char>(buffer[at++]);
    }
    // Compared with the bytes that remain, not by adding to the position, so a huge length cannot
    // overflow the sum. After this check the cast to qsizetype loses nothing.
    if (length > static_cast<std::uint64_t>(buffer.size() - at))
        return std::nullopt;
    Element element{tag, buffer.sliced(at, static_cast<qsizetype>(length))};
    cursor = at + static_cast<qsizetype>(length);
    return element;
}

// Strict UTF-8 or UTF-16BE: a value with an invalid sequence is left out, never repaired.
std::optional<QString> decodeText(QByteArrayView bytes, QStringConverter::Encoding encoding)
{
    return text::strictDecode(bytes, encoding);
}

// The one-byte string types are all read as UTF-8, of which ASCII is a subset. Any other tag, or
// bytes invalid in the chosen encoding, gives nothing, and renderAttribute() then drops the
// attribute.
std::optional<QString> attributeValue(unsigned char tag, QByteArrayView bytes)
{
    switch (tag) {
    case 12: // UTF8String
    case 18: // NumericString
    case 19: // PrintableString
    case 20: // TeletexString
    case 22: // IA5String
        return decodeText(bytes, QStringConverter::Utf8);
    case 30: // BMPString
        return decodeText(bytes, QStringConverter::Utf16BE);
    default:
        return std::nullopt;
    }
}

// "CN=value" for one AttributeTypeAndValue's content, or none when it is left out.
std::optional<QString> renderAttribute(QByteArrayView attribute)
{
    qsizetype cursor = 0;
    const std::optional<Element> type = readElement(attribute, cursor, kObjectIdentifier);
    if (!type)
        return std::nullopt;
    // The value's tag is left open here because attributeValue() decides which string types are
    // accepted.
    const std::optional<Element> value = readElement(attribute, cursor);
    if (!value)
        return std::nullopt;
    const std::optional<QString> oid = DecodedCertificate::decodeObjectIdentifier(type->content);
    if (!oid)
        return std::nullopt;
    const char* shortName = lookUp(kAttributeShortNames, *oid);
    if (!shortName)
        return std::nullopt;
    const std::optional<QString> text = attributeValue(value->tag, value->content);
    if (!text)
        return std::nullopt;
    return QLatin1String(shortName) + QLatin1Char('=') + *text;
}

// The same seven newline characters that nextNewline() finds in UTF-8 bytes; a change to one set
// has to be made in the other.
bool isNewline(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList splitLines(const QString& text)
{
    QStringList result;
    // Each newline character ends a line by itself, so "a\r\nb" gives "a", an empty line and "b".
    // Text that ends in a newline gives a last empty line.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isNewline(text[i])) {
            result.append(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    result.append(text.sliced(start));
    return result;
}

std::optional<QString> strictUtf8(QByteArrayView data)
{
    return decodeText(data, QStringConverter::Utf8);
}

// RFC 4648 base64 with padding and nothing else: any other character, or a misplaced "=", fails.
std::optional<QByteArray> strictBase64(const QByteArray& text)
{
    // Padded base64 comes in groups of four. An empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    for (const char c : text) {
        const bool alphabet =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            ++padding;
            continue;
        }
        // Once a "=" has been seen only more of them may follow, so "QQ=A" fails here. The count
        // check below then refuses "A===".
        if (!alphabet || padding > 0)
            return std::nullopt;
    }
    if (padding > 2)
        return std::nullopt;
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// Where the line that starts at `from` ends, and how many bytes its newline takes: line feed,
// vertical tab, form feed, carriage return, U+0085, U+2028 and U+2029, each on its own.
std::size_t nextNewline(std::string_view text, std::size_t from, std::size_t& length)
{
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The range covers line feed, vertical tab, form feed and carriage return. The longer
        // newlines are matched by their UTF-8 bytes: C2 85, and E2 80 followed by A8 or A9.
        if (b >= 0x0A && b <= 0x0D) {
            length = 1;
            return i;
        }
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            length = 2;
            return i;
        }
        if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            length = 3;
            return i;
        }
    }
    // With no newline left the line runs to the end of the text, and the zero length says that
    // nothing follows it.
    length = 0;
    return text.size();
}

// Blanks and tabs around a body line are allowed; anything else is the base64 check's.
std::string_view trimSpace(std::string_view line)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && blank(line.back()))
        line.remove_suffix(1);
    return line;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// past U+10FFFF.
bool isValidUtf8(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b < 0x80) {
            ++p;
            continue;
        }
        // The lead byte sets how many continuation bytes follow and the smallest value that needs
        // this length. E2 82 AC gives 0x2, then 0x82, then 0x20AC. C0 AF gives 0x2F, below 0x80,
        // and is refused as overlong.
        int count = 0;
        char32_t min = 0, value = 0;
        if ((b & 0xE0) == 0xC0) {
            count = 1;
            min = 0x80;
            value = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            count = 2;
            min = 0x800;
            value = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            count = 3;
            min = 0x10000;
            value = b & 0x07;
        } else
            return false;
        // A sequence needs its lead byte and all its continuation bytes, so one cut off by the end
        // of the data is refused before p[i] could read past it.
        if (end - p <= count)
            return false;
        for (int i = 1; i <= count; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        p += count + 1;
    }
    return true;
}

// The caller must make sure that the text holds at least `count` bytes; formatTime() compares the
// size first.
bool allDigits(QByteArrayView text, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

std::optional<DecodedCertificate> DecodedCertificate::decode(QByteArrayView data)
{
    // The whole input is checked, so an invalid byte outside the certificate block also refuses
    // it.
    if (!isValidUtf8(data))
        return std::nullopt;
    const std::optional<QByteArray> der = extractPEMData(data);
    if (!der || !crypto::isX509CertificateDER(*der))
        return std::nullopt;
    // The parsed elements are views into `der`, which stays alive until this call has returned its
    // own strings.
    return parseDER(*der);
}

std::optional<QByteArray> DecodedCertificate::extractPEMData(QByteArrayView text)
{
    // Works on the UTF-8 bytes: every newline character and every marker is found there as
    // well, without making a copy of the text per line.
    const std::string_view all(text.data(), std::size_t(text.size()));
    bool inBody = false;
    QByteArray body;
    std::size_t start = 0;
    // The bound is inclusive because `start` equals the size when the text ends in a newline. That
    // round sees an empty last line and stops at the break below.
    while (start <= all.size()) {
        std::size_t length = 0;
        const std::size_t end = nextNewline(all, start, length);
        const std::string_view line = all.substr(start, end - start);
        if (!inBody) {
            // The marker may stand anywhere in its line, and that line is not part of the body.
            // Everything before it is ignored.
            inBody = line.find("BEGIN CERTIFICATE") != std::string_view::npos;
        } else if (line.find("END CERTIFICATE") != std::string_view::npos) {
            // The first block decides the result: if its base64 is bad, later blocks are not
            // tried.
            return strictBase64(body);
        } else {
            const std::string_view trimmed = trimSpace(line);
            // Lines are joined without their newlines, since strictBase64() accepts no character
            // outside the alphabet and its padding.
            body.append(trimmed.data(), qsizetype(trimmed.size()));
        }
        if (end == all.size())
            break;
        start = end + length;
    }
    // Reached when no end marker followed a begin marker, even if body lines were collected.
    return std::nullopt;
}

std::optional<DecodedCertificate> DecodedCertificate::parseDER(QByteArrayView der)
{
    qsizetype cursor = 0;
    const auto certificate = readElement(der, cursor, kSequence);
    if (!certificate)
        return std::nullopt;
    // Each nesting level has its own cursor, counted from the start of its parent's content. An
    // inner element therefore cannot reach past the outer one.
    qsizetype inCertificate = 0;
    const auto tbs = readElement(certificate->content, inCertificate, kSequence);
    if (!tbs)
        return std::nullopt;
    const auto outerAlgorithm = readElement(certificate->content, inCertificate, kSequence);
    if (!outerAlgorithm)
        return std::nullopt;

    qsizetype at = 0;
    // The version is optional and comes before the serial number. When the first element is the
    // [0] wrapper it is stepped over and the next one has to be the INTEGER.
    std::optional<Element> serial = readElement(tbs->content, at);
    if (serial && serial->tag == kExplicitVersion)
        serial = readElement(tbs->content, at);
    if (!serial || serial->tag != kInteger)
        return std::nullopt;
    // Read to move the cursor on to the issuer; the algorithm shown comes from the outer field.
    const auto innerAlgorithm = readElement(tbs->content, at, kSequence);
    if (!innerAlgorithm)
        return std::nullopt;
    const auto issuer = readElement(tbs->content, at, kSequence);
    if (!issuer)
        return std::nullopt;
    const auto validity = readElement(tbs->content, at, kSequence);
    if (!validity)
        return std::nullopt;
    const auto subject = readElement(tbs->content, at, kSequence);
    if (!subject)
        return std::nullopt;

    DecodedCertificate result;
    const auto issuerText = formatName(issuer->content);
    const auto subjectText = formatName(subject->content);
    const auto times = formatValidity(validity->content);
    const auto algorithm = signatureAlgorithmName(outerAlgorithm->content);
    // All four must succeed. A name counts as failed when none of its attributes could be
    // rendered.
    if (!issuerText || !subjectText || !times || !algorithm)
        return std::nullopt;
    result.subject = *subjectText;
    result.issuer = *issuerText;
    result.serialNumber = formatSerialNumber(serial->content);
    result.validFrom = times->first;
    result.validUntil = times->second;
    result.signatureAlgorithm = *algorithm;
    return result;
}

std::optional<QString> DecodedCertificate::formatName(QByteArrayView content)
{
    // Attributes keep their encoded order, for instance "CN=Example, O=Sample". Each SET may hold
    // several, and they are joined alike.
    QStringList rendered;
    qsizetype cursor = 0;
    // The first element that is not a readable SET ends the name; what was read stands.
    while (const std::optional<Element> set = readElement(content, cursor, kSet)) {
        qsizetype inSet = 0;
        // A malformed SEQUENCE skips the rest of its SET; a bad attribute only itself.
        while (inSet < set->content.size()) {
            const std::optional<Element> attribute = readElement(set->content, inSet, kSequence);
            // A failed read does not move `inSet`, so going on here would loop forever.
            if (!attribute)
                break;
            if (std::optional<QString> text = renderAttribute(attribute->content))
                rendered.append(std::move(*text));
        }
    }
    if (rendered.isEmpty())
        return std::nullopt;
    return rendered.join(QLatin1String(", "));
}

std::optional<QString> DecodedCertificate::decodeObjectIdentifier(QByteArrayView content)
{
    if (content.isEmpty())
        return std::nullopt;
    QList<std::uint64_t> subidentifiers;
    std::uint64_t value = 0;
    bool open = false;
    for (const char byte : content) {
        const auto b = static_cast<unsigned char>(byte);
        // One more group of seven bits must not push the arc past 2^63 - 1.
        if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) >> 7))
            return std::nullopt;
        value = (value << 7) | (b & 0x7F);
        open = (b & 0x80) != 0;
        if (!open) {
            subidentifiers.append(value);
            value = 0;
        }
    }
    // The last byte left a number unfinished. Past this point the list holds at least one entry,
    // which first() below relies on.
    if (open)
        return std::nullopt;
    // The first subidentifier holds the first two arcs: 40 x first + second, first at most 2.
    const std::uint64_t head = subidentifiers.first();
    // Under the first arcs 0 and 1 the second is at most 39, so those heads stay below 80. From 80
    // on the first arc is 2 and the second has no such limit: a head of 120 means 2.40, not 3.0.
    const std::uint64_t first = head < 80 ? head / 40 : 2;
    QString text = QString::number(first) + QLatin1Char('.') + QString::number(head - 40 * first);
    for (qsizetype i = 1; i < subidentifiers.size(); ++i)
        text += QLatin1Char('.') + QString::number(subidentifiers[i]);
    return text;
}

std::optional<std::pair<QString, QString>> DecodedCertificate::formatValidity(QByteArrayView content)
{
    // The two times are read in order, start before end, and each is formatted by its own tag, so
    // they may differ in type.
    qsizetype cursor = 0;
    const std::optional<Element> notBefore = readElement(content, cursor);
    if (!notBefore)
        return std::nullopt;
    const std::optional<Element> notAfter = readElement(content, cursor);
    if (!notAfter)
        return std::nullopt;
    std::optional<QString> from = formatTime(notBefore->tag, notBefore->content);
    std::optional<QString> until = formatTime(notAfter->tag, notAfter->content);
    if (!from || !until)
        return std::nullopt;
    return std::pair{std::move(*from), std::move(*until)};
}

std::optional<QString> DecodedCertificate::formatTime(unsigned char tag, QByteArrayView content)
{
    // Every character but the final "Z" must be a digit: a time with letters in it is refused
    // rather than shown as if it were a date.
    const auto valid = [&](qsizetype length) {
        // The size is compared first, which keeps back() from being called on empty content and
        // allDigits() within bounds.
        return content.size() == length && content.back() == 'Z' && allDigits(content, length - 1);
    };
    const auto piece = [&](qsizetype from, qsizetype count) {
        return QString::fromLatin1(content.sliced(from, count));
    };
    QString year;
    qsizetype at = 0;
    if (tag == kGeneralizedTime && valid(15)) {
        year = piece(0, 4);
        at = 4;
    } else if (tag == kUTCTime && valid(13)) {
        const int yy = piece(0, 2).toInt();
        // A two-digit year from 50 up belongs to the 1900s, a lower one to the 2000s: 50 gives
        // 1950 and 49 gives 2049.
        year = QLatin1String(yy >= 50 ? "19" : "20") + piece(0, 2);
        at = 2;
    } else {
        return std::nullopt;
    }
    // `at` is the offset just after the year, so the same steps of two pick month, day, hour,
    // minute and second from either form.
    return year + QLatin1Char('-') + piece(at, 2) + QLatin1Char('-') + piece(at + 2, 2) + QLatin1Char(' ') +
           piece(at + 4, 2) + QLatin1Char(':') + piece(at + 6, 2) + QLatin1Char(':') + piece(at + 8, 2) +
           QLatin1String(" UTC");
}

std::optional<QString> DecodedCertificate::signatureAlgorithmName(QByteArrayView content)
{
    // The identifier comes first; parameters that may follow it are not read.
    qsizetype cursor = 0;
    const std::optional<Element> oid = readElement(content, cursor, kObjectIdentifier);
    if (!oid)
        return std::nullopt;
    std::optional<QString> dotted = decodeObjectIdentifier(oid->content);
    if (!dotted)
        return std::nullopt;
    if (const char* name = lookUp(kSignatureAlgorithmNames, *dotted))
        return QString::fromLatin1(name);
    return dotted;
}

QString DecodedCertificate::formatSerialNumber(QByteArrayView content)
{
    // DER puts a zero byte before a positive integer whose top bit is set. It is skipped, so 00 8F
    // 01 reads "8f:01".
    qsizetype start = 0;
    while (start < content.size() && content[start] == 0)
        ++start;
    static constexpr char kHex[] = "0123456789abcdef";
    QString text;
    text.reserve((content.size() - start) * 3);
    for (qsizetype i = start; i < content.size(); ++i) {
        const auto b = static_cast<unsigned char>(content[i]);
        if (i > start)
            text += QLatin1Char(':');
        text += QLatin1Char(kHex[b >> 4]);
        text += QLatin1Char(kHex[b & 0x0F]);
    }
    return text;
}

QStringList DecodedCertificate::lines(QByteArrayView data)
{
    const std::optional<QString> text = strictUtf8(data);
    if (!text)
        return {};
    return splitLines(*text);
}

QStringList DecodedCertificate::maskedLines(QByteArrayView data)
{
    // Text that is not valid UTF-8 gives an empty list, so none of it is returned unmasked.
    QStringList result = lines(data);
    bool inKey = false;
    for (QString& line : result) {
        // The two parts are matched separately, so labels with a word in front, such as "RSA
        // PRIVATE KEY", are caught too. The marker lines themselves stay readable.
        const bool begins = line.contains(QLatin1String("-----BEGIN")) && line.contains(QLatin1String("PRIVATE KEY"));
        const bool ends = line.contains(QLatin1String("-----END")) && line.contains(QLatin1String("PRIVATE KEY"));
        if (begins) {
            // Masking lasts until an end marker; without one it runs to the last line. Lines are
            // replaced in place and empty ones stay empty, so positions agree with lines().
            inKey = true;
            continue;
        }
        if (ends) {
            inKey = false;
            continue;
        }
        // Header lines of an encrypted legacy key ("Proc-Type: ...") are hidden with the body.
        if (inKey && !line.isEmpty())
            line = QString::fromUtf8(kMaskedKeyLine);
    }
    return result;
}

} // namespace kestrow

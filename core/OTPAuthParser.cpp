/*
 * Turns an otpauth URI into a new account, or throws at the first step that fails. The text
 * overload builds a QUrl and hands it to the URL overload, which settles the scheme, the type and
 * the presence of a query before it reads a parameter. The query is split once into a list, and
 * the parameters are then looked up there by name. The number readers give nullopt for text they
 * cannot read, which the caller replaces with a default before it checks the range.
 */
#include "core/OTPAuthParser.h"

#include <cmath>

#include "core/Base32.h"
#include "core/Text.h"

#include <QList>
#include <QStringBuilder>
#include <QUuid>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace kestrow {

namespace {

QString describe(OTPAuthErrorCode code, const std::optional<QString>& scheme)
{
    switch (code) {
    case OTPAuthErrorCode::invalidScheme:
        if (!scheme)
            return QStringLiteral("URL scheme missing. Must be 'otpauth'.");
        return QStringLiteral("Invalid URL scheme: '") % *scheme % QStringLiteral("'. Must be 'otpauth'.");
    case OTPAuthErrorCode::invalidHost:
        return QStringLiteral("URL host must be 'totp' or 'hotp'.");
    case OTPAuthErrorCode::missingSecret:
        return QStringLiteral("The 'secret' parameter is missing.");
    case OTPAuthErrorCode::malformedURL:
        return QStringLiteral("The URL is malformed.");
    case OTPAuthErrorCode::migrationNotSupported:
        return QStringLiteral("Google Authenticator export codes (otpauth-migration) are not yet supported.");
    case OTPAuthErrorCode::invalidPeriod:
        return QStringLiteral("The 'period' parameter must be a positive number of seconds.");
    case OTPAuthErrorCode::invalidDigits:
        return QStringLiteral("The 'digits' parameter must be a whole number from 1 to 10.");
    }
    return {};
}

} // namespace

// The base class is initialised before m_scheme, so describe reads the scheme before it is moved
// from.
OTPAuthError::OTPAuthError(OTPAuthErrorCode code, std::optional<QString> scheme)
    : CodedError(code, describe(code, scheme)), m_scheme(std::move(scheme))
{}

namespace OTPAuthParser {

namespace {

struct QueryItem {
    QString name;
    std::optional<QString> value; // absent for an item written without '='
};

// The query split at '&' into items, each split at its first '=', names and values
// percent-decoded. A '+' stays a plus sign: otpauth queries are not form-encoded.
QList<QueryItem> queryItems(const QUrl& url)
{
    QList<QueryItem> items;
    // The query is split while still encoded, so an escaped separator stays inside its value:
    // "issuer=A%26B" is one item whose value decodes to "A&B".
    const QByteArray query = url.query(QUrl::FullyEncoded).toUtf8();
    for (const QByteArray& part : query.split('&')) {
        const qsizetype equals = part.indexOf('=');
        QueryItem item;
        item.name = QUrl::fromPercentEncoding(equals < 0 ? part : part.left(equals));
        if (equals >= 0)
            item.value = QUrl::fromPercentEncoding(part.mid(equals + 1));
        items.append(std::move(item));
    }
    return items;
}

// The value of the first item whose name matches ignoring case; that item decides alone, so a
// first item without a value makes the parameter absent.
std::optional<QString> parameter(const QList<QueryItem>& items, QStringView name)
{
    const QString wanted = text::lowerCased(name);
    for (const QueryItem& item : items) {
        if (text::lowerCased(item.name) == wanted)
            return item.value;
    }
    return std::nullopt;
}

// The text as plain ASCII bytes for the C number readers; nullopt when it holds anything else
// (a NUL would end the C string early and let trailing garbage pass).
std::optional<QByteArray> asciiDigits(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text) {
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return std::nullopt;
        bytes.append(static_cast<char>(c.unicode()));
    }
    return bytes;
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An optional sign, then decimal digits only; nullopt on anything else or on overflow.
std::optional<std::uint64_t> readMagnitude(const QByteArray& digits)
{
    // Callers strip the sign first, so a second sign is refused below as a non-digit, and a lone
    // "+" or "-" arrives here empty.
    if (digits.isEmpty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which would wrap silently. With value
        // 1844674407370955161 a digit 5 gives exactly the 64-bit maximum and passes, while a digit
        // 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// One optional sign, then digits, over the whole int64 range; empty text, other characters and
// overflow give nullopt.
std::optional<std::int64_t> readSignedInteger(const QString& text)
{
    const auto bytes = asciiDigits(text);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    const bool negative = bytes->front() == '-';
    const bool signedText = negative || bytes->front() == '+';
    const auto magnitude = readMagnitude(signedText ? bytes->mid(1) : *bytes);
    if (!magnitude)
        return std::nullopt;
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative)
        return *magnitude <= maxPositive ? std::optional(static_cast<std::int64_t>(*magnitude)) : std::nullopt;
    // The negative side reaches one further than the positive: 9223372036854775808 is allowed
    // after a '-'. That magnitude has no positive int64 to negate, so the minimum is returned
    // directly.
    if (*magnitude > maxPositive + 1)
        return std::nullopt;
    return *magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                         : -static_cast<std::int64_t>(*magnitude);
}

// An optional '+'; a '-' only before a value that is zero.
std::optional<std::uint64_t> readUnsignedInteger(const QString& text)
{
    const auto bytes = asciiDigits(text);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    const bool negative = bytes->front() == '-';
    const bool signedText = negative || bytes->front() == '+';
    const auto magnitude = readMagnitude(signedText ? bytes->mid(1) : *bytes);
    // "-0" reads as 0, but "-1" gives nullopt instead of wrapping to a huge counter.
    if (!magnitude || (negative && *magnitude != 0))
        return std::nullopt;
    return magnitude;
}

// strtod in the C locale over the whole text, leading white space refused. Like strtod it takes
// exponents, hexadecimal floats, "inf" and "nan"; the caller refuses the periods no code can use.
std::optional<double> readDouble(const QString& text)
{
    const auto bytes = asciiDigits(text);
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    // strtod skips leading white space by itself, and the check of `end` below would not notice
    // it. The range from '\t' to '\r' also covers line feed, vertical tab and form feed.
    const char first = bytes->front();
    if (first == ' ' || (first >= '\t' && first <= '\r'))
        return std::nullopt;
    // Plain strtod follows the process locale, where a decimal comma would make "30.5" stop at the
    // point. The locale object is created on the first call and kept for later ones.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (cLocale == static_cast<locale_t>(nullptr))
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(bytes->constData(), &end, cLocale);
    // The whole text must be consumed: "30s" stops at the 's' and is refused.
    if (end != bytes->constData() + bytes->size())
        return std::nullopt;
    return value;
}

// The match ignores case, unlike otpAlgorithmFromRawValue; a name that is not recognised gives
// SHA-1, just as an absent one does.
OTPAlgorithm readAlgorithm(const std::optional<QString>& value)
{
    if (!value)
        return OTPAlgorithm::sha1;
    const QString lowered = text::lowerCased(*value);
    if (lowered == u"sha256")
        return OTPAlgorithm::sha256;
    if (lowered == u"sha512")
        return OTPAlgorithm::sha512;
    return OTPAlgorithm::sha1;
}

struct Label {
    std::optional<QString> issuerPrefix;
    QString accountName;
};

// The path is decoded before the split, so an escaped colon separates too: "/Acme%3A%20bob" gives
// the issuer "Acme" and the account name "bob". Only the first colon counts. Without one the whole
// text is the account name, untrimmed.
Label readLabel(const QUrl& url)
{
    const QString label = url.path(QUrl::FullyDecoded).mid(1);
    const qsizetype colon = label.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {std::nullopt, label};
    return {text::trimmedWhitespace(QStringView(label).left(colon)),
            text::trimmedWhitespace(QStringView(label).mid(colon + 1))};
}

OTPType readType(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty())
        throw OTPAuthError(OTPAuthErrorCode::invalidHost);
    const QString lowered = text::lowerCased(host);
    if (lowered == u"totp")
        return OTPType::totp;
    if (lowered == u"hotp")
        return OTPType::hotp;
    throw OTPAuthError(OTPAuthErrorCode::invalidHost);
}

void checkScheme(const QUrl& url)
{
    const QString scheme = url.scheme();
    if (scheme.isEmpty())
        throw OTPAuthError(OTPAuthErrorCode::invalidScheme);
    const QString lowered = text::lowerCased(scheme);
    if (lowered == u"otpauth")
        return;
    // Recognised apart from other foreign schemes so that the user gets the message about export
    // codes, not the one about an invalid scheme.
    if (lowered == u"otpauth-migration")
        throw OTPAuthError(OTPAuthErrorCode::migrationNotSupported);
    throw OTPAuthError(OTPAuthErrorCode::invalidScheme, lowered);
}

QByteArray readSecret(const std::optional<QString>& value)
{
    if (!value)
        throw OTPAuthError(OTPAuthErrorCode::missingSecret);
    try {
        return Base32::decode(*value);
    } catch (const Base32Error&) {
        // The user fixes the URI, not the character: one message for every unusable secret.
        throw OTPAuthError(OTPAuthErrorCode::missingSecret);
    }
}

// An empty std::function tests false, which makes the default argument of parse mean the system
// clock.
QDateTime now(const Clock& clock)
{
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

} // namespace

Account parse(const QString& text, const Clock& clock)
{
    // Empty text makes an invalid QUrl and is reported as malformed. An empty QUrl given straight
    // to the other overload skips this check and fails there as a missing scheme.
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        throw OTPAuthError(OTPAuthErrorCode::malformedURL);
    return parse(url, clock);
}

Account parse(const QUrl& url, const Clock& clock)
{
    checkScheme(url);
    const OTPType type = readType(url);
    Label label = readLabel(url);
    // A query that is there but has no secret gets the same error code from readSecret.
    if (!url.hasQuery())
        throw OTPAuthError(OTPAuthErrorCode::missingSecret);
    const QList<QueryItem> items = queryItems(url);

    Account account;
    account.secret = readSecret(parameter(items, u"secret"));
    account.id = QUuid::createUuid();
    // The parameter wins over the label's prefix even when it is empty: "issuer=" gives an empty
    // issuer, while "issuer" without '=' counts as absent and lets the prefix through.
    account.issuer = parameter(items, u"issuer").value_or(label.issuerPrefix.value_or(QString()));
    account.label = std::move(label.accountName);
    account.algorithm = readAlgorithm(parameter(items, u"algorithm"));
    // The inner default stands in for a missing parameter, the outer one for unreadable text. So
    // "digits=abc" gives 6, but "digits=0" is a readable number and is refused by the range check.
    account.digits = readSignedInteger(parameter(items, u"digits").value_or(QStringLiteral("6"))).value_or(6);
    if (account.digits < 1 || account.digits > 10)
        throw OTPAuthError(OTPAuthErrorCode::invalidDigits);
    account.type = type;
    account.period = readDouble(parameter(items, u"period").value_or(QStringLiteral("30"))).value_or(30.0);
    // Text such as "1e400" overflows to infinity in strtod, so it is refused here and not replaced
    // by 30.
    if (!std::isfinite(account.period) || !(account.period > 0))
        throw OTPAuthError(OTPAuthErrorCode::invalidPeriod);
    account.counter = readUnsignedInteger(parameter(items, u"counter").value_or(QStringLiteral("0"))).value_or(0);
    account.createdAt = now(clock);
    account.lastUsed = now(clock);
    account.isFavorite = false;
    account.isCliEnabled = true;
    account.isScraped = false;
    account.isExcludedFromWatch = false;
    return account;
}

} // namespace OTPAuthParser
} // namespace kestrow

#include "activity/internal/ActivityJson.h"

#include "core/JsonDates.h"
#include "core/JsonDecoding.h"

#include <cmath>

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

QByteArray exportBytes(const QJsonDocument& document) { return document.toJson(QJsonDocument::Indented); }

QString scanString(StrictJsonScanner& scanner)
{
    if (scanner.peek() != '"')
        StrictJsonScanner::fail();
    const QByteArray bytes = scanner.string();
    return QString::fromUtf8(bytes);
}

QStringList scanStringArray(StrictJsonScanner& scanner)
{
    QStringList strings;
    scanner.elements([&] { strings.append(scanString(scanner)); });
    return strings;
}

QUuid scanUuid(StrictJsonScanner& scanner)
{
    const auto id = json::parseUuid(scanString(scanner));
    if (!id)
        StrictJsonScanner::fail();
    return *id;
}

QDateTime scanDate(StrictJsonScanner& scanner)
{
    if (scanner.peek() != '"')
        StrictJsonScanner::fail();
    const QByteArray bytes = scanner.string();
    const auto date = decodeDate(bytes);
    if (!date)
        StrictJsonScanner::fail();
    return *date;
}

std::int64_t scanInteger(StrictJsonScanner& scanner, std::int64_t minimum, std::int64_t maximum)
{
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

void throwInvalidLine() { throw JsonDecodingError(JsonDecodingErrorCode::invalidJson, QString()); }

} // namespace kestrow::activityJson

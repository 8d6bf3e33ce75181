#pragma once

#include "platform/StrictJsonScanner.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string_view>

// The JSON forms of the activity histories and exports.
namespace kestrow::activityJson {

// A history date: "YYYY-MM-DDTHH:MM:SS" with an optional fraction of a second (kept to the
// millisecond), then "Z" or an offset. Hooks of other programs write fractions; this writer never
// does. None for anything else.
std::optional<QDateTime> decodeDate(QByteArrayView text);

// One history line: compact, keys sorted, "/" written as "\/", no line feed.
QByteArray lineBytes(const QJsonObject& object);
// An export: indented, keys sorted.
QByteArray exportBytes(const QJsonDocument& document);

// The upper-case 36-character text of a UUID appended to `out` (json::uuidText, without its
// intermediate strings: findings' ids are made by the ten thousand).
void appendUuidText(QString& out, const QUuid& uuid);
// The same written at `out`, which has room for kUuidTextLength characters; where it ends.
constexpr qsizetype kUuidTextLength = 36;
char16_t* writeUuidText(char16_t* out, const QUuid& uuid);
// How the two UUIDs' texts of writeUuidText compare (less than, equal to or greater than zero),
// without writing them: fixed-width hexadecimal fields, so as the fields do in their order.
int compareUuidTexts(const QUuid& a, const QUuid& b);

// An entry of a reader's key table (sorted as the writer emits the keys).
struct Field {
    std::string_view key;
    bool required = false;
    int index = 0;
};

// Readers of one value at the scanner, each throwing StrictJsonError for a value of another kind.
QString scanString(StrictJsonScanner& scanner);
// `expected`: how many strings the array likely holds, room made for them at once.
QStringList scanStringArray(StrictJsonScanner& scanner, qsizetype expected = 0);
QUuid scanUuid(StrictJsonScanner& scanner);
QDateTime scanDate(StrictJsonScanner& scanner);
std::int64_t scanInteger(StrictJsonScanner& scanner, std::int64_t minimum, std::int64_t maximum);

// Runs `readObject` over a line that must hold exactly one object (white space around it
// allowed); a scanner failure becomes JsonDecodingError(invalidJson).
template <typename ReadObject>
void readLine(QByteArrayView line, ReadObject&& readObject);

void throwInvalidLine();

template <typename ReadObject>
void readLine(QByteArrayView line, ReadObject&& readObject)
{
    try {
        StrictJsonScanner scanner(line);
        scanner.skipSpace();
        readObject(scanner);
        scanner.skipSpace();
        if (!scanner.atEnd())
            StrictJsonScanner::fail();
    } catch (const StrictJsonError&) {
        throwInvalidLine();
    }
}

} // namespace kestrow::activityJson

#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

// The one canonical JSON writer, for bytes that are hashed or signed (the audit log's chain):
// the same value always gives the same bytes, and decoding those bytes with Qt's reader and
// writing again gives them back unchanged.
//
// The form:
//  - no insignificant white space: no spaces, no line breaks, nothing around ':' and ',';
//  - object members sorted by key, comparing keys as sequences of UTF-16 code units (keys are
//    unique: Qt's reader keeps the last of duplicate keys);
//  - strings in UTF-8, with '"' and '\' escaped as \" and \\, the control characters U+0008,
//    U+0009, U+000A, U+000C and U+000D as \b \t \n \f \r, every other character below U+0020 as
//    \u00xx with lower-case hex digits, and nothing else escaped ('/' and non-ASCII are literal);
//    a lone surrogate, which UTF-8 cannot carry, is written as U+FFFD;
//  - numbers: a value that is a whole number within the signed 64-bit range is written as a
//    decimal integer ("-0" and "1.0" become "0" and "1"); any other finite number in the
//    shortest form that reads back to the same double (std::to_chars), e.g. 0.1, 1e+300;
//  - true, false and null as such.
namespace kestrow::canonicalJson {

QByteArray write(const QJsonValue& value);
QByteArray write(const QJsonObject& object);
QByteArray write(const QJsonArray& array);
// Appends the string as write() writes it, for a writer that knows its object's keys in order.
void appendString(QByteArray& out, const QString& text);
// Appends a whole number as write() writes it: in decimal.
void appendInteger(QByteArray& out, qint64 value);

} // namespace kestrow::canonicalJson

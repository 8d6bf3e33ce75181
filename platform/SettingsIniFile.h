#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QVariant>

// The settings file's INI form, read and written from bytes so that no file is ever opened on
// its behalf: the store reads the file itself, bounded and without following a link. The form
// is the one QSettings gives an INI file, so files written by earlier builds read as they were:
//   - keys "group/key" live under "[group]", keys without a group under "[General]"; in a key
//     "/" is written "\", a character outside [A-Za-z0-9_.-] as %XX (up to U+00FF) or %UXXXX;
//   - a value is text with C escapes (\n, \t, \", \\, \xHH, \0..), quoted when it holds ';',
//     ',' or '=' or starts or ends with a space; a list is its elements joined by ", " (an empty
//     list "@Invalid()"; a one-element list is its element);
//   - text starting with "@" is written "@@"; bytes as "@ByteArray(...)", text holding a NUL as
//     "@String(...)", a date-time and every other type as "@DateTime(...)" or "@Variant(...)"
//     around its QDataStream form; "@Invalid()" is no value;
//   - ";" starts a comment, a "\" at a line's end continues it.
namespace kestrow::settingsIni {

using Values = QMap<QString, QVariant>;

// Every key=value line of `bytes`; lines of another form are skipped. A later key replaces an
// earlier one.
Values parse(QByteArrayView bytes);

// The file for `values`: "[General]" first, then the groups in key order.
QByteArray write(const Values& values);

} // namespace kestrow::settingsIni

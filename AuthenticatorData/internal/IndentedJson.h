#pragma once

// The export files' JSON text, written straight into one buffer.
//
// A vault export is megabytes of JSON. Building the whole file as one QJsonDocument, writing it
// at Qt's four spaces and indenting it again at two cost more than reading every secret from the
// keychain; here each record's object is written as it comes, in the very form QJsonDocument's
// indented output takes (keys sorted, "key": value, an empty array or object opened and closed on
// two lines, strings escaped as Qt escapes them), only at two spaces a level.

#include "core/JsonMemberWriter.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringView>

namespace kestrow::indentedjson {

class Writer final {
public:
    explicit Writer(QByteArray& out) : m_out(out) {}

    // A value whose first line continues the current one and whose nested lines are indented
    // one level deeper than `level`.
    void value(const QJsonValue& value, int level);
    void object(const QJsonObject& object, int level);
    void array(const QJsonArray& array, int level);
    void string(QStringView text);
    // `level` levels of indentation.
    void indent(int level);

private:
    QByteArray& m_out;
};

// A record's members written by its writeJson as one object whose first line continues the
// current one and whose members sit one level deeper than `level`: the same text as
// Writer::object of its toJson(). finish() closes the object.
class ObjectWriter final : public json::MemberWriter {
public:
    ObjectWriter(QByteArray& out, int level);

    void text(QLatin1StringView key, QStringView value) override;
    void boolean(QLatin1StringView key, bool value) override;
    void base64(QLatin1StringView key, const QByteArray& bytes) override;
    void texts(QLatin1StringView key, const QStringList& values) override;
    void finish();

private:
    void member(QLatin1StringView key);

    QByteArray& m_out;
    Writer m_writer;
    int m_level;
    bool m_first = true;
    QLatin1StringView m_lastKey;
};

// A whole document: the object at level 0, with no line break after its closing brace.
QByteArray document(const QJsonObject& object);

} // namespace kestrow::indentedjson

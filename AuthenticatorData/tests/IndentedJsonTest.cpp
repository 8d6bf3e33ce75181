// The export files' direct JSON writer against Qt's own indented output, narrowed from four
// spaces a level to two: every value type, empty and nested containers, and the strings whose
// escaping is easy to get wrong (control characters, quotes, non-ASCII text, surrogate pairs and
// lone surrogates).
#include "AuthenticatorData/internal/IndentedJson.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

// Qt's indented text of `object` at two spaces a level, without the final line break.
QByteArray qtAtTwoSpaces(const QJsonObject& object)
{
    QByteArray out;
    for (const QByteArray& line : QJsonDocument(object).toJson(QJsonDocument::Indented).split('\n')) {
        qsizetype spaces = 0;
        while (spaces < line.size() && line[spaces] == ' ')
            ++spaces;
        out += QByteArray(spaces / 2, ' ') + line.mid(spaces) + '\n';
    }
    while (out.endsWith('\n'))
        out.chop(1);
    return out;
}

TEST(IndentedJsonTest, WritesWhatQtWritesAtTwoSpacesALevel)
{
    const QString lone = QString(QChar(0xd800)) + QStringLiteral("x") + QString(QChar(0xdc00));
    const struct {
        const char* name;
        QJsonObject object;
    } rows[] = {
        {"empty object", {}},
        {"every scalar",
         {{"true", true}, {"false", false}, {"null", QJsonValue::Null}, {"int", 42}, {"negative", -7},
          {"large", qint64(9007199254740993LL)}, {"fraction", 0.1}, {"huge", 1e300}, {"whole double", 3.0}}},
        {"strings",
         {{"plain", "AP8Q+/=="},
          {"escapes", QStringLiteral("\"quoted\" back\\slash / tab\t nl\n cr\r bs\b ff\f")},
          {"controls", QString::fromUtf16(u"\u0001\u001f\u007f")},
          {"non-ASCII", QStringLiteral("caf\u00e9 \u20ac \u4e2d")},
          {"surrogate pair", QString::fromUtf16(u"\U0001F511 key")},
          {"lone surrogates", lone},
          {"empty", ""},
          {QStringLiteral("k\u00e9y \"quoted\""), "a key that needs escapes"}}},
        {"containers",
         {{"empty array", QJsonArray{}},
          {"empty object", QJsonObject{}},
          {"items", QJsonArray{QJsonObject{{"id", "A"}, {"tags", QJsonArray{"prod", "dev"}}}, QJsonObject{},
                               QJsonArray{QJsonArray{}, 1, "two"}}},
          {"nested", QJsonObject{{"deeper", QJsonObject{{"deepest", QJsonArray{QJsonObject{{"x", 1}}}}}}}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(indentedjson::document(row.object), qtAtTwoSpaces(row.object));
    }
}

TEST(IndentedJsonTest, AnObjectInsideALineIndentsItsMembersBelowThatLevel)
{
    QByteArray out = "[\n    ";
    indentedjson::Writer(out).object({{"b", QJsonArray{}}, {"a", "x"}}, 2);
    EXPECT_EQ(out, QByteArray("[\n    {\n      \"a\": \"x\",\n      \"b\": [\n      ]\n    }"));
}

} // namespace
} // namespace kestrow::testing

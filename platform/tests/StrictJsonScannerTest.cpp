#include "platform/StrictJsonScanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace kestrow;

namespace {

struct Field {
    std::string_view key;
    bool required;
};

// The entries `fields` matched, in order, for each member of `text` (-1 for a key it knows none
// of, whose value is passed over).
std::vector<int> matched(const std::vector<Field>& table, const std::string& text)
{
    StrictJsonScanner scanner(QByteArrayView(text.data(), qsizetype(text.size())));
    std::vector<int> entries;
    scanner.fields(
        table, 4,
        [&](const Field& field) {
            entries.push_back(int(&field - table.data()));
            scanner.skipValue(4);
        },
        [] { StrictJsonScanner::fail(); });
    return entries;
}

} // namespace

TEST(StrictJsonScannerTest, AKeyIsItsFieldOnlyWhenEveryByteAgrees)
{
    // Keys of every length from 1 to 20, each met where it is expected next: spelt as it is, it
    // is its field; with any one byte changed (first, last or between) it is a key of no field.
    const std::string letters = "abcdefghijklmnopqrst";
    for (std::size_t size = 1; size <= letters.size(); ++size) {
        SCOPED_TRACE(size);
        const std::string key = letters.substr(0, size);
        const std::vector<Field> table{{"0", false}, {key, false}};
        EXPECT_EQ(matched(table, R"({"0":1,")" + key + R"(":2})"), (std::vector<int>{0, 1}));
        for (std::size_t at = 0; at < size; ++at) {
            std::string changed = key;
            changed[at] = 'Z';
            SCOPED_TRACE(changed);
            EXPECT_EQ(matched(table, R"({"0":1,")" + changed + R"(":2})"), (std::vector<int>{0}));
        }
        // One byte shorter or longer is another key too.
        EXPECT_EQ(matched(table, R"({"0":1,")" + key.substr(0, size - 1) + R"(":2})"), (std::vector<int>{0}));
        EXPECT_EQ(matched(table, R"({"0":1,")" + key + R"(x":2})"), (std::vector<int>{0}));
    }
}

TEST(StrictJsonScannerTest, AKeyIsItsFieldInAnyOrderAndHoweverItIsSpelt)
{
    const std::vector<Field> table{{"alpha", false}, {"beta", false}, {"gamma", false}, {"id", false}};
    const struct {
        const char* text;
        std::vector<int> entries;
    } rows[] = {
        {R"({"alpha":1,"beta":2,"gamma":3,"id":4})", {0, 1, 2, 3}},
        {R"({"alpha":1,"id":4})", {0, 3}},                    // the fields between left out
        {R"({"id":4,"gamma":3,"alpha":1})", {3, 2, 0}},        // backwards
        {R"({"\u0062eta":2,"gamm\u0061":3})", {1, 2}},        // spelt with escapes
        {R"({"idx":1,"i":2,"alphabeta":3,"id":4})", {3}},       // keys that begin or end like one
        {R"({"alpha\"":1,"beta\\":2})", {}},                 // a quote or backslash after one
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(matched(table, row.text), row.entries);
    }
}

TEST(StrictJsonScannerTest, APlainStringIsAViewOfTheTextAndAnyOtherIsLeftToTheFullReading)
{
    // Each text holds one string and one byte after it; `plain` is the view a plain string gives.
    const struct {
        const char* name;
        QByteArray text;
        std::optional<QByteArray> plain;
    } rows[] = {
        {"empty", R"(""x)", QByteArray("")},
        {"short", R"("prod"x)", QByteArray("prod")},
        {"longer than sixteen bytes", R"("https://service-1.example.org/a"x)", QByteArray("https://service-1.example.org/a")},
        {"a quote at the sixteenth byte", R"("0123456789abcde"x)", QByteArray("0123456789abcde")},
        {"a delete is plain", "\"del\x7f\"x", QByteArray("del\x7f")},
        {"an escape", R"("a\"b"x)", std::nullopt},
        {"an escape past sixteen bytes", R"("0123456789abcdef0\nb"x)", std::nullopt},
        {"UTF-8", "\"\xc3\xa9t\xc3\xa9\"x", std::nullopt},
        {"a raw control character", "\"tab\there\"x", std::nullopt},
        {"cut off", R"("unfinished)", std::nullopt},
        {"no string", "7x", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StrictJsonScanner scanner(row.text);
        const std::optional<QByteArrayView> plain = scanner.plainString();
        ASSERT_EQ(plain.has_value(), row.plain.has_value());
        if (plain) {
            EXPECT_EQ(*plain, QByteArrayView(*row.plain));
            EXPECT_EQ(plain->data(), row.text.constData() + 1); // a view of the text, not a copy
            EXPECT_EQ(scanner.peek(), 'x');
        } else {
            EXPECT_EQ(scanner.position(), row.text.constData()); // nothing consumed
        }
    }
}

TEST(StrictJsonScannerTest, ALiteralCutOffFailsWhereTheTextEnds)
{
    for (const char* word : {"true", "false", "null"}) {
        const QByteArray whole(word);
        for (qsizetype length = 0; length <= whole.size(); ++length) {
            SCOPED_TRACE(whole.left(length).toStdString());
            StrictJsonScanner scanner(QByteArrayView(whole).first(length));
            if (length == whole.size()) {
                EXPECT_NO_THROW(scanner.literal(word));
            } else {
                // A reader of text that arrives in pieces reads it again once more has come.
                EXPECT_THROW(scanner.literal(word), StrictJsonError);
                EXPECT_EQ(scanner.left(), 0);
            }
            EXPECT_TRUE(scanner.atEnd());
        }
    }
    // Another word there fails at the first byte that differs.
    StrictJsonScanner other("nuLl");
    EXPECT_THROW(other.literal("null"), StrictJsonError);
    EXPECT_EQ(other.left(), 2);
}

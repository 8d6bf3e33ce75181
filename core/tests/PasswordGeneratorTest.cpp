/*
 * Checks password generation from the outside: the length, the characters used, how evenly they
 * are spread and whether two results differ. The tests call the static generate with a length and
 * four switches, in the order upper, lower, numbers, symbols, and compare the result with the
 * character sets the class publishes. charactersOf turns such a set into a QSet for membership
 * tests and unions.
 */
#include "core/PasswordGenerator.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrow;

namespace {

QSet<QChar> charactersOf(const char* set)
{
    QSet<QChar> characters;
    for (const char* c = set; *c; ++c)
        characters.insert(QChar::fromLatin1(*c));
    return characters;
}

} // namespace

TEST(PasswordGeneratorTest, EmptyPoolOrNoLengthGivesNothing)
{
    EXPECT_EQ(PasswordGenerator::generate(20, false, false, false, false), QString());
    EXPECT_EQ(PasswordGenerator::generate(0, true, true, true, true), QString());
    EXPECT_EQ(PasswordGenerator::generate(-5, true, true, true, true), QString());
}

TEST(PasswordGeneratorTest, OnlySelectedSetsAreUsed)
{
    struct Row {
        const char* name;
        bool upper, lower, numbers, symbols;
        QSet<QChar> allowed;
    };
    const Row rows[] = {
        {"numbers", false, false, true, false, charactersOf(PasswordGenerator::kNumbers)},
        {"uppercase", true, false, false, false, charactersOf(PasswordGenerator::kUppercase)},
        {"lowercase and symbols", false, true, false, true,
         charactersOf(PasswordGenerator::kLowercase) + charactersOf(PasswordGenerator::kSymbols)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Over 200 draws a character from a set that was not selected is very likely to show up,
        // where a short password could miss it.
        const QString password = PasswordGenerator::generate(200, row.upper, row.lower, row.numbers, row.symbols);
        ASSERT_EQ(password.size(), 200);
        for (const QChar c : password)
            EXPECT_TRUE(row.allowed.contains(c)) << int(c.unicode());
    }
    EXPECT_EQ(QString::fromLatin1(PasswordGenerator::kSymbols).size(), 13);
}

// All 75 characters occur, each about equally often: a chi-square test over 150,000 draws with
// a bound (p ~ 1e-9 for 74 degrees of freedom) that a biased pick such as a modulo of a byte
// would exceed, while a fair generator essentially never does.
TEST(PasswordGeneratorTest, AllCharactersEquallyLikely)
{
    const QString password = PasswordGenerator::generate(150'000, true, true, true, true);
    QHash<QChar, int> counts;
    for (const QChar c : password)
        ++counts[c];
    const QSet<QChar> all = charactersOf(PasswordGenerator::kLowercase) + charactersOf(PasswordGenerator::kUppercase) +
                            charactersOf(PasswordGenerator::kNumbers) + charactersOf(PasswordGenerator::kSymbols);
    ASSERT_EQ(all.size(), 75);
    ASSERT_EQ(counts.size(), 75);
    // 2,000 of each character. One that came 2,100 times would add 100 * 100 / 2,000 = 5 to the
    // sum.
    const double expected = 150'000.0 / 75;
    double chiSquare = 0;
    for (const QChar c : all) {
        // value gives 0 for a character that never came, which adds 2,000 on its own. So a foreign
        // character in place of an expected one breaks the bound even though the count of 75 held.
        const double difference = counts.value(c) - expected;
        chiSquare += difference * difference / expected;
    }
    EXPECT_LT(chiSquare, 160.0);
}

TEST(PasswordGeneratorTest, PasswordsDiffer)
{
    // With a fair generator two equal results have a chance of about 1 in 75^32, so this does not
    // fail by luck.
    EXPECT_NE(PasswordGenerator::generate(32, true, true, true, true),
              PasswordGenerator::generate(32, true, true, true, true));
}

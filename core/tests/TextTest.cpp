/*
 * Fixes the behaviour of the Unicode helpers that other code uses to trim, split, compare, fold
 * and count text. The comparisons fall into two groups: canonical, scalar and folded ones must
 * give the same answer under every locale, while the localized ones and their sort keys follow the
 * default QLocale. That default is state shared by the whole process, so tests that depend on a
 * certain locale set it through DefaultLocaleGuard, which puts the former one back at the end of
 * its scope.
 */
#include "core/Text.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrow;

namespace {

// Characters above U+FFFF become surrogate pairs in the QString, which the tests on order,
// trimming and clusters rely on.
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Restores the default locale a test changed.
class DefaultLocaleGuard final {
public:
    // The member is initialised before this body runs, and a default-constructed QLocale is the
    // current default, so the old locale is saved before the new one is set.
    explicit DefaultLocaleGuard(const QLocale& locale) { QLocale::setDefault(locale); }
    // Runs on an early return or an exception as well, so a failed test does not pass its locale
    // on to the next one.
    ~DefaultLocaleGuard() { QLocale::setDefault(m_saved); }
    // A copy would restore the saved locale a second time, possibly in the middle of another test.
    DefaultLocaleGuard(const DefaultLocaleGuard&) = delete;
    DefaultLocaleGuard& operator=(const DefaultLocaleGuard&) = delete;

private:
    // Must stay default-initialised; filling it after setDefault would save the replacement
    // instead.
    QLocale m_saved;
};

} // namespace

TEST(TextTest, CharacterClassesMatchTheWhitespaceAndNewlineSets)
{
    struct Row {
        char32_t c;
        bool whitespace;
        bool newline;
    };
    // The two sets do not overlap: tab is white space only, while vertical tab, form feed, U+0085,
    // U+2028 and U+2029 are newlines only. Zero width space and U+FEFF belong to neither.
    const Row rows[] = {
        {U' ', true, false},    {U'\t', true, false},    {0x00A0, true, false},  {0x2003, true, false},
        {0x3000, true, false},  {0x202F, true, false},   {U'\n', false, true},   {U'\v', false, true},
        {U'\f', false, true},   {U'\r', false, true},    {0x0085, false, true},  {0x2028, false, true},
        {0x2029, false, true},  {0x200B, false, false},  {0xFEFF, false, false}, {U'a', false, false},
        {0x0000, false, false}, {0x1F600, false, false},
    };
    for (const Row& row : rows) {
        // Without the cast there would be no readable number, as C++20 deletes narrow stream
        // output of char32_t; with it a failure names, for example, U+2003.
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(row.c));
        EXPECT_EQ(text::isWhitespace(row.c), row.whitespace);
        EXPECT_EQ(text::isNewline(row.c), row.newline);
        EXPECT_EQ(text::isWhitespaceOrNewline(row.c), row.whitespace || row.newline);
    }
}

TEST(TextTest, TrimmingRemovesOnlyTheEnds)
{
    EXPECT_EQ(text::trimmed(u(" \t\u00a0 a b \r\n\u2028\u3000")), u("a b"));
    EXPECT_EQ(text::trimmed(u("\u200bx\u200b")), u("\u200bx\u200b")); // zero width space is no space
    // QString treats null and empty as equal, so these checks do not tell which of the two comes
    // back.
    EXPECT_EQ(text::trimmed(u(" \n\t ")), QString());
    EXPECT_EQ(text::trimmed(QString()), QString());
    EXPECT_EQ(text::trimmed(u("😀 ")), u("😀"));

    // The narrow set keeps line breaks.
    EXPECT_EQ(text::trimmedWhitespace(u("\t a \u00a0")), u("a"));
    EXPECT_EQ(text::trimmedWhitespace(u(" a\r")), u("a\r"));
    // The line break is the outermost character and stops the narrow trim, so the spaces behind it
    // stay too.
    EXPECT_EQ(text::trimmedWhitespace(u("\n a \n")), u("\n a \n"));

    EXPECT_TRUE(text::isBlank(u(" \r\n\u2029\t")));
    EXPECT_TRUE(text::isBlank(QString()));
    EXPECT_FALSE(text::isBlank(u(" . ")));
}

TEST(TextTest, SplitLinesSeparatesAtEveryLineBreakCharacter)
{
    // CR and LF are two separators here, which leaves an empty line between them.
    EXPECT_EQ(text::splitLines(u("a\r\nb")), (QStringList{u("a"), QString(), u("b")}));
    EXPECT_EQ(text::splitLines(u("a\u2028b\u0085c\vd")), (QStringList{u("a"), u("b"), u("c"), u("d")}));
    // A final break opens one more, empty line, and an empty text is one empty line rather than
    // none.
    EXPECT_EQ(text::splitLines(u("x\n")), (QStringList{u("x"), QString()}));
    EXPECT_EQ(text::splitLines(QString()), (QStringList{QString()}));
}

TEST(TextTest, CanonicalEquivalence)
{
    const QString composedE = u("caf\u00e9");
    const QString decomposedE = u("cafe\u0301");
    // QString compares code units, 4 against 5 here, so plain equality cannot recognise the two
    // spellings.
    EXPECT_NE(composedE, decomposedE);
    EXPECT_TRUE(text::canonicallyEqual(composedE, decomposedE));
    EXPECT_EQ(text::canonical(decomposedE), composedE);
    EXPECT_FALSE(text::canonicallyEqual(u("cafe"), composedE));
    // Compatibility forms are not canonical equivalents.
    EXPECT_FALSE(text::canonicallyEqual(u("\uff21"), u("A")));
    EXPECT_FALSE(text::canonicallyEqual(u("\ufb01"), u("fi")));
    EXPECT_EQ(text::compareCanonical(composedE, decomposedE), 0);

    EXPECT_TRUE(text::canonicallyEqual(QStringList{composedE, u("x")}, QStringList{decomposedE, u("x")}));
    // Lists are compared position by position: the same entries in another order, or one entry
    // more, make them different.
    EXPECT_FALSE(text::canonicallyEqual(QStringList{u("x"), composedE}, QStringList{decomposedE, u("x")}));
    EXPECT_FALSE(text::canonicallyEqual(QStringList{u("x")}, QStringList{u("x"), u("x")}));
}

TEST(TextTest, ScalarOrderPutsAstralCharactersAfterTheBmp)
{
    // In UTF-16 U+1F600 is D83D DE00, which a code-unit comparison puts before U+FF5E.
    const QString astral = u("\U0001F600");
    const QString highBmp = u("\uff5e");
    EXPECT_LT(QString::compare(astral, highBmp), 0);
    EXPECT_GT(text::compareScalars(astral, highBmp), 0);
    EXPECT_LT(text::compareScalars(u("a"), u("ab")), 0);
    // Case counts in this order: B is 42 and a is 61 in hexadecimal.
    EXPECT_LT(text::compareScalars(u("B"), u("a")), 0);
    EXPECT_EQ(text::compareScalars(u("x"), u("x")), 0);
}

TEST(TextTest, FoldCaseFoldsOnlyLetterCaseWithoutLanguageRules)
{
    struct Row {
        const char* name;
        QString a;
        QString b;
        bool sameKey;
    };
    // Folding can change the length, as the sharp s becomes two letters, so positions in a key do
    // not match positions in the source. U+0130 folds to an i followed by a combining dot and
    // therefore differs from a plain i. Full width A keeps its width and never meets the ASCII
    // letter.
    const Row rows[] = {
        {"ascii", u("PROD"), u("prod"), true},
        {"sharp s is ss", u("Stra\u00dfe"), u("STRASSE"), true},
        {"capital sharp s", u("\u1e9e"), u("ss"), true},
        {"ligature", u("\ufb01le"), u("FILE"), true},
        {"final sigma", u("\u03a3\u0391\u03a3"), u("\u03c3\u03b1\u03c2"), true},
        {"decomposed accent", u("CAFE\u0301"), u("caf\u00e9"), true},
        {"accents stay", u("Caf\u00e9"), u("cafe"), false},
        {"full width stays", u("\uff21"), u("a"), false},
        {"no Turkish dotless i", u("I"), u("\u0131"), false},
        {"dotted capital I", u("\u0130"), u("i"), false},
        {"dotless i keeps its key", u("\u0131"), u("\u0131"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text::foldCase(row.a) == text::foldCase(row.b), row.sameKey)
            << text::foldCase(row.a).toStdString() << " / " << text::foldCase(row.b).toStdString();
    }
    // The rows above only compare keys with each other; this one fixes that the key is in lower
    // case.
    EXPECT_EQ(text::foldCase(u("All")), u("all"));
}

TEST(TextTest, FoldCaseIgnoresTheDefaultLocale)
{
    const DefaultLocaleGuard turkish(QLocale(QLocale::Turkish, QLocale::Turkey));
    EXPECT_EQ(text::foldCase(u("TITLE")), u("title"));
    EXPECT_EQ(text::upperCased(u("title")), u("TITLE"));
}

TEST(TextTest, FoldDiacriticsRemovesAccentsButKeepsCaseAndWidth)
{
    EXPECT_EQ(text::foldDiacritics(u("\u00c9t\u00e9")), u("Ete"));
    EXPECT_EQ(text::foldDiacritics(u("E\u0301")), u("E"));
    EXPECT_EQ(text::foldDiacritics(u("\u00d1and\u00fa")), u("Nandu"));
    // Full width letters have only a compatibility decomposition, which removing accents must
    // leave alone.
    EXPECT_EQ(text::foldDiacritics(u("\uff21b")), u("\uff21b"));
    EXPECT_EQ(text::foldDiacritics(u("plain")), u("plain"));
}

TEST(TextTest, UpperCasingIsFullUnicode)
{
    // The result has 7 characters for 6, so upper-casing cannot be done in place one by one.
    EXPECT_EQ(text::upperCased(u("stra\u00dfe")), u("STRASSE"));
    EXPECT_EQ(text::lowerCased(u("\u00c9T\u00c9")), u("\u00e9t\u00e9"));
}

TEST(TextTest, GraphemeClustersCountUserPerceivedCharacters)
{
    struct Row {
        const char* name;
        QString text;
        qsizetype count;
    };
    // The family is three emoji and two joiners, 8 UTF-16 units in one cluster. CR LF also counts
    // once, although splitLines breaks at both.
    const Row rows[] = {
        {"empty", QString(), 0},
        {"ascii", u("abcd"), 4},
        {"combining accent", u("e\u0301x"), 2},
        {"skin tone emoji", u("\U0001F44D\U0001F3FD"), 1},
        {"flag", u("\U0001F1E9\U0001F1EA"), 1},
        {"family zwj sequence", u("\U0001F468\u200D\U0001F469\u200D\U0001F467"), 1},
        {"crlf is one", u("\r\n"), 1},
        {"hangul jamo", u("\u1100\u1161\u11a8"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text::graphemeCount(row.text), row.count);
    }
}

TEST(TextTest, GraphemePrefixNeverSplitsACluster)
{
    // Four clusters in 8 UTF-16 units: accented e (2), flag (4), a and b. Asking for 2 clusters
    // must therefore return 6 units, and asking for more than there are returns the whole text.
    const QString s = u("e\u0301\U0001F1E9\U0001F1EAab");
    EXPECT_EQ(text::graphemePrefix(s, 1), u("e\u0301"));
    EXPECT_EQ(text::graphemePrefix(s, 2), u("e\u0301\U0001F1E9\U0001F1EA"));
    EXPECT_EQ(text::graphemePrefix(s, 10), s);
    EXPECT_EQ(text::graphemePrefix(s, 0), QString());
    EXPECT_EQ(text::graphemePrefix(QString(), 3), QString());

    EXPECT_EQ(text::lastGrapheme(s), u("b"));
    // The accent belongs to the quote, so the last cluster is not a bare quote.
    EXPECT_EQ(text::lastGrapheme(u("x\"\u0301")), u("\"\u0301"));
    EXPECT_EQ(text::lastGrapheme(u("\U0001F1E9\U0001F1EA")), u("\U0001F1E9\U0001F1EA"));
    EXPECT_EQ(text::lastGrapheme(QString()), QString());
}

TEST(TextTest, LocalizedCaseInsensitiveCompareIgnoresCaseButNotAccents)
{
    const DefaultLocaleGuard english(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(text::localizedCaseInsensitiveCompare(u("Work"), u("work")), 0);
    EXPECT_LT(text::localizedCaseInsensitiveCompare(u("alpha"), u("Beta")), 0);
    EXPECT_GT(text::localizedCaseInsensitiveCompare(u("beta"), u("Alpha")), 0);
    // Accents still decide the order, with the plain letter first, but composed and decomposed
    // spellings are equal.
    EXPECT_LT(text::localizedCaseInsensitiveCompare(u("e"), u("\u00e9")), 0);
    EXPECT_EQ(text::localizedCaseInsensitiveCompare(u("caf\u00e9"), u("CAFE\u0301")), 0);
    // Not numeric: "a10" sorts before "a9".
    EXPECT_LT(text::localizedCaseInsensitiveCompare(u("a10"), u("a9")), 0);

    QStringList names{u("zeta"), u("Alpha"), u("beta"), u("\u00c9clair"), u("delta")};
    std::stable_sort(names.begin(), names.end(), text::localizedCaseInsensitiveLess);
    // An order by scalar value would put the accented name last, as U+00C9 lies above z.
    EXPECT_EQ(names, (QStringList{u("Alpha"), u("beta"), u("delta"), u("\u00c9clair"), u("zeta")}));
}

TEST(TextTest, LocalizedCompareFollowsTheCurrentLocale)
{
    // Swedish sorts "ä" after "z"; English sorts it with "a".
    {
        // Each guard ends with its block, so the original default is back before the next locale
        // is set.
        const DefaultLocaleGuard english(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_LT(text::localizedCaseInsensitiveCompare(u("\u00e4"), u("z")), 0);
    }
    {
        const DefaultLocaleGuard swedish(QLocale(QLocale::Swedish, QLocale::Sweden));
        EXPECT_GT(text::localizedCaseInsensitiveCompare(u("\u00e4"), u("z")), 0);
    }
}

TEST(TextTest, SortKeysOrderAsTheLocalizedCompareDoes)
{
    const struct {
        const char* a;
        const char* b;
        // Only the sign is meaningful, so the compare result is reduced to -1, 0 or 1 before the
        // check.
        int order;
    } cases[] = {
        {"Work", "work", 0},
        {"alpha", "Beta", -1},
        {"beta", "Alpha", 1},
        {"e", "\u00e9", -1},
        {"caf\u00e9", "CAFE\u0301", 0},
        {"a10", "a9", -1},
        {"", "a", -1},
        {"Service 00042", "service 00041", 1},
    };
    for (const auto& c : cases) {
        const DefaultLocaleGuard english(QLocale(QLocale::English, QLocale::UnitedStates));
        const int keys =
            text::localizedCaseInsensitiveSortKey(u(c.a)).compare(text::localizedCaseInsensitiveSortKey(u(c.b)));
        EXPECT_EQ((keys > 0) - (keys < 0), c.order) << c.a;
    }
    // A key belongs to the locale it was made in: Swedish keys put "ä" after "z".
    const DefaultLocaleGuard swedish(QLocale(QLocale::Swedish, QLocale::Sweden));
    // The name holds the language without the territory. Keys made under different locales cannot
    // be compared, so kept keys go stale when this value changes.
    EXPECT_EQ(text::sortKeyLocale(), QStringLiteral("sv"));
    EXPECT_GT(text::localizedCaseInsensitiveSortKey(u("\u00e4")).compare(text::localizedCaseInsensitiveSortKey(u("z"))),
              0);
}

TEST(TextTest, LocalizedCaseInsensitiveContains)
{
    EXPECT_TRUE(text::localizedCaseInsensitiveContains(u("Backup for SSH Adoption"), u("ssh adopt")));
    // The match works on folded text, where the sharp s equals two letters.
    EXPECT_TRUE(text::localizedCaseInsensitiveContains(u("STRASSE"), u("stra\u00dfe")));
    EXPECT_FALSE(text::localizedCaseInsensitiveContains(u("scrape"), u("ssh adopt")));
    // An empty search text is found in any text.
    EXPECT_TRUE(text::localizedCaseInsensitiveContains(u("anything"), QString()));
}

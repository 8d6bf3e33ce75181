/*
 * Checks how the text values of an agent's runtime context are cleaned: blanks at the ends go, a
 * value with a control or format character inside is dropped whole, and long values are cut to 128
 * characters. A character here is what a reader sees as one, hence the flags and combining
 * accents, which take several code units each. AgentRuntimeContext::make applies the cleaning to
 * its six values separately.
 */
#include "bridge/AgentRuntimeContext.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {
QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}
const QString kGermanFlag = QStringLiteral("\U0001F1E9\U0001F1EA"); // two regional indicators, one character
const QString kFrenchFlag = QStringLiteral("\U0001F1EB\U0001F1F7");
const QString kAcuteE = QStringLiteral("e\u0301"); // letter plus combining mark, one character
} // namespace

// Trimming comes first: the line break ending "  abc\n" does no harm, while the one inside "a\nb"
// makes the value absent. A byte order mark is not trimmed as a blank, so it drops the value even
// at the start.
TEST(AgentRuntimeContextSanitisingTest, ValuesAreTrimmedDroppedOrCut)
{
    // Fills 127 of the 128 places, so the next flag or accented letter falls exactly on the cut.
    const QString a127 = repeated(QStringLiteral("a"), 127);
    const struct {
        const char* name;
        std::optional<QString> value;
        std::optional<QString> expected;
    } cases[] = {
        {"absent stays absent", std::nullopt, std::nullopt},
        {"blanks and line breaks only", QStringLiteral(" \n\r\t "), std::nullopt},
        {"trimmed at both ends", QStringLiteral("  abc\n"), QStringLiteral("abc")},
        {"an inner tab drops the value", QStringLiteral("a\tb"), std::nullopt},
        {"an inner line break drops the value", QStringLiteral("a\nb"), std::nullopt},
        {"a zero-width joiner drops the value", QStringLiteral("a\u200Db"), std::nullopt},
        {"a bidi override drops the value", QStringLiteral("a\u202Eb"), std::nullopt},
        {"a byte order mark drops the value", QStringLiteral("\uFEFFab"), std::nullopt},
        {"DEL drops the value", QStringLiteral("a\u007Fb"), std::nullopt},
        {"inner spaces stay", QStringLiteral("a b"), QStringLiteral("a b")},
        {"200 letters keep 128", repeated(QStringLiteral("x"), 200), repeated(QStringLiteral("x"), 128)},
        {"a flag at the cut stays whole", a127 + kGermanFlag + kFrenchFlag, a127 + kGermanFlag},
        {"a combining sequence at the cut stays whole", a127 + kAcuteE + QStringLiteral("z"), a127 + kAcuteE},
        {"128 combining sequences are 128 characters", repeated(kAcuteE, 130), repeated(kAcuteE, 128)},
        {"64 flags are kept whole", repeated(kGermanFlag, 64), repeated(kGermanFlag, 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentRuntimeContext::sanitizedValue(c.value), c.expected);
    }
    // Each character is two UTF-16 units, so 128 of them give 256; size() of a result can exceed
    // 128.
    EXPECT_EQ(AgentRuntimeContext::sanitizedValue(repeated(kAcuteE, 128))->size(), 256);
}

TEST(AgentRuntimeContextSanitisingTest, EachFieldIsCleanedOnItsOwn)
{
    // The zero-width space in the second value and the lone line break in the fifth turn those two
    // into nullopt and leave their neighbours alone.
    const auto context =
        AgentRuntimeContext::make(QStringLiteral("claude-code"), QStringLiteral("s\u200B1"), QStringLiteral(" t1 "),
                                  std::nullopt, QStringLiteral("\n"), QStringLiteral("tool"));
    const AgentRuntimeContext expected{
        QStringLiteral("claude-code"), std::nullopt, QStringLiteral("t1"), std::nullopt, std::nullopt,
        QStringLiteral("tool")};
    EXPECT_EQ(context, expected);
    EXPECT_TRUE(AgentRuntimeContext::make({}, {}, {}, {}, {}, {}).isEmpty());
    EXPECT_FALSE(containsControlCharacters(u""));
    EXPECT_FALSE(containsControlCharacters(u"plain text"));
    EXPECT_TRUE(containsControlCharacters(QString(QChar(0))));
    // Held as two surrogates in UTF-16, so a test of single QChars would not see the format
    // character.
    EXPECT_TRUE(containsControlCharacters(QStringLiteral("\U000E0001"))); // a tag character (Cf, outside the BMP)
}

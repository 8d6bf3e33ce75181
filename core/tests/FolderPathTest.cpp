// The folder path normaliser every folder comparison goes through.
#include "core/FolderPath.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {
std::optional<QString> normal(const QString& path)
{
    return normalizeFolderPath(path);
}
} // namespace

TEST(FolderPath, NothingLeftIsNoFolder)
{
    EXPECT_EQ(normalizeFolderPath(std::nullopt), std::nullopt);
    // Each of these has no piece left after splitting and trimming, and the result is nullopt
    // rather than an empty string.
    for (const QString& path : {QString(), QStringLiteral("/"), QStringLiteral("//"), QStringLiteral(" "),
                                QStringLiteral(" / / "), QStringLiteral("\n")})
        EXPECT_EQ(normal(path), std::nullopt) << qPrintable(path);
}

TEST(FolderPath, PiecesAreTrimmedAndJoined)
{
    EXPECT_EQ(normal(QStringLiteral("/Work//API keys/")), QStringLiteral("Work/API keys"));
    EXPECT_EQ(normal(QStringLiteral(" Work / API keys ")), QStringLiteral("Work/API keys"));
    EXPECT_EQ(normal(QStringLiteral("a/ b /c")), QStringLiteral("a/b/c"));
    EXPECT_EQ(normal(QStringLiteral("Work\tStuff")), QStringLiteral("Work\tStuff"));
    EXPECT_EQ(normal(QStringLiteral("WORK")), QStringLiteral("WORK"));
    EXPECT_NE(normal(QStringLiteral("WORK")), normal(QStringLiteral("work")));
    // Dots and backslashes are plain characters: `..` is not resolved and `\` does not separate
    // pieces.
    EXPECT_EQ(normal(QStringLiteral("./x/../y")), QStringLiteral("./x/../y"));
    EXPECT_EQ(normal(QStringLiteral("a\\b")), QStringLiteral("a\\b"));
    EXPECT_EQ(normal(QStringLiteral("\u00a0Work\u3000/x")), QStringLiteral("Work/x"));
    // U+200B is not whitespace and stays, unlike the U+00A0 and U+3000 of the row above.
    EXPECT_EQ(normal(QStringLiteral("\u200bWork")), QStringLiteral("\u200bWork"));
    EXPECT_EQ(normal(QStringLiteral("a\u2028/\u2029b\u0085")), QStringLiteral("a/b"));
    // A slash carrying a combining mark is one character, and no separator.
    EXPECT_EQ(normal(QStringLiteral("a/\u0301b")), QStringLiteral("a/\u0301b"));
    EXPECT_EQ(normal(QStringLiteral("a/\u0301b/c")), QStringLiteral("a/\u0301b/c"));
    for (const QString& path :
         {QStringLiteral(" / a /b/ "), QStringLiteral("x / y\t/ z"), QStringLiteral("a/\u0301b ")}) {
        // Normalising a second time must change nothing, so a path already normalised can be
        // passed in again.
        const std::optional<QString> once = normal(path);
        EXPECT_EQ(normalizeFolderPath(once), once);
    }
}

TEST(FolderPath, Containment)
{
    EXPECT_TRUE(folderPathIsWithin(QStringLiteral("Work/API"), QStringLiteral("Work")));
    EXPECT_TRUE(folderPathIsWithin(QStringLiteral(" Work "), QStringLiteral("Work/")));
    // Containment goes by whole pieces, so sharing the letters `Work` does not put `Workshop`
    // inside it.
    EXPECT_FALSE(folderPathIsWithin(QStringLiteral("Workshop"), QStringLiteral("Work")));
    EXPECT_FALSE(folderPathIsWithin(std::nullopt, QStringLiteral("Work")));
    // A parent that normalises to nothing acts as the root: it contains named folders and also no
    // folder at all. The reverse does not hold, as the row above shows.
    EXPECT_TRUE(folderPathIsWithin(std::nullopt, std::nullopt));
    EXPECT_TRUE(folderPathIsWithin(QStringLiteral("x"), QStringLiteral(" / ")));
    // The composed é and the e with a combining U+0301 are canonically equivalent and match, while
    // letter case still counts.
    EXPECT_TRUE(folderPathIsWithin(QStringLiteral("caf\u00e9/x"), QStringLiteral("cafe\u0301")));
    EXPECT_FALSE(folderPathIsWithin(QStringLiteral("work/x"), QStringLiteral("Work")));
}

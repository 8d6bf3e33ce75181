/*
 * Tests how a host name is matched against one pattern or a list of them. A pattern that begins
 * with "*." matches hosts ending in the rest of it, dot included; other patterns must equal the
 * whole host, and case is ignored. A list matches if one of its patterns does, and an empty list
 * matches every host.
 */
#include "core/SSHHostMatcher.h"

#include <gtest/gtest.h>

using namespace kestrow;

TEST(SSHHostMatcherTest, NoPatternsMatchEveryHost)
{
    EXPECT_TRUE(SSHHostMatcher::matches(QStringList(), u"github.com"));
    EXPECT_TRUE(SSHHostMatcher::matches(QStringList(), u""));
}

TEST(SSHHostMatcherTest, SinglePatterns)
{
    struct Row {
        const char* pattern;
        const char* host;
        bool matches;
    };
    // "*.example.com" leaves the ending ".example.com". "example.com" lacks the dot and
    // "badexample.com" has a d in its place, so both fail, while ".example.com" equals the ending
    // and passes.
    const Row rows[] = {
        {"*.example.com", "git.example.com", true},
        {"*.example.com", "a.b.example.com", true},
        {"*.example.com", "GIT.EXAMPLE.COM", true},
        {"*.Example.COM", "a.B.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "badexample.com", false},
        {"*.example.com", "example.com.evil.net", false},
        {"*.example.com", ".example.com", true},
        {"GitHub.com", "github.com", true},
        {"GitHub.com", "gist.github.com", false},
        {"github.com", "github.com.", false},
        // No other wildcard syntax: '*' elsewhere, or alone, is literal.
        {"*", "github.com", false},
        {"*", "*", true},
        {"git*.com", "github.com", false},
        {"git*.com", "git*.com", true},
        {"*example.com", "git.example.com", false},
        {"*.", "host.", true},
        // Full Unicode lower-casing on both sides.
        {"*.\u00C9COLE.fr", "www.\u00E9cole.FR", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.pattern << " vs " << row.host);
        // This overload takes the host first, the list overload the patterns first.
        EXPECT_EQ(SSHHostMatcher::matches(QString::fromUtf8(row.host), QString::fromUtf8(row.pattern)), row.matches);
    }
}

TEST(SSHHostMatcherTest, AnyPatternOfTheListMatches)
{
    const QStringList patterns{QStringLiteral("gitlab.com"), QStringLiteral("*.corp.example"),
                               QStringLiteral("github.com")};
    EXPECT_TRUE(SSHHostMatcher::matches(patterns, u"github.com"));
    EXPECT_TRUE(SSHHostMatcher::matches(patterns, u"build.corp.example"));
    EXPECT_FALSE(SSHHostMatcher::matches(patterns, u"corp.example"));
    EXPECT_FALSE(SSHHostMatcher::matches(patterns, u"bitbucket.org"));
    // A list holding an empty pattern is not an empty list, so the rule that matches every host
    // does not apply.
    EXPECT_FALSE(SSHHostMatcher::matches(QStringList{QString()}, u"github.com"));
}

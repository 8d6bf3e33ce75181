/*
 * Describes how environment tags are cleaned, searched and stored as JSON.
 * VaultEnvironmentTags::normalize sets the rules: trim, drop blanks, merge tags with the same
 * folded key and sort by that key. VaultEnvironmentTagList applies them whenever its value is set
 * or decoded, so its readers get a normalised list. The lookup functions trim the tag they are
 * asked for but take the list as it is.
 */
#include "core/JsonDecoding.h"
#include "core/VaultEnvironmentTagList.h"
#include "core/VaultEnvironmentTags.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {
QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}
} // namespace

TEST(VaultEnvironmentTagsTest, Normalize)
{
    struct Row {
        const char* name;
        QStringList input;
        QStringList expected;
    };
    // Tags merge by folded key but keep the first spelling, even a decomposed one; only "All" is
    // rewritten to a fixed spelling. "_x" comes before "Dev" because keys are compared: the
    // underscore (5F) lies after D (44) but before d (64). The emoji row needs scalar order, since
    // its surrogates would sort before U+FF5E.
    const Row rows[] = {
        {"empty", {}, {}},
        {"blank only", {u(""), u("  "), u("\n")}, {}},
        {"case duplicates keep the first spelling", {u("Prod"), u("prod "), u("PROD")}, {u("Prod")}},
        {"All in any case", {u("staging"), u("ALL"), u("dev")}, {u("All"), u("dev"), u("staging")}},
        {"order by folded key", {u("zeta"), u("Alpha"), u("beta")}, {u("Alpha"), u("beta"), u("zeta")}},
        {"accents stay distinct", {u("Caf\u00e9"), u("cafe")}, {u("cafe"), u("Caf\u00e9")}},
        {"trimmed all", {u(" all ")}, {u("All")}},
        {"All inside a tag is not All", {u("All staging")}, {u("All staging")}},
        {"inner spaces stay", {u(" my env\u3000")}, {u("my env")}},
        {"canonical duplicates", {u("cafe\u0301"), u("CAF\u00c9")}, {u("cafe\u0301")}},
        {"not plain byte order beyond ASCII", {u("\U0001F600"), u("\uff5e")}, {u("\uff5e"), u("\U0001F600")}},
        // Lists of printable ASCII tags, which most stored records hold.
        {"already in order stays as it is", {u("dev"), u("Prod"), u("staging")}, {u("dev"), u("Prod"), u("staging")}},
        {"ASCII out of order", {u("prod"), u("dev")}, {u("dev"), u("prod")}},
        {"ASCII case duplicates in order", {u("dev"), u("DEV")}, {u("dev")}},
        {"ASCII All among plain tags", {u("ALL"), u("dev")}, {u("All"), u("dev")}},
        {"a trailing tab", {u("dev"), u("prod\t")}, {u("dev"), u("prod")}},
        {"an underscore sorts before letters", {u("Dev"), u("_x")}, {u("_x"), u("Dev")}},
        {"a prefix sorts first", {u("devops"), u("DEV")}, {u("DEV"), u("devops")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList normalized = VaultEnvironmentTags::normalize(row.input);
        EXPECT_EQ(normalized, row.expected);
        EXPECT_EQ(VaultEnvironmentTags::normalize(normalized), normalized); // idempotent
    }
}

TEST(VaultEnvironmentTagsTest, ContainsTrimsTheTagButNotTheList)
{
    // A tag that is blank after trimming matches nothing, not even an identical blank entry.
    EXPECT_FALSE(VaultEnvironmentTags::contains(u"  ", {u("prod"), u("  ")}));
    EXPECT_TRUE(VaultEnvironmentTags::contains(u" Prod ", {u("prod")}));
    // An entry with a leading space is not found, so lists should be normalised before they are
    // searched.
    EXPECT_FALSE(VaultEnvironmentTags::contains(u"prod", {u(" prod")}));
    // "All" is no wildcard here; callers must ask containsAllTag separately.
    EXPECT_FALSE(VaultEnvironmentTags::contains(u"prod", {u("All")}));
    EXPECT_TRUE(VaultEnvironmentTags::contains(u"STRASSE", {u("stra\u00dfe")}));
    EXPECT_TRUE(VaultEnvironmentTags::containsAllTag({u("dev"), u("all")}));
    EXPECT_FALSE(VaultEnvironmentTags::containsAllTag({}));
    EXPECT_EQ(VaultEnvironmentTags::allTag(), u("All"));
}

TEST(VaultEnvironmentTagsTest, SpecificTagsDropAll)
{
    EXPECT_EQ(VaultEnvironmentTags::specificTags({u("All"), u("dev"), u("all")}), QStringList{u("dev")});
    // The remaining tags are also sorted, and " ALL" is recognised despite its space.
    EXPECT_EQ(VaultEnvironmentTags::specificTags({u("b"), u(" ALL"), u("a")}), (QStringList{u("a"), u("b")}));
}

TEST(VaultEnvironmentTagsTest, TagListStaysNormalised)
{
    VaultEnvironmentTagList list({u("b"), u("A"), u("a")});
    EXPECT_EQ(list.value(), (QStringList{u("A"), u("b")}));
    list.setValue({u(" x"), u("X")});
    EXPECT_EQ(list.value(), QStringList{u("x")});

    // Equality respects case although "prod" and "PROD" share a folded key; order, outer spaces
    // and canonical spelling make no difference.
    EXPECT_FALSE(VaultEnvironmentTagList({u("dev"), u("prod")}) == VaultEnvironmentTagList({u("PROD"), u("dev")}));
    EXPECT_TRUE(VaultEnvironmentTagList({u("dev"), u("prod")}) == VaultEnvironmentTagList({u("prod"), u("dev ")}));
    EXPECT_TRUE(VaultEnvironmentTagList({u("caf\u00e9")}) == VaultEnvironmentTagList({u("cafe\u0301")}));
}

TEST(VaultEnvironmentTagsTest, TagListJsonIsABareArray)
{
    const VaultEnvironmentTagList decoded =
        VaultEnvironmentTagList::fromJson(QJsonArray{"b", "A", "a"}, "environments");
    EXPECT_EQ(decoded.value(), (QStringList{u("A"), u("b")}));
    // Writes the normalised list, so the duplicate from the input does not return.
    EXPECT_EQ(decoded.toJson(), (QJsonArray{"A", "b"}));

    // A missing key and a null both mean no tags, whereas a value of the wrong shape is an error.
    EXPECT_EQ(decodeEnvironmentTags(QJsonObject{}).value(), QStringList());
    EXPECT_EQ(decodeEnvironmentTags(QJsonObject{{"environments", QJsonValue::Null}}).value(), QStringList());
    EXPECT_EQ(decodeEnvironmentTags(QJsonObject{{"tags", QJsonArray{"x"}}}, "tags").value(), QStringList{u("x")});

    for (const QJsonValue& bad : {QJsonValue("prod"), QJsonValue(QJsonArray{"a", 1}), QJsonValue(QJsonObject{})}) {
        try {
            decodeEnvironmentTags(QJsonObject{{"environments", bad}});
            // Reached only if decoding did not throw; it is not fatal, so the other values are
            // still tried.
            ADD_FAILURE() << "expected a decoding error";
        } catch (const JsonDecodingError& error) {
            EXPECT_EQ(error.code(), JsonDecodingErrorCode::typeMismatch);
            // The error names the field even when just one element of the array is wrong.
            EXPECT_EQ(error.key(), "environments");
        }
    }
}

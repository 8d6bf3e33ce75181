#include "workspace/WorkspaceKestrowReference.h"

#include <gtest/gtest.h>

using namespace kestrow;

namespace {

using Type = WorkspaceKestrowReference::ItemType;

struct Case {
    const char* text;
    // Holds nullopt when parse must reject the text.
    std::optional<WorkspaceKestrowReference> expected;
};

// A field or folder left out stays nullopt, which is also how parse reports a missing part: it
// does not fill in the type's default field.
WorkspaceKestrowReference ref(Type type, const char* query, std::optional<QString> field = std::nullopt,
                              std::optional<QString> folder = std::nullopt)
{
    return {type, QString::fromUtf8(query), field, folder};
}

} // namespace

TEST(WorkspaceKestrowReferenceTest, ParseTable)
{
    // Scheme and type ignore case, but field names do not: username parses and Username fails. The
    // path is split before it is decoded, so a%2Fb is one name containing a slash, while a/b/c has
    // a part too many. In the query the first folder wins, a plus sign stays a plus sign, and
    // empty folder pieces vanish, so %2FWork%2F%2Fapi%2F gives Work/api. A stray percent sign, as
    // in 100%, is kept as text.
    const Case cases[] = {
        {"kestrow://api-key/stripe", ref(Type::apiKey, "stripe")},
        {" \nKESTROW://Password/db-main/username\n ", ref(Type::password, "db-main", QString("username"))},
        {"kestrow://password/db-main/Username", std::nullopt},
        {"kestrow://password//password", std::nullopt},
        {"kestrow://password/db-main/", ref(Type::password, "db-main")},
        {"kestrow://password/a/b/c", std::nullopt},
        {"kestrow://password/a%2Fb/password", ref(Type::password, "a/b", QString("password"))},
        {"kestrow://cert/web/privateKey", ref(Type::certificate, "web", QString("privateKey"))},
        {"kestrow://certificate/web", std::nullopt},
        {"kestrow://apikey/x", std::nullopt},
        {"kestrow://ssh/deploy/fingerprint", ref(Type::ssh, "deploy", QString("fingerprint"))},
        {"kestrow://note/n/body", std::nullopt},
        {"kestrow://password/x?folder=Work%2Fapi", ref(Type::password, "x", std::nullopt, QString("Work/api"))},
        {"kestrow://password/x?folder=", ref(Type::password, "x")},
        {"kestrow://password/x?Folder=Work", ref(Type::password, "x")},
        {"kestrow://password/x?folder=a&folder=b", ref(Type::password, "x", std::nullopt, QString("a"))},
        {"kestrow://password/x?folder=a=b", ref(Type::password, "x", std::nullopt, QString("a=b"))},
        {"kestrow://password/x?folder=a+b", ref(Type::password, "x", std::nullopt, QString("a+b"))},
        {"kestrow://password/x?folder=%2FWork%2F%2Fapi%2F",
         ref(Type::password, "x", std::nullopt, QString("Work/api"))},
        {"kestrow://password/100%/password", ref(Type::password, "100%", QString("password"))},
        {"kestrow://otp/GitHub/code", std::nullopt},
        {"kestrow://workspace-folder/Work%2Fapi", std::nullopt},
        {"kestrow://", std::nullopt},
        {"kestrow:/password/x", std::nullopt},
        {"kestrow://password/My Key", ref(Type::password, "My Key")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WorkspaceKestrowReference::parse(QString::fromUtf8(c.text)), c.expected);
    }
}

TEST(WorkspaceKestrowReferenceTest, TypeTable)
{
    const std::tuple<Type, const char*, const char*, const char*> rows[] = {
        {Type::password, "password", "password", "password"},
        {Type::apiKey, "apiKey", "api-key", "key"},
        {Type::note, "note", "note", "content"},
        {Type::ssh, "ssh", "ssh", "privateKey"},
        {Type::certificate, "certificate", "cert", "certificate"},
    };
    for (const auto& [type, raw, token, field] : rows) {
        EXPECT_EQ(WorkspaceKestrowReference::rawValue(type), raw);
        EXPECT_EQ(WorkspaceKestrowReference::typeToken(type), token);
        EXPECT_EQ(WorkspaceKestrowReference::defaultField(type), field);
    }
    EXPECT_EQ(WorkspaceKestrowReference::allowedFields(Type::ssh),
              (QStringList{"publicKey", "privateKey", "comment", "fingerprint"}));
}

TEST(WorkspaceKestrowReferenceTest, ExtractFromFreeText)
{
    // Five candidates give three results. The upper-case scheme is not picked up here, although
    // parse accepts it, and note/n/body is dropped because body is no field of a note. An
    // unescaped space ends a reference, so "My Key" is cut to My, while My%20Key keeps the whole
    // name.
    const auto found = extractKestrowReferences(
        u"DATABASE_URL=\"kestrow://password/db/password?folder=Work\" # KESTROW://password/upper\n"
        u"KEY=kestrow://password/My Key and kestrow://password/My%20Key (kestrow://note/n/body)");
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[0], ref(Type::password, "db", QString("password"), QString("Work")));
    EXPECT_EQ(found[1], ref(Type::password, "My"));
    EXPECT_EQ(found[2], ref(Type::password, "My Key"));
}

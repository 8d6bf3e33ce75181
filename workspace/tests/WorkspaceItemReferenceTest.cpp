#include "workspace/WorkspaceItemReference.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace kestrow;
using Kind = SecretTextImportKind;

namespace {

class WorkspaceItemReferenceTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

} // namespace

TEST_F(WorkspaceItemReferenceTest, ReferencesAreWrittenOut)
{
    struct Case {
        Kind kind;
        const char* name;
        std::optional<QString> folder;
        const char* reference;
    };
    // A folder that is empty or holds only slashes and spaces adds no query. "Work / Backend"
    // loses the spaces round its slash before the slash becomes %2F. Names are encoded as UTF-8
    // bytes, so the accented letter gives %C3%A9.
    const Case cases[] = {
        {Kind::apiKey, "OPENAI_API_KEY", std::nullopt, "kestrow://api-key/OPENAI_API_KEY/key"},
        {Kind::password, "OPENAI_API_KEY", std::nullopt, "kestrow://password/OPENAI_API_KEY/password"},
        {Kind::secureNote, "OPENAI_API_KEY", std::nullopt, "kestrow://note/OPENAI_API_KEY/content"},
        {Kind::password, "DB PASSWORD", QStringLiteral("Work / Backend"),
         "kestrow://password/DB%20PASSWORD/password?folder=Work%2FBackend"},
        {Kind::password, "a/b?c#d", QStringLiteral(""), "kestrow://password/a%2Fb%3Fc%23d/password"},
        {Kind::password, "caf\xc3\xa9", QStringLiteral(" // "), "kestrow://password/caf%C3%A9/password"},
        {Kind::apiKey, "k", QStringLiteral("a&b=c+d"), "kestrow://api-key/k/key?folder=a%26b%3Dc%2Bd"},
        {Kind::apiKey, "$(id)`x`;a:~b!*", std::nullopt, "kestrow://api-key/%24%28id%29%60x%60%3Ba%3A~b%21%2A/key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(WorkspaceItemReference::make(c.kind, QString::fromUtf8(c.name), c.folder),
                  QLatin1String(c.reference));
    }
    for (const char* valid : {"API_KEY", "_token2", "apiKey"})
        EXPECT_TRUE(WorkspaceItemReference::isEnvironmentVariableName(QString::fromUtf8(valid))) << valid;
    // Nothing is trimmed first, so " API" fails for its leading space.
    for (const char* invalid : {"2FA_CODE", "my-key", "my key", "", "caf\xc3\xa9", " API"})
        EXPECT_FALSE(WorkspaceItemReference::isEnvironmentVariableName(QString::fromUtf8(invalid))) << invalid;
}

/*
 * Pins how a stored list of workspace roots, a JSON array held as text, is decoded, edited and
 * normalised.
 */
#include "workspace/WorkspaceRootList.h"

#include <gtest/gtest.h>

using namespace kestrow;

TEST(WorkspaceRootListTest, DecodeAndEdits)
{
    const std::pair<const char*, QStringList> decodes[] = {
        {"", {}},
        {"[]", {}},
        {"not json", {}},
        {R"({"a":"b"})", {}},
        {R"([" /src/a ","/src/a","","/src/b"])", {"/src/a", "/src/b"}},
        {R"(["/src/a/","/src/a"])", {"/src/a/", "/src/a"}},
    };
    for (const auto& [text, roots] : decodes) {
        SCOPED_TRACE(text);
        EXPECT_EQ(WorkspaceRootList::decode(QString::fromUtf8(text)), roots);
    }
    // A blank path is no edit: the stored text comes back untouched, even when it is malformed.
    EXPECT_EQ(WorkspaceRootList::add("   ", "{malformed"), "{malformed");
    EXPECT_EQ(WorkspaceRootList::add("/src/a", R"(["/src/a","/src/b"])"), R"(["/src/a","/src/b"])");
    EXPECT_EQ(WorkspaceRootList::add(" /src/c ", R"(["/src/a","/src/b"])"), R"(["/src/a","/src/b","/src/c"])");
    // Entries are trimmed before the comparison, so " /src/a" goes together with "/src/a" and only
    // "/src/b" stays.
    EXPECT_EQ(WorkspaceRootList::remove("/src/a", R"(["/src/a","/src/b"," /src/a"])"), R"(["/src/b"])");
    EXPECT_EQ(WorkspaceRootList::remove("  ", R"([" /src/a "])"), R"(["/src/a"])");
    EXPECT_EQ(WorkspaceRootList::normalize({" /x", "/y", "/x", ""}), (QStringList{"/x", "/y"}));
}

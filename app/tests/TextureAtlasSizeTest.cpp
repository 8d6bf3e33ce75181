// The texture atlas of the windows: small unless the user chose a size.
#include "app/windows/TextureAtlasSize.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <optional>

using namespace kestrow;

namespace {

// For the inputs, nullopt means the variable is not set. An expected empty value stands for a
// variable left unset, because qgetenv returns an empty array for one.
struct AtlasCase {
    const char* name;
    std::optional<QByteArray> width;
    std::optional<QByteArray> height;
    QByteArray expectedWidth;
    QByteArray expectedHeight;
};

// Keeps "unset" apart from "set to an empty value", which a comparison of qgetenv's result alone
// would not show.
std::optional<QByteArray> environmentValue(const char* name)
{
    return qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name)) : std::nullopt;
}

void setOrUnset(const char* name, const std::optional<QByteArray>& value)
{
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

TEST(TextureAtlasSizeTest, IsFiveHundredTwelveSquareUnlessTheUserChoseASize)
{
    // The environment belongs to the whole process, so the values found here are put back after
    // the loop. The checks inside are EXPECTs, which do not leave the function early.
    const std::optional<QByteArray> savedWidth = environmentValue("QSG_ATLAS_WIDTH");
    const std::optional<QByteArray> savedHeight = environmentValue("QSG_ATLAS_HEIGHT");
    const AtlasCase cases[] = {
        {"nothing chosen", std::nullopt, std::nullopt, "512", "512"},
        {"a width chosen", QByteArray("4096"), std::nullopt, "4096", ""},
        {"a height chosen", std::nullopt, QByteArray("256"), "", "256"},
        {"both chosen", QByteArray("1024"), QByteArray("2048"), "1024", "2048"},
    };
    for (const AtlasCase& c : cases) {
        // Both variables are set or removed in each round; otherwise the 512s from the first case
        // would look like the user's choice in the second.
        setOrUnset("QSG_ATLAS_WIDTH", c.width);
        setOrUnset("QSG_ATLAS_HEIGHT", c.height);
        TextureAtlasSize::limitToSmallImages();
        EXPECT_EQ(qgetenv("QSG_ATLAS_WIDTH"), c.expectedWidth) << c.name;
        EXPECT_EQ(qgetenv("QSG_ATLAS_HEIGHT"), c.expectedHeight) << c.name;
    }
    setOrUnset("QSG_ATLAS_WIDTH", savedWidth);
    setOrUnset("QSG_ATLAS_HEIGHT", savedHeight);
}

} // namespace

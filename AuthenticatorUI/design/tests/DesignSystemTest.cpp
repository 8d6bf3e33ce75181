// The design tokens as data: every colour in light and dark, every font token's text style and
// weight per text size, the text size's stored form and row heights, and the code grouping.
#include "AuthenticatorUI/design/DesignSystem.h"
#include "AuthenticatorUI/design/Theme.h"
#include "platform/SettingsStore.h"

#include <QFontDatabase>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace kestrow::design;

namespace {

// Checks the design tokens and the Theme built on them against expected values kept in this file
// as tables. The colour and font tables are used twice: first against DesignSystem's lookups, then
// against the properties that the Theme's groups expose to QML, so a new token needs a row here as
// well. The contrast and lightness tests take their colours from the tokens through one helper and
// do the arithmetic themselves. The Theme tests share one instance for the whole process, so they
// set the state they start from and finish by putting back the light scheme or the small text
// size.
struct ColorRow {
    const char* token;
    // Colours are written 0xRRGGBB without an alpha byte. The QColor built from such a number is
    // opaque, which lets the property test below compare with the same rows.
    unsigned light;
    unsigned dark;
};

// Written out from the token table the screens were designed with, not read from the code.
const ColorRow kColorRows[] = {
    {"accent", 0xFF4F00, 0xFF6B2E},
    {"accentText", 0xB33800, 0xFF8F5C},
    {"accentFill", 0xC43D00, 0xC43D00},
    {"success", 0x0F703A, 0x58D68D},
    {"warning", 0x8A5A0C, 0xF4C95D},
    {"danger", 0xB8231A, 0xFF6B63},
    {"info", 0x1D55D6, 0x7EA8FF},
    {"password", 0x1D55D6, 0x7EA8FF},
    {"apiKey", 0x0B6680, 0x67E8F9},
    {"certificate", 0x0F703A, 0x58D68D},
    {"secureNote", 0x8A5A0C, 0xF4C95D},
    {"sshKey", 0x7C3AED, 0xB69CFF},
    {"favorite", 0xC58A12, 0xF4C95D},
    {"background", 0xFAF9F7, 0x0F0E0D},
    {"surface", 0xFFFFFF, 0x222120},
    {"raisedSurface", 0xFFFFFF, 0x2E2B29},
    {"dialogSurface", 0xFFFFFF, 0x353230},
    {"accentSurface", 0xFFF5EE, 0x2A2625},
    {"insetBackground", 0xF5F3F0, 0x151413},
    {"surfaceMuted", 0xF0ECE8, 0x252220},
    {"border", 0xE8E4E0, 0x2E2A28},
    {"borderStrong", 0xD4CFC9, 0x3A3533},
    {"textPrimary", 0x1C1917, 0xFAF9F7},
    {"textSecondary", 0x68615C, 0xA8A29E},
    {"textTertiary", 0xA8A29E, 0x78716C},
};

// Reads the token list by position and by name, so a row moved in only one of the two tables fails
// even when its values are right.
TEST(DesignTokens, EveryColourResolvesPerSchemeToItsValues)
{
    // Stops here on a different count, because the loop indexes the token list with the row's
    // index and would run past its end.
    ASSERT_EQ(DesignSystem::colorTokens().size(), std::size(kColorRows));
    for (std::size_t i = 0; i < std::size(kColorRows); ++i) {
        const ColorRow& row = kColorRows[i];
        SCOPED_TRACE(row.token);
        EXPECT_STREQ(DesignSystem::colorTokens()[i].name, row.token) << "declaration order";
        EXPECT_EQ(DesignSystem::colorValue(QLatin1String(row.token), ColorScheme::light), row.light);
        EXPECT_EQ(DesignSystem::colorValue(QLatin1String(row.token), ColorScheme::dark), row.dark);
    }
    // The lookup by name is case-sensitive: "accent" is a token, while "Accent" gives an empty
    // optional instead of a colour.
    EXPECT_FALSE(DesignSystem::colorValue(QStringLiteral("Accent"), ColorScheme::light));
    // The gradient's two ends are plain constants outside the token list, with one value for both
    // schemes, so the rows above do not cover them.
    EXPECT_EQ(DesignSystem::kAccentGradientStart, 0xC43D00u);
    EXPECT_EQ(DesignSystem::kAccentGradientEnd, 0xCC4A10u);
}

// WCAG 2 relative luminance of an sRGB colour, and the contrast ratio of two of them.
double relativeLuminance(unsigned rgb)
{
    // Turns an 8-bit channel into linear light. The curve is a straight line near black: channel
    // 10 gives 10/255 = 0.0392 and is divided by 12.92, while channel 11 gives 0.0431 and takes
    // the power branch.
    const auto linear = [](unsigned channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so black gives 0 and white gives 1, and green counts for far
    // more than blue.
    return 0.2126 * linear((rgb >> 16) & 0xFF) + 0.7152 * linear((rgb >> 8) & 0xFF) + 0.0722 * linear(rgb & 0xFF);
}

// The order of the arguments does not matter, as the lighter colour always goes on top of the
// fraction. The 0.05 keeps the divisor above zero for black: white against black is 1.05 / 0.05 =
// 21.
double contrastRatio(unsigned a, unsigned b)
{
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `over` painted at `opacity` on `under`: a badge's tinted capsule.
unsigned blend(unsigned over, double opacity, unsigned under)
{
    // Mixes red, green and blue separately and puts them back in place. For example 0xB33800 at
    // 0.12 on white gives red 0.12 * 179 + 0.88 * 255 = 245.88, green 231.12 and blue 224.4, which
    // round to 0xF6E7E0.
    unsigned out = 0;
    for (const int shift : {16, 8, 0}) {
        const double channel = opacity * ((over >> shift) & 0xFF) + (1 - opacity) * ((under >> shift) & 0xFF);
        // With an opacity from 0 to 1 the mix lies between the two channels it came from, so the
        // rounded value fits in 8 bits and cannot spill into its neighbour.
        out |= static_cast<unsigned>(std::lround(channel)) << shift;
    }
    return out;
}

// Uses EXPECT rather than ASSERT because a fatal assertion returns without a value, which a
// function returning unsigned cannot do. An unknown name is therefore recorded as a failure and
// the caller goes on with 0, which is black.
unsigned tokenValue(const char* token, ColorScheme scheme)
{
    const std::optional<unsigned> value = DesignSystem::colorValue(QLatin1String(token), scheme);
    EXPECT_TRUE(value) << token;
    return value.value_or(0);
}

// Every token that colours text, on every surface text is drawn on, in both schemes, holds
// 4.5:1. The tertiary grey is left out on purpose: it marks placeholders and disabled controls
// only. Badges draw their text on a 12 % tint of their own colour.
TEST(DesignTokens, EveryTextTokenHoldsFourAndAHalfToOneOnItsBackgrounds)
{
    constexpr double kMinimum = 4.5;
    const char* const textTokens[] = {"textPrimary", "textSecondary", "accentText", "success",
                                      "warning",     "danger",        "info",       "password",
                                      "apiKey",      "certificate",   "secureNote", "sshKey"};
    // A new surface that carries text has to be added here by hand; the list is not derived from
    // the token table.
    const char* const backgrounds[] = {"background",    "surface",         "raisedSurface", "dialogSurface",
                                       "accentSurface", "insetBackground", "surfaceMuted"};
    const char* const badgeTones[] = {"accentText", "success", "warning", "danger", "info", "textSecondary"};
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        for (const char* text : textTokens)
            for (const char* background : backgrounds)
                EXPECT_GE(contrastRatio(tokenValue(text, scheme), tokenValue(background, scheme)), kMinimum)
                    << text << " on " << background;
        // Badges need their own check because the tint pulls the background towards the text
        // colour. The capsule's contrast is lower than that of the same text on the plain surface,
        // so passing the loop above does not settle it.
        for (const char* tone : badgeTones)
            for (const char* background : {"background", "surface", "accentSurface"}) {
                const unsigned capsule = blend(tokenValue(tone, scheme), 0.12, tokenValue(background, scheme));
                EXPECT_GE(contrastRatio(tokenValue(tone, scheme), capsule), kMinimum)
                    << tone << " badge on " << background;
            }
        // White labels: the primary buttons' gradient and the accent fill of selected tabs,
        // highlighted menu entries and picker choices.
        EXPECT_GE(contrastRatio(0xFFFFFF, tokenValue("accentFill", scheme)), kMinimum) << "white on accentFill";
    }
    // Checking the two ends is enough for a straight blend between them: red, green and blue all
    // rise from 0xC43D00 to 0xCC4A10, so the luminance of a colour in between lies between those
    // of the ends. The constants have no scheme, hence the place outside the loop.
    EXPECT_GE(contrastRatio(0xFFFFFF, DesignSystem::kAccentGradientStart), kMinimum);
    EXPECT_GE(contrastRatio(0xFFFFFF, DesignSystem::kAccentGradientEnd), kMinimum);
    // The yardstick itself: black on white is 21:1, and the old light caption grey fails.
    EXPECT_NEAR(contrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-9);
    // This grey reaches only about 2.5:1 on white, which shows that the minimum does reject a
    // colour that is too pale.
    EXPECT_LT(contrastRatio(0xA8A29E, 0xFFFFFF), kMinimum);
}

// In dark a surface shows how high it stands by its lightness: the window, a card on it, a sheet
// over the cards and a dialog over the sheet, each lighter than the one under it. In light all
// three raised surfaces are white, set apart by their strokes.
TEST(DesignTokens, InDarkEachRaisedSurfaceIsLighterThanTheOneUnderIt)
{
    // Listed from the bottom up. The loop starts at index 1 and compares each surface with the one
    // before it, so the order of this array is the rule being tested.
    const char* const upwards[] = {"background", "surface", "raisedSurface", "dialogSurface"};
    for (std::size_t i = 1; i < std::size(upwards); ++i)
        EXPECT_GT(relativeLuminance(tokenValue(upwards[i], ColorScheme::dark)),
                  relativeLuminance(tokenValue(upwards[i - 1], ColorScheme::dark)))
            << upwards[i] << " over " << upwards[i - 1];
    for (const char* raised : {"surface", "raisedSurface", "dialogSurface"})
        EXPECT_EQ(tokenValue(raised, ColorScheme::light), 0xFFFFFFu) << raised;
}

// Equal values do not make an alias: "password" has the same two colours as "info" in the table
// above, yet its aliasOf must be null. Only certificate and secureNote name another token, and the
// names are compared as text, not as pointers.
TEST(DesignTokens, CertificateAndSecureNoteAreAliasesNotCopies)
{
    for (const ColorToken& token : DesignSystem::colorTokens()) {
        const QString name = QLatin1String(token.name);
        if (name == u"certificate")
            EXPECT_STREQ(token.aliasOf, "success");
        else if (name == u"secureNote")
            EXPECT_STREQ(token.aliasOf, "warning");
        else
            EXPECT_EQ(token.aliasOf, nullptr) << token.name;
    }
}

// What one font token must resolve to: a text style for each of the three text sizes, plus a
// weight and a family kind that stay the same at all of them.
struct FontRow {
    const char* token;
    TextStyle small, medium, large;
    QFont::Weight weight;
    // True when the font must come from the system's fixed-width family.
    bool monospaced;
};

// Rows are found by token name, so unlike the colours their order is not checked, only their
// number. Some tokens do not grow at every step: largeTitle and heroCode keep one style at all
// three sizes.
const FontRow kFontRows[] = {
    {"largeTitle", TextStyle::largeTitle, TextStyle::largeTitle, TextStyle::largeTitle, QFont::Bold, false},
    {"display", TextStyle::title2, TextStyle::title, TextStyle::largeTitle, QFont::DemiBold, false},
    {"title", TextStyle::title3, TextStyle::title2, TextStyle::title, QFont::Bold, false},
    {"headline", TextStyle::subheadline, TextStyle::body, TextStyle::title3, QFont::DemiBold, false},
    {"bodySemibold", TextStyle::body, TextStyle::title3, TextStyle::title2, QFont::DemiBold, false},
    {"bodyMedium", TextStyle::body, TextStyle::title3, TextStyle::title2, QFont::Medium, false},
    {"body", TextStyle::subheadline, TextStyle::body, TextStyle::title3, QFont::Normal, false},
    {"calloutSemibold", TextStyle::callout, TextStyle::body, TextStyle::title3, QFont::DemiBold, false},
    {"caption", TextStyle::caption, TextStyle::subheadline, TextStyle::body, QFont::Normal, false},
    {"captionBold", TextStyle::caption2, TextStyle::caption, TextStyle::subheadline, QFont::Bold, false},
    {"monogram", TextStyle::callout, TextStyle::body, TextStyle::title3, QFont::Bold, false},
    {"mono", TextStyle::body, TextStyle::title3, TextStyle::title2, QFont::Normal, true},
    {"monoCaption", TextStyle::caption2, TextStyle::caption, TextStyle::subheadline, QFont::Normal, true},
    {"code", TextStyle::title2, TextStyle::title, TextStyle::largeTitle, QFont::DemiBold, true},
    {"heroCode", TextStyle::largeTitle, TextStyle::largeTitle, TextStyle::largeTitle, QFont::Bold, true},
};

// The desktop's pixel size of each text style.
int px(TextStyle style)
{
    // Kept apart from the code under test, so a changed pixel size has to be changed here too.
    // There is no default case, which lets a compiler warn when a new style is left out.
    switch (style) {
    case TextStyle::largeTitle:
        return 30;
    case TextStyle::title:
        return 24;
    case TextStyle::title2:
        return 20;
    case TextStyle::title3:
        return 17;
    case TextStyle::body:
        return 15;
    case TextStyle::callout:
        return 14;
    case TextStyle::subheadline:
        return 13;
    case TextStyle::caption:
        return 12;
    case TextStyle::caption2:
        return 11;
    }
    // Reached only for a value outside the listed styles. No font here is expected to be 0 pixels
    // high, so the comparison in the caller fails instead of passing by accident.
    return 0;
}

TEST(DesignTokens, EveryFontPerTextSizeHasItsStyleWeightAndDesign)
{
    // Together with the lookup of each row by name below, the equal count means that no token is
    // without a row.
    ASSERT_EQ(DesignSystem::fontTokens().size(), std::size(kFontRows));
    for (const FontRow& row : kFontRows) {
        SCOPED_TRACE(row.token);
        const std::optional<FontToken> token = DesignSystem::fontToken(QLatin1String(row.token));
        // The optional is dereferenced in the loop below, so an unknown name has to end the test
        // here.
        ASSERT_TRUE(token);
        const std::pair<InterfaceTextSize, TextStyle> sizes[] = {{InterfaceTextSize::small, row.small},
                                                                 {InterfaceTextSize::medium, row.medium},
                                                                 {InterfaceTextSize::large, row.large}};
        for (const auto& [size, style] : sizes) {
            EXPECT_EQ(DesignSystem::textStyle(*token, size), style);
            const QFont font = DesignSystem::font(*token, size);
            EXPECT_EQ(font.pixelSize(), px(style));
            EXPECT_EQ(font.weight(), row.weight);
            // The family is compared with the system's fixed font instead of a set name, since it
            // differs between machines. Where the general and the fixed font share one family,
            // every token matches it, so a match is then expected of proportional rows too.
            const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            EXPECT_EQ(font.family() == fixed.family(),
                      row.monospaced ||
                          fixed.family() == QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        }
    }
}

// A token must have a style for the small size, while the medium and large ones may be empty.
TEST(DesignTokens, AMissingStyleFallsBackToTheNextSmallerOne)
{
    // The three styles stand in the order small, medium, large. Here large is empty, so asking for
    // it gives medium's body.
    const FontToken twoStyles{"two",        TextStyle::caption,  TextStyle::body,
                              std::nullopt, FontWeight::regular, FontDesign::standard};
    EXPECT_EQ(DesignSystem::textStyle(twoStyles, InterfaceTextSize::large), TextStyle::body);
    // With medium and large both empty, large has to fall back two steps, past medium, to the
    // caption given for small.
    const FontToken oneStyle{"one",        TextStyle::caption, std::nullopt,
                             std::nullopt, FontWeight::bold,   FontDesign::standard};
    EXPECT_EQ(DesignSystem::textStyle(oneStyle, InterfaceTextSize::medium), TextStyle::caption);
    EXPECT_EQ(DesignSystem::textStyle(oneStyle, InterfaceTextSize::large), TextStyle::caption);
}

TEST(DesignTokens, RadiiSpacingsAndMotionAreTheirValues)
{
    // Whole arrays are compared so that one check covers the scale. The extra parentheses are
    // needed because the preprocessor does not treat braces as grouping and would split the
    // macro's arguments at the commas inside them.
    EXPECT_EQ((std::array{DesignSystem::Radius::xs, DesignSystem::Radius::sm, DesignSystem::Radius::md,
                          DesignSystem::Radius::lg, DesignSystem::Radius::xl, DesignSystem::Radius::xxl}),
              (std::array{4, 8, 16, 20, 24, 32}));
    EXPECT_EQ((std::array{DesignSystem::Spacing::xs, DesignSystem::Spacing::sm, DesignSystem::Spacing::md,
                          DesignSystem::Spacing::lg, DesignSystem::Spacing::xl, DesignSystem::Spacing::xxl,
                          DesignSystem::Spacing::xxxl}),
              (std::array{4, 8, 12, 16, 24, 32, 48}));
    EXPECT_EQ((std::array{DesignSystem::Motion::fast, DesignSystem::Motion::normal, DesignSystem::Motion::slow}),
              (std::array{150, 200, 300}));
}

// Row heights grow by 8 with each size, and a vault row is 4 lower than an account row: 68 and 64,
// then 76 and 72, then 84 and 80.
TEST(InterfaceTextSize, TitlesTypeSizesAndRowHeights)
{
    struct Row {
        InterfaceTextSize size;
        const char* raw;
        const char* title;
        // Not the same scale as the raw value, though both use the word "large": the small text
        // size has the type size "large", and the large one has "xxLarge".
        const char* typeSize;
        int account, vault;
    } const rows[] = {{InterfaceTextSize::small, "small", "Small", "large", 68, 64},
                      {InterfaceTextSize::medium, "medium", "Medium", "xLarge", 76, 72},
                      {InterfaceTextSize::large, "large", "Large", "xxLarge", 84, 80}};
    // Guards the indexing of textSizes() in the loop, which runs over exactly three rows.
    ASSERT_EQ(DesignSystem::textSizes().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const InterfaceTextSizeInfo& info = DesignSystem::info(rows[i].size);
        SCOPED_TRACE(rows[i].raw);
        // info() finds its entry by the size, so only this line notices when the list itself is in
        // another order.
        EXPECT_EQ(DesignSystem::textSizes()[i].size, rows[i].size) << "case order";
        EXPECT_STREQ(info.rawValue, rows[i].raw);
        EXPECT_STREQ(info.title, rows[i].title);
        EXPECT_STREQ(info.dynamicTypeSize, rows[i].typeSize);
        EXPECT_EQ(info.accountRowHeight, rows[i].account);
        EXPECT_EQ(info.vaultRowHeight, rows[i].vault);
    }
}

TEST(InterfaceTextSize, StoredTextIsMatchedExactly)
{
    struct Row {
        // An empty optional stands for a setting that was never stored, which is a different input
        // from an empty string. Both must end up as small.
        std::optional<QString> stored;
        InterfaceTextSize expected;
    } const rows[] = {{std::nullopt, InterfaceTextSize::small},
                      {QStringLiteral("small"), InterfaceTextSize::small},
                      {QStringLiteral("medium"), InterfaceTextSize::medium},
                      {QStringLiteral("large"), InterfaceTextSize::large},
                      {QStringLiteral("Medium"), InterfaceTextSize::small},
                      {QStringLiteral("LARGE"), InterfaceTextSize::small},
                      {QStringLiteral(" large"), InterfaceTextSize::small},
                      {QString(), InterfaceTextSize::small}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.value_or(QStringLiteral("<absent>")).toStdString());
        EXPECT_EQ(DesignSystem::textSizeFromStored(row.stored), row.expected);
    }
    // The stricter lookup underneath: text that is not a size gives no value here, while
    // textSizeFromStored turns the same text into small. A caller that must tell the two apart
    // needs this one.
    EXPECT_FALSE(DesignSystem::textSizeFromRawValue(u"Small"));
    EXPECT_EQ(DesignSystem::textSizeFromRawValue(u"large"), InterfaceTextSize::large);
}

TEST(DesignTokens, SixCharacterCodesAreGroupedInThrees)
{
    // Only codes of exactly six characters get the space; five, seven or none come back unchanged.
    // The last row has seven code units, so counting units would leave it ungrouped, and cutting
    // after three units would put the space before the 2 instead of after it.
    const std::pair<QString, QString> rows[] = {{QStringLiteral("123456"), QStringLiteral("123 456")},
                                                {QStringLiteral("12345"), QStringLiteral("12345")},
                                                {QStringLiteral("1234567"), QStringLiteral("1234567")},
                                                {QString(), QString()},
                                                // Six user-perceived characters, one of them two code units.
                                                {QStringLiteral("1e\u03012345"), QStringLiteral("1e\u03012 345")}};
    for (const auto& [code, shown] : rows)
        EXPECT_EQ(DesignSystem::formatCode(code), shown) << code.toStdString();
}

TEST(Theme, TextSizeIsStoredInTheSettingsAndMovesTheRowHeightsAndFonts)
{
    QTemporaryDir dir;
    // The store works on a file in the temporary directory, so the test neither reads nor changes
    // the user's own settings.
    kestrow::SettingsStore settings(dir.filePath(QStringLiteral("app.kestrow.conf")),
                                    kestrow::SettingsStore::ReadMode::cached);
    Theme& theme = Theme::instance();
    theme.useSettings(&settings);
    // Nothing has been stored in the new file, so the size is the fallback, small.
    EXPECT_EQ(theme.textSize(), QStringLiteral("small"));
    EXPECT_EQ(theme.accountRowHeight(), 68);
    // The group is fetched once and read again after the change. A view holds on to it in the same
    // way, so the new size has to show through this same pointer.
    const ThemeFonts* fonts = theme.fonts();
    // Body at the small size is the subheadline style, 13 pixels; at the large size, further down,
    // it is title3, 17 pixels.
    EXPECT_EQ(fonts->body().pixelSize(), 13);

    // Created after the settings are attached, so that it counts only the changes made through
    // setTextSize.
    QSignalSpy changed(&theme, &Theme::textSizeChanged);
    theme.setTextSize(QStringLiteral("large"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(settings.optionalString(QStringLiteral("appInterfaceTextSize")), QStringLiteral("large"));
    EXPECT_EQ(theme.accountRowHeight(), 84);
    EXPECT_EQ(theme.vaultRowHeight(), 80);
    EXPECT_EQ(fonts->body().pixelSize(), 17);

    theme.setTextSize(QStringLiteral("LARGE")); // not a size: nothing changes
    // The count is still 1: rejected text sends no signal, where treating it like unknown stored
    // text would have switched the size to small.
    EXPECT_EQ(changed.size(), 1);
    theme.setTextSize(QStringLiteral("small"));
    // The theme outlives this test but the store is a local variable, so it has to be detached
    // before the store is destroyed. The size is put back first, while the store is still
    // attached.
    theme.useSettings(nullptr);
}

TEST(Theme, ASchemeSwitchChangesEveryColourAtOnce)
{
    Theme& theme = Theme::instance();
    // Starts from a known scheme, so that the switch below is a real change whatever ran before.
    theme.setScheme(ColorScheme::light);
    const ThemeColors* colors = theme.colors();
    EXPECT_EQ(colors->textPrimary(), QColor(0x1C1917));
    EXPECT_EQ(colors->background(), QColor(0xFAF9F7));
    QSignalSpy changed(&theme, &Theme::schemeChanged);
    theme.setScheme(ColorScheme::dark);
    // One signal stands for the whole switch, however many colours change with it. The colours are
    // then read through the group fetched before it.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(colors->textPrimary(), QColor(0xFAF9F7));
    EXPECT_EQ(colors->background(), QColor(0x0F0E0D));
    // Certificate has no colour of its own, so this also shows that an alias follows the scheme:
    // 0x58D68D is the dark value of success.
    EXPECT_EQ(colors->certificate(), QColor(0x58D68D));
    theme.setScheme(ColorScheme::light);
}

// The properties a group declares itself, by name, as QML sees them.
std::map<std::string, QMetaProperty> ownProperties(const QObject& group)
{
    std::map<std::string, QMetaProperty> properties;
    const QMetaObject* meta = group.metaObject();
    // Starting at propertyOffset() leaves out inherited properties such as QObject's objectName,
    // which would otherwise upset the counts below. The map is sorted by name, so the order of
    // declaration plays no part.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        properties.emplace(meta->property(i).name(), meta->property(i));
    return properties;
}

// Every token is a property of its group under its own name, with its type and value, and no
// group has a property that is not a token: a view that names a token is checked by the linter
// against exactly the table above.
TEST(Theme, EveryTokenIsATypedPropertyOfItsGroup)
{
    Theme& theme = Theme::instance();
    const std::map<std::string, QMetaProperty> colors = ownProperties(*theme.colors());
    // The same number of properties as rows, with each row's name found below, leaves no room for
    // a property that is not a token.
    ASSERT_EQ(colors.size(), std::size(kColorRows));
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        theme.setScheme(scheme);
        for (const ColorRow& row : kColorRows) {
            SCOPED_TRACE(row.token);
            // Has to stop the test, because at() throws for a name that is not in the map.
            ASSERT_TRUE(colors.contains(row.token));
            const QMetaProperty& property = colors.at(row.token);
            EXPECT_EQ(property.metaType(), QMetaType::fromType<QColor>());
            // A QML binding is evaluated again only when the property notifies. Without the signal
            // the value read here would be right while a view kept the old colour.
            EXPECT_TRUE(property.hasNotifySignal());
            EXPECT_EQ(property.read(theme.colors()).value<QColor>(),
                      QColor(scheme == ColorScheme::dark ? row.dark : row.light));
        }
    }
    theme.setScheme(ColorScheme::light);

    const std::map<std::string, QMetaProperty> fonts = ownProperties(*theme.fonts());
    ASSERT_EQ(fonts.size(), std::size(kFontRows));
    // Medium is left out here; the font test above covers all three sizes against DesignSystem
    // directly.
    for (const InterfaceTextSize size : {InterfaceTextSize::small, InterfaceTextSize::large}) {
        theme.setInterfaceTextSize(size);
        for (const FontRow& row : kFontRows) {
            SCOPED_TRACE(row.token);
            ASSERT_TRUE(fonts.contains(row.token));
            const QMetaProperty& property = fonts.at(row.token);
            EXPECT_EQ(property.metaType(), QMetaType::fromType<QFont>());
            EXPECT_TRUE(property.hasNotifySignal());
            const QFont font = property.read(theme.fonts()).value<QFont>();
            EXPECT_EQ(font.pixelSize(), px(size == InterfaceTextSize::small ? row.small : row.large));
            EXPECT_EQ(font.weight(), row.weight);
        }
    }
    theme.setInterfaceTextSize(InterfaceTextSize::small);

    struct Constants {
        // The common base class lets the three unrelated groups share one table; their values are
        // then read through the meta-object.
        const QObject* group;
        std::map<std::string, int> values;
    };
    const Constants constants[] = {
        {theme.radius(), {{"xs", 4}, {"sm", 8}, {"md", 16}, {"lg", 20}, {"xl", 24}, {"xxl", 32}}},
        {theme.spacing(), {{"xs", 4}, {"sm", 8}, {"md", 12}, {"lg", 16}, {"xl", 24}, {"xxl", 32}, {"xxxl", 48}}},
        {theme.motion(), {{"fast", 150}, {"normal", 200}, {"slow", 300}}},
    };
    for (const Constants& entry : constants) {
        SCOPED_TRACE(entry.group->metaObject()->className());
        std::map<std::string, int> seen;
        for (const auto& [name, property] : ownProperties(*entry.group)) {
            EXPECT_EQ(property.metaType(), QMetaType::fromType<int>()) << name;
            // These values never change, so the properties are declared constant and need no
            // notify signal, unlike the colours and fonts.
            EXPECT_TRUE(property.isConstant()) << name;
            seen.emplace(name, property.read(entry.group).toInt());
        }
        // Comparing whole maps catches a missing name, an extra one and a wrong value in one
        // check.
        EXPECT_EQ(seen, entry.values);
    }
}

} // namespace

/*
 * Holds the colours, font tokens and interface text sizes as constant tables and answers lookups
 * on them, so nothing here changes at run time. A colour lookup goes from name to row and, for an
 * alias, on to the target's row. A font goes from token to text style by the user's text size,
 * then from style to pixels, and a system font takes that size and the token's weight. Stored text
 * sizes are turned back into enum values, and one-time codes are split for reading.
 */
#include "AuthenticatorUI/design/DesignSystem.h"

#include <QFontDatabase>
#include <QList>
#include <QTextBoundaryFinder>

namespace kestrow::design {

namespace {

// Each row is name, light value, dark value and, for an alias, the target's name. colorValue skips
// an alias row's own numbers, but colorTokens hands them out, so they have to be kept equal to the
// target's. The target must be a row of this table and aliases must not form a loop, or the lookup
// would not end.
constexpr std::array<ColorToken, 25> kColors{{
    {"accent", 0xFF4F00, 0xFF6B2E},
    {"accentText", 0xB33800, 0xFF8F5C},
    {"accentFill", 0xC43D00, 0xC43D00},
    {"success", 0x0F703A, 0x58D68D},
    {"warning", 0x8A5A0C, 0xF4C95D},
    {"danger", 0xB8231A, 0xFF6B63},
    {"info", 0x1D55D6, 0x7EA8FF},
    {"password", 0x1D55D6, 0x7EA8FF},
    {"apiKey", 0x0B6680, 0x67E8F9},
    {"certificate", 0x0F703A, 0x58D68D, "success"},
    {"secureNote", 0x8A5A0C, 0xF4C95D, "warning"},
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
}};

using enum TextStyle;
// The three styles belong to the small, medium and large text size, in that order: display runs
// through title2, title and largeTitle, which is 20, 24 and 30 px. The array length must move with
// the rows, because too few rows would leave entries with a null name for the lookups to meet.
constexpr std::array<FontToken, 15> kFonts{{
    {"largeTitle", largeTitle, largeTitle, largeTitle, FontWeight::bold, FontDesign::standard},
    {"display", title2, title, largeTitle, FontWeight::semibold, FontDesign::standard},
    {"title", title3, title2, title, FontWeight::bold, FontDesign::standard},
    {"headline", subheadline, body, title3, FontWeight::semibold, FontDesign::standard},
    {"bodySemibold", body, title3, title2, FontWeight::semibold, FontDesign::standard},
    {"bodyMedium", body, title3, title2, FontWeight::medium, FontDesign::standard},
    {"body", subheadline, body, title3, FontWeight::regular, FontDesign::standard},
    {"calloutSemibold", callout, body, title3, FontWeight::semibold, FontDesign::standard},
    {"caption", caption, subheadline, body, FontWeight::regular, FontDesign::standard},
    {"captionBold", caption2, caption, subheadline, FontWeight::bold, FontDesign::standard},
    {"monogram", callout, body, title3, FontWeight::bold, FontDesign::rounded},
    {"mono", body, title3, title2, FontWeight::regular, FontDesign::monospaced},
    {"monoCaption", caption2, caption, subheadline, FontWeight::regular, FontDesign::monospaced},
    {"code", title2, title, largeTitle, FontWeight::semibold, FontDesign::monospaced},
    {"heroCode", largeTitle, largeTitle, largeTitle, FontWeight::bold, FontDesign::monospaced},
}};

// Rows must stay in the order of the InterfaceTextSize enumerators, because info uses the enum
// value as the index.
constexpr std::array<InterfaceTextSizeInfo, 3> kTextSizes{{
    {InterfaceTextSize::small, "small", "Small", "large", 68, 64},
    {InterfaceTextSize::medium, "medium", "Medium", "xLarge", 76, 72},
    {InterfaceTextSize::large, "large", "Large", "xxLarge", 84, 80},
}};

QFont::Weight qtWeight(FontWeight weight)
{
    switch (weight) {
    case FontWeight::medium:
        return QFont::Medium;
    case FontWeight::semibold:
        return QFont::DemiBold;
    case FontWeight::bold:
        return QFont::Bold;
    case FontWeight::regular:
        break;
    }
    return QFont::Normal;
}

} // namespace

int pixelSize(TextStyle style)
{
    // The desktop's text ramp: body text at 15 px, one step below it for the default size's
    // body tokens, so the smallest captions stay readable at 11 px.
    switch (style) {
    case largeTitle:
        return 30;
    case title:
        return 24;
    case title2:
        return 20;
    case title3:
        return 17;
    case body:
        return 15;
    case callout:
        return 14;
    case subheadline:
        return 13;
    case caption:
        return 12;
    case caption2:
        return 11;
    }
    // Reached only by a value outside the enumerators; it gets the body size.
    return 15;
}

std::span<const ColorToken> DesignSystem::colorTokens()
{
    return kColors;
}
std::span<const FontToken> DesignSystem::fontTokens()
{
    return kFonts;
}
std::span<const InterfaceTextSizeInfo> DesignSystem::textSizes()
{
    return kTextSizes;
}

std::optional<unsigned> DesignSystem::colorValue(const QString& token, ColorScheme scheme)
{
    for (const ColorToken& entry : kColors) {
        if (token != QLatin1String(entry.name))
            continue;
        // For certificate in the dark scheme this looks up success and returns 0x58D68D, so a
        // change to success carries over.
        if (entry.aliasOf)
            return colorValue(QString::fromLatin1(entry.aliasOf), scheme);
        return scheme == ColorScheme::dark ? entry.dark : entry.light;
    }
    return std::nullopt;
}

std::optional<FontToken> DesignSystem::fontToken(const QString& token)
{
    for (const FontToken& entry : kFonts)
        if (token == QLatin1String(entry.name))
            return entry;
    return std::nullopt;
}

TextStyle DesignSystem::textStyle(const FontToken& token, InterfaceTextSize size)
{
    switch (size) {
    case InterfaceTextSize::small:
        return token.small;
    case InterfaceTextSize::medium:
        return token.medium.value_or(token.small);
    case InterfaceTextSize::large:
        // Without a large style the medium one is tried, then small, so a token that sets only
        // small keeps that style at each size.
        return token.large.value_or(token.medium.value_or(token.small));
    }
    return token.small;
}

// Needs a QGuiApplication, as QFontDatabase does. The monospaced design starts from the fixed
// system font, the other two from the general one. The code token at large becomes the fixed font
// at 30 px in DemiBold.
QFont DesignSystem::font(const FontToken& token, InterfaceTextSize size)
{
    QFont result = token.design == FontDesign::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                          : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    result.setPixelSize(pixelSize(textStyle(token, size)));
    // Every text style is regular weight; a token's own weight replaces it.
    result.setWeight(qtWeight(token.weight));
    return result;
}

const InterfaceTextSizeInfo& DesignSystem::info(InterfaceTextSize size)
{
    return kTextSizes[static_cast<std::size_t>(size)];
}

std::optional<InterfaceTextSize> DesignSystem::textSizeFromRawValue(QStringView raw)
{
    for (const InterfaceTextSizeInfo& entry : kTextSizes)
        if (raw == QLatin1String(entry.rawValue))
            return entry.size;
    return std::nullopt;
}

// Raw values match case-sensitively, so a stored "medium" gives medium while "Medium", the title,
// falls back to small.
InterfaceTextSize DesignSystem::textSizeFromStored(const std::optional<QString>& stored)
{
    return stored ? textSizeFromRawValue(*stored).value_or(InterfaceTextSize::small) : InterfaceTextSize::small;
}

QString DesignSystem::formatCode(const QString& code)
{
    // Counts user-visible characters, not UTF-16 units, so a combining mark stays with its base
    // and the space cannot split a pair.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, code);
    QList<qsizetype> boundaries;
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
        boundaries.append(at);
    // The finder starts at 0 and reports the end of each character, so there is one boundary per
    // character. An empty code has none, and "123 456", already grouped, has seven; both come back
    // unchanged.
    if (boundaries.size() != 6)
        return code;
    // The third boundary is the end of the third character, index 3 in "123456".
    const qsizetype middle = boundaries[2];
    return code.left(middle) + QLatin1Char(' ') + code.mid(middle);
}

} // namespace kestrow::design

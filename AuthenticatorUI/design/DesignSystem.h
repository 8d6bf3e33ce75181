#pragma once

#include <QFont>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <span>

namespace kestrow::design {

// Light or dark: which value of every colour token a screen shows.
enum class ColorScheme { light, dark };

// One colour token: its light and dark sRGB values (0xRRGGBB, opacity 1). An alias names the
// token whose values it shares, so the two can never drift apart.
struct ColorToken {
    const char* name;
    unsigned light;
    unsigned dark;
    const char* aliasOf = nullptr;
};

// The text styles the font tokens are built from, largest first, with the pixel size each has
// on the desktop.
enum class TextStyle { largeTitle, title, title2, title3, body, callout, subheadline, caption, caption2 };
int pixelSize(TextStyle style);

enum class FontWeight { regular, medium, semibold, bold };
enum class FontDesign { standard, rounded, monospaced };

// The interface text size the user picks: it chooses each font token's text style and the row
// heights of the account and vault lists. Stored as its raw value under kStorageKey.
enum class InterfaceTextSize { small, medium, large };

struct InterfaceTextSizeInfo {
    InterfaceTextSize size;
    const char* rawValue;
    const char* title;
    const char* dynamicTypeSize;
    int accountRowHeight;
    int vaultRowHeight;
};

// One font token: a text style per interface text size (a missing medium or large style falls
// back to the next smaller one), a weight and a design.
struct FontToken {
    const char* name;
    TextStyle small;
    std::optional<TextStyle> medium;
    std::optional<TextStyle> large;
    FontWeight weight;
    FontDesign design;
};

// The static tokens every screen takes its looks from.
class DesignSystem final {
public:
    static std::span<const ColorToken> colorTokens();
    static std::span<const FontToken> fontTokens();
    static std::span<const InterfaceTextSizeInfo> textSizes();

    // 0xRRGGBB of a colour token in a scheme; an alias resolves to its target's values.
    static std::optional<unsigned> colorValue(const QString& token, ColorScheme scheme);
    // The accent gradient's two fixed stops, top-leading to bottom-trailing. It fills the
    // buttons that carry white labels, so both stops are dark enough for white text at 4.5:1.
    static constexpr unsigned kAccentGradientStart = 0xC43D00;
    static constexpr unsigned kAccentGradientEnd = 0xCC4A10;

    static std::optional<FontToken> fontToken(const QString& token);
    static TextStyle textStyle(const FontToken& token, InterfaceTextSize size);
    static QFont font(const FontToken& token, InterfaceTextSize size);

    static const InterfaceTextSizeInfo& info(InterfaceTextSize size);
    static constexpr const char* kTextSizeStorageKey = "appInterfaceTextSize";
    // The exact raw value, case-sensitive; anything else is none.
    static std::optional<InterfaceTextSize> textSizeFromRawValue(QStringView raw);
    // What a stored value means: absent or unrecognised text is small.
    static InterfaceTextSize textSizeFromStored(const std::optional<QString>& stored);

    // A six-character one-time code in two groups of three ("123456" -> "123 456"); any other
    // length as it is.
    static QString formatCode(const QString& code);

    struct Radius {
        static constexpr int xs = 4, sm = 8, md = 16, lg = 20, xl = 24, xxl = 32;
    };
    struct Spacing {
        static constexpr int xs = 4, sm = 8, md = 12, lg = 16, xl = 24, xxl = 32, xxxl = 48;
    };
    // Durations in milliseconds; the spring as response, damping fraction and blend duration.
    struct Motion {
        static constexpr int fast = 150, normal = 200, slow = 300;
        static constexpr double springResponse = 0.35, springDamping = 0.8, springBlend = 0.0;
    };
};

} // namespace kestrow::design

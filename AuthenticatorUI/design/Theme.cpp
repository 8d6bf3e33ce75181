#include "AuthenticatorUI/design/Theme.h"

#include "AuthenticatorUI/design/ColorSchemeMonitor.h"
#include "platform/SettingsStore.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>

namespace kestrow::design {

namespace {

// The window palette's roles and the colour token each takes; none: white.
struct PaletteRole {
    const char* role;
    const char* token;
};
constexpr PaletteRole kWindowPalette[] = {
    {"window", "background"},    {"windowText", "textPrimary"},
    {"base", "surface"},         {"alternateBase", "surfaceMuted"},
    {"text", "textPrimary"},     {"placeholderText", "textTertiary"},
    {"button", "surface"},       {"buttonText", "textPrimary"},
    {"mid", "borderStrong"},     {"dark", "textSecondary"},
    {"highlight", "accentFill"}, {"highlightedText", nullptr},
};

} // namespace

Theme::Theme()
    : m_colors(new ThemeColors(m_scheme, this)),
      m_fonts(new ThemeFonts(m_textSize, this)),
      m_radius(new ThemeRadius(this)),
      m_spacing(new ThemeSpacing(this)),
      m_motion(new ThemeMotion(this))
{}

Theme& Theme::instance()
{
    static Theme* theme = new Theme; // lives as long as the process, as QML's singleton does
    return *theme;
}

Theme* Theme::create(QQmlEngine*, QJSEngine*)
{
    Theme* theme = &instance();
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void Theme::setScheme(ColorScheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    // Bindings follow the colours synchronously, so the animations are off for exactly the
    // writes the switch causes and back on for the next hover.
    m_switching = true;
    emit switchingChanged();
    m_colors->setScheme(scheme);
    emit schemeChanged();
    m_switching = false;
    emit switchingChanged();
}

void Theme::followDesktop(std::unique_ptr<ColorSchemeMonitor> monitor)
{
    m_monitor = std::move(monitor);
    connect(m_monitor.get(), &ColorSchemeMonitor::schemeChanged, this, &Theme::setScheme);
    connect(m_monitor.get(), &ColorSchemeMonitor::reduceMotionChanged, this, &Theme::setReduceMotion);
    setScheme(m_monitor->scheme());
    setReduceMotion(m_monitor->reduceMotion());
}

void Theme::useSettings(SettingsStore* settings)
{
    m_settings = settings;
    if (m_settings)
        setInterfaceTextSize(DesignSystem::textSizeFromStored(
            m_settings->optionalString(QLatin1String(DesignSystem::kTextSizeStorageKey))));
}

QString Theme::textSize() const
{
    return QLatin1String(DesignSystem::info(m_textSize).rawValue);
}

void Theme::setTextSize(const QString& raw)
{
    const std::optional<InterfaceTextSize> size = DesignSystem::textSizeFromRawValue(raw);
    if (!size)
        return;
    if (m_settings) {
        m_settings->setValue(QLatin1String(DesignSystem::kTextSizeStorageKey), raw);
        m_settings->sync();
    }
    setInterfaceTextSize(*size);
}

void Theme::setInterfaceTextSize(InterfaceTextSize size)
{
    if (size == m_textSize)
        return;
    m_textSize = size;
    m_fonts->setTextSize(size);
    emit textSizeChanged();
}

void Theme::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    emit reduceMotionChanged();
}

QColor Theme::color(const QString& token) const
{
    const std::optional<unsigned> value = DesignSystem::colorValue(token, m_scheme);
    return value ? QColor::fromRgb(*value) : QColor();
}

QColor Theme::alpha(const QColor& color, double opacity)
{
    QColor result = color;
    result.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    return result;
}

void Theme::styleWindow(QQuickWindow* window)
{
    if (!window)
        return;
    const auto apply = [this, window] {
        window->setColor(color(QStringLiteral("background")));
        // A palette is a QML object of Qt Quick's; its roles are its properties.
        const auto paint = [this](QObject* holder) {
            auto* palette = holder->property("palette").value<QObject*>();
            if (!palette)
                return;
            for (const PaletteRole& entry : kWindowPalette)
                palette->setProperty(entry.role, entry.token ? color(QLatin1String(entry.token)) : QColor(Qt::white));
        };
        paint(window);
        // A popup in a plain window takes the window's palette only when it is made, so the
        // ones already there are given it too.
        for (QObject* child : window->findChildren<QObject*>()) {
            if (child->inherits("QQuickPopup"))
                paint(child);
        }
    };
    apply();
    connect(this, &Theme::schemeChanged, window, apply);
}

} // namespace kestrow::design

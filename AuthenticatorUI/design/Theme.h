#pragma once

#include "AuthenticatorUI/design/DesignSystem.h"
#include "AuthenticatorUI/design/ThemeColors.h"
#include "AuthenticatorUI/design/ThemeFonts.h"
#include "AuthenticatorUI/design/ThemeMotion.h"
#include "AuthenticatorUI/design/ThemeRadius.h"
#include "AuthenticatorUI/design/ThemeSpacing.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QJSEngine;
class QQmlEngine;
class QQuickWindow;

namespace kestrow {
class SettingsStore;
}

namespace kestrow::design {

class ColorSchemeMonitor;

// The design tokens as QML sees them, one instance per process: `colors` and `fonts` hold every
// token as a typed property for the scheme and text size in effect, so a screen binds
// `DesignSystem.colors.accent` or `DesignSystem.fonts.body`, follows a switch by itself, and a
// misspelt token is a lint error.
class Theme final : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(DesignSystem)
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY schemeChanged)
    Q_PROPERTY(kestrow::design::ThemeColors* colors READ colors CONSTANT)
    Q_PROPERTY(kestrow::design::ThemeFonts* fonts READ fonts CONSTANT)
    Q_PROPERTY(kestrow::design::ThemeRadius* radius READ radius CONSTANT)
    Q_PROPERTY(kestrow::design::ThemeSpacing* spacing READ spacing CONSTANT)
    Q_PROPERTY(kestrow::design::ThemeMotion* motion READ motion CONSTANT)
    Q_PROPERTY(QColor accentGradientStart READ accentGradientStart CONSTANT)
    Q_PROPERTY(QColor accentGradientEnd READ accentGradientEnd CONSTANT)
    Q_PROPERTY(QString textSize READ textSize WRITE setTextSize NOTIFY textSizeChanged)
    Q_PROPERTY(int accountRowHeight READ accountRowHeight NOTIFY textSizeChanged)
    Q_PROPERTY(int vaultRowHeight READ vaultRowHeight NOTIFY textSizeChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    // True while a scheme switch rewrites the colours: the hover and press fades bind their
    // Behavior's `enabled` to it, so the switch lands in one frame instead of fading.
    Q_PROPERTY(bool switching READ switching NOTIFY switchingChanged)

public:
    // The process-wide instance, made on first use with the light scheme and the small size.
    static Theme& instance();
    static Theme* create(QQmlEngine*, QJSEngine*);

    ColorScheme scheme() const { return m_scheme; }
    bool dark() const { return m_scheme == ColorScheme::dark; }
    void setScheme(ColorScheme scheme);
    // Follows the desktop from now on; the gallery and tests set the scheme themselves instead.
    void followDesktop(std::unique_ptr<ColorSchemeMonitor> monitor);

    // The text size lives in the settings store under "appInterfaceTextSize"; without a store
    // (the gallery, tests) it is held here only.
    void useSettings(SettingsStore* settings);
    InterfaceTextSize interfaceTextSize() const { return m_textSize; }
    QString textSize() const;
    void setTextSize(const QString& raw);
    void setInterfaceTextSize(InterfaceTextSize size);
    int accountRowHeight() const { return DesignSystem::info(m_textSize).accountRowHeight; }
    int vaultRowHeight() const { return DesignSystem::info(m_textSize).vaultRowHeight; }

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    bool switching() const { return m_switching; }

    ThemeColors* colors() const { return m_colors; }
    ThemeFonts* fonts() const { return m_fonts; }
    ThemeRadius* radius() const { return m_radius; }
    ThemeSpacing* spacing() const { return m_spacing; }
    ThemeMotion* motion() const { return m_motion; }
    static QColor accentGradientStart() { return QColor::fromRgb(DesignSystem::kAccentGradientStart); }
    static QColor accentGradientEnd() { return QColor::fromRgb(DesignSystem::kAccentGradientEnd); }

    QColor color(const QString& token) const;
    // A token by name for QML (the colour of a status or a log entry's type).
    Q_INVOKABLE QColor token(const QString& name) const { return color(name); }
    // The colour at another opacity: tints, strokes and fills over glass.
    Q_INVOKABLE static QColor alpha(const QColor& color, double opacity);
    // Gives a whole window the scheme's background and a palette in the design's colours, so
    // whatever plain Qt part it holds (scroll bars, tool tips, busy marks, its popups) follows
    // light and dark; both follow every scheme switch from then on.
    Q_INVOKABLE void styleWindow(QQuickWindow* window);

signals:
    void schemeChanged();
    void textSizeChanged();
    void reduceMotionChanged();
    void switchingChanged();

private:
    Theme();

    ColorScheme m_scheme = ColorScheme::light;
    InterfaceTextSize m_textSize = InterfaceTextSize::small;
    bool m_reduceMotion = false;
    bool m_switching = false;
    SettingsStore* m_settings = nullptr;
    std::unique_ptr<ColorSchemeMonitor> m_monitor;
    // The token groups, the singleton's children.
    ThemeColors* m_colors;
    ThemeFonts* m_fonts;
    ThemeRadius* m_radius;
    ThemeSpacing* m_spacing;
    ThemeMotion* m_motion;
};

} // namespace kestrow::design

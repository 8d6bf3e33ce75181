import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The menus of the shared components, in the design's colours whatever window opens them, so a
// menu is never a light box in a dark window.
Menu {
    font: DesignSystem.fonts.body
    palette.window: DesignSystem.colors.surface
    palette.windowText: DesignSystem.colors.textPrimary
    palette.base: DesignSystem.colors.surface
    palette.text: DesignSystem.colors.textPrimary
    palette.button: DesignSystem.colors.surface
    palette.buttonText: DesignSystem.colors.textPrimary
    palette.light: DesignSystem.colors.surface
    palette.mid: DesignSystem.colors.borderStrong
    palette.dark: DesignSystem.colors.border
    palette.highlight: DesignSystem.colors.accent
    palette.highlightedText: "white"
}

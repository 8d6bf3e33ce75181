import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The frame of every window: the scheme's background and body font, and a palette in the
// design's colours, so whatever plain Qt part a window still holds (scroll bars, menus, busy
// marks) follows light and dark with it.
ApplicationWindow {
    color: DesignSystem.colors.background
    font: DesignSystem.fonts.body
    palette.window: DesignSystem.colors.background
    palette.windowText: DesignSystem.colors.textPrimary
    palette.base: DesignSystem.colors.surface
    palette.alternateBase: DesignSystem.colors.surfaceMuted
    palette.text: DesignSystem.colors.textPrimary
    palette.placeholderText: DesignSystem.colors.textTertiary
    palette.button: DesignSystem.colors.surface
    palette.buttonText: DesignSystem.colors.textPrimary
    palette.mid: DesignSystem.colors.borderStrong
    palette.dark: DesignSystem.colors.textSecondary
    palette.highlight: DesignSystem.colors.accent
    palette.highlightedText: "white"
}

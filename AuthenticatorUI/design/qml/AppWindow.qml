import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The frame of every window: the scheme's background and body font, and a palette in the
// design's colours (DesignSystem.styleWindow), so whatever plain Qt part a window still holds
// (scroll bars, menus, busy marks) follows light and dark with it.
ApplicationWindow {
    id: window

    color: DesignSystem.colors.background
    font: DesignSystem.fonts.body

    Component.onCompleted: DesignSystem.styleWindow(window)
}

import QtQuick
import Kestrow.Design

// A line of a wizard in the caption font, wrapping, in the secondary text colour unless told.
Text {
    font: DesignSystem.fonts.caption
    color: DesignSystem.colors.textSecondary
    wrapMode: Text.Wrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

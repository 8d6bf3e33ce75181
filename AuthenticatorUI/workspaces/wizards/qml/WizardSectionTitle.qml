import QtQuick
import Kestrow.Design

// The title of one section of a wizard's body.
Text {
    font: DesignSystem.fonts.bodyMedium
    color: DesignSystem.colors.textPrimary
    Accessible.role: Accessible.Heading
    Accessible.name: text
}

import QtQuick
import Kestrow.Design

// The label above a form field.
Text {
    font: DesignSystem.fonts.bodyMedium
    color: DesignSystem.colors.textSecondary
    wrapMode: Text.WordWrap
}

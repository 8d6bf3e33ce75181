import QtQuick
import Kestrow.Design

// The one header of a group of rows or cards, on every screen: its title in capitals in the
// headline font, in the secondary text colour, spaced a little apart.
Text {
    property string title

    objectName: "sectionHeader"
    text: title.toUpperCase()
    font.pixelSize: DesignSystem.fonts.headline.pixelSize
    font.weight: DesignSystem.fonts.headline.weight
    font.letterSpacing: 0.8
    color: DesignSystem.colors.textSecondary
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.Heading
    Accessible.name: title
}

import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// Why the field above cannot be saved, in words, under it: the danger colour, which holds 4.5:1
// on every surface a form is drawn on. Takes no room while there is nothing to say, so a valid
// form keeps its layout; the field names the same text as its accessible description.
Text {
    Layout.fillWidth: true
    visible: text.length > 0
    font: DesignSystem.fonts.caption
    color: DesignSystem.colors.danger
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// A caption with a symbol before it, wrapping beside the symbol.
RowLayout {
    id: label

    property string symbol
    property string text
    property color color: DesignSystem.colors.textSecondary
    property font font: DesignSystem.fonts.caption

    spacing: DesignSystem.spacing.xs
    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    Symbol {
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 1
        name: label.symbol
        color: label.color
        size: 12
    }
    Text {
        Layout.fillWidth: true
        text: label.text
        font: label.font
        color: label.color
        wrapMode: Text.Wrap
    }
}

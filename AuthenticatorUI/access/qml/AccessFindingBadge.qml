import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// One finding's badge: its severity's symbol and "<severity>: <title>" in the severity's colour.
RowLayout {
    id: badge

    // A row of the view model's findings: text, color (a colour token) and symbol.
    required property var finding
    // 0 for no limit.
    property int maximumLineCount: 2

    spacing: 4
    Layout.fillWidth: true

    Symbol {
        name: badge.finding.symbol
        color: DesignSystem.colors[badge.finding.color]
        size: 12
        Layout.alignment: Qt.AlignTop
        Layout.topMargin: 2
    }
    Text {
        text: badge.finding.text
        font: DesignSystem.fonts.captionBold
        color: DesignSystem.colors[badge.finding.color]
        wrapMode: Text.Wrap
        maximumLineCount: badge.maximumLineCount > 0 ? badge.maximumLineCount : 100000
        elide: badge.maximumLineCount > 0 ? Text.ElideRight : Text.ElideNone
        Layout.fillWidth: true
    }
}

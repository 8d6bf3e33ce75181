import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// One card of an expanded workspace: a symbol, a label and its value, read as one element.
Rectangle {
    id: card

    property string symbol
    property string label
    property string value
    property bool muted: false
    property bool mono: false

    implicitHeight: row.implicitHeight + 16
    implicitWidth: row.implicitWidth + 24
    radius: 16
    color: DesignSystem.alpha(DesignSystem.colors.background, 0.18)
    border.color: DesignSystem.alpha(DesignSystem.colors.border, 0.45)
    Accessible.role: Accessible.StaticText
    Accessible.name: card.label + ": " + card.value

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8
        Symbol {
            Layout.alignment: Qt.AlignTop
            name: card.symbol
            color: DesignSystem.colors.textSecondary
            size: 14
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: card.label
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
            Label {
                Layout.fillWidth: true
                text: card.value
                font: card.mono ? DesignSystem.fonts.monoCaption : DesignSystem.fonts.caption
                color: card.muted ? DesignSystem.colors.textSecondary : DesignSystem.colors.textPrimary
                wrapMode: Text.WrapAnywhere
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// A settings row as the desktop lays one out: the label and, under it, a subtitle on the left,
// wrapping at word boundaries; the control (a switch, a picker, a button) on the right, centred
// on the text beside it.
RowLayout {
    id: row

    property string label
    property string subtitle
    default property alias control: controlSlot.data

    Layout.fillWidth: true
    spacing: DesignSystem.spacing.lg

    ColumnLayout {
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        spacing: 2
        Text {
            objectName: "settingsRowLabel"
            Layout.fillWidth: true
            text: row.label
            font: DesignSystem.fonts.body
            color: DesignSystem.colors.textPrimary
            wrapMode: Text.WordWrap
        }
        Text {
            objectName: "settingsRowSubtitle"
            Layout.fillWidth: true
            visible: row.subtitle.length > 0
            text: row.subtitle
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
            wrapMode: Text.WordWrap
        }
    }
    Item {
        id: controlSlot
        objectName: "settingsRowControl"
        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
        implicitWidth: childrenRect.width
        implicitHeight: childrenRect.height
    }
}

import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The last known state of the command-line or SSH agent step: a check or a warning mark and
// the message, on a rounded surface as wide as the column.
Rectangle {
    id: panel

    property var status: ({ present: false })

    visible: status.present === true
    Layout.fillWidth: true
    implicitHeight: row.implicitHeight + 24
    radius: DesignSystem.radius.md
    color: DesignSystem.colors.surface
    border.width: 1
    border.color: DesignSystem.colors.border
    Accessible.role: Accessible.StaticText
    Accessible.name: status.message || ""

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: DesignSystem.spacing.md
        spacing: DesignSystem.spacing.sm
        Symbol {
            Layout.alignment: Qt.AlignTop
            name: panel.status.ready ? "checkmark.circle.fill" : "exclamationmark.circle"
            color: panel.status.ready ? DesignSystem.colors.success : DesignSystem.colors.warning
            size: 16
        }
        Text {
            objectName: "statusPanelText"
            Layout.fillWidth: true
            text: panel.status.message || ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DesignSystem.fonts.caption
            color: panel.status.ready ? DesignSystem.colors.success : DesignSystem.colors.warning
        }
    }
}

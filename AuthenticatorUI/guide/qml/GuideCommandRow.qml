import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// A command to try: its title, what it does, and the command line with a copy button.
Rectangle {
    id: row

    property string title
    property string explanation
    property string command
    property string copyLabel
    signal copyRequested(string command)

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 20
    radius: DesignSystem.radius.lg
    color: DesignSystem.colors.surface
    border.width: 1
    border.color: DesignSystem.colors.border

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: DesignSystem.spacing.xs
        Text {
            text: row.title
            font: DesignSystem.fonts.bodySemibold
            color: DesignSystem.colors.textPrimary
        }
        Text {
            Layout.fillWidth: true
            text: row.explanation
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.sm
            TextEdit {
                objectName: "command" + row.title
                Layout.fillWidth: true
                text: row.command
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font: DesignSystem.fonts.monoCaption
                color: DesignSystem.colors.textPrimary
                selectionColor: DesignSystem.alpha(DesignSystem.colors.accent, 0.3)
                Accessible.name: row.title + " command"
            }
            AbstractButton {
                id: copy
                objectName: "copy" + row.title
                implicitWidth: 28
                implicitHeight: 28
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: row.copyLabel
                ToolTip.visible: hovered
                ToolTip.text: "Copy command"
                contentItem: Item {
                    Symbol { anchors.centerIn: parent; name: "doc.on.doc"; color: DesignSystem.colors.accent; size: 15 }
                }
                background: Rectangle {
                    radius: DesignSystem.radius.sm
                    color: copy.hovered ? DesignSystem.alpha(DesignSystem.colors.accent, 0.12) : "transparent"
                    FocusRing { target: parent; shown: copy.visualFocus }
                }
                onClicked: row.copyRequested(row.command)
            }
        }
    }
}

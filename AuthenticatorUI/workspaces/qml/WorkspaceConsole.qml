import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces

// A workspace's console: the command with its state, the dry run's restore warning, the output
// as it streams, and while the command runs a reply field (masked while the program reads with
// echo off), Send and Stop; afterwards its exit and "Clear output".
Rectangle {
    id: box

    required property WorkspaceCenterViewModel model
    required property string rootPath
    required property var console

    readonly property bool running: box.console.isRunning === true
    readonly property color stateColor: box.console.state === "running" ? DesignSystem.colors.accent
                                        : box.console.state === "finished" ? DesignSystem.colors.success
                                        : DesignSystem.colors.warning

    objectName: "workspaceConsole"
    implicitHeight: column.implicitHeight + 24
    radius: 16
    color: DesignSystem.alpha(DesignSystem.colors.accent, 0.08)
    border.color: DesignSystem.alpha(DesignSystem.colors.border, 0.65)
    Accessible.role: Accessible.Grouping
    Accessible.name: "Workspace command output"

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Symbol {
                name: box.console.state === "running" ? "circle"
                      : box.console.state === "finished" ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
                color: box.stateColor
                size: 14
            }
            Label {
                objectName: "consoleTitle"
                text: box.console.title ?? ""
                font: DesignSystem.fonts.captionBold
                color: DesignSystem.colors.textPrimary
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            Label {
                Layout.maximumWidth: 360
                text: box.console.commandLine ?? ""
                font: DesignSystem.fonts.monoCaption
                color: DesignSystem.colors.textSecondary
                elide: Text.ElideMiddle
            }
        }

        Rectangle {
            objectName: "consoleRestoreWarning"
            visible: box.console.restoreWarning !== undefined && box.console.restoreWarning.title !== undefined
            Layout.fillWidth: true
            implicitHeight: warning.implicitHeight + 24
            radius: 12
            color: DesignSystem.alpha(DesignSystem.colors.warning, 0.12)
            Accessible.role: Accessible.StaticText
            Accessible.name: warningTitle.text + ". " + warningMessage.text
            ColumnLayout {
                id: warning
                anchors.fill: parent
                anchors.margins: 12
                spacing: 4
                Label {
                    id: warningTitle
                    Layout.fillWidth: true
                    text: box.console.restoreWarning?.title ?? ""
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textPrimary
                    wrapMode: Text.Wrap
                }
                Label {
                    id: warningMessage
                    Layout.fillWidth: true
                    text: box.console.restoreWarning?.message ?? ""
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textPrimary
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.fillWidth: true
                    text: box.console.restoreWarning?.advice ?? ""
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textPrimary
                    wrapMode: Text.Wrap
                }
            }
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(220, Math.max(96, output.implicitHeight))
            clip: true
            background: Rectangle {
                radius: 8
                color: DesignSystem.alpha(DesignSystem.colors.background, 0.28)
            }
            TextArea {
                id: output
                objectName: "consoleOutput"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                text: box.console.output ?? ""
                font: DesignSystem.fonts.monoCaption
                color: DesignSystem.colors.textPrimary
                padding: 12
                background: null
                Accessible.name: "Command output"
            }
        }

        RowLayout {
            visible: box.running
            spacing: 8
            Layout.fillWidth: true
            TextField {
                id: reply
                objectName: "consoleReply"
                Layout.fillWidth: true
                placeholderText: "Reply to prompt"
                font: DesignSystem.fonts.monoCaption
                color: DesignSystem.colors.textPrimary
                placeholderTextColor: DesignSystem.colors.textSecondary
                echoMode: box.console.masked ? TextInput.Password : TextInput.Normal
                Accessible.name: "Command input"
                onTextEdited: box.model.setConsoleInput(box.rootPath, text)
                onAccepted: send()
                function send() {
                    box.model.setConsoleInput(box.rootPath, text)
                    box.model.sendConsoleInput(box.rootPath)
                    text = ""
                }
                background: Rectangle {
                    radius: 8
                    color: DesignSystem.colors.surface
                    border.color: reply.activeFocus ? DesignSystem.colors.accent : DesignSystem.colors.borderStrong
                    border.width: reply.activeFocus ? 2 : 1
                }
            }
            WorkspaceButton {
                objectName: "consoleSend"
                text: "Send"
                symbol: "arrow.up"
                ToolTip.visible: hovered
                ToolTip.text: "Send response or blank line"
                onClicked: reply.send()
            }
            WorkspaceButton {
                objectName: "consoleStop"
                text: "Stop"
                symbol: "xmark.circle"
                tint: DesignSystem.alpha(DesignSystem.colors.danger, 0.14)
                onClicked: box.model.stopConsole(box.rootPath)
            }
        }

        RowLayout {
            visible: !box.running
            spacing: 8
            Layout.fillWidth: true
            Label {
                objectName: "consoleStatus"
                text: box.console.statusText ?? ""
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            WorkspaceButton {
                objectName: "consoleClear"
                text: "Clear output"
                symbol: "xmark.circle"
                onClicked: box.model.clearConsole(box.rootPath)
            }
        }
    }
}

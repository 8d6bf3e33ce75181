import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// One recorded command (already redacted): who ran it, when, where, how it ended; its full text
// unfolds and copies; the findings that cite it.
GlassSurface {
    id: row

    required property var command

    signal toggled(string id)
    signal copyRequested(string text)

    implicitHeight: content.implicitHeight + 24
    z: preview.shown ? 1 : 0
    Accessible.role: Accessible.Grouping
    Accessible.name: "Agent command"
    Accessible.description: row.command.accessibleValue

    ColumnLayout {
        id: content
        anchors { fill: parent; margins: 12 }
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Symbol { name: row.command.hook ? "link" : "cpu"; color: DesignSystem.colors.textSecondary; size: 12 }
            Text {
                text: row.command.agent
                font: DesignSystem.fonts.captionBold
                color: DesignSystem.colors.textSecondary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                text: row.command.time
                font: DesignSystem.fonts.monoCaption
                color: DesignSystem.colors.textSecondary
            }
        }
        // Selectable, as a command is read to be copied in part; folded, its first two lines
        // show and the rest is cut off below them.
        TextEdit {
            id: commandLine
            objectName: "commandLine"
            readOnly: true
            selectByMouse: true
            activeFocusOnPress: true
            textFormat: TextEdit.RichText
            text: "<b>" + row.escaped(row.command.program) + "</b>"
                  + (row.command.arguments.length > 0
                     ? " <font color=\"" + DesignSystem.colors.textSecondary + "\">" + row.escaped(row.command.arguments) + "</font>"
                     : "")
            font: DesignSystem.fonts.mono
            color: DesignSystem.colors.textPrimary
            selectionColor: DesignSystem.alpha(DesignSystem.colors.accent, 0.3)
            selectedTextColor: DesignSystem.colors.textPrimary
            wrapMode: TextEdit.WrapAnywhere
            clip: true
            readonly property real foldedHeight: Math.min(contentHeight, 2 * commandMetrics.height)
            Layout.preferredHeight: row.command.expanded ? contentHeight : foldedHeight
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: row.command.command
            FontMetrics { id: commandMetrics; font: commandLine.font }
        }
        RowLayout {
            visible: row.command.hasDirectory
            spacing: 4
            Layout.fillWidth: true
            Accessible.role: Accessible.StaticText
            Accessible.name: "Command execution path"
            Accessible.description: row.command.directory
            Symbol { name: "folder"; color: DesignSystem.colors.textSecondary; size: 12 }
            Text {
                text: "Path"
                font: DesignSystem.fonts.captionBold
                color: DesignSystem.colors.textSecondary
            }
            Text {
                text: row.command.directory
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                elide: Text.ElideMiddle
                Layout.fillWidth: true
            }
        }
        RowLayout {
            spacing: 8
            Text {
                text: row.command.source
                font: DesignSystem.fonts.captionBold
                color: DesignSystem.colors.textSecondary
            }
            Text {
                visible: row.command.exit.length > 0
                text: row.command.exit
                font: DesignSystem.fonts.captionBold
                color: DesignSystem.colors[row.command.exitColor]
            }
        }
        RowLayout {
            spacing: 8
            AppButton {
                objectName: "toggleCommand-" + row.command.id
                text: row.command.expanded ? "Hide full command" : "Show full command"
                symbol: row.command.expanded ? "chevron.up" : "chevron.down.circle"
                onClicked: row.toggled(row.command.id)
            }
            AppButton {
                objectName: "copyCommand-" + row.command.id
                text: "Copy command"
                symbol: "doc.on.doc"
                onClicked: row.copyRequested(row.command.command)
            }
        }
        // The full text, where it ran, and what each finding that cites it says.
        Rectangle {
            visible: row.command.expanded
            radius: 8
            color: DesignSystem.alpha(DesignSystem.colors.background, 0.45)
            border.color: DesignSystem.alpha(DesignSystem.colors.border, 0.7)
            implicitHeight: details.implicitHeight + 16
            Layout.fillWidth: true
            ColumnLayout {
                id: details
                anchors { fill: parent; margins: 8 }
                spacing: 4
                RowLayout {
                    spacing: 8
                    Layout.fillWidth: true
                    Text {
                        text: "Full command"
                        font: DesignSystem.fonts.captionBold
                        color: DesignSystem.colors.textSecondary
                        Layout.fillWidth: true
                    }
                    AppButton {
                        objectName: "copyFullCommand-" + row.command.id
                        text: "Copy"
                        symbol: "doc.on.doc"
                        Accessible.name: "Copy full command"
                        onClicked: row.copyRequested(row.command.command)
                    }
                }
                TextEdit {
                    text: row.command.command
                    readOnly: true
                    selectByMouse: true
                    font: DesignSystem.fonts.monoCaption
                    color: DesignSystem.colors.textPrimary
                    wrapMode: TextEdit.WrapAnywhere
                    Layout.fillWidth: true
                }
                Text {
                    visible: row.command.hasDirectory
                    text: "Path: " + row.command.directory
                    font: DesignSystem.fonts.monoCaption
                    color: DesignSystem.colors.textSecondary
                    wrapMode: Text.WrapAnywhere
                    Layout.fillWidth: true
                }
                Rectangle {
                    visible: row.command.findings.length > 0
                    color: DesignSystem.colors.border
                    implicitHeight: 1
                    Layout.fillWidth: true
                }
                Repeater {
                    model: row.command.findings
                    delegate: ColumnLayout {
                        id: detailFinding
                        required property var modelData
                        spacing: 2
                        Layout.fillWidth: true
                        AccessFindingBadge {
                            finding: detailFinding.modelData
                            maximumLineCount: 0
                        }
                        Text {
                            text: detailFinding.modelData.detail
                            font: DesignSystem.fonts.caption
                            color: DesignSystem.colors.textSecondary
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }
            }
        }
        ColumnLayout {
            visible: row.command.findings.length > 0
            spacing: 2
            Layout.fillWidth: true
            Repeater {
                model: row.command.findings
                delegate: AccessFindingBadge {
                    required property var modelData
                    finding: modelData
                }
            }
        }
    }

    function escaped(text: string): string {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    AccessInstantPreview {
        id: preview
        text: row.command.preview
    }
}

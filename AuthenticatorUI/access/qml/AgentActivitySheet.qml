import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrow.Design

// One grant's agent activity: its commands (all or flagged) and its file activity, and the
// export of both as JSON where the user chooses.
Item {
    id: root

    required property var model
    readonly property var sheet: root.model.activitySheet

    signal closeRequested()

    implicitWidth: 640
    implicitHeight: 560

    ColumnLayout {
        anchors { fill: parent; margins: DesignSystem.spacing.lg }
        spacing: DesignSystem.spacing.sm

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Text {
                    objectName: "activityTitle"
                    text: root.sheet.grant.agent
                    font: DesignSystem.fonts.title
                    color: DesignSystem.colors.textPrimary
                    Accessible.role: Accessible.Heading
                }
                Text {
                    text: root.sheet.grant.scope + " · " + root.sheet.grant.status
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                }
            }
            AppButton {
                objectName: "exportActivity"
                text: "Export JSON…"
                symbol: "square.and.arrow.up.fill"
                onClicked: saveDialog.open()
            }
            AppButton {
                objectName: "closeActivity"
                text: "Done"
                kind: "primary"
                onClicked: root.closeRequested()
            }
        }

        RowLayout {
            spacing: DesignSystem.spacing.xs
            AppButton {
                objectName: "commandsView"
                text: "Commands (" + root.sheet.commandCount + ")"
                kind: root.sheet.view === "commands" ? "primary" : "secondary"
                onClicked: root.model.setActivityView("commands")
            }
            AppButton {
                objectName: "filesView"
                text: "Files (" + root.sheet.files.length + ")"
                kind: root.sheet.view === "files" ? "primary" : "secondary"
                onClicked: root.model.setActivityView("files")
            }
            Item { Layout.fillWidth: true }
            AppSwitch {
                objectName: "flaggedOnly"
                visible: root.sheet.view === "commands"
                text: "Flagged only (" + root.sheet.flaggedCount + ")"
                checked: root.sheet.filter === "flagged"
                onToggled: root.model.setCommandFilter(checked ? "flagged" : "all")
            }
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth

            ColumnLayout {
                width: parent.width
                spacing: DesignSystem.spacing.xs
                visible: root.sheet.view === "commands"
                Text {
                    visible: root.sheet.commands.length === 0
                    text: root.sheet.emptyCommands
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                }
                Repeater {
                    model: root.sheet.commands
                    delegate: AgentCommandRow {
                        required property var modelData
                        command: modelData
                        Layout.fillWidth: true
                        onToggled: (id) => root.model.toggleCommandExpanded(id)
                    }
                }
                AppButton {
                    visible: root.sheet.moreCommands
                    text: "Show 20 more"
                    onClicked: root.model.showMoreCommands()
                }
            }
        }
        AgentFileActivityPanel {
            visible: root.sheet.view === "files"
            sheet: root.sheet
            Layout.fillWidth: true
        }
    }

    FileDialog {
        id: saveDialog
        objectName: "exportDialog"
        fileMode: FileDialog.SaveFile
        nameFilters: ["JSON files (*.json)"]
        currentFile: "file:///" + root.model.suggestedExportName()
        onAccepted: root.model.exportActivity(selectedFile)
    }
}

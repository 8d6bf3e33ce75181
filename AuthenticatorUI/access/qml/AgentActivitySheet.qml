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
            spacing: 12
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Text {
                    text: "Agent activity"
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textPrimary
                    Accessible.role: Accessible.Heading
                }
                Text {
                    objectName: "activityTitle"
                    text: root.sheet.grant.agent
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            AppButton {
                objectName: "exportActivity"
                text: "Export JSON"
                kind: "primary"
                symbol: "square.and.arrow.up.fill"
                enabled: root.sheet.commandCount > 0 || root.sheet.fileCount > 0
                Accessible.name: "Export agent activity for " + root.sheet.grant.agent
                onClicked: saveDialog.open()
            }
            AppButton {
                objectName: "closeActivity"
                text: "Done"
                onClicked: root.closeRequested()
            }
        }

        // "Agent activity view": commands or files.
        RowLayout {
            spacing: DesignSystem.spacing.xs
            Accessible.role: Accessible.PageTabList
            Accessible.name: "Agent activity view"
            AppButton {
                objectName: "commandsView"
                text: "Commands"
                kind: root.sheet.view === "commands" ? "primary" : "secondary"
                onClicked: root.model.setActivityView("commands")
            }
            AppButton {
                objectName: "filesView"
                text: "Files"
                kind: root.sheet.view === "files" ? "primary" : "secondary"
                onClicked: root.model.setActivityView("files")
            }
        }

        // "Command history filter", shown while the grant has findings to filter by.
        RowLayout {
            visible: root.sheet.view === "commands" && root.sheet.hasFindings
            spacing: 12
            Accessible.role: Accessible.PageTabList
            Accessible.name: "Command history filter"
            AppButton {
                objectName: "filterAll"
                text: "All"
                kind: root.sheet.filter === "all" ? "primary" : "secondary"
                onClicked: root.model.setCommandFilter("all")
            }
            AppButton {
                objectName: "flaggedOnly"
                text: "Flagged"
                kind: root.sheet.filter === "flagged" ? "primary" : "secondary"
                onClicked: root.model.setCommandFilter("flagged")
            }
            Text {
                text: "Review and Warning"
                font: DesignSystem.fonts.monoCaption
                color: DesignSystem.colors.textSecondary
            }
        }

        ScrollView {
            visible: root.sheet.view === "commands"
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
                        onCopyRequested: (text) => root.model.copyCommand(text)
                    }
                }
                AppButton {
                    visible: root.sheet.moreCommands
                    text: "Show 20 more"
                    Layout.alignment: Qt.AlignHCenter
                    onClicked: root.model.showMoreCommands()
                }
            }
        }
        AgentFileActivityPanel {
            visible: root.sheet.view === "files"
            sheet: root.sheet
            Layout.fillWidth: true
            Layout.fillHeight: true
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

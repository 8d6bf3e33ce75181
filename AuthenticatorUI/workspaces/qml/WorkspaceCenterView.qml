import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Transfer
import Kestrow.Workspaces

// The Workspace section: the title, the error and status lines, "Create workspace" and the
// defaults, the card of a chosen folder that is no workspace yet, the list of pinned and recent
// workspaces ten at a time, and the delete confirmation. Everything it shows comes from the model.
Item {
    id: root

    required property WorkspaceCenterViewModel model
    // Locked: the section keeps nothing readable (no console text, no row details).
    property bool locked: false

    implicitHeight: content.implicitHeight + 48

    Component.onCompleted: root.model.active = true
    Component.onDestruction: root.model.active = false

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            id: content
            width: scroller.availableWidth
            spacing: 16

            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Label {
                    text: "Create, manage, and view repo workspaces."
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                }
            }

            Label {
                objectName: "workspaceLoadError"
                visible: root.model.loadError.length > 0
                Layout.fillWidth: true
                padding: 12
                text: root.model.loadError
                wrapMode: Text.Wrap
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.danger
                background: Rectangle {
                    radius: 12
                    color: DesignSystem.alpha(DesignSystem.colors.danger, 0.10)
                }
            }

            RowLayout {
                spacing: 12
                Layout.fillWidth: true
                WorkspaceButton {
                    objectName: "createWorkspace"
                    text: "Create workspace"
                    symbol: "plus"
                    prominent: true
                    onClicked: root.model.createWorkspace()
                }
                WorkspaceButton {
                    id: defaultsButton
                    objectName: "workspaceDefaults"
                    text: "Defaults"
                    symbol: "gearshape"
                    Accessible.name: "Workspace defaults"
                    Accessible.description: root.model.defaultsAccessibleValue
                    onClicked: {
                        root.model.defaultsMenuOpen = true
                        defaultsMenu.popup(defaultsButton, 0, defaultsButton.height)
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                Label {
                    objectName: "workspaceStatus"
                    Layout.maximumWidth: 420
                    text: root.model.statusMessage
                    visible: text.length > 0
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }

            WorkspaceDefaultsMenu {
                id: defaultsMenu
                model: root.model
                onClosed: defaultsButton.forceActiveFocus()
            }

            // A chosen folder that holds no workspace yet.
            Rectangle {
                objectName: "selectedFolderCard"
                visible: root.model.showsSelectedFolderCard
                Layout.fillWidth: true
                implicitHeight: folderCard.implicitHeight + 32
                radius: 16
                color: DesignSystem.alpha(DesignSystem.colors.surface, 0.72)
                border.color: DesignSystem.alpha(DesignSystem.colors.border, 0.6)

                ColumnLayout {
                    id: folderCard
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 12
                    RowLayout {
                        spacing: 12
                        ColumnLayout {
                            spacing: 4
                            Layout.fillWidth: true
                            Label {
                                text: "Selected folder"
                                font: DesignSystem.fonts.bodyMedium
                                color: DesignSystem.colors.textPrimary
                            }
                            Label {
                                Layout.fillWidth: true
                                text: root.model.selectedFolderPath
                                font: DesignSystem.fonts.monoCaption
                                color: DesignSystem.colors.textSecondary
                                wrapMode: Text.WrapAnywhere
                                maximumLineCount: 2
                            }
                        }
                        ColumnLayout {
                            spacing: 4
                            Accessible.name: "New workspace actions"
                            WorkspaceOpenButton {
                                model: root.model
                                rootPath: root.model.selectedFolderPath
                                fixedWidth: 184
                            }
                            WorkspaceButton {
                                objectName: "setupSelectedFolder"
                                text: "Setup"
                                symbol: "checklist"
                                prominent: true
                                fixedWidth: 184
                                Accessible.name: "Set up workspace"
                                ToolTip.visible: hovered
                                ToolTip.text: "Set up workspace"
                                onClicked: root.model.setUpWorkspace(root.model.selectedFolderPath)
                            }
                        }
                    }
                    Label {
                        text: "Review env files, detected secrets, and agent rules before anything is written."
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            ColumnLayout {
                visible: root.model.totalCount > 0
                spacing: 4
                Layout.fillWidth: true
                Label {
                    text: "Pinned and recent workspaces"
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textPrimary
                    Accessible.role: Accessible.Heading
                }
                Label {
                    text: "Use Access Center to revoke live access."
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                }
            }

            Repeater {
                model: root.model.rowModel
                delegate: WorkspaceRow {
                    Layout.fillWidth: true
                    center: root.model // qmllint disable unqualified
                    locked: root.locked // qmllint disable unqualified
                }
            }

            RowLayout {
                objectName: "workspaceListFooter"
                visible: root.model.showsFooter
                spacing: 8
                Layout.fillWidth: true
                Label {
                    text: root.model.footerText
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                WorkspaceButton {
                    text: "Show more"
                    symbol: "chevron.down"
                    fixedWidth: 152
                    Accessible.name: "Show 10 more workspaces"
                    onClicked: root.model.showMoreWorkspaces()
                }
                WorkspaceButton {
                    text: "Show all"
                    symbol: "list.bullet"
                    fixedWidth: 124
                    Accessible.name: "Show all workspaces"
                    onClicked: root.model.showAllWorkspaces()
                }
            }

            Rectangle {
                objectName: "workspaceEmptyState"
                visible: root.model.showsEmptyState
                Layout.fillWidth: true
                implicitHeight: empty.implicitHeight + 32
                radius: 16
                color: DesignSystem.alpha(DesignSystem.colors.surface, 0.72)
                border.color: DesignSystem.alpha(DesignSystem.colors.border, 0.6)
                ColumnLayout {
                    id: empty
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 8
                    Label {
                        text: "No recent workspaces"
                        font: DesignSystem.fonts.bodyMedium
                        color: DesignSystem.colors.textPrimary
                    }
                    Label {
                        text: "Create workspace"
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                    }
                }
            }

            Item { Layout.fillHeight: true }
        }
    }

    FolderDialog {
        id: folderDialog
        objectName: "workspaceFolderDialog"
        title: "Choose Workspace Folder"
        acceptLabel: "Choose"
        onAccepted: root.model.folderChosen(selectedFolder)
        onRejected: root.model.folderChosen("")
    }

    Connections {
        target: root.model
        function onFolderRequested(vaultFolder: string) {
            folderDialog.title = vaultFolder.length > 0
                ? "Select the local repo or project folder to link with " + vaultFolder + "."
                : "Choose Workspace Folder"
            folderDialog.open()
        }
    }

    WorkspaceDeleteDialog {
        model: root.model
    }

    // The encrypted bundle's export sheet, while one is prepared.
    Popup {
        id: shareSheet
        objectName: "workspaceShareSheet"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        padding: 0
        closePolicy: Popup.CloseOnEscape
        visible: root.model.shareSheet !== null
        onClosed: {
            const sheet = root.model.shareSheet as ExportViewModel
            if (sheet)
                sheet.cancel()
        }
        Loader {
            active: root.model.shareSheet !== null
            sourceComponent: BackupExportView { model: root.model.shareSheet as ExportViewModel } // qmllint disable unqualified
        }
    }

    AppDialog {
        objectName: "workspaceShareError"
        title: "Workspace Bundle Unavailable"
        visible: root.model.shareError.length > 0
        onClosed: root.model.clearShareError()
        contentItem: Label {
            text: root.model.shareError
            wrapMode: Text.Wrap
            color: DesignSystem.colors.textPrimary
        }
        footer: DialogButtonBox {
            background: null
            AppButton {
                text: "OK"
                kind: "primary"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable type
            }
        }
    }
}

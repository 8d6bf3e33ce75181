import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces

// One workspace of the list: its health, name and one-line description with its controls
// (environment, agent grants, Open or "Link project", More actions, details); under it a link
// error and its console; expanded, the auto-guard switch and the detail cards.
Rectangle {
    id: card

    required property var row
    required property WorkspaceCenterViewModel center
    property bool locked: false

    readonly property string rootPath: card.row.rootPath
    readonly property color healthColor: card.row.healthState === 0 ? DesignSystem.colors.success
                                         : card.row.healthState === 1 ? DesignSystem.colors.warning
                                         : DesignSystem.colors.info

    objectName: "workspaceRow-" + card.row.name
    implicitHeight: column.implicitHeight + 16
    radius: 16
    color: DesignSystem.alpha(DesignSystem.colors.surface, 0.72)
    border.color: DesignSystem.alpha(DesignSystem.colors.border, 0.6)
    Accessible.role: Accessible.Grouping
    Accessible.name: "Workspace " + card.row.name
    Accessible.description: card.row.accessibleValue

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        RowLayout {
            spacing: 12
            Layout.fillWidth: true

            Rectangle {
                implicitWidth: 36
                implicitHeight: 36
                radius: 8
                color: DesignSystem.alpha(card.healthColor, 0.14)
                Accessible.ignored: true
                Symbol {
                    anchors.centerIn: parent
                    name: card.row.healthSymbol
                    color: card.healthColor
                    size: 16
                }
            }

            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                RowLayout {
                    spacing: 8
                    Label {
                        text: card.row.name
                        font: DesignSystem.fonts.bodySemibold
                        color: DesignSystem.colors.textPrimary
                        elide: Text.ElideRight
                        Layout.maximumWidth: 260
                    }
                    Label {
                        objectName: "healthPill"
                        text: card.row.healthLabel
                        font: DesignSystem.fonts.captionBold
                        color: DesignSystem.colors.textPrimary
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 4
                        bottomPadding: 4
                        Accessible.name: "Workspace status " + text
                        background: Rectangle {
                            radius: 16
                            color: DesignSystem.alpha(card.healthColor, 0.14)
                            border.color: DesignSystem.alpha(DesignSystem.colors.border, card.row.healthState === 0 ? 0.65 : 0.45)
                        }
                    }
                    Label {
                        visible: card.row.isPinned
                        text: "Pinned"
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.accentText
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 4
                        bottomPadding: 4
                        Accessible.name: "Pinned workspace " + card.row.name
                        background: Rectangle {
                            radius: 16
                            color: DesignSystem.alpha(DesignSystem.colors.accentText, 0.12)
                        }
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: card.row.detailLine
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                    elide: Text.ElideMiddle
                }
                TapHandler { onTapped: card.center.toggleExpansion(card.rootPath) }
            }

            WorkspaceButton {
                id: environmentButton
                objectName: "environmentPicker"
                visible: card.row.showsEnvironmentPicker
                text: card.row.environmentLabel
                symbol: "shippingbox"
                Accessible.name: "Active workspace environment"
                Accessible.description: card.row.environmentLabel
                ToolTip.visible: hovered
                ToolTip.text: "Activate one environment for this workspace"
                onClicked: {
                    card.center.presentEnvironmentMenu(card.rootPath)
                    environmentMenu.popup(environmentButton, 0, environmentButton.height)
                }
                AppMenu {
                    id: environmentMenu
                    objectName: "environmentMenu"
                    onClosed: {
                        card.center.dismissEnvironmentMenu(card.rootPath)
                        // The keyboard goes back to the control the menu came from.
                        environmentButton.forceActiveFocus()
                    }
                    Instantiator {
                        model: environmentMenu.visible ? card.row.environments : []
                        delegate: AppMenuItem {
                            required property var modelData
                            objectName: "environment-" + (modelData.name.length > 0 ? modelData.name : "default")
                            text: modelData.title
                            symbol: modelData.isCurrent ? "checkmark" : ""
                            // The menu closes first: the change redraws the row, and with it these entries.
                            onTriggered: {
                                Qt.callLater(card.center.activateEnvironment, card.rootPath, modelData.name) // qmllint disable unqualified
                                environmentMenu.close() // qmllint disable unqualified
                            }
                        }
                        onObjectAdded: (index, object) => environmentMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => environmentMenu.removeItem(object)
                    }
                }
            }

            Label {
                visible: card.row.agentBadge.length > 0
                text: card.row.agentBadge
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.accentText
                leftPadding: 12
                rightPadding: 12
                topPadding: 8
                bottomPadding: 8
                Accessible.name: "Agentic workspace status"
                Accessible.description: card.row.agentBadgeDetail
                background: Rectangle {
                    radius: 16
                    color: DesignSystem.alpha(DesignSystem.colors.accentText, 0.12)
                }
            }

            WorkspaceOpenButton {
                visible: !card.row.isProjectLinkMissing
                model: card.center
                rootPath: card.rootPath
                prominent: true
            }

            WorkspaceButton {
                objectName: "linkProject"
                visible: card.row.isProjectLinkMissing && !card.row.isExpanded
                text: "Link project"
                symbol: "link"
                prominent: true
                Accessible.name: "Link workspace to a local project"
                ToolTip.visible: hovered
                ToolTip.text: "Link this synced workspace to a local project folder"
                onClicked: card.center.linkWorkspaceProject(card.rootPath)
            }

            WorkspaceButton {
                id: moreButton
                objectName: "moreActions"
                visible: !card.row.isProjectLinkMissing
                symbol: "ellipsis.circle"
                text: ""
                Accessible.name: "More actions for " + card.row.name
                onClicked: {
                    card.center.presentMoreMenu(card.rootPath)
                    moreMenu.popup(moreButton, 0, moreButton.height)
                }
                AppMenu {
                    id: moreMenu
                    objectName: "moreActionsMenu"
                    onClosed: {
                        card.center.dismissMoreMenu(card.rootPath)
                        moreButton.forceActiveFocus()
                    }
                    // Made while the menu shows: a row that changes behind a closed menu
                    // leaves no entry behind to hold the keyboard.
                    Instantiator {
                        model: moreMenu.visible ? card.row.moreActions : []
                        delegate: AppMenuItem {
                            required property var modelData
                            objectName: "moreAction-" + modelData.action
                            text: modelData.title
                            symbol: modelData.symbol
                            enabled: modelData.enabled
                            destructive: modelData.destructive
                            onTriggered: {
                                Qt.callLater(card.runAction, modelData.action) // qmllint disable unqualified
                                moreMenu.close() // qmllint disable unqualified
                            }
                        }
                        onObjectAdded: (index, object) => moreMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => moreMenu.removeItem(object)
                    }
                }
            }

            WorkspaceButton {
                objectName: "detailsToggle"
                symbol: card.row.isExpanded ? "chevron.up" : "chevron.down"
                text: ""
                Accessible.name: card.row.isExpanded ? "Hide workspace details" : "Show workspace details"
                ToolTip.visible: hovered
                ToolTip.text: Accessible.name
                onClicked: card.center.toggleExpansion(card.rootPath)
            }
        }

        Label {
            objectName: "linkError"
            visible: card.row.linkError.length > 0
            Layout.fillWidth: true
            text: card.row.linkError
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.danger
            wrapMode: Text.Wrap
        }

        WorkspaceConsole {
            visible: card.row.console.title !== undefined && !card.locked
            Layout.fillWidth: true
            model: card.center
            rootPath: card.rootPath
            console: card.row.console
        }

        Rectangle {
            visible: card.row.isExpanded
            Layout.fillWidth: true
            implicitHeight: 1
            color: DesignSystem.colors.border
        }

        RowLayout {
            visible: card.row.isExpanded
            spacing: 8
            Layout.fillWidth: true
            WorkspaceButton {
                visible: card.row.isProjectLinkMissing
                text: "Link project"
                symbol: "link"
                prominent: true
                Accessible.name: "Link workspace to a local project"
                onClicked: card.center.linkWorkspaceProject(card.rootPath)
            }
            AppSwitch {
                objectName: "autoGuard"
                visible: card.row.showsAutoGuard
                text: "Auto-guard new tabs"
                font: DesignSystem.fonts.caption
                checked: card.row.autoGuard
                Accessible.name: "Auto-guard new tabs"
                Accessible.description: checked ? "Enabled" : "Disabled"
                // A click sets `checked` itself and so cuts its binding; it is bound again to the
                // row, which now holds what was stored (or, when the save failed, what was there).
                onToggled: {
                    card.center.saveWorkspaceGuardAutoTabs(card.rootPath, checked)
                    checked = Qt.binding(() => card.row.autoGuard)
                }
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
        }

        ColumnLayout {
            visible: card.row.isExpanded && !card.locked
            spacing: 8
            Layout.fillWidth: true

            Label {
                visible: card.row.guidance.length > 0
                Layout.fillWidth: true
                text: card.row.guidance
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textPrimary
                wrapMode: Text.Wrap
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                WorkspaceDetailCard {
                    visible: card.row.showsLinkedProjectCard
                    Layout.fillWidth: true
                    symbol: "folder"
                    label: "Linked project"
                    value: card.row.rootPath
                    mono: true
                }
                WorkspaceDetailCard {
                    visible: card.row.showsFolderCard
                    Layout.fillWidth: true
                    symbol: "folder.badge.gearshape"
                    label: card.row.folderCardTitle
                    value: card.row.folder
                    mono: true
                }
            }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                WorkspaceDetailCard {
                    objectName: "agentRulesCard"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    symbol: "wand.and.stars"
                    label: "Agent rules"
                    value: card.row.agentRulesValue
                }
                WorkspaceDetailCard {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    symbol: card.row.isProjectLinkMissing ? "link" : "person.crop.circle.badge.checkmark"
                    label: card.row.isProjectLinkMissing ? "Local project" : "Active grants"
                    value: card.row.isProjectLinkMissing ? "Not linked" : card.row.grantsValue
                    muted: card.row.isProjectLinkMissing || card.row.grantsMuted
                }
                WorkspaceDetailCard {
                    objectName: "envFilesCard"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Layout.alignment: Qt.AlignTop
                    symbol: "doc.text"
                    label: "Managed env files"
                    value: card.row.envFilesValue
                }
            }
            WorkspaceEnvironmentCard {
                visible: card.row.environment.shown
                Layout.fillWidth: true
                environment: card.row.environment
                onShowMoreRequested: card.center.showMoreEnvironmentEntries(card.rootPath, card.row.environment.total)
                onShowAllRequested: card.center.showAllEnvironmentEntries(card.rootPath, card.row.environment.total)
            }
            Rectangle {
                visible: card.row.bindings.length > 0
                Layout.fillWidth: true
                implicitHeight: bindings.implicitHeight + 16
                radius: 16
                color: DesignSystem.alpha(DesignSystem.colors.background, 0.18)
                border.color: DesignSystem.alpha(DesignSystem.colors.border, 0.45)
                Accessible.role: Accessible.Grouping
                Accessible.name: "Workspace env bindings: " + card.row.bindingsSummary
                ColumnLayout {
                    id: bindings
                    anchors.fill: parent
                    anchors.margins: 8
                    anchors.leftMargin: 12
                    spacing: 4
                    RowLayout {
                        spacing: 4
                        Label {
                            text: "Workspace env bindings"
                            font: DesignSystem.fonts.caption
                            color: DesignSystem.colors.textSecondary
                        }
                        Label {
                            text: String(card.row.bindings.length)
                            font: DesignSystem.fonts.captionBold
                            color: DesignSystem.colors.textSecondary
                            leftPadding: 4
                            rightPadding: 4
                            background: Rectangle { radius: 4; color: DesignSystem.alpha(DesignSystem.colors.textSecondary, 0.14) }
                        }
                    }
                    GridLayout {
                        columns: 2
                        columnSpacing: 4
                        rowSpacing: 4
                        Layout.fillWidth: true
                        Repeater {
                            model: card.row.bindings
                            delegate: Label {
                                id: chip
                                required property var modelData
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                text: chip.modelData.name
                                font: DesignSystem.fonts.monoCaption
                                color: chip.modelData.warning ? DesignSystem.colors.warning : DesignSystem.colors.textPrimary
                                leftPadding: 8
                                rightPadding: 8
                                topPadding: 4
                                bottomPadding: 4
                                background: Rectangle {
                                    radius: 8
                                    color: DesignSystem.alpha(chip.modelData.warning ? DesignSystem.colors.warning
                                                                                : DesignSystem.colors.textSecondary, 0.12)
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    function runAction(action: string) {
        switch (action) {
        case "status": card.center.viewStatus(card.rootPath); break
        case "setup": card.center.setUpWorkspace(card.rootPath); break
        case "sync": card.center.syncWorkspace(card.rootPath); break
        case "reset": card.center.resetWorkspace(card.rootPath); break
        case "delete": card.center.requestDeletion(card.rootPath); break
        case "share": card.center.shareWorkspaceBundle(card.rootPath); break
        case "pin": card.center.toggleWorkspacePin(card.rootPath); break
        }
    }
}

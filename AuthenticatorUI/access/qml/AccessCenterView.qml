import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Access

// The Access Center section: who holds access (agent grants, direct CLI sessions), what it was
// used for, which findings need a look; revoking from here. A thin view over the view model.
Item {
    id: root
    objectName: "accessCenterView"

    required property var model
    // While locked nothing of the section is shown or read by assistive tools.
    property bool locked: false

    // Refreshing only while it can be seen: not behind the lock, not in a window put away.
    Binding {
        target: root.model
        property: "active"
        value: root.visible && !root.locked && root.Window.window !== null && root.Window.window.visible
    }
    Binding {
        target: root.model
        property: "layoutWidth"
        value: root.width
    }
    // Gone from the window (another section, the lock): the refreshes stop with it.
    Component.onDestruction: root.model.active = false

    ColumnLayout {
        anchors.fill: parent
        visible: !root.locked
        spacing: DesignSystem.spacing.sm

        // Header: what the section lists, the switch for direct CLI sessions, and the one
        // action that ends every access.
        Text {
            text: "Agent grants"
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
        }
        // On a narrow section "Revoke all" moves under the switch rather than squeezing it.
        GridLayout {
            objectName: "headerActions"
            Layout.fillWidth: true
            columns: root.model.headerStacked ? 1 : 3
            columnSpacing: DesignSystem.spacing.md
            rowSpacing: DesignSystem.spacing.sm
            AppSwitch {
                objectName: "includeHumanSessions"
                text: "Include direct CLI sessions"
                font: DesignSystem.fonts.caption
                checked: root.model.includeHumanSessions
                onToggled: root.model.includeHumanSessions = checked
            }
            Item {
                visible: !root.model.headerStacked
                Layout.fillWidth: true
                Layout.minimumWidth: 12
            }
            RowLayout {
                spacing: DesignSystem.spacing.md
                // Always in its place, so the header never moves when a refresh starts or ends.
                AppBusyIndicator {
                    running: root.model.refreshing
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    Layout.maximumHeight: 18
                    opacity: root.model.refreshing ? 1 : 0
                }
                AppButton {
                    objectName: "revokeAll"
                    text: "Revoke all"
                    kind: "destructive"
                    symbol: "xmark.circle.fill"
                    enabled: root.model.canRevokeAll
                    onClicked: root.model.revokeAll()
                }
            }
        }

        Repeater {
            model: [
                { name: "loadError", text: root.model.loadError, tone: "warning" },
                { name: "warning", text: root.model.warning, tone: "warning" },
                { name: "unreadableLines", text: root.model.unreadableLinesText, tone: "warning" }
            ]
            delegate: RowLayout {
                id: message
                required property var modelData
                visible: modelData.text.length > 0
                Layout.fillWidth: true
                Symbol { name: "exclamationmark.triangle.fill"; color: DesignSystem.colors[message.modelData.tone]; size: 14 }
                Text {
                    objectName: message.modelData.name
                    text: message.modelData.text
                    font: DesignSystem.fonts.captionBold
                    color: DesignSystem.colors[message.modelData.tone]
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Accessible.role: Accessible.AlertMessage
                }
            }
        }

        // A failed load or action stands in place of the content; the header stays.
        ScrollView {
            id: scroll
            visible: root.model.loadError.length === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth

            ColumnLayout {
                id: scrollContent
                width: scroll.availableWidth
                spacing: DesignSystem.spacing.md

                // Until a load succeeds, its failure stands in place of the content.
                AccessInsightsCard {
                    visible: root.model.loaded && root.model.loadError.length === 0
                    model: root.model
                    Layout.fillWidth: true
                }

                GlassSurface {
                    objectName: "emptyState"
                    visible: root.model.loaded && root.model.loadError.length === 0 && root.model.showsEmptyState
                    Layout.fillWidth: true
                    implicitHeight: emptyColumn.implicitHeight + 32
                    ColumnLayout {
                        id: emptyColumn
                        anchors { fill: parent; margins: 16 }
                        spacing: 8
                        Text {
                            text: root.model.emptyTitle
                            font: DesignSystem.fonts.headline
                            color: DesignSystem.colors.textPrimary
                        }
                        Text {
                            text: root.model.emptyDetail
                            font: DesignSystem.fonts.caption
                            color: DesignSystem.colors.textSecondary
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }
                    }
                }
                Text {
                    objectName: "focusBanner"
                    visible: text.length > 0
                    text: root.model.focusBanner
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                // Grants beside the direct CLI sessions and human activity when both are there
                // and the section is wide enough; one above the other when it is not.
                GridLayout {
                    id: lists
                    objectName: "accessLists"
                    readonly property int arrangement: root.model.listLayout
                    visible: arrangement !== AccessCenterViewModel.None
                    Layout.fillWidth: true
                    columns: arrangement === AccessCenterViewModel.TwoColumns ? 2 : 1
                    columnSpacing: 16
                    rowSpacing: 16

                    ColumnLayout {
                        id: grantsColumn
                        objectName: "grantsColumn"
                        visible: lists.arrangement !== AccessCenterViewModel.DirectOnly
                        spacing: DesignSystem.spacing.md
                        Layout.fillWidth: true
                        // Two columns share the width evenly, whatever their cards hold.
                        Layout.preferredWidth: 1
                        Layout.alignment: Qt.AlignTop | Qt.AlignLeft

                        Text {
                            topPadding: 4
                            text: "Agent grants"
                            font: DesignSystem.fonts.headline
                            color: DesignSystem.colors.textSecondary
                            Accessible.role: Accessible.Heading
                        }
                        Repeater {
                            model: root.model.activeGrants
                            delegate: AgentGrantCard {
                                required property var modelData
                                grant: modelData
                                Layout.fillWidth: true
                                onRevokeRequested: (id) => root.model.revokeGrant(id)
                                onActivityRequested: (id) => root.model.openActivity(id)
                            }
                        }
                        AppButton {
                            objectName: "moreActiveGrants"
                            visible: root.model.moreActiveGrants
                            text: "Show 20 more"
                            symbol: "chevron.down.circle"
                            onClicked: root.model.showMoreActiveGrants()
                        }
                        AppButton {
                            objectName: "toggleInactive"
                            visible: root.model.inactiveGrantsToggle
                            text: root.model.inactiveGrantsText
                            symbol: root.model.showInactiveGrants ? "chevron.up" : "chevron.down"
                            onClicked: root.model.showInactiveGrants = !root.model.showInactiveGrants
                        }
                        RowLayout {
                            visible: !root.model.inactiveGrantsToggle && root.model.inactiveGrantsText.length > 0
                            spacing: 6
                            Symbol { name: "clock.arrow.circlepath"; color: DesignSystem.colors.textSecondary; size: 14 }
                            Text {
                                objectName: "inactiveLabel"
                                text: root.model.inactiveGrantsText
                                font: DesignSystem.fonts.captionBold
                                color: DesignSystem.colors.textSecondary
                            }
                        }
                        Repeater {
                            model: root.model.inactiveGrants
                            delegate: AgentGrantCard {
                                required property var modelData
                                grant: modelData
                                Layout.fillWidth: true
                                onActivityRequested: (id) => root.model.openActivity(id)
                            }
                        }
                        AppButton {
                            objectName: "moreInactiveGrants"
                            visible: root.model.moreInactiveGrants
                            text: "Show 20 more"
                            symbol: "chevron.down.circle"
                            onClicked: root.model.showMoreInactiveGrants()
                        }

                    }

                    ColumnLayout {
                        id: directColumn
                        objectName: "directColumn"
                        visible: lists.arrangement === AccessCenterViewModel.TwoColumns
                                 || lists.arrangement === AccessCenterViewModel.Stacked
                                 || lists.arrangement === AccessCenterViewModel.DirectOnly
                        spacing: DesignSystem.spacing.md
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.maximumWidth: lists.arrangement === AccessCenterViewModel.DirectOnly
                                             ? root.model.directColumnMaxWidth : Number.POSITIVE_INFINITY
                        Layout.alignment: Qt.AlignTop | Qt.AlignLeft

                        Text {
                            visible: root.model.humanSessions.length > 0
                            topPadding: 4
                            text: "Direct CLI sessions"
                            font: DesignSystem.fonts.headline
                            color: DesignSystem.colors.textSecondary
                            Accessible.role: Accessible.Heading
                        }
                        Repeater {
                            model: root.model.humanSessions
                            delegate: DirectSessionRow {
                                required property var modelData
                                session: modelData
                                Layout.fillWidth: true
                                onRevokeRequested: (id) => root.model.revokeHumanSession(id)
                            }
                        }
                        Text {
                            visible: root.model.humanActivity.length > 0
                            text: "Human activity"
                            font: DesignSystem.fonts.headline
                            color: DesignSystem.colors.textSecondary
                            Accessible.role: Accessible.Heading
                        }
                        Repeater {
                            model: root.model.humanActivity
                            delegate: GlassSurface {
                                id: activityCard
                                required property var modelData
                                Layout.fillWidth: true
                                implicitHeight: activityRow.implicitHeight + 32
                                z: activityPreview.shown ? 1 : 0
                                Accessible.role: Accessible.StaticText
                                Accessible.name: activityCard.modelData.activityTitle
                                Accessible.description: activityCard.modelData.details.join(", ")
                                RowLayout {
                                    id: activityRow
                                    anchors { fill: parent; margins: 16 }
                                    spacing: 12
                                    VaultItemIconTile {
                                        symbol: "clock.arrow.circlepath"
                                        size: 32
                                        tone: DesignSystem.colors.textSecondary
                                        Layout.alignment: Qt.AlignTop
                                    }
                                    ColumnLayout {
                                        spacing: 4
                                        Layout.fillWidth: true
                                        Text {
                                            text: activityCard.modelData.activityTitle
                                            font: DesignSystem.fonts.bodyMedium
                                            color: DesignSystem.colors.textPrimary
                                            elide: Text.ElideRight
                                            Layout.fillWidth: true
                                        }
                                        Repeater {
                                            model: activityCard.modelData.details
                                            delegate: Text {
                                                required property string modelData
                                                text: modelData
                                                font: DesignSystem.fonts.caption
                                                color: DesignSystem.colors.textSecondary
                                                wrapMode: Text.Wrap
                                                maximumLineCount: 2
                                                elide: Text.ElideRight
                                                Layout.fillWidth: true
                                            }
                                        }
                                    }
                                }
                                AccessInstantPreview {
                                    id: activityPreview
                                    text: activityCard.modelData.preview
                                }
                            }
                        }
                        AppButton {
                            objectName: "moreHumanActivity"
                            visible: root.model.moreHumanActivity
                            text: "Show 20 more"
                            symbol: "chevron.down.circle"
                            onClicked: root.model.showMoreHumanActivity()
                        }
                    }
                }
                Item { implicitHeight: DesignSystem.spacing.lg }
            }
        }
        Item {
            visible: !scroll.visible
            Layout.fillHeight: true
        }
    }

    // Tab moves through the cards' buttons; the content scrolls so the focused one is in view.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() { root.revealFocus() }
    }
    function revealFocus() {
        const item = root.Window.activeFocusItem
        let ancestor = item
        while (ancestor && ancestor !== scrollContent)
            ancestor = ancestor.parent
        if (!ancestor)
            return
        const flick = scroll.contentItem as Flickable
        if (!flick)
            return
        const top = item.mapToItem(scrollContent, 0, 0).y
        const margin = DesignSystem.spacing.md
        if (top - margin < flick.contentY)
            flick.contentY = Math.max(0, top - margin)
        else if (top + item.height + margin > flick.contentY + flick.height)
            flick.contentY = Math.min(Math.max(0, flick.contentHeight - flick.height), top + item.height + margin - flick.height)
    }

    // "View all": every folder or item row, captured when it opened.
    Popup {
        id: insightListSheet
        objectName: "insightListSheet"
        visible: root.model.insightList.length > 0 && !root.locked
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        anchors.centerIn: Overlay.overlay
        width: 480
        height: Math.min(560, root.height - 48)
        padding: DesignSystem.spacing.lg
        // A sheet over the screen's cards: the sheets' own raised surface and scrim, so in dark
        // it stands lighter than the cards it covers.
        background: GlassSurface { color: DesignSystem.colors.raisedSurface }
        Overlay.modal: Rectangle { color: DesignSystem.alpha("black", 0.3) }
        onClosed: if (root.model.insightList.length > 0) root.model.insightList = ""
        contentItem: ColumnLayout {
            spacing: DesignSystem.spacing.sm
            RowLayout {
                Layout.fillWidth: true
                Text {
                    text: root.model.insightListTitle
                    font: DesignSystem.fonts.bodyMedium
                    color: DesignSystem.colors.textPrimary
                    Accessible.role: Accessible.Heading
                    Layout.fillWidth: true
                }
                AppButton {
                    objectName: "insightListDone"
                    text: "Done"
                    onClicked: root.model.insightList = ""
                }
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                contentWidth: availableWidth
                ColumnLayout {
                    width: parent.width
                    spacing: 4
                    Repeater {
                        model: root.model.insightListRows
                        // Qt 6.4's linter cannot see the view's id from inside a control of a delegate.
                        delegate: AccessBreakdownRow {
                            required property var modelData
                            entry: modelData
                            kind: root.model.insightList === "folders" ? "folder" : "item" // qmllint disable unqualified
                            Layout.fillWidth: true
                            onClicked: root.model.chooseFromInsightList(modelData.key) // qmllint disable unqualified
                        }
                    }
                }
            }
        }
    }

    Popup {
        id: activitySheet
        objectName: "activitySheet"
        visible: root.model.activitySheetOpen && !root.locked
        modal: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        anchors.centerIn: Overlay.overlay
        padding: 1
        background: GlassSurface { color: DesignSystem.colors.raisedSurface }
        Overlay.modal: Rectangle { color: DesignSystem.alpha("black", 0.3) }
        onClosed: if (root.model.activitySheetOpen) root.model.closeActivity()
        contentItem: AgentActivitySheet {
            model: root.model
            onCloseRequested: root.model.closeActivity()
        }
    }
}

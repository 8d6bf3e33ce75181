import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The audit log screen: a top bar over the loading indicator, the error panel, the entry list or
// the empty state, and the detail of a pressed entry over it.
Rectangle {
    id: root

    required property var model

    signal done()

    color: DesignSystem.colors.background
    Accessible.role: Accessible.Pane
    Accessible.name: "Audit Log"

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The top bar: hidden while the first load runs.
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: bar.implicitHeight + 20
            visible: !root.model.loading
            color: DesignSystem.colors.surface
            RowLayout {
                id: bar
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12; topMargin: 12 }
                spacing: DesignSystem.spacing.sm
                VaultItemIconTile { symbol: "doc.text.magnifyingglass"; tone: DesignSystem.colors.accent; size: 32 }
                ColumnLayout {
                    spacing: 2
                    Text {
                        text: "Audit Log"
                        font: DesignSystem.fonts.headline
                        color: DesignSystem.colors.textPrimary
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        visible: root.model.filtered
                        text: root.model.filterCaption
                        font: DesignSystem.fonts.captionBold
                        color: DesignSystem.colors.textSecondary
                        elide: Text.ElideRight
                    }
                }
                Item { Layout.fillWidth: true }
                AppButton {
                    objectName: "refreshButton"
                    text: "Refresh"
                    symbol: "arrow.clockwise"
                    enabled: !root.model.loading && !root.model.checking
                    onClicked: root.model.reload()
                }
                AppButton {
                    objectName: "clearLogButton"
                    visible: !root.model.filtered
                    text: "Clear Log"
                    symbol: "trash"
                    kind: "destructive"
                    enabled: root.model.canClear
                    onClicked: clearAlert.open()
                }
                Rectangle {
                    visible: !root.model.filtered
                    implicitWidth: 1
                    implicitHeight: 16
                    Layout.leftMargin: DesignSystem.spacing.xs
                    Layout.rightMargin: DesignSystem.spacing.xs
                    color: DesignSystem.colors.border
                }
                AppButton {
                    objectName: "doneButton"
                    text: "Done"
                    kind: "primary"
                    onClicked: root.done()
                }
            }
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 1
                color: DesignSystem.colors.border
            }
        }

        // A clearing that failed: the log and the list stay as they were.
        Text {
            objectName: "clearError"
            Layout.fillWidth: true
            Layout.margins: DesignSystem.spacing.md
            visible: root.model.clearError.length > 0
            text: root.model.clearError
            font: DesignSystem.fonts.captionBold
            color: DesignSystem.colors.danger
            wrapMode: Text.Wrap
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            AppBusyIndicator {
                anchors.centerIn: parent
                visible: root.model.state === "loading"
                running: visible
                Accessible.name: "Loading…"
            }

            // The error panel and the empty state share one centred column.
            ColumnLayout {
                objectName: "auditPanel"
                anchors { fill: parent; margins: 32 }
                visible: root.model.state === "error" || root.model.state === "empty"
                spacing: DesignSystem.spacing.md
                Item { Layout.fillHeight: true }
                VaultItemIconTile {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: root.model.state === "error" ? "exclamationmark.triangle.fill" : "doc.text.magnifyingglass"
                    tone: root.model.state === "error" ? DesignSystem.colors.warning : DesignSystem.colors.accent
                    size: 64
                }
                Text {
                    objectName: "panelTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: root.model.state === "error" ? "Failed to load audit log" : "No Audit Entries"
                    font: DesignSystem.fonts.title
                    color: DesignSystem.colors.textPrimary
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Text {
                    objectName: "panelMessage"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: parent.width
                    text: root.model.state === "error" ? root.model.loadError : root.model.emptyStateMessage
                    font: DesignSystem.fonts.captionBold
                    color: DesignSystem.colors.textSecondary
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                // An empty view still says what the verifier found: a deleted log is not a clean one.
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.model.state === "empty" && !root.model.chainIntact
                    text: root.model.chainText
                    font: DesignSystem.fonts.captionBold
                    color: DesignSystem.colors[root.model.chainColor]
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    visible: root.model.state === "empty" && root.model.undecodedText.length > 0
                    text: root.model.undecodedText
                    font: DesignSystem.fonts.captionBold
                    color: DesignSystem.colors.warning
                }
                Item { Layout.fillHeight: true }
            }

            ScrollView {
                id: scroll
                objectName: "auditScroll"
                anchors.fill: parent
                visible: root.model.state === "list"
                contentWidth: availableWidth
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn

                ColumnLayout {
                    width: scroll.availableWidth
                    spacing: DesignSystem.spacing.md

                    AuditSummaryCard {
                        model: root.model
                        Layout.fillWidth: true
                        Layout.leftMargin: DesignSystem.spacing.md
                        Layout.rightMargin: DesignSystem.spacing.md
                        Layout.topMargin: DesignSystem.spacing.md
                    }

                    GlassSurface {
                        Layout.fillWidth: true
                        Layout.leftMargin: DesignSystem.spacing.md
                        Layout.rightMargin: DesignSystem.spacing.md
                        Layout.bottomMargin: DesignSystem.spacing.md
                        implicitHeight: list.implicitHeight
                        ColumnLayout {
                            id: list
                            width: parent.width
                            spacing: 0
                            Repeater {
                                objectName: "auditRows"
                                model: root.model.rows
                                // Qt 6.4's linter cannot see the view's id from inside a delegate.
                                delegate: ColumnLayout {
                                    id: entry
                                    required property var modelData
                                    required property int index
                                    Layout.fillWidth: true
                                    spacing: 0
                                    AuditEntryRow {
                                        Layout.fillWidth: true
                                        row: entry.modelData
                                        onClicked: root.model.openEntry(entry.modelData.index) // qmllint disable unqualified
                                    }
                                    Rectangle {
                                        Layout.fillWidth: true
                                        Layout.leftMargin: 60
                                        implicitHeight: 1
                                        color: DesignSystem.colors.border
                                        visible: entry.index < root.model.rows.length - 1 || root.model.remainingCount > 0 // qmllint disable unqualified
                                    }
                                }
                            }
                            AbstractButton {
                                id: older
                                objectName: "loadOlderButton"
                                Layout.fillWidth: true
                                visible: root.model.remainingCount > 0
                                implicitHeight: olderLabel.implicitHeight + 24
                                focusPolicy: Qt.StrongFocus
                                Accessible.role: Accessible.Button
                                Accessible.name: "Load older audit log entries"
                                Accessible.description: root.model.remainingCount + " remaining"
                                onClicked: root.model.loadOlderEntries()
                                Keys.onReturnPressed: clicked()
                                Keys.onSpacePressed: clicked()
                                contentItem: Item {
                                    RowLayout {
                                        id: olderLabel
                                        anchors.centerIn: parent
                                        spacing: DesignSystem.spacing.sm
                                        Symbol { name: "clock.arrow.circlepath"; color: DesignSystem.colors.accent; size: 14 }
                                        Text { text: "Load Older Entries"; font: DesignSystem.fonts.caption; color: DesignSystem.colors.accentText }
                                        Text {
                                            text: root.model.remainingCount + " remaining"
                                            font: DesignSystem.fonts.caption
                                            color: DesignSystem.colors.textSecondary
                                        }
                                    }
                                }
                                FocusRing { shown: older.visualFocus }
                            }
                        }
                    }
                }
            }
        }
    }

    VaultAlert {
        id: clearAlert
        objectName: "clearConfirmation"
        title: "Clear Audit Log?"
        message: root.model.clearConfirmationMessage
        confirmTitle: "Clear"
        destructive: true
        onConfirmed: root.model.clearLog()
    }

    AuditEntryDetailView {
        anchors.fill: parent
        visible: root.model.detailOpen
        detail: root.model.detail
        onDone: root.model.closeEntry()
    }
}

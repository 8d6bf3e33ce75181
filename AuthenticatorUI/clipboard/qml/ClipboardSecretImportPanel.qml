import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Clipboard

// The clipboard import panel over a ClipboardSecretImportViewModel: the candidates, where they go,
// their details and what happens after saving; then the results with the workspace actions.
// Every text and rule is the model's; while the app is locked only the unlock request shows.
Rectangle {
    id: root

    required property ClipboardSecretImportViewModel model

    implicitWidth: 620
    implicitHeight: 620
    color: DesignSystem.colors.background
    Component.onCompleted: root.model.loadVaultContext()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ScrollView {
            id: scroller
            objectName: "clipboardImportScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            ColumnLayout {
                width: scroller.availableWidth
                spacing: DesignSystem.spacing.lg

                Item { Layout.preferredHeight: 4 }

                // --- Locked ---------------------------------------------------------------
                ColumnLayout {
                    visible: root.model.isLocked
                    Layout.fillWidth: true
                    Layout.margins: 20
                    spacing: DesignSystem.spacing.md
                    RowLayout {
                        spacing: DesignSystem.spacing.sm
                        Symbol { name: "lock.fill"; color: DesignSystem.colors.textSecondary; size: 18 }
                        Text {
                            objectName: "clipboardImportLocked"
                            text: root.model.isLocked ? "Unlock Kestrow to store the clipboard." : ""
                            font: DesignSystem.fonts.bodyMedium
                            color: DesignSystem.colors.textPrimary
                        }
                    }
                    AppButton {
                        objectName: "clipboardImportUnlock"
                        text: "Unlock…"
                        kind: "primary"
                        onClicked: root.model.requestUnlock()
                    }
                }

                // --- Parse message ----------------------------------------------------------
                Text {
                    visible: !root.model.isLocked && root.model.parseMessage.length > 0
                    objectName: "clipboardImportParseMessage"
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    text: root.model.parseMessage
                    font: DesignSystem.fonts.body
                    color: DesignSystem.colors.textSecondary
                    wrapMode: Text.WordWrap
                }

                // --- Form -------------------------------------------------------------------
                ClipboardImportForm {
                    visible: !root.model.isLocked && root.model.parseMessage.length === 0 && !root.model.hasSaveResults
                    model: root.model
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                }

                // --- Results ----------------------------------------------------------------
                ClipboardImportResults {
                    visible: !root.model.isLocked && root.model.hasSaveResults
                    model: root.model
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                }

                Text {
                    objectName: "clipboardImportError"
                    visible: !root.model.isLocked && (root.model.errorMessage.length > 0 || root.model.vaultLoadError.length > 0)
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    text: root.model.vaultLoadError.length > 0 ? root.model.vaultLoadError : root.model.errorMessage
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.danger
                    wrapMode: Text.WordWrap
                }
                Item { Layout.preferredHeight: 4 }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }

        // --- Button bar -----------------------------------------------------------------------
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 20
            spacing: DesignSystem.spacing.sm
            Item { Layout.fillWidth: true }
            AppButton {
                objectName: "clipboardImportApplyPatch"
                visible: root.model.hasSaveResults && root.model.hasEnvPatchPlan && !root.model.isLocked
                text: "Apply env patch"
                onClicked: root.model.applyWorkspaceEnvPatch()
            }
            AppButton {
                objectName: "clipboardImportApplyBindings"
                visible: root.model.hasSaveResults && root.model.hasEnvBindingPlan && !root.model.isLocked
                text: "Apply env bindings"
                onClicked: root.model.applyWorkspaceEnvBindings()
            }
            AppButton {
                objectName: "clipboardImportCopyAll"
                visible: root.model.hasSaveResults
                enabled: root.model.resultsSucceeded && !root.model.isLocked
                text: "Copy all paths"
                onClicked: root.model.copyAllReferencePaths()
            }
            AppButton {
                objectName: "clipboardImportCancel"
                visible: !root.model.hasSaveResults
                text: "Cancel"
                onClicked: root.model.cancel()
            }
            AppButton {
                objectName: root.model.hasSaveResults ? "clipboardImportClose" : "clipboardImportStore"
                kind: "primary"
                text: root.model.hasSaveResults ? "Close" : "Store"
                enabled: root.model.hasSaveResults || root.model.canStore
                onClicked: root.model.hasSaveResults ? root.model.cancel() : root.model.storeSelectedSecrets()
            }
        }
    }

    Shortcut {
        // Qt 6.4's linter does not know the StandardKey enumeration.
        sequences: [StandardKey.Cancel] // qmllint disable unqualified
        enabled: !root.model.hasSaveResults
        onActivated: root.model.cancel()
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: {
            if (root.model.hasSaveResults)
                root.model.cancel()
            else if (root.model.canStore)
                root.model.storeSelectedSecrets()
        }
    }
}

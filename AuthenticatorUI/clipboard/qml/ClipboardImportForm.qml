import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Clipboard

// The panel's input state: the candidate list, "Destination", "Secret details" and
// "After saving".
ColumnLayout {
    id: root

    required property ClipboardSecretImportViewModel model

    spacing: 14

    // --- Candidates -----------------------------------------------------------------------------
    ColumnLayout {
        Layout.fillWidth: true
        spacing: DesignSystem.spacing.sm
        RowLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.sm
            Text {
                text: "Clipboard items"
                font: DesignSystem.fonts.headline
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
            }
            Text {
                objectName: "clipboardImportCount"
                text: root.model.selectionCountText
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
            Item { Layout.fillWidth: true }
            AppButton { objectName: "clipboardImportSelectAll"; text: "Select all"; onClicked: root.model.selectAllCandidates() }
            AppButton { objectName: "clipboardImportClearSelection"; text: "Clear"; onClicked: root.model.clearCandidateSelection() }
        }
        GlassSurface {
            Layout.fillWidth: true
            implicitHeight: candidateColumn.implicitHeight
            ColumnLayout {
                id: candidateColumn
                anchors { left: parent.left; right: parent.right; top: parent.top }
                spacing: 0
                Repeater {
                    model: root.model.candidates
                    delegate: ColumnLayout {
                        id: row
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.leftMargin: 10
                            Layout.rightMargin: 10
                            Layout.topMargin: DesignSystem.spacing.sm
                            Layout.bottomMargin: DesignSystem.spacing.sm
                            spacing: DesignSystem.spacing.sm
                            AppCheckBox {
                                id: tick
                                objectName: "clipboardCandidate" + row.index
                                checked: row.modelData.selected
                                Accessible.name: row.modelData.displayName
                                // Qt 6.4's linter cannot see the form's id from inside a delegate.
                                onToggled: {
                                    root.model.setCandidateSelected(row.modelData.position, checked) // qmllint disable unqualified
                                    checked = Qt.binding(() => row.modelData.selected)
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 3
                                Text {
                                    Layout.fillWidth: true
                                    text: row.modelData.displayName
                                    font: DesignSystem.fonts.bodySemibold
                                    color: DesignSystem.colors.textPrimary
                                    elide: Text.ElideRight
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: row.modelData.redactedSecret
                                    font: DesignSystem.fonts.monoCaption
                                    color: DesignSystem.colors.textSecondary
                                    elide: Text.ElideRight
                                }
                            }
                            ColumnLayout {
                                spacing: 3
                                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                                Text {
                                    visible: !row.modelData.showsKindPicker
                                    Layout.alignment: Qt.AlignRight
                                    text: row.modelData.kindText
                                    font: DesignSystem.fonts.caption
                                    color: DesignSystem.colors.textSecondary
                                }
                                AppPicker {
                                    visible: row.modelData.showsKindPicker
                                    objectName: "clipboardCandidateKind" + row.index
                                    Layout.preferredWidth: 120
                                    Layout.alignment: Qt.AlignRight
                                    model: ["Password", "API Key"]
                                    current: row.modelData.kindIndex
                                    Accessible.name: "Secret type"
                                    onChosen: (choice) => root.model.setCandidateKind(row.modelData.position, choice)
                                }
                                RowLayout {
                                    visible: row.modelData.hasExistingMatch
                                    Layout.alignment: Qt.AlignRight
                                    spacing: DesignSystem.spacing.xs
                                    Symbol { name: "exclamationmark.triangle"; color: DesignSystem.colors.warning; size: 12 }
                                    Text {
                                        text: "Already exists"
                                        font: DesignSystem.fonts.caption
                                        color: DesignSystem.colors.warning
                                    }
                                }
                                Text {
                                    visible: row.modelData.hasAmbiguousMatch
                                    Layout.preferredWidth: 220
                                    Layout.alignment: Qt.AlignRight
                                    horizontalAlignment: Text.AlignRight
                                    wrapMode: Text.WordWrap
                                    text: "Multiple existing items overlap this environment association. Resolve them in Vault before importing."
                                    font: DesignSystem.fonts.caption
                                    color: DesignSystem.colors.warning
                                }
                                AppPicker {
                                    visible: row.modelData.hasExistingMatch && !row.modelData.hasAmbiguousMatch
                                    objectName: "clipboardCandidateAction" + row.index
                                    Layout.preferredWidth: 150
                                    Layout.alignment: Qt.AlignRight
                                    model: ["Skip", "Update existing"]
                                    current: row.modelData.actionIndex
                                    Accessible.name: "Duplicate action"
                                    onChosen: (choice) => root.model.setCandidateAction(row.modelData.position, choice)
                                }
                            }
                        }
                        Rectangle {
                            visible: row.index < root.model.candidateCount - 1 // qmllint disable unqualified
                            Layout.fillWidth: true
                            implicitHeight: 1
                            color: DesignSystem.colors.border
                        }
                    }
                }
            }
        }
    }

    // --- Destination ----------------------------------------------------------------------------
    FormCard {
        title: "Destination"
        ClipboardLabelledRow {
            AppSwitch {
                objectName: "clipboardSaveToWorkspace"
                text: "Save to workspace"
                enabled: root.model.canSaveToWorkspace
                checked: root.model.saveToWorkspace
                onToggled: root.model.saveToWorkspace = checked
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsWorkspacePicker
            label: "Workspace"
            AppPicker {
                objectName: "clipboardWorkspace"
                Layout.fillWidth: true
                model: root.model.workspaceNames
                current: root.model.workspaceIndex
                Accessible.name: "Workspace"
                onChosen: (index) => root.model.selectWorkspace(index)
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsEnvironmentAssociation
            label: "Environment association"
            ClipboardMenuButton {
                objectName: "clipboardEnvironment"
                text: root.model.environmentLabel
                checkedSymbol: "checkmark"
                uncheckedSymbol: "shippingbox"
                rows: {
                    const entries = [{ kind: "default", label: "Default environment", depth: 0, selectable: true,
                                       checked: root.model.isDefaultEnvironment }]
                    if (root.model.environmentOptions.length > 0)
                        entries.push({ kind: "divider", label: "", depth: 0, selectable: false, checked: false })
                    for (const option of root.model.environmentOptions)
                        entries.push({ kind: "tag", label: option.name, depth: 0, selectable: true, checked: option.checked })
                    return entries
                }
                onPicked: (row) => row.kind === "default" ? root.model.selectDefaultEnvironment()
                                                          : root.model.toggleEnvironmentTag(row.label)
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsEnvironmentAssociation
            Text {
                Layout.fillWidth: true
                text: "Default is used only without a named environment. All is used in Default and every named environment."
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
            }
        }
        ClipboardLabelledRow {
            label: "Folder"
            ClipboardMenuButton {
                objectName: "clipboardFolder"
                text: root.model.folderMenuTitle
                rows: root.model.folderMenu
                onPicked: (row) => row.kind === "none" ? root.model.chooseNoFolder()
                                  : row.kind === "new" ? root.model.chooseNewFolder()
                                  : root.model.chooseFolder(row.path)
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsNewFolderField
            label: "New folder path"
            InputField {
                objectName: "clipboardNewFolder"
                Layout.fillWidth: true
                text: root.model.folderPath
                Accessible.name: "New folder path"
                onTextEdited: root.model.folderPath = text
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsNewFolderNote
            Symbol { name: "folder.badge.plus"; color: DesignSystem.colors.textSecondary; size: 12 }
            Text {
                Layout.fillWidth: true
                text: "This folder will be created when you store the first item."
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
            }
        }
    }

    // --- Secret details -------------------------------------------------------------------------
    FormCard {
        title: "Secret details"
        ClipboardLabelledRow {
            visible: root.model.showsSecretType
            label: "Secret type"
            AppPicker {
                objectName: "clipboardSecretType"
                Layout.preferredWidth: 160
                model: ["Password", "API Key"]
                current: root.model.providedSecretKind
                Accessible.name: "Secret type"
                onChosen: (index) => root.model.providedSecretKind = index
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsSecretName
            label: "Secret name"
            InputField {
                objectName: "clipboardSecretName"
                Layout.fillWidth: true
                text: root.model.providedSecretName
                Accessible.name: "Secret name"
                onTextEdited: root.model.providedSecretName = text
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsUsername
            label: "Username (optional)"
            InputField {
                objectName: "clipboardUsername"
                Layout.fillWidth: true
                text: root.model.providedUsername
                Accessible.name: "Username (optional)"
                onTextEdited: root.model.providedUsername = text
            }
        }
        ClipboardLabelledRow {
            AppSwitch {
                objectName: "clipboardEnableCLI"
                text: "Enable CLI"
                checked: root.model.enableCLI
                onToggled: root.model.enableCLI = checked
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsExpiry
            AppSwitch {
                objectName: "clipboardHasExpiry"
                text: "Auto-Destroy On Date"
                checked: root.model.hasExpiry
                onToggled: root.model.hasExpiry = checked
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsExpiry && root.model.hasExpiry
            label: "Expires"
            AppButton { objectName: "clipboardExpiryEarlier"; text: "−"; Accessible.name: "One day earlier"; onClicked: root.model.stepExpiryDays(-1) }
            Text {
                objectName: "clipboardExpiry"
                text: root.model.expiryDateText
                font: DesignSystem.fonts.bodyMedium
                color: DesignSystem.colors.textPrimary
                Accessible.name: "Expires " + text
            }
            AppButton { objectName: "clipboardExpiryLater"; text: "+"; Accessible.name: "One day later"; onClicked: root.model.stepExpiryDays(1) }
        }
    }

    // --- After saving ---------------------------------------------------------------------------
    FormCard {
        title: "After saving"
        ClipboardLabelledRow {
            AppSwitch {
                objectName: "clipboardClearClipboard"
                text: "Clear clipboard after saving"
                checked: root.model.clearClipboard
                onToggled: root.model.clearClipboard = checked
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsEnvPatchToggle
            AppSwitch {
                objectName: "clipboardPatchEnv"
                text: "Patch workspace env file"
                checked: root.model.isWorkspaceEnvPatchEnabled
                onToggled: root.model.isWorkspaceEnvPatchEnabled = checked
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsEnvPatchToggle && root.model.isWorkspaceEnvPatchEnabled
            label: "Env file"
            AppPicker {
                objectName: "clipboardEnvFile"
                Layout.fillWidth: true
                model: root.model.envFiles
                current: root.model.envFileIndex
                Accessible.name: "Env file"
                onChosen: (index) => root.model.envFileIndex = index
            }
        }
        ClipboardLabelledRow {
            visible: root.model.showsBindingToggle
            AppSwitch {
                objectName: "clipboardAddBindings"
                text: "Add to workspace env"
                checked: root.model.isWorkspaceEnvBindingEnabled
                onToggled: root.model.isWorkspaceEnvBindingEnabled = checked
            }
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces.Wizards

// The setup plan's five sections, top to bottom: the workspace and its vault folder, the env
// files, the detected secrets, the agent rules and the review.
ColumnLayout {
    id: sections

    required property WorkspaceSetupWizardViewModel model
    readonly property var texts: sections.model.texts

    spacing: DesignSystem.spacing.lg

    // --- Workspace -----------------------------------------------------------------------
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        WizardSectionTitle { text: sections.texts.workspaceTitle }
        WizardCaption {
            visible: !sections.model.planIsInit
            Layout.fillWidth: true
            text: sections.model.folderLine
        }
        ColumnLayout {
            visible: sections.model.planIsInit
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ColumnLayout {
                    spacing: 4
                    Layout.fillWidth: true
                    WizardCaption { text: sections.texts.folderCaption }
                    Text {
                        objectName: "setupPlanFolder"
                        text: sections.model.planFolder
                        font: DesignSystem.fonts.monoCaption
                        color: DesignSystem.colors.textPrimary
                    }
                }
                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                AppButton {
                    objectName: "setupFolderToggle"
                    text: sections.model.folderExpanded ? sections.texts.done : sections.texts.change
                    enabled: !sections.model.folderExpanded || !sections.model.folderNeedsRefresh
                    onClicked: sections.model.setFolderExpanded(!sections.model.folderExpanded)
                }
            }
            RowLayout {
                visible: sections.model.folderExpanded
                Layout.fillWidth: true
                spacing: 8
                Rectangle {
                    implicitWidth: prefix.implicitWidth + 16
                    implicitHeight: prefix.implicitHeight + 8
                    radius: DesignSystem.radius.sm
                    color: DesignSystem.colors.surfaceMuted
                    Text {
                        id: prefix
                        anchors.centerIn: parent
                        text: sections.texts.folderPrefix
                        font: DesignSystem.fonts.monoCaption
                        color: DesignSystem.colors.textSecondary
                    }
                }
                Text { text: "/"; font: DesignSystem.fonts.monoCaption; color: DesignSystem.colors.textSecondary }
                InputField {
                    id: folderField
                    objectName: "setupFolderField"
                    Layout.fillWidth: true
                    font: DesignSystem.fonts.monoCaption
                    placeholderText: sections.model.workspaceName
                    text: sections.model.folderFieldText
                    Accessible.name: sections.texts.folderFieldName
                    Accessible.description: sections.model.folderAccessibleValue
                    onTextEdited: sections.model.setFolderName(text)
                    // The stored folder may read differently from what was typed (blanks and
                    // empty parts drop out); the field keeps the typed text while it has focus.
                    onActiveFocusChanged: if (!activeFocus) text = Qt.binding(() => sections.model.folderFieldText)
                }
                AppButton {
                    objectName: "setupUpdatePreview"
                    text: sections.texts.updatePreview
                    symbol: "arrow.clockwise"
                    enabled: sections.model.folderNeedsRefresh
                    onClicked: sections.model.refreshPreview()
                }
            }
            WizardLabel {
                visible: sections.model.folderExpanded && sections.model.folderNeedsRefresh
                objectName: "setupNeedsRefresh"
                symbol: "arrow.clockwise"
                text: sections.texts.needsRefresh
                color: DesignSystem.colors.warning
            }
        }
        WizardLabel {
            visible: sections.model.removedEnvFilesText.length > 0
            Layout.fillWidth: true
            symbol: "minus.circle"
            text: sections.model.removedEnvFilesText
            color: DesignSystem.colors.warning
        }
    }

    // --- Env files -----------------------------------------------------------------------
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        WizardSectionTitle { text: sections.texts.envFilesTitle }
        WizardCaption {
            visible: sections.model.envFiles.length === 0
            Layout.fillWidth: true
            text: sections.texts.noEnvFiles
        }
        Repeater {
            model: sections.model.envFiles
            delegate: ColumnLayout {
                id: envFile
                required property var modelData
                Layout.fillWidth: true
                spacing: 4
                AppCheckBox {
                    objectName: "setupEnvFile" + envFile.modelData.index
                    checked: envFile.modelData.selected
                    text: envFile.modelData.relativePath
                    font: DesignSystem.fonts.monoCaption
                    Accessible.description: envFile.modelData.countsText
                    onToggled: sections.model.setEnvFileSelected(envFile.modelData.index, checked) // qmllint disable unqualified
                }
                WizardCaption { Layout.leftMargin: 26; text: envFile.modelData.countsText }
                AppCheckBox {
                    visible: envFile.modelData.hasSuggestion
                    objectName: "setupEnvTag" + envFile.modelData.index
                    Layout.leftMargin: 16
                    checked: envFile.modelData.suggestionConfirmed
                    text: envFile.modelData.suggestionText
                    font: DesignSystem.fonts.caption
                    onToggled: sections.model.setEnvironmentSuggestionConfirmed(envFile.modelData.index, checked) // qmllint disable unqualified
                }
            }
        }
    }

    // --- Detected secrets ----------------------------------------------------------------
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 12
        WizardSectionTitle { text: sections.texts.secretsTitle }
        WizardCaption {
            visible: sections.model.secretsState === "noEnvFiles"
            Layout.fillWidth: true
            text: sections.texts.noSecretsNoFiles
        }
        SetupGuidance {
            visible: sections.model.secretsState === "noEnvFiles"
            Layout.fillWidth: true
            Layout.topMargin: 4
            texts: sections.texts // qmllint disable unqualified
            folderLine: sections.model.guidanceFolderLine
        }
        WizardCaption {
            visible: sections.model.secretsState === "noRows"
            Layout.fillWidth: true
            text: sections.texts.noSecretRows
        }
        AppCheckBox {
            visible: sections.model.secretsState === "rows"
            objectName: "setupSelectAll"
            checked: sections.model.allVisibleSecretsSelected
            text: sections.texts.selectAll
            font: DesignSystem.fonts.caption
            Accessible.description: sections.model.selectAllAccessibleValue
            onToggled: {
                sections.model.setVisibleSecretsIncluded(checked)
                checked = Qt.binding(() => sections.model.allVisibleSecretsSelected)
            }
        }
        Repeater {
            model: sections.model.secretGroups
            delegate: ColumnLayout {
                id: group
                required property var modelData

                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: group.modelData.relativePath
                    font: DesignSystem.fonts.monoCaption
                    color: DesignSystem.colors.textSecondary
                }
                Repeater {
                    model: group.modelData.rows
                    delegate: SetupSecretRow {
                        Layout.fillWidth: true
                        wizard: sections.model // qmllint disable unqualified
                        texts: sections.texts // qmllint disable unqualified
                    }
                }
            }
        }
    }

    // --- Agent rules ---------------------------------------------------------------------
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        WizardSectionTitle { text: sections.texts.agentRulesTitle }
        Repeater {
            model: sections.model.agentRules
            delegate: ColumnLayout {
                id: rule
                required property var modelData
                spacing: 2
                AppCheckBox {
                    objectName: "setupAgentRule" + rule.modelData.index
                    checked: rule.modelData.selected
                    text: rule.modelData.label
                    font: DesignSystem.fonts.caption
                    Accessible.description: rule.modelData.detail
                    onToggled: sections.model.setAgentRuleSelected(rule.modelData.index, checked) // qmllint disable unqualified
                }
                Text {
                    Layout.leftMargin: 26
                    text: rule.modelData.detail
                    font: DesignSystem.fonts.monoCaption
                    color: DesignSystem.colors.textSecondary
                }
            }
        }
    }

    // --- Review --------------------------------------------------------------------------
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        WizardSectionTitle { text: sections.texts.reviewTitle }
        WizardCaption { objectName: "setupReviewCounts"; text: sections.model.reviewCounts }
        ColumnLayout {
            visible: sections.model.reviewNote === "storage"
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 4
            WizardLabel {
                Layout.fillWidth: true
                symbol: "lock.doc"
                text: sections.model.storageNoteTitle
                color: DesignSystem.colors.textPrimary
            }
            WizardCaption { Layout.fillWidth: true; text: sections.texts.storageNoteLine1 }
            WizardCaption { Layout.fillWidth: true; text: sections.texts.storageNoteLine2 }
        }
        ColumnLayout {
            visible: sections.model.reviewNote === "folder"
            Layout.fillWidth: true
            Layout.topMargin: 4
            Layout.bottomMargin: 4
            spacing: 4
            WizardLabel {
                Layout.fillWidth: true
                symbol: "folder.badge.plus"
                text: sections.model.folderNoteTitle
                color: DesignSystem.colors.textPrimary
            }
            WizardCaption { Layout.fillWidth: true; text: sections.texts.folderNoteLine }
        }
        WizardLabel {
            visible: sections.model.nothingSelectedNotice.length > 0
            Layout.fillWidth: true
            symbol: "info.circle"
            text: sections.model.nothingSelectedNotice
        }
        Repeater {
            model: sections.model.missingReferences
            delegate: WizardLabel {
                required property string modelData
                Layout.fillWidth: true
                symbol: "exclamationmark.triangle.fill"
                text: modelData
                color: DesignSystem.colors.warning
            }
        }
        Repeater {
            model: sections.model.unverifiedReferences
            delegate: WizardLabel {
                required property string modelData
                Layout.fillWidth: true
                symbol: "questionmark.circle"
                text: modelData
                color: DesignSystem.colors.warning
            }
        }
    }
}

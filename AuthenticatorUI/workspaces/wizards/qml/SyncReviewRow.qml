import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces.Wizards

// One row of the sync review: its include box, what it binds and where, the editor its action
// needs (a masked value for a replacement, the bundle and its password for an import), and
// its action picker.
RowLayout {
    id: row

    required property var modelData
    required property WorkspaceSyncWizardViewModel wizard
    required property var texts

    signal chooseBundle()

    spacing: 12
    Layout.topMargin: 4
    Layout.bottomMargin: 4

    AppCheckBox {
        objectName: "syncRowCheck_" + row.modelData.id
        Layout.alignment: Qt.AlignTop
        checked: row.modelData.selected
        enabled: !row.modelData.locked
        Accessible.name: row.modelData.accessibleName
        onToggled: row.wizard.setRowSelected(row.modelData.id, checked)
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text { text: row.modelData.envName; font: DesignSystem.fonts.monoCaption; color: DesignSystem.colors.textPrimary }
            Text {
                Layout.fillWidth: true
                text: row.modelData.detail
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                elide: Text.ElideRight
            }
        }
        WizardCaption { text: row.modelData.folderPath }
        Text {
            visible: row.modelData.expectedLine.length > 0
            Layout.fillWidth: true
            text: row.modelData.expectedLine
            font: DesignSystem.fonts.monoCaption
            color: DesignSystem.colors.textSecondary
            elide: Text.ElideMiddle
        }
        Text {
            visible: row.modelData.vaultLine.length > 0
            Layout.fillWidth: true
            text: row.modelData.vaultLine
            font: DesignSystem.fonts.monoCaption
            color: DesignSystem.colors.textSecondary
            elide: Text.ElideMiddle
        }
        ColumnLayout {
            visible: row.modelData.editor === "secret"
            Layout.fillWidth: true
            spacing: 4
            InputField {
                objectName: "syncSecret_" + row.modelData.id
                Layout.fillWidth: true
                Layout.maximumWidth: 360
                echoMode: TextInput.Password
                placeholderText: row.texts.secretPlaceholder
                Accessible.name: row.texts.secretPlaceholder + " " + row.modelData.envName
                Component.onCompleted: text = row.wizard.secretValue(row.modelData.id)
                onTextEdited: row.wizard.setSecretValue(row.modelData.id, text)
            }
            WizardCaption { Layout.fillWidth: true; text: row.texts.secretCaption }
        }
        WizardLabel {
            visible: row.modelData.editor === "info"
            Layout.fillWidth: true
            symbol: "info.circle"
            text: row.texts.createInfo
        }
        ColumnLayout {
            visible: row.modelData.editor === "bundle"
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                AppButton {
                    objectName: "syncChooseBundle_" + row.modelData.id
                    text: row.texts.chooseBundle
                    symbol: "lock.doc"
                    font: DesignSystem.fonts.caption
                    onClicked: row.chooseBundle()
                }
                WizardCaption {
                    Layout.fillWidth: true
                    text: row.wizard.bundleFileName
                    wrapMode: Text.NoWrap
                    elide: Text.ElideMiddle
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                InputField {
                    objectName: "syncBundlePassword_" + row.modelData.id
                    Layout.fillWidth: true
                    Layout.maximumWidth: 360
                    echoMode: TextInput.Password
                    placeholderText: row.texts.bundlePassword
                    Accessible.name: row.texts.bundlePassword
                    onTextEdited: row.wizard.setBundlePassword(text)
                }
                AppButton {
                    objectName: "syncOpenBundle_" + row.modelData.id
                    text: row.texts.openBundle
                    font: DesignSystem.fonts.caption
                    enabled: row.wizard.canOpenBundle
                    onClicked: row.wizard.openBundle()
                }
            }
            WizardCaption {
                visible: row.wizard.bundlePreviewText.length > 0
                objectName: "syncBundlePreview"
                Layout.fillWidth: true
                text: row.wizard.bundlePreviewText
                color: DesignSystem.colors.textPrimary
            }
            WizardCaption { Layout.fillWidth: true; text: row.texts.bundleCaption }
        }
    }
    AppPicker {
        objectName: "syncRowAction_" + row.modelData.id
        // A picker asks for the width of its longest choice; the row gives it a fixed one.
        Layout.preferredWidth: 210
        Layout.maximumWidth: 210
        Layout.alignment: Qt.AlignTop
        model: row.modelData.options
        textRole: "title"
        current: row.modelData.actionIndex
        enabled: !row.modelData.locked
        Accessible.name: row.texts.actionLabel + " " + row.modelData.envName
        onChosen: (index) => row.wizard.setRowAction(row.modelData.id, row.modelData.options[index].action)
    }
}

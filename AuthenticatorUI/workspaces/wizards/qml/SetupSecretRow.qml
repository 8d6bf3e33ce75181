import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces.Wizards

// One detected secret line: a segmented Update / Reuse / Skip choice for a row that conflicts
// with a vault item, a checkbox for any other, and the line's details.
RowLayout {
    id: row

    required property var modelData
    required property WorkspaceSetupWizardViewModel wizard
    required property var texts
    readonly property var actions: ["update", "reuse", "skip"]

    spacing: 12
    Layout.topMargin: 4
    Layout.bottomMargin: 4

    AppTabBar {
        visible: row.modelData.hasConflict
        objectName: "setupSecretAction" + row.modelData.file + "_" + row.modelData.item
        Layout.preferredWidth: 220
        Layout.alignment: Qt.AlignTop
        pages: false
        segmentPrefix: objectName + "_"
        model: [{title: row.texts.update}, {title: row.texts.reuse}, {title: row.texts.skip}]
        current: row.actions.indexOf(row.modelData.action)
        Accessible.name: row.texts.actionLabel + " " + row.modelData.key
        onChosen: (index) => row.wizard.setSecretAction(row.modelData.file, row.modelData.item, row.actions[index])
    }
    AppCheckBox {
        visible: !row.modelData.hasConflict
        objectName: "setupSecret" + row.modelData.file + "_" + row.modelData.item
        Layout.alignment: Qt.AlignTop
        checked: row.modelData.included
        Accessible.name: row.modelData.key
        onToggled: row.wizard.setSecretIncluded(row.modelData.file, row.modelData.item, checked)
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 4
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Text { text: row.modelData.key; font: DesignSystem.fonts.monoCaption; color: DesignSystem.colors.textPrimary }
            Text {
                Layout.fillWidth: true
                text: row.modelData.typeLine
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                elide: Text.ElideRight
            }
        }
        WizardCaption { Layout.fillWidth: true; text: row.modelData.storeText }
        Text {
            Layout.fillWidth: true
            text: row.modelData.replacementLine
            font: DesignSystem.fonts.monoCaption
            color: DesignSystem.colors.textSecondary
            elide: Text.ElideMiddle
            maximumLineCount: 2
        }
        WizardCaption {
            visible: row.modelData.conflictText.length > 0
            Layout.fillWidth: true
            text: row.modelData.conflictText
            color: DesignSystem.colors.warning
        }
    }
}

import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces.Wizards

// How to add secrets once the workspace exists, shown when the project has no env files.
ColumnLayout {
    id: guidance

    required property var texts
    required property string folderLine

    spacing: 4
    WizardLabel {
        Layout.fillWidth: true
        symbol: "key.fill"
        text: guidance.texts.guidanceTitle
        color: DesignSystem.colors.textPrimary
    }
    WizardCaption { Layout.fillWidth: true; text: guidance.texts.guidanceClipboard }
    WizardCaption { Layout.fillWidth: true; text: guidance.texts.guidanceTerminal }
    TextEdit {
        text: guidance.texts.guidanceCommand
        font: DesignSystem.fonts.monoCaption
        color: DesignSystem.colors.textPrimary
        readOnly: true
        selectByMouse: true
        activeFocusOnPress: false
    }
    WizardCaption { Layout.fillWidth: true; text: guidance.texts.guidanceAfter }
    WizardCaption { Layout.fillWidth: true; text: guidance.folderLine }
}

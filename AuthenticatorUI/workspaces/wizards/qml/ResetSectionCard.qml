import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Workspaces.Wizards

// One section of the reset's dry run: what it covers, what the reset does to it, its first
// rows and how many more there are, on a light tint of the section's colour.
Rectangle {
    id: card

    required property var modelData
    readonly property color tint: card.modelData.tint === "warning" ? DesignSystem.colors.warning
                                : card.modelData.tint === "success" ? DesignSystem.colors.success
                                : DesignSystem.colors.accentText

    implicitHeight: column.implicitHeight + 24
    radius: DesignSystem.radius.md
    color: DesignSystem.alpha(card.tint, 0.12)
    Accessible.role: Accessible.Grouping
    Accessible.name: card.modelData.title

    ColumnLayout {
        id: column
        x: 12
        y: 12
        width: card.width - 24
        spacing: 8
        WizardLabel {
            Layout.fillWidth: true
            symbol: card.modelData.systemImage
            text: card.modelData.title
            color: DesignSystem.colors.textPrimary
            font: DesignSystem.fonts.bodyMedium
        }
        WizardCaption { Layout.fillWidth: true; text: card.modelData.impact; color: card.tint }
        Repeater {
            model: card.modelData.rows
            delegate: WizardCaption {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        WizardCaption {
            visible: card.modelData.moreText.length > 0
            text: card.modelData.moreText
        }
    }
}

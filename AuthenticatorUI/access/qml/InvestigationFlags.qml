import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The findings that ask for a look, counted: the flag count, the count per severity, and
// "Clear all", which puts every review and warning finding away for good.
ColumnLayout {
    id: block

    required property var model
    readonly property var insights: block.model.insights

    spacing: 4
    Accessible.role: Accessible.Grouping
    Accessible.name: "Investigation flags"
    Accessible.description: block.insights.flagText

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        Text {
            text: "Investigation flags"
            font: DesignSystem.fonts.captionBold
            color: DesignSystem.colors.textSecondary
        }
        Text {
            objectName: "flagCount"
            text: block.insights.flagText
            font: DesignSystem.fonts.monoCaption
            color: DesignSystem.colors[block.insights.flagColor]
        }
        AppButton {
            objectName: "clearAllFindings"
            visible: block.insights.canClearFlags
            text: "Clear all"
            symbol: "checkmark.circle.fill"
            Accessible.name: "Clear all investigation flags"
            onClicked: block.model.dismissAllFindings()
        }
    }
    Text {
        visible: block.insights.noFlagsText.length > 0
        text: block.insights.noFlagsText
        font: DesignSystem.fonts.monoCaption
        color: DesignSystem.colors.textSecondary
    }
    RowLayout {
        visible: block.insights.flagCounts.length > 0
        spacing: 12
        Repeater {
            model: block.insights.flagCounts
            delegate: Text {
                required property string modelData
                text: modelData
                font: DesignSystem.fonts.monoCaption
                color: DesignSystem.colors.textSecondary
            }
        }
    }
}

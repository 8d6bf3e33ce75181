import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// An item's environment tags, read-only: one capsule per tag, or "Default environment".
GlassSurface {
    id: card

    property var environments: []

    Layout.fillWidth: true
    Layout.leftMargin: DesignSystem.spacing.lg
    Layout.rightMargin: DesignSystem.spacing.lg
    implicitHeight: column.implicitHeight + 2 * DesignSystem.spacing.md
    Accessible.role: Accessible.Grouping
    Accessible.name: "Environments"

    ColumnLayout {
        id: column
        anchors { fill: parent; margins: DesignSystem.spacing.md }
        spacing: DesignSystem.spacing.sm
        RowLayout {
            spacing: DesignSystem.spacing.xs
            Symbol { name: "shippingbox"; color: DesignSystem.colors.textPrimary; Layout.preferredWidth: size; Layout.preferredHeight: size }
            Text { text: "Environments"; font: DesignSystem.fonts.bodyMedium; color: DesignSystem.colors.textPrimary }
        }
        Text {
            objectName: "environmentsDefault"
            visible: card.environments.length === 0
            text: "Default environment"
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
        }
        Flickable {
            visible: card.environments.length > 0
            Layout.fillWidth: true
            implicitHeight: tags.implicitHeight
            contentWidth: tags.implicitWidth
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Row {
                id: tags
                spacing: DesignSystem.spacing.xs
                Repeater {
                    model: card.environments
                    Text {
                        required property string modelData
                        text: modelData
                        textFormat: Text.PlainText
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.accent
                        leftPadding: DesignSystem.spacing.sm; rightPadding: DesignSystem.spacing.sm; topPadding: DesignSystem.spacing.xs; bottomPadding: DesignSystem.spacing.xs
                        Rectangle { z: -1; anchors.fill: parent; radius: height / 2; color: DesignSystem.alpha(DesignSystem.colors.accent, 0.12) }
                    }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            text: "Default: available only when no named environment is active. All: available in Default and every named environment."
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
            wrapMode: Text.WordWrap
        }
    }
}

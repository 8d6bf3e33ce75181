import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The findings that still ask for a look, worst first as the detector ordered them; "Clear all"
// puts them away for good.
GlassSurface {
    id: card

    required property var model

    visible: card.model.findings.length > 0
    implicitHeight: content.implicitHeight + 2 * DesignSystem.spacing.lg
    Accessible.role: Accessible.Grouping
    Accessible.name: "Investigation flags"

    ColumnLayout {
        id: content
        anchors { fill: parent; margins: DesignSystem.spacing.lg }
        spacing: DesignSystem.spacing.sm

        RowLayout {
            Layout.fillWidth: true
            Symbol { name: "exclamationmark.triangle.fill"; color: DesignSystem.colors.warning; size: 16 }
            Text {
                text: card.model.findings.length === 1 ? "1 finding needs a look" : card.model.findings.length + " findings need a look"
                font: DesignSystem.fonts.headline
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
                Layout.fillWidth: true
            }
            AppButton {
                objectName: "clearAllFindings"
                text: "Clear all"
                onClicked: card.model.dismissAllFindings()
            }
        }
        Repeater {
            model: card.model.findings.slice(0, 5)
            delegate: ColumnLayout {
                id: finding
                required property var modelData
                spacing: 2
                Layout.fillWidth: true
                Accessible.role: Accessible.StaticText
                Accessible.name: finding.modelData.severity + ": " + finding.modelData.title
                RowLayout {
                    StatBadge { text: finding.modelData.severity; tone: DesignSystem.colors[finding.modelData.color] }
                    Text {
                        text: finding.modelData.title
                        font: DesignSystem.fonts.bodyMedium
                        color: DesignSystem.colors.textPrimary
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    AppButton {
                        visible: finding.modelData.grantID.length > 0
                        text: "Open activity"
                        onClicked: card.model.openActivity(finding.modelData.grantID) // qmllint disable unqualified
                    }
                }
                Text {
                    text: finding.modelData.detail
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }
}

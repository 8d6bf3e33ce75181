import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The Access Insights card: the live figures, a 14-day trend, the busiest folders and items, the
// latest accesses; a folder or item row focuses every figure on itself.
GlassSurface {
    id: card

    required property var model
    readonly property var insights: card.model.insights

    implicitHeight: content.implicitHeight + 2 * DesignSystem.spacing.lg
    Accessible.role: Accessible.Grouping
    Accessible.name: "Access Insights"

    ColumnLayout {
        id: content
        anchors { fill: parent; margins: DesignSystem.spacing.lg }
        spacing: DesignSystem.spacing.md

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "Access Insights"
                font: DesignSystem.fonts.headline
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
                Layout.fillWidth: true
            }
            StatBadge {
                objectName: "insightFocus"
                visible: card.insights.hasFocus
                text: card.insights.focusTitle
            }
            AppButton {
                objectName: "clearFocus"
                visible: card.insights.hasFocus
                text: "Clear focus"
                onClicked: card.model.clearFocus()
            }
        }

        GridLayout {
            Layout.fillWidth: true
            columns: 4
            columnSpacing: DesignSystem.spacing.lg
            rowSpacing: DesignSystem.spacing.sm
            Repeater {
                model: card.insights.metrics
                delegate: AccessMetric {
                    required property var modelData
                    required property int index
                    objectName: "metric-" + index
                    value: modelData.value
                    caption: modelData.label
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                }
            }
        }

        // The trend: one bar per day, today on the right.
        Row {
            objectName: "dailyTrend"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            spacing: 4
            Accessible.role: Accessible.Chart
            Accessible.name: card.insights.dailyText
            Repeater {
                model: card.insights.daily
                delegate: Item {
                    id: day
                    required property var modelData
                    required property int index
                    width: (parent.width - 13 * 4) / 14
                    height: 44
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        radius: 3
                        height: Math.max(3, 44 * day.modelData.fraction)
                        color: day.modelData.count > 0 ? DesignSystem.colors.accent : DesignSystem.colors.border
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.lg
            AccessBreakdownList {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                title: "Folder insights"
                emptyText: "No folder grants"
                kind: "folder"
                rows: card.insights.folders
                onToggled: (key) => card.model.toggleFolderFocus(key)
                onViewAll: card.model.insightList = "folders"
            }
            AccessBreakdownList {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                title: "Vault item insights"
                emptyText: "No item activity"
                kind: "item"
                rows: card.insights.items
                onToggled: (key) => card.model.toggleItemFocus(key)
                onViewAll: card.model.insightList = "items"
            }
        }

        Text {
            text: "Latest accesses"
            font: DesignSystem.fonts.headline
            color: DesignSystem.colors.textPrimary
            Accessible.role: Accessible.Heading
        }
        Text {
            visible: card.insights.recent.length === 0
            text: "No access recorded yet."
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
        }
        Repeater {
            model: card.insights.recent
            delegate: AccessRecordRow {
                required property var modelData
                record: modelData
                Layout.fillWidth: true
            }
        }
    }
}

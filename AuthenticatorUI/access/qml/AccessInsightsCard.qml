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
            spacing: 12
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                RowLayout {
                    spacing: 6
                    Symbol { name: "square.grid.2x2.fill"; color: DesignSystem.colors.textPrimary; size: 14 }
                    Text {
                        text: "Access Insights"
                        font: DesignSystem.fonts.bodyMedium
                        color: DesignSystem.colors.textPrimary
                        Accessible.role: Accessible.Heading
                    }
                }
                Text {
                    objectName: "insightSubtitle"
                    text: card.insights.subtitle
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                    wrapMode: Text.Wrap
                    maximumLineCount: card.insights.hasFocus ? 1 : 2
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
            AppButton {
                objectName: "clearFocus"
                visible: card.insights.hasFocus
                text: "Clear focus"
                symbol: "xmark.circle"
                Layout.alignment: Qt.AlignTop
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

        InvestigationFlags {
            model: card.model
            Layout.fillWidth: true
        }

        Text {
            text: "Usage trend"
            font: DesignSystem.fonts.captionBold
            color: DesignSystem.colors.textSecondary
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

        Text {
            visible: card.model.insightLoadError.length > 0
            text: "Audit insights unavailable: " + card.model.insightLoadError
            font: DesignSystem.fonts.captionBold
            color: DesignSystem.colors.warning
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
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

        // The latest audited access, or a word that nothing was recorded.
        Rectangle {
            visible: card.insights.recent.length > 0
            color: DesignSystem.colors.border
            implicitHeight: 1
            Layout.fillWidth: true
        }
        AccessRecordRow {
            objectName: "latestAccess"
            visible: card.insights.recent.length > 0
            record: card.insights.recent.length > 0 ? card.insights.recent[0] : ({ title: "", item: "", caller: "", agent: "", time: "" })
            Accessible.name: "Latest access insight"
            Accessible.description: card.insights.latestValue
            Layout.fillWidth: true
        }
        Text {
            visible: card.insights.noActivityText.length > 0
            text: card.insights.noActivityText
            font: DesignSystem.fonts.captionBold
            color: DesignSystem.colors.textSecondary
        }
    }
}

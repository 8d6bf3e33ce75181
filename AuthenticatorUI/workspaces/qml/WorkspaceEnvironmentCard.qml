import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The effective environment of an expanded workspace: the selected environment, the summary and
// issues, the listed variables grouped by bindings and env files, and the paging row. Every text
// comes from the view model's card; it holds names and states, never a value.
Rectangle {
    id: card

    required property var environment
    signal showMoreRequested()
    signal showAllRequested()

    objectName: "workspaceEnvironmentCard"
    implicitHeight: column.implicitHeight + 16
    radius: 16
    color: DesignSystem.alpha(DesignSystem.colors.background, 0.18)
    border.color: DesignSystem.alpha(DesignSystem.colors.border, 0.45)
    clip: true
    Accessible.role: Accessible.Grouping
    Accessible.name: card.environment.accessibleName

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 8

        RowLayout {
            spacing: 4
            Layout.fillWidth: true
            Symbol {
                name: "checkmark.seal"
                color: DesignSystem.colors.textSecondary
                size: 12
            }
            Label {
                text: card.environment.heading
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
            Item { Layout.fillWidth: true }
            Label {
                text: card.environment.chip
                font: DesignSystem.fonts.captionBold
                color: DesignSystem.colors.info
                leftPadding: 8
                rightPadding: 8
                topPadding: 4
                bottomPadding: 4
                background: Rectangle { radius: 4; color: DesignSystem.alpha(DesignSystem.colors.info, 0.14) }
            }
        }

        Label {
            Layout.fillWidth: true
            text: card.environment.summaryLine
            font: DesignSystem.fonts.bodyMedium
            color: DesignSystem.colors.textPrimary
            wrapMode: Text.Wrap
        }

        RowLayout {
            visible: card.environment.issues.length > 0
            spacing: 4
            Layout.fillWidth: true
            Symbol {
                Layout.alignment: Qt.AlignTop
                name: "exclamationmark.triangle.fill"
                color: DesignSystem.colors.warning
                size: 12
            }
            Label {
                Layout.fillWidth: true
                text: card.environment.issues
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.warning
                wrapMode: Text.Wrap
            }
        }

        Repeater {
            model: card.environment.sections
            delegate: ColumnLayout {
                id: section
                required property var modelData
                spacing: 4
                Layout.fillWidth: true
                Accessible.role: Accessible.Grouping
                Accessible.name: section.modelData.accessibleName

                RowLayout {
                    spacing: 4
                    Symbol {
                        name: section.modelData.symbol
                        color: DesignSystem.colors.textSecondary
                        size: 12
                    }
                    Label {
                        text: section.modelData.title
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                    }
                    Label {
                        visible: section.modelData.subtitle.length > 0
                        text: section.modelData.subtitle
                        font: DesignSystem.fonts.monoCaption
                        color: DesignSystem.colors.textSecondary
                    }
                }

                Repeater {
                    model: section.modelData.entries
                    delegate: RowLayout {
                        id: entryRow
                        required property var modelData
                        spacing: 8
                        Layout.fillWidth: true
                        Layout.topMargin: 2
                        Layout.bottomMargin: 2
                        Accessible.role: Accessible.StaticText
                        Accessible.name: entryRow.modelData.accessibleName

                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignTop
                            Label {
                                Layout.fillWidth: true
                                text: entryRow.modelData.variableName
                                font: DesignSystem.fonts.monoCaption
                                color: DesignSystem.colors.textPrimary
                                elide: Text.ElideMiddle
                            }
                            Label {
                                visible: entryRow.modelData.itemLine.length > 0
                                Layout.fillWidth: true
                                text: entryRow.modelData.itemLine
                                font: DesignSystem.fonts.caption
                                color: DesignSystem.colors.textSecondary
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                            }
                            Label {
                                visible: entryRow.modelData.issueDetail.length > 0
                                Layout.fillWidth: true
                                text: entryRow.modelData.issueDetail
                                font: DesignSystem.fonts.caption
                                color: DesignSystem.colors.warning
                                wrapMode: Text.Wrap
                            }
                        }
                        ColumnLayout {
                            spacing: 2
                            Layout.alignment: Qt.AlignTop | Qt.AlignRight
                            Label {
                                Layout.alignment: Qt.AlignRight
                                text: entryRow.modelData.stateLabel
                                font: DesignSystem.fonts.captionBold
                                color: entryRow.modelData.tone === "success" ? DesignSystem.colors.success
                                       : entryRow.modelData.tone === "info" ? DesignSystem.colors.info
                                       : entryRow.modelData.tone === "warning" ? DesignSystem.colors.warning
                                       : DesignSystem.colors.textSecondary
                            }
                            Label {
                                Layout.alignment: Qt.AlignRight
                                text: entryRow.modelData.environments
                                font: DesignSystem.fonts.caption
                                color: DesignSystem.colors.textSecondary
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            objectName: "environmentPagingRow"
            visible: card.environment.showsPaging
            spacing: 8
            Layout.fillWidth: true
            Label {
                text: card.environment.pagingText
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
            Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
            WorkspaceButton {
                objectName: "environmentShowMore"
                text: card.environment.showMoreLabel
                symbol: "chevron.down"
                fixedWidth: 152
                Accessible.name: card.environment.showMoreAccessibleName
                onClicked: card.showMoreRequested()
            }
            WorkspaceButton {
                objectName: "environmentShowAll"
                text: card.environment.showAllLabel
                symbol: "list.bullet"
                fixedWidth: 124
                Accessible.name: card.environment.showAllAccessibleName
                onClicked: card.showAllRequested()
            }
        }
    }
}

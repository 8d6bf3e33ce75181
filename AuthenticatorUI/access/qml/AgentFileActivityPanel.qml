import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The files the grant's agent touched, grouped by the directory that holds them, each earliest
// first, with its outcome, how it was seen and the findings that cite it.
ColumnLayout {
    id: panel

    required property var sheet

    spacing: 8

    Text {
        visible: panel.sheet.fileCount === 0
        text: panel.sheet.emptyFiles
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Layout.fillWidth: true
        Layout.fillHeight: true
    }
    Text {
        visible: panel.sheet.fileCount > 0
        text: "Grouped by directory"
        font: DesignSystem.fonts.captionBold
        color: DesignSystem.colors.textSecondary
    }
    ScrollView {
        visible: panel.sheet.fileCount > 0
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        contentWidth: availableWidth
        ColumnLayout {
            width: parent.width
            spacing: 12
            Repeater {
                model: panel.sheet.files
                delegate: ColumnLayout {
                    id: group
                    required property var modelData
                    spacing: 8
                    Layout.fillWidth: true
                    PathText {
                        text: group.modelData.directory
                        Layout.fillWidth: true
                    }
                    Repeater {
                        model: group.modelData.files
                        delegate: GlassSurface {
                            id: file
                            required property var modelData
                            Layout.fillWidth: true
                            implicitHeight: fileColumn.implicitHeight + 24
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "Agent file activity"
                            Accessible.description: file.modelData.accessibleValue
                            ColumnLayout {
                                id: fileColumn
                                anchors { fill: parent; margins: 12 }
                                spacing: 8
                                RowLayout {
                                    spacing: 8
                                    Layout.fillWidth: true
                                    Symbol {
                                        name: file.modelData.directory ? "folder" : "doc.text"
                                        color: DesignSystem.colors.textSecondary
                                        size: 12
                                    }
                                    Text {
                                        text: file.modelData.action
                                        font: DesignSystem.fonts.captionBold
                                        color: DesignSystem.colors.textSecondary
                                        Layout.fillWidth: true
                                    }
                                    Text {
                                        text: file.modelData.time
                                        font: DesignSystem.fonts.monoCaption
                                        color: DesignSystem.colors.textSecondary
                                    }
                                }
                                Text {
                                    text: file.modelData.path
                                    font: DesignSystem.fonts.mono
                                    color: DesignSystem.colors.textPrimary
                                    wrapMode: Text.WrapAnywhere
                                    maximumLineCount: 2
                                    elide: Text.ElideMiddle
                                    Layout.fillWidth: true
                                }
                                RowLayout {
                                    spacing: 8
                                    Text {
                                        text: file.modelData.status
                                        font: DesignSystem.fonts.captionBold
                                        color: DesignSystem.colors[file.modelData.statusColor]
                                    }
                                    Text {
                                        text: file.modelData.source
                                        font: DesignSystem.fonts.captionBold
                                        color: DesignSystem.colors.textSecondary
                                    }
                                    Text {
                                        text: file.modelData.confidence
                                        font: DesignSystem.fonts.captionBold
                                        color: DesignSystem.colors.textSecondary
                                    }
                                }
                                Text {
                                    visible: file.modelData.detail.length > 0
                                    text: file.modelData.detail
                                    font: DesignSystem.fonts.caption
                                    color: DesignSystem.colors.textSecondary
                                    wrapMode: Text.Wrap
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                    Layout.fillWidth: true
                                }
                                Repeater {
                                    model: file.modelData.findings
                                    delegate: AccessFindingBadge {
                                        required property var modelData
                                        finding: modelData
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// Every recorded field of one entry, in sections, over the list; Done or Escape closes it.
FocusScope {
    id: sheet

    property var detail: ({})

    signal done()

    onVisibleChanged: if (visible) doneButton.forceActiveFocus()
    Keys.onEscapePressed: sheet.done()

    Rectangle {
        anchors.fill: parent
        color: DesignSystem.alpha("black", DesignSystem.dark ? 0.5 : 0.25)
        MouseArea { anchors.fill: parent; onClicked: sheet.done() }
    }

    Rectangle {
        id: panel
        objectName: "auditEntryDetail"
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, Math.max(440, parent.width * 0.6))
        height: Math.min(parent.height - 32, Math.max(500, parent.height * 0.8))
        radius: DesignSystem.radius.lg
        color: DesignSystem.colors.background
        border.color: DesignSystem.colors.border
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.detail.title || ""
        MouseArea { anchors.fill: parent }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                Layout.margins: DesignSystem.spacing.lg
                spacing: DesignSystem.spacing.md
                VaultItemIconTile {
                    Layout.alignment: Qt.AlignTop
                    symbol: sheet.detail.symbol || ""
                    tone: DesignSystem.colors[sheet.detail.color || "textSecondary"]
                    size: 44
                }
                ColumnLayout {
                    Layout.alignment: Qt.AlignTop
                    Layout.fillWidth: true
                    spacing: DesignSystem.spacing.xs
                    Text {
                        text: sheet.detail.title || ""
                        font: DesignSystem.fonts.headline
                        color: DesignSystem.colors.textPrimary
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        Layout.fillWidth: true
                        text: sheet.detail.timestamp || ""
                        font: DesignSystem.fonts.captionBold
                        color: DesignSystem.colors.textSecondary
                        wrapMode: Text.Wrap
                    }
                }
                AppButton {
                    id: doneButton
                    objectName: "detailDoneButton"
                    Layout.alignment: Qt.AlignTop
                    text: "Done"
                    onClicked: sheet.done()
                }
            }
            Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: DesignSystem.colors.border }
            ScrollView {
                id: scroll
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                ColumnLayout {
                    width: scroll.availableWidth
                    spacing: DesignSystem.spacing.md
                    Item { implicitHeight: 4 }
                    Repeater {
                        model: sheet.detail.sections || []
                        delegate: ColumnLayout {
                            id: section
                            required property var modelData
                            Layout.fillWidth: true
                            Layout.leftMargin: DesignSystem.spacing.lg
                            Layout.rightMargin: DesignSystem.spacing.lg
                            spacing: DesignSystem.spacing.xs
                            Text {
                                Layout.leftMargin: DesignSystem.spacing.xs
                                text: section.modelData.title
                                font: DesignSystem.fonts.captionBold
                                color: DesignSystem.colors.textSecondary
                                Accessible.role: Accessible.Heading
                                Accessible.name: text
                            }
                            GlassSurface {
                                Layout.fillWidth: true
                                implicitHeight: parts.implicitHeight
                                ColumnLayout {
                                    id: parts
                                    width: parent.width
                                    spacing: 0
                                    Repeater {
                                        model: section.modelData.parts
                                        delegate: Loader {
                                            required property var modelData
                                            Layout.fillWidth: true
                                            sourceComponent: modelData.kind === "divider" ? dividerPart : rowPart
                                            property var part: modelData
                                        }
                                    }
                                }
                            }
                        }
                    }
                    Item { implicitHeight: 4 }
                }
            }
        }
    }

    Component {
        id: dividerPart
        Item {
            implicitHeight: 1
            Rectangle { anchors { fill: parent; leftMargin: 12 } color: DesignSystem.colors.border }
        }
    }

    // A row's part is its Loader's `part`, which the linter cannot see from here.
    Component {
        id: rowPart
        Item {
            implicitHeight: line.implicitHeight + 16
            RowLayout {
                id: line
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12; topMargin: 8 }
                spacing: DesignSystem.spacing.md
                Text {
                    Layout.preferredWidth: 96
                    Layout.alignment: Qt.AlignTop
                    text: part.label // qmllint disable unqualified
                    font: DesignSystem.fonts.caption
                    color: DesignSystem.colors.textSecondary
                }
                TextEdit {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    text: part.value // qmllint disable unqualified
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font: part.mono ? DesignSystem.fonts.monoCaption : DesignSystem.fonts.caption // qmllint disable unqualified
                    color: DesignSystem.colors.textPrimary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: part.label + ": " + part.value // qmllint disable unqualified
                }
            }
        }
    }
}

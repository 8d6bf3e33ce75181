import QtQuick
import QtQuick.Layouts

// The approval context panel's content; `viewModel` holds every text and colour.
Rectangle {
    id: panel
    objectName: "approvalContextPanel"
    required property var viewModel
    width: 480
    implicitHeight: row.implicitHeight + 48
    height: implicitHeight
    radius: 20
    color: Qt.rgba(1, 1, 1, 0.94)
    border.color: Qt.rgba(viewModel.accentColor.r, viewModel.accentColor.g, viewModel.accentColor.b, 0.35)
    opacity: 0

    Accessible.role: Accessible.StaticText
    Accessible.name: viewModel.title
    Accessible.description: viewModel.accessibleDescription

    NumberAnimation on opacity { from: 0; to: 1; duration: 220; easing.type: Easing.OutCubic }

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: Qt.rgba(panel.viewModel.accentColor.r, panel.viewModel.accentColor.g, panel.viewModel.accentColor.b, 0.06)
    }

    RowLayout {
        id: row
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
        spacing: 16

        Rectangle {
            objectName: "approvalContextIcon"
            Layout.alignment: Qt.AlignTop
            width: 48; height: 48; radius: 24
            color: Qt.rgba(panel.viewModel.accentColor.r, panel.viewModel.accentColor.g, panel.viewModel.accentColor.b, 0.16)
            Text {
                anchors.centerIn: parent
                text: panel.viewModel.iconText
                color: panel.viewModel.accentColor
                font.pixelSize: 20
                font.bold: true
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            Text {
                objectName: "approvalContextTitle"
                text: panel.viewModel.title
                color: "#1C1917"
                font.pixelSize: 15
                font.weight: Font.Medium
            }
            Text {
                objectName: "approvalContextSubtitle"
                Layout.fillWidth: true
                text: panel.viewModel.subtitle
                color: "#78716C"
                font.pixelSize: 13
                wrapMode: Text.WordWrap
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 4
                radius: 16
                color: Qt.rgba(panel.viewModel.accentColor.r, panel.viewModel.accentColor.g, panel.viewModel.accentColor.b, 0.1)
                implicitHeight: box.implicitHeight + 24

                ColumnLayout {
                    id: box
                    anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                    spacing: 8
                    Text {
                        text: panel.viewModel.requestedAccessLabel
                        color: panel.viewModel.accentColor
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                    }
                    Repeater {
                        model: panel.viewModel.promptSentences
                        delegate: RowLayout {
                            required property string modelData
                            required property int index
                            Layout.fillWidth: true
                            spacing: 8
                            Rectangle {
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 7
                                width: 4; height: 4; radius: 2
                                color: panel.viewModel.accentColor
                            }
                            Text {
                                objectName: "approvalContextSentence" + index
                                Layout.fillWidth: true
                                text: modelData
                                color: "#1C1917"
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                wrapMode: Text.WordWrap
                            }
                        }
                    }
                }
            }
            Text {
                objectName: "approvalContextConfirmLabel"
                Layout.topMargin: 4
                text: panel.viewModel.confirmLabel
                color: panel.viewModel.accentColor
                font.pixelSize: 12
            }
        }
    }
}

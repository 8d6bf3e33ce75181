import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// What a list shows when it has nothing: a symbol tile, a title, a message and, when given, one
// action.
Item {
    id: root

    property string icon
    property string title
    property string description
    property string actionTitle
    property bool hasAction: false

    signal actionTriggered()

    implicitWidth: column.implicitWidth + 2 * DesignSystem.spacing.xxl
    implicitHeight: column.implicitHeight + 2 * DesignSystem.spacing.xxl

    ColumnLayout {
        id: column
        anchors.centerIn: parent
        spacing: DesignSystem.spacing.xl

        VaultItemIconTile { Layout.alignment: Qt.AlignHCenter; symbol: root.icon; size: 64 }
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: DesignSystem.spacing.sm
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: root.title
                font: DesignSystem.fonts.title
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 280
                text: root.description
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
        }
        AppButton {
            objectName: "emptyStateAction"
            Layout.alignment: Qt.AlignHCenter
            visible: root.hasAction && root.actionTitle.length > 0
            kind: "primary"
            symbol: "plus"
            text: root.actionTitle
            leftPadding: DesignSystem.spacing.xl
            rightPadding: DesignSystem.spacing.xl
            onClicked: root.actionTriggered()
        }
    }
}

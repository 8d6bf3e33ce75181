import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The detail pane while nothing is selected.
Item {
    id: root

    property string icon
    property string title
    property string hint
    // Names of the two texts, so a screen's tests find them.
    property string titleName: "placeholderTitle"
    property string hintName: "placeholderHint"

    Accessible.role: Accessible.StaticText
    Accessible.name: title

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * DesignSystem.spacing.xl, 420)
        spacing: DesignSystem.spacing.lg

        VaultItemIconTile {
            Layout.alignment: Qt.AlignHCenter
            symbol: root.icon
            tone: DesignSystem.colors.textTertiary
            size: 64
            opacity: 0.7
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: DesignSystem.spacing.xs
            Text {
                objectName: root.titleName
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.title
                font: DesignSystem.fonts.display
                color: DesignSystem.colors.textSecondary
                wrapMode: Text.WordWrap
            }
            Text {
                objectName: root.hintName
                visible: text.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.hint
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textTertiary
                wrapMode: Text.WordWrap
            }
        }
    }
}

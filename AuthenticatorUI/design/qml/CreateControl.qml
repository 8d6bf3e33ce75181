import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The split "create" button: the main action, and a chevron that offers a secondary one.
Item {
    id: root

    property string title
    property string symbol: "plus"
    property string secondaryTitle
    property string secondarySymbol: "folder.badge.plus"

    signal triggered()
    signal secondaryTriggered()

    implicitWidth: Math.max(180, row.implicitWidth)
    implicitHeight: 34

    Rectangle {
        anchors.fill: parent
        radius: DesignSystem.radius.sm
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: DesignSystem.accentGradientStart }
            GradientStop { position: 1; color: DesignSystem.accentGradientEnd }
        }
        border.width: 1
        border.color: DesignSystem.alpha("white", 0.2)
    }

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 0

        AppToolButton {
            id: main
            objectName: "createControlMain"
            Layout.fillWidth: true
            Layout.fillHeight: true
            glass: "none"
            ink: "white"
            ringColor: "white"
            cornerRadius: DesignSystem.radius.sm
            leftPadding: DesignSystem.spacing.md
            rightPadding: DesignSystem.spacing.md
            alignment: Qt.AlignLeft
            symbol: root.symbol
            text: root.title
            font: DesignSystem.fonts.bodySemibold
            onClicked: root.triggered()
        }
        Rectangle { Layout.preferredWidth: 1; Layout.preferredHeight: 20; color: DesignSystem.alpha("white", 0.26) }
        AppToolButton {
            id: chevron
            objectName: "createControlMore"
            Layout.preferredWidth: 34
            Layout.fillHeight: true
            glass: "none"
            ink: "white"
            ringColor: "white"
            cornerRadius: DesignSystem.radius.sm
            symbol: "chevron.down"
            symbolSize: 12
            Accessible.name: BrowseRules.moreActionsLabel(root.title)
            onClicked: popup.visible ? popup.close() : popup.open()

            Popup {
                id: popup
                y: parent.height + DesignSystem.spacing.xs
                padding: DesignSystem.spacing.sm
                background: GlassSurface {}
                contentItem: AppButton {
                    objectName: "createControlSecondary"
                    text: root.secondaryTitle
                    symbol: root.secondarySymbol
                    implicitWidth: Math.max(132, implicitContentWidth + leftPadding + rightPadding)
                    onClicked: {
                        popup.close()
                        root.secondaryTriggered()
                    }
                }
            }
        }
    }
}

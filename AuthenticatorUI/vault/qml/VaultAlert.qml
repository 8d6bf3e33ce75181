import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// A confirmation of the vault screen: a title, a message and two buttons, the confirming one
// destructive when it removes something. Escape and "Cancel" close it without acting.
Popup {
    id: alert

    property string title
    property string message
    property string confirmTitle: "OK"
    property bool destructive: false
    property bool showsCancel: true

    signal confirmed()

    modal: true
    focus: true
    width: 420
    padding: DesignSystem.spacing.xl
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    background: DialogFrame {}
    Overlay.modal: Rectangle { color: DesignSystem.alpha("black", 0.3) }
    onOpened: confirm.forceActiveFocus()

    contentItem: ColumnLayout {
        spacing: DesignSystem.spacing.md

        Text {
            Layout.fillWidth: true
            text: alert.title
            font: DesignSystem.fonts.headline
            color: DesignSystem.colors.textPrimary
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Text {
            Layout.fillWidth: true
            text: alert.message
            visible: text.length > 0
            font: DesignSystem.fonts.body
            color: DesignSystem.colors.textSecondary
            wrapMode: Text.WordWrap
        }
        RowLayout {
            Layout.topMargin: DesignSystem.spacing.sm
            Layout.alignment: Qt.AlignRight
            spacing: DesignSystem.spacing.sm
            AppButton {
                objectName: alert.objectName + "Cancel"
                visible: alert.showsCancel
                text: "Cancel"
                onClicked: alert.close()
            }
            AppButton {
                id: confirm
                objectName: alert.objectName + "Confirm"
                text: alert.confirmTitle
                kind: alert.destructive ? "destructive" : "primary"
                onClicked: {
                    alert.close()
                    alert.confirmed()
                }
            }
        }
    }
}

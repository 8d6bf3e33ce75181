import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A settings result alert: a title, a message and OK, modal over its parent.
Dialog {
    id: root

    property string message

    signal dismissed()

    anchors.centerIn: parent
    width: 360
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    onClosed: root.dismissed()
    background: Rectangle {
        color: DesignSystem.colors.surface
        radius: 12
        border.color: DesignSystem.colors.borderStrong
    }
    header: Text {
        text: root.title
        leftPadding: 20
        rightPadding: 20
        topPadding: 20
        font: DesignSystem.fonts.headline
        color: DesignSystem.colors.textPrimary
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    contentItem: Text {
        text: root.message
        font: DesignSystem.fonts.body
        color: DesignSystem.colors.textPrimary
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    footer: DialogButtonBox {
        background: null
        AppButton {
            objectName: root.objectName + "OK"
            text: "OK"
            kind: "primary"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}

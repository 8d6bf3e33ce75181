import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A settings result alert: a title, a message and OK, modal over its parent.
AppDialog {
    id: root

    property string message

    signal dismissed()

    onClosed: root.dismissed()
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
            // Qt 6.4's linter does not know the button box's role enumeration.
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
        }
    }
}

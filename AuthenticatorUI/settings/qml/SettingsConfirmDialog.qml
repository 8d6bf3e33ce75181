import QtQuick
import QtQuick.Controls
import Kestrow.Design

// A settings question: the alert's title and message with "Cancel" and one destructive answer.
// Escape and "Cancel" reject it.
SettingsAlertDialog {
    id: root

    property string confirmText

    width: 380
    footer: DialogButtonBox {
        background: null
        AppButton {
            objectName: root.objectName + "Cancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        AppButton {
            objectName: root.objectName + "Confirm"
            text: root.confirmText
            kind: "destructive"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}

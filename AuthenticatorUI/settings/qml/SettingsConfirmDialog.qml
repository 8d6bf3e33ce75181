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
            // Qt 6.4's linter does not know the button box's role enumeration.
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole // qmllint disable type
        }
        AppButton {
            objectName: root.objectName + "Confirm"
            text: root.confirmText
            kind: "destructive"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole // qmllint disable type
        }
    }
}

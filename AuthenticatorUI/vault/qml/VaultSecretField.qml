import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// A secret's one-line field with its reveal button: masked until revealed, one height either way.
RowLayout {
    id: row

    property alias text: field.text
    property alias placeholder: field.placeholderText
    property bool revealed: false
    property string showLabel
    property string hideLabel
    property alias fieldName: field.objectName
    property alias errorText: field.errorText

    signal edited(string text)
    signal revealToggled()

    spacing: DesignSystem.spacing.xs
    Layout.fillWidth: true

    InputField {
        id: field
        Layout.fillWidth: true
        echoMode: row.revealed ? TextInput.Normal : TextInput.Password
        font: row.revealed ? DesignSystem.fonts.mono : DesignSystem.fonts.bodyMedium
        Accessible.name: placeholderText
        onTextEdited: row.edited(text)
    }
    ValueActionIconButton {
        objectName: field.objectName + "Reveal"
        symbol: row.revealed ? "eye.slash" : "eye"
        accessibleLabel: row.revealed ? row.hideLabel : row.showLabel
        onClicked: row.revealToggled()
    }
}

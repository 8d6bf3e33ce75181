import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// One field of an item form, drawn by its control: a labelled line, a masked secret, a text
// editor, the folder row or the generate button, bound to the form property the field names.
Loader {
    id: row

    required property VaultFormField modelData
    required property VaultItemForm form
    // The card's secret is being read: its fields give way to the loading row.
    property bool hidden: false

    readonly property VaultFormField field: modelData
    readonly property string value: field.property.length > 0 ? String(form[field.property]) : ""
    // Typed in since the field took the focus: leaving it then shows what is wrong with it.
    property bool edited: false

    function edit(text: string) {
        row.edited = true
        row.form[row.field.property] = text
    }
    onActiveFocusChanged: if (!activeFocus && edited && form) form.touchField(field.property)
    function fontOf(style: int) {
        switch (style) {
        case VaultFormField.Mono: return DesignSystem.fonts.mono
        case VaultFormField.MonoCaption: return DesignSystem.fonts.monoCaption
        case VaultFormField.BodyMedium: return DesignSystem.fonts.bodyMedium
        default: return DesignSystem.fonts.body
        }
    }

    Layout.fillWidth: true
    visible: !hidden
    focus: field.takesFocus
    sourceComponent: [textRow, readOnlyRow, secretRow, labelledEditor, editor, folderRow, generateButton][field.control]

    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
    // qmllint disable unqualified
    Component {
        id: textRow
        FormRow {
            label: row.field.label
            InputField {
                objectName: row.field.controlName
                placeholderText: row.field.placeholder
                text: row.value
                enabled: !row.form.isLoading
                focus: row.field.takesFocus
                errorText: row.field.errorText
                onTextEdited: row.edit(text)
            }
            FieldError { objectName: row.field.controlName + "Error"; text: row.field.errorText }
        }
    }
    Component {
        id: readOnlyRow
        FormRow {
            label: row.field.label
            InputField {
                objectName: row.field.controlName
                placeholderText: row.field.placeholder
                text: row.value
                readOnly: true
                font: row.fontOf(row.field.textStyle)
                Accessible.name: row.field.label
            }
        }
    }
    Component {
        id: secretRow
        FormRow {
            label: row.field.label
            VaultSecretField {
                fieldName: row.field.controlName
                placeholder: row.field.placeholder
                text: row.value
                revealed: row.form.revealed
                showLabel: row.field.showLabel
                hideLabel: row.field.hideLabel
                errorText: row.field.errorText
                onEdited: (value) => row.edit(value)
                onRevealToggled: row.form.revealed = !row.form.revealed
            }
            FieldError { objectName: row.field.controlName + "Error"; text: row.field.errorText }
        }
    }
    Component {
        id: labelledEditor
        FormRow {
            label: row.field.label
            VaultTextEditorTile {
                editorName: row.field.controlName
                accessibleName: row.field.label
                minHeight: row.field.minHeight
                text: row.value
                enabled: !row.form.isLoading
                errorText: row.field.errorText
                onEdited: (value) => row.edit(value)
            }
            FieldError { objectName: row.field.controlName + "Error"; text: row.field.errorText }
        }
    }
    Component {
        id: editor
        ColumnLayout {
            spacing: 6
            VaultTextEditorTile {
                editorName: row.field.controlName
                accessibleName: row.field.label
                minHeight: row.field.minHeight
                font: row.fontOf(row.field.textStyle)
                text: row.value
                errorText: row.field.errorText
                onEdited: (value) => row.edit(value)
            }
            FieldError { objectName: row.field.controlName + "Error"; text: row.field.errorText }
        }
    }
    Component {
        id: folderRow
        VaultFolderPathRow { form: row.form }
    }
    Component {
        id: generateButton
        // The button keeps its own width: the row is as wide as the card.
        RowLayout {
            spacing: 0
            AppButton {
                objectName: row.field.controlName
                text: row.field.label
                symbol: "wand.and.stars"
                onClicked: (row.form as PasswordItemForm).generate()
            }
            Item { Layout.fillWidth: true }
        }
    }
    // qmllint enable unqualified
}

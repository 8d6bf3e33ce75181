import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The secure note's cards, for the add form and the edit sheet alike.
ColumnLayout {
    id: fields

    required property var form

    spacing: DesignSystem.spacing.lg
    Layout.fillWidth: true

    FormCard {
        title: "Details"
        FormRow {
            label: "Title"
            InputField {
                objectName: "noteTitleField"
                placeholderText: "Note title"
                text: fields.form.noteTitle
                enabled: !fields.form.isLoading
                focus: true
                onTextEdited: fields.form.noteTitle = text
            }
        }
    }
    FormCard {
        title: "Content"
        VaultFormLoadingRow { visible: fields.form.isLoading }
        VaultTextEditorTile {
            visible: !fields.form.isLoading
            editorName: "noteContentField"
            accessibleName: "Content"
            minHeight: fields.form.isEditing ? 150 : 240
            font: DesignSystem.fonts.bodyMedium
            text: fields.form.content
            onEdited: (value) => fields.form.content = value
        }
    }
    FormCard {
        title: "Optional"
        VaultFolderPathRow { form: fields.form }
    }
}

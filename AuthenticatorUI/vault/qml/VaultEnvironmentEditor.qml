import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The "Environments" card of every item form: the tags typed as one comma-separated line.
FormCard {
    id: card

    required property var form

    title: "Environments"

    VaultEnvironmentEditorModel {
        id: editor
        environments: card.form.environments
        onEdited: (list) => card.form.environments = list
    }

    FormRow {
        label: "Tags"
        InputField {
            objectName: "vaultEnvironmentTagsField"
            placeholderText: editor.placeholder
            text: editor.text
            enabled: !card.form.isLoading
            Accessible.name: "Environment tags"
            onTextEdited: editor.text = text
        }
    }
    Text {
        Layout.fillWidth: true
        text: editor.hint
        wrapMode: Text.WordWrap
        font: DesignSystem.fonts.caption
        color: DesignSystem.colors.textSecondary
    }
}

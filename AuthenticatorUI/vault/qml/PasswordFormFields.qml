import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The password's cards, for the add form and the edit sheet alike.
ColumnLayout {
    id: fields

    required property var form

    spacing: DesignSystem.spacing.lg
    Layout.fillWidth: true

    FormCard {
        title: "Details"
        FormRow {
            label: "Name"
            InputField {
                objectName: "passwordNameField"
                placeholderText: "e.g. GitHub"
                text: fields.form.name
                enabled: !fields.form.isLoading
                focus: true
                onTextEdited: fields.form.name = text
            }
        }
        FormRow {
            label: "Username or Email"
            InputField {
                objectName: "passwordUsernameField"
                placeholderText: "e.g. you@example.com"
                text: fields.form.username
                enabled: !fields.form.isLoading
                onTextEdited: fields.form.username = text
            }
        }
    }
    FormCard {
        title: "Password"
        VaultFormLoadingRow { visible: fields.form.isLoading }
        FormRow {
            visible: !fields.form.isLoading
            label: "Password"
            VaultSecretField {
                fieldName: "passwordSecretField"
                placeholder: "Password"
                text: fields.form.password
                revealed: fields.form.revealed
                showLabel: "Show password"
                hideLabel: "Hide password"
                onEdited: (value) => fields.form.password = value
                onRevealToggled: fields.form.revealed = !fields.form.revealed
            }
        }
        AppButton {
            objectName: "passwordGenerateButton"
            visible: !fields.form.isLoading
            text: "Generate Strong Password"
            symbol: "wand.and.stars"
            onClicked: fields.form.generate()
        }
    }
    FormCard {
        title: "Optional"
        FormRow {
            label: "Website URL"
            InputField {
                objectName: "passwordWebsiteField"
                placeholderText: "e.g. github.com"
                text: fields.form.website
                enabled: !fields.form.isLoading
                onTextEdited: fields.form.website = text
            }
        }
        FormRow {
            label: "Notes"
            VaultTextEditorTile {
                editorName: "passwordNotesField"
                accessibleName: "Notes"
                minHeight: 64
                text: fields.form.notes
                enabled: !fields.form.isLoading
                onEdited: (value) => fields.form.notes = value
            }
        }
        VaultFolderPathRow { form: fields.form }
    }
    VaultExpiryCard { form: fields.form }
}

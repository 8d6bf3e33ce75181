import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The API key's cards, for the add form and the edit sheet alike.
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
                objectName: "apiKeyNameField"
                placeholderText: "e.g. Stripe"
                text: fields.form.name
                enabled: !fields.form.isLoading
                focus: true
                onTextEdited: fields.form.name = text
            }
        }
    }
    FormCard {
        title: "API Key"
        VaultFormLoadingRow { visible: fields.form.isLoading }
        FormRow {
            visible: !fields.form.isLoading
            label: "API Key"
            VaultSecretField {
                fieldName: "apiKeySecretField"
                placeholder: "API Key"
                text: fields.form.key
                revealed: fields.form.revealed
                showLabel: "Show API key"
                hideLabel: "Hide API key"
                onEdited: (value) => fields.form.key = value
                onRevealToggled: fields.form.revealed = !fields.form.revealed
            }
        }
    }
    FormCard {
        title: "Optional"
        FormRow {
            label: "Website URL"
            InputField {
                objectName: "apiKeyWebsiteField"
                placeholderText: "e.g. dashboard.stripe.com"
                text: fields.form.website
                enabled: !fields.form.isLoading
                onTextEdited: fields.form.website = text
            }
        }
        FormRow {
            label: "Notes"
            VaultTextEditorTile {
                editorName: "apiKeyNotesField"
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

import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The SSH key's cards, for the add form and the edit sheet alike. The fingerprint and the key
// type are read from the public key.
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
                objectName: "sshKeyNameField"
                placeholderText: "Key name"
                text: fields.form.name
                enabled: !fields.form.isLoading
                focus: true
                onTextEdited: fields.form.name = text
            }
        }
        FormRow {
            label: "Comment"
            InputField {
                objectName: "sshKeyCommentField"
                placeholderText: "Comment"
                text: fields.form.comment
                enabled: !fields.form.isLoading
                onTextEdited: fields.form.comment = text
            }
        }
        FormRow {
            label: "Fingerprint"
            InputField {
                objectName: "sshKeyFingerprintField"
                placeholderText: "SHA256:\u2026"
                text: fields.form.fingerprint.length > 0
                      ? fields.form.fingerprint + "  (" + fields.form.keyTypeText + ")" : ""
                readOnly: true
                font: DesignSystem.fonts.monoCaption
                Accessible.name: "Fingerprint"
            }
        }
        VaultFolderPathRow { form: fields.form }
    }
    FormCard {
        title: "Public Key"
        VaultFormLoadingRow { visible: fields.form.isLoading }
        VaultTextEditorTile {
            visible: !fields.form.isLoading
            editorName: "sshKeyPublicField"
            accessibleName: "Public Key"
            minHeight: fields.form.isEditing ? 80 : 140
            font: fields.form.isEditing ? DesignSystem.fonts.monoCaption : DesignSystem.fonts.mono
            text: fields.form.publicKey
            onEdited: (value) => fields.form.publicKey = value
        }
    }
    FormCard {
        title: "Private Key"
        VaultFormLoadingRow { visible: fields.form.isLoading }
        VaultTextEditorTile {
            visible: !fields.form.isLoading
            editorName: "sshKeyPrivateField"
            accessibleName: "Private Key"
            minHeight: fields.form.isEditing ? 140 : 240
            font: fields.form.isEditing ? DesignSystem.fonts.monoCaption : DesignSystem.fonts.mono
            text: fields.form.privateKey
            onEdited: (value) => fields.form.privateKey = value
        }
    }
}

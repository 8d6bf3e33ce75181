import QtQuick
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The certificate's cards, for the add form and the edit sheet alike.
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
                objectName: "certificateNameField"
                placeholderText: "Certificate name"
                text: fields.form.name
                enabled: !fields.form.isLoading
                focus: true
                onTextEdited: fields.form.name = text
            }
        }
        FormRow {
            label: "Issuer (optional)"
            InputField {
                objectName: "certificateIssuerField"
                placeholderText: "Issuer"
                text: fields.form.issuer
                enabled: !fields.form.isLoading
                onTextEdited: fields.form.issuer = text
            }
        }
        FormRow {
            label: "Subject (optional)"
            InputField {
                objectName: "certificateSubjectField"
                placeholderText: "Subject"
                text: fields.form.subject
                enabled: !fields.form.isLoading
                onTextEdited: fields.form.subject = text
            }
        }
    }
    VaultExpiryCard {
        form: fields.form
        switchTitle: "Has Expiration Date"
        dateTitle: "Expires"
        offersAutoDestroy: false
    }
    FormCard {
        title: "Certificate Data (PEM format)"
        VaultFormLoadingRow { visible: fields.form.isLoading }
        VaultTextEditorTile {
            visible: !fields.form.isLoading
            editorName: "certificateTextField"
            accessibleName: "Certificate Data (PEM format)"
            minHeight: fields.form.isEditing ? 100 : 180
            font: fields.form.isEditing ? DesignSystem.fonts.monoCaption : DesignSystem.fonts.mono
            text: fields.form.certificateText
            onEdited: (value) => fields.form.certificateText = value
        }
    }
    FormCard {
        title: "Optional"
        FormRow {
            label: "Notes"
            VaultTextEditorTile {
                editorName: "certificateNotesField"
                accessibleName: "Notes"
                minHeight: 64
                text: fields.form.notes
                enabled: !fields.form.isLoading
                onEdited: (value) => fields.form.notes = value
            }
        }
        VaultFolderPathRow { form: fields.form }
    }
}

import QtQuick
import QtQuick.Layouts
import Kestrow.Design

// The "Folder Path" row of every item form.
FormRow {
    id: row

    required property var form

    label: "Folder Path"
    InputField {
        objectName: "vaultFolderPathField"
        placeholderText: "e.g. Team/API"
        text: row.form.folderPath
        enabled: !row.form.isLoading
        onTextEdited: row.form.folderPath = text
    }
}

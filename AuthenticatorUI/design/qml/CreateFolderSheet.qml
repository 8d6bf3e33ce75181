import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The sheet that asks for a folder path (new folder, subfolder, rename). `model.resolvedPath` is
// what `created` hands back; the confirming button stays off while there is none.
AppSheet {
    id: sheet

    property string title
    property string placeholder
    property string submitButtonTitle: "Create"
    property alias folderPath: model.folderPath
    property alias parentPath: model.parentPath
    property alias hasParent: model.hasParent
    readonly property alias model: model

    signal created(string path)

    width: 420
    height: 220

    CreateFolderSheetModel {
        id: model
        onCreated: (path) => sheet.created(path)
        onDismissRequested: sheet.close()
    }

    contentItem: ColumnLayout {
        spacing: DesignSystem.spacing.md

        Text {
            text: sheet.title
            font: DesignSystem.fonts.title
            color: DesignSystem.colors.textPrimary
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        FieldLabel { text: model.cardTitle }
        Row {
            visible: model.hasParent
            spacing: DesignSystem.spacing.sm
            Accessible.role: Accessible.StaticText
            Accessible.name: model.breadcrumbAccessibleName
            FolderIconView { size: 20 }
            PathText {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, sheet.availableWidth - 60)
                text: model.parentPath
                font: DesignSystem.fonts.caption
            }
            Symbol { anchors.verticalCenter: parent.verticalCenter; name: "chevron.right"; color: DesignSystem.colors.textSecondary; size: 10 }
        }
        InputField {
            objectName: "createFolderPathField"
            placeholderText: sheet.placeholder
            text: model.folderPath
            focus: true
            onTextEdited: model.folderPath = text
            onAccepted: model.submit()
        }
        Text {
            visible: !model.hasParent
            text: "Use / to create nested folders. Example: Team/API"
            font: DesignSystem.fonts.caption
            color: DesignSystem.colors.textSecondary
        }
        Item { Layout.fillHeight: true }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: DesignSystem.spacing.sm
            AppButton { objectName: "createFolderCancel"; text: "Cancel"; onClicked: sheet.close() }
            AppButton {
                objectName: "createFolderSubmit"
                kind: "primary"
                text: sheet.submitButtonTitle
                enabled: model.canSubmit
                onClicked: model.submit()
            }
        }
    }
}

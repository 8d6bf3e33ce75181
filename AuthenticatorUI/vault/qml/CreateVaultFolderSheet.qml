import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The "New Vault Folder" sheet: a slash-separated path, for the list's kind or a picked one.
AppSheet {
    id: sheet

    signal created(string path, int kind)

    function present(fixedKind) {
        sheetModel.reset(fixedKind)
        open()
    }

    width: 420
    height: sheetModel.sheetHeight

    CreateVaultFolderSheetModel {
        id: sheetModel
        onCreated: (path, kind) => sheet.created(path, kind)
        onDismissRequested: sheet.close()
    }

    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
    // qmllint disable unqualified
    content: Component {
        ColumnLayout {
            spacing: DesignSystem.spacing.md

            Text {
                text: "New Vault Folder"
                font: DesignSystem.fonts.title
                color: DesignSystem.colors.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            RowLayout {
                visible: sheetModel.showsKindPicker
                spacing: DesignSystem.spacing.sm
                FieldLabel { text: "Create folder in" }
                AppPicker {
                    objectName: "vaultFolderKindPicker"
                    Layout.fillWidth: true
                    model: sheetModel.kindChoices
                    textRole: "title"
                    valueRole: "kind"
                    symbolRole: "symbol"
                    current: sheetModel.selectedKind
                    Accessible.name: "Create folder in"
                    onChosen: (index) => sheetModel.selectedKind = index
                }
            }
            FieldLabel { text: "Folder Path" }
            InputField {
                objectName: "vaultFolderPathInput"
                placeholderText: "e.g. Team/API"
                text: sheetModel.folderPath
                focus: true
                onTextEdited: sheetModel.folderPath = text
                onAccepted: sheetModel.submit()
            }
            Text {
                text: "Use / to create nested folders. Example: Team/API"
                font: DesignSystem.fonts.caption
                color: DesignSystem.colors.textSecondary
            }
            Item { Layout.fillHeight: true }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: DesignSystem.spacing.sm
                AppButton { objectName: "vaultFolderCancel"; text: "Cancel"; onClicked: sheet.close() }
                AppButton {
                    objectName: "vaultFolderCreate"
                    kind: "primary"
                    text: "Create"
                    enabled: sheetModel.canSubmit
                    onClicked: sheetModel.submit()
                }
            }
        }
    }
    // qmllint enable unqualified
}

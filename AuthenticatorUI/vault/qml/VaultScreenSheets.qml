import QtQuick
import QtQuick.Controls
import Kestrow.Design
import Kestrow.Vault
import Kestrow.Transfer

// The vault screen's dialogs and sheets. Read the first time one is asked for, so a screen that
// never opens one reads none of them, nor what they are made of; each is made once and kept.
QtObject {
    id: sheets

    // The VaultListView that made the sheets (not named by its type: it names this one).
    required property Item screen
    required property VaultListViewModel vault

    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
    // qmllint disable unqualified
    property Component deleteDialog: VaultAlert {
        objectName: "vaultDeleteDialog"
        title: sheets.vault.deleteItemsTitle(sheets.screen.pendingDeletion.length)
        message: sheets.screen.pendingDeletion.length === 1 ? "The item and its secret are removed from the vault."
                                                            : "The items and their secrets are removed from the vault."
        confirmTitle: "Delete"
        destructive: true
        // The selection keeps the items until they are gone from the vault: a delete that
        // fails leaves them selected.
        onConfirmed: {
            sheets.screen.deleteConfirmed(sheets.screen.pendingDeletion)
            sheets.screen.pendingDeletion = []
        }
    }

    property Component cliDialog: VaultAlert {
        objectName: "vaultEnableCLIDialog"
        title: sheets.vault.enableCLIAccessTitle(sheets.screen.pendingCLIEnable.count)
        message: "The command-line tool can then read them. You confirm it as the device owner."
        confirmTitle: "Enable"
        onConfirmed: {
            if (sheets.screen.pendingCLIEnable.path.length > 0)
                sheets.vault.setCLIAccessInFolderOf(sheets.screen.pendingCLIEnable.path, sheets.screen.kindFilter, true)
            else
                sheets.vault.setCLIAccessOf(sheets.screen.pendingCLIEnable.ids, true)
        }
    }

    property Component folderDeleteDialog: VaultAlert {
        objectName: "vaultDeleteFolderDialog"
        title: "Delete Folder?"
        message: sheets.vault.folderDeletionMessage(sheets.screen.pendingFolderDeletion.path, sheets.screen.pendingFolderDeletion.kind)
        confirmTitle: "Delete"
        destructive: true
        onConfirmed: sheets.vault.deleteFolderOf(sheets.screen.pendingFolderDeletion.path, sheets.screen.pendingFolderDeletion.kind)
    }

    // A failed load or change: shown until dismissed; the list already shows what is stored.
    property Component errorAlert: VaultAlert {
        objectName: "vaultErrorDialog"
        title: "Metadata Unavailable"
        message: sheets.vault.loadError
        showsCancel: false
        onClosed: if (sheets.vault.loadError.length > 0) sheets.vault.clearLoadError()
    }

    property Component vaultFolderSheet: CreateVaultFolderSheet {
        objectName: "vaultNewFolderSheet"
        onCreated: (path, kind) => sheets.vault.createFolderOf(path, kind)
    }

    property Component addSheet: AddToVaultSheet {
        objectName: "addToVaultSheet"
        locked: sheets.vault.locked
        // The new item is selected, with its folders open, once the list holds it.
        onItemAdded: (itemId) => {
            sheets.screen.pendingNewItemId = itemId
            sheets.screen.revealNewItem()
        }
    }

    property Component editorSheet: VaultItemEditorSheet {
        objectName: "vaultItemEditorSheet"
        locked: sheets.vault.locked
        onSaved: sheets.vault.loadItems()
        onFinished: sheets.screen.reloadDetail()
    }

    property Component folderSheet: CreateFolderSheet {
        objectName: "vaultFolderSheet"
        title: hasParent ? "New Subfolder" : "New Vault Folder"
        placeholder: "Folder name"
        onCreated: function (path) { sheets.vault.createFolderOf(path, sheets.screen.kindFilter) }
    }

    property Component renameSheet: CreateFolderSheet {
        objectName: "vaultRenameFolderSheet"
        property string renamedPath
        title: "Rename Vault Folder"
        placeholder: "e.g. Team/API"
        submitButtonTitle: "Rename"
        onCreated: function (path) { sheets.vault.renameFolderOf(renamedPath, path, sheets.screen.kindFilter) }
    }

    property Component folderExport: AppSheet {
        id: exportSheet
        objectName: "vaultFolderExportSheet"
        property var model: null
        // Inside the frame's line; made afresh each time, as the view wipes its typed passwords.
        padding: 1
        keepsContent: false
        onClosed: {
            if (model) model.cancel()
            model = null
        }
        content: Component {
            Loader {
                active: exportSheet.model !== null
                sourceComponent: BackupExportView { model: exportSheet.model }
            }
        }
        Connections {
            target: exportSheet.model
            ignoreUnknownSignals: true
            function onDismissed() { exportSheet.close() }
        }
    }

    // The "Generate Command" sheet of an item or a folder: a new sheet for every request.
    property Component commandSheet: AppSheet {
        id: generatorSheet
        objectName: "vaultCommandSheet"
        property var model: null
        padding: 0
        onClosed: model = null
        content: Component {
            Loader {
                active: generatorSheet.model !== null
                focus: true
                sourceComponent: KestrowCommandGeneratorSheet { model: generatorSheet.model; focus: true }
            }
        }
        Connections {
            target: generatorSheet.model
            ignoreUnknownSignals: true
            function onCloseRequested() { generatorSheet.close() }
        }
    }

    property Component exportErrorAlert: VaultAlert {
        objectName: "vaultExportFailedDialog"
        title: "Export Failed"
        message: sheets.vault.folderExportError
        showsCancel: false
        onClosed: sheets.vault.clearFolderExportError()
    }
    // qmllint enable unqualified
}

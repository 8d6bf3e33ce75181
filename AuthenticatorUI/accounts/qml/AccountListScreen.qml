import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design

// The authenticator section: the list column (search, header, folders and accounts with their
// live codes) beside the selected account's detail pane. Every rule and text comes from the
// browser model; this file lays them out.
Item {
    id: screen

    required property var browser
    // The app's lock: while it holds, no code is shown or copied.
    property bool locked: false

    objectName: "accountListScreen"
    onLockedChanged: screen.browser.locked = locked
    Component.onCompleted: {
        screen.browser.locked = locked
        screen.browser.appear()
    }
    Component.onDestruction: screen.browser.disappear()
    Keys.onEscapePressed: screen.browser.cancelTransientState()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        ColumnLayout {
            Layout.preferredWidth: 480
            Layout.fillWidth: false
            Layout.fillHeight: true
            spacing: DesignSystem.spacing.sm

            RowLayout {
                Layout.fillWidth: true
                Layout.margins: DesignSystem.spacing.sm
                spacing: DesignSystem.spacing.sm
                SearchField {
                    id: search
                    objectName: "accountSearch"
                    Layout.fillWidth: true
                    prompt: "Search accounts"
                    text: screen.browser.searchText
                    onTextChanged: screen.browser.searchText = text
                }
                CreateControl {
                    objectName: "accountCreate"
                    title: "New Account"
                    symbol: "plus"
                    secondaryTitle: "New Folder"
                    secondarySymbol: "folder.badge.plus"
                    onTriggered: screen.browser.openAddForm()
                    onSecondaryTriggered: folderSheet.open()
                }
                SyncControl {
                    objectName: "accountSync"
                    visible: screen.browser.showsSyncControl
                    status: screen.browser.syncStatus
                    onClicked: screen.browser.reload()
                }
            }
            SplitBrowseListHeader {
                Layout.fillWidth: true
                title: screen.browser.headerTitle
            }
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                ListView {
                    id: list
                    objectName: "accountList"
                    anchors.fill: parent
                    anchors.leftMargin: DesignSystem.spacing.sm
                    anchors.rightMargin: DesignSystem.spacing.sm
                    clip: true
                    spacing: DesignSystem.spacing.xs
                    model: screen.browser.rows
                    keyNavigationEnabled: true
                    activeFocusOnTab: true
                    Accessible.name: "Accounts"
                    ScrollBar.vertical: ScrollBar {}
                    delegate: AccountListRow {
                        width: ListView.view.width
                        onActivatedRow: isFolder ? screen.browser.toggleFolder(rowId) : screen.browser.select(accountId)
                        onCopyRequested: screen.browser.copyCode(accountId)
                    }
                }
                EmptyStateView {
                    anchors.centerIn: parent
                    visible: screen.browser.emptyState.visible
                    icon: screen.browser.emptyState.icon ?? ""
                    title: screen.browser.emptyState.title ?? ""
                    description: screen.browser.emptyState.description ?? ""
                    actionTitle: screen.browser.emptyState.actionTitle ?? ""
                    hasAction: actionTitle.length > 0
                    onActionTriggered: screen.browser.openAddForm()
                }
            }
        }

        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: DesignSystem.colors.border
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Loader {
                anchors.fill: parent
                active: screen.browser.detail.visible
                sourceComponent: AccountDetailPane {
                    detail: screen.browser.detail
                    onCopyRequested: screen.browser.copyCode(detail.accountId)
                    onFavoriteToggled: screen.browser.toggleFavorite(detail.accountId)
                    onNextCodeRequested: screen.browser.nextCode(detail.accountId)
                    onDeleteRequested: screen.browser.requestDelete(detail.accountId)
                }
            }
            DetailPanePlaceholder {
                anchors.fill: parent
                visible: !screen.browser.detail.visible
                icon: screen.browser.detail.placeholderIcon ?? ""
                title: screen.browser.detail.placeholderTitle ?? ""
                hint: screen.browser.detail.placeholderHint ?? ""
            }
        }
    }

    CreateFolderSheet {
        id: folderSheet
        title: "New OTP Folder"
        placeholder: "e.g. Team/Infra"
        submitButtonTitle: "Create"
        onCreated: path => screen.browser.createFolder(path)
    }

    // The add-account panel lives while the browser holds a form.
    Loader {
        objectName: "addAccountLoader"
        active: screen.browser.addForm !== null
        sourceComponent: AddAccountPanel {
            form: screen.browser.addForm
            browser: screen.browser
        }
    }

    Dialog {
        objectName: "deleteAccountDialog"
        anchors.centerIn: parent
        modal: true
        visible: screen.browser.deleteConfirmation.visible
        title: screen.browser.deleteConfirmation.title ?? ""
        Label {
            text: screen.browser.deleteConfirmation.message ?? ""
            wrapMode: Text.WordWrap
            color: DesignSystem.colors.textPrimary
        }
        footer: DialogButtonBox {
            Button { objectName: "deleteCancel"; text: "Cancel"; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { objectName: "deleteConfirm"; text: "Delete"; DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole }
            onRejected: screen.browser.cancelDelete()
            onClicked: button => { if (button.DialogButtonBox.buttonRole === DialogButtonBox.DestructiveRole) screen.browser.confirmDelete() }
        }
        onRejected: screen.browser.cancelDelete()
    }

    Dialog {
        objectName: "accountAlert"
        anchors.centerIn: parent
        modal: true
        visible: screen.browser.alert.visible
        title: screen.browser.alert.title ?? ""
        standardButtons: Dialog.Ok
        Label {
            text: screen.browser.alert.message ?? ""
            wrapMode: Text.WordWrap
            color: DesignSystem.colors.textPrimary
        }
        onAccepted: screen.browser.dismissAlert()
        onRejected: screen.browser.dismissAlert()
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The Add to Vault sheet: one tab per kind, each with its add form. Made when it opens and
// torn down when it closes, so a closed sheet holds nothing typed.
AppSheet {
    id: sheet

    // An AddToVaultViewModel, or null while closed.
    property var model: null
    property bool locked: false
    // A lock takes the typed secrets out of the window: the sheet closes and forgets them.
    onLockedChanged: if (locked && opened) close()

    signal finished()
    signal itemAdded(string itemId)

    // As tall as the room below the menu bar allows: Save stays in view and the form scrolls
    // under it. Made afresh each time it opens, so a closed sheet holds nothing typed.
    width: Math.min(720, parent ? parent.width - 2 * DesignSystem.spacing.lg : 720)
    height: Math.min(720, roomHeight)
    keepsContent: false
    onClosed: {
        if (model) model.close()
        model = null
        finished()
    }

    Connections {
        target: sheet.model
        function onDismissRequested() { sheet.close() }
        function onItemAdded(itemId) { sheet.itemAdded(itemId) }
    }

    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
    // qmllint disable unqualified
    content: Component {
        ColumnLayout {
            spacing: DesignSystem.spacing.md
            visible: sheet.model !== null && !sheet.locked

            RowLayout {
                Layout.fillWidth: true
                AppButton {
                    objectName: "addToVaultCancel"
                    text: "Cancel"
                    onClicked: sheet.model.cancel()
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: sheet.model ? sheet.model.title : ""
                    font: DesignSystem.fonts.title
                    color: DesignSystem.colors.textPrimary
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                // The shown tab's form saves, as the edit sheet's Save does.
                AppButton {
                    objectName: "vaultFormSaveButton"
                    kind: "primary"
                    readonly property var form: sheet.model ? sheet.model.form(tabs.current) : null
                    text: form ? form.saveTitle : "Save"
                    enabled: form ? form.canSave : false
                    onClicked: form.save()
                }
            }
            AppTabBar {
                id: tabs
                objectName: "addToVaultTabs"
                Layout.fillWidth: true
                model: sheet.model ? sheet.model.tabs : []
                current: sheet.model ? sheet.model.selectedKind : VaultKind.Password
                segmentPrefix: "addToVaultTab-"
                Accessible.name: "Item kind"
                onChosen: (index) => sheet.model.selectedKind = index
            }
            StackLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: tabs.current
                Repeater {
                    model: sheet.model ? 5 : 0
                    delegate: VaultItemFormPage {
                        required property int index
                        form: sheet.model.form(index)
                    }
                }
            }
        }
    }
    // qmllint enable unqualified
}

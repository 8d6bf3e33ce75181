import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The edit sheet of one item: title and subtitle, Cancel and Save, the kind's form below. Made
// when it opens and torn down when it closes.
AppSheet {
    id: sheet

    // A VaultItemForm in its edit mode, or null while closed.
    property var form: null
    property bool locked: false
    // A lock takes the typed secrets out of the window: the sheet closes and forgets them.
    onLockedChanged: if (locked && opened) close()

    signal finished()
    signal saved()

    // As tall as the room below the menu bar allows: Save stays in view and the form scrolls
    // under it. Made afresh each time it opens, so a closed sheet holds nothing typed.
    width: Math.min(720, parent ? parent.width - 2 * DesignSystem.spacing.lg : 720)
    height: Math.min(720, roomHeight)
    keepsContent: false
    onClosed: {
        if (form) form.close()
        form = null
        finished()
    }

    Connections {
        target: sheet.form
        function onSaved() { sheet.saved() }
        function onDismissRequested() { sheet.close() }
    }

    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
    // qmllint disable unqualified
    content: Component {
        ColumnLayout {
            spacing: DesignSystem.spacing.md
            visible: sheet.form !== null && !sheet.locked

            RowLayout {
                Layout.fillWidth: true
                spacing: DesignSystem.spacing.md
                AppButton {
                    objectName: "vaultEditorCancel"
                    text: "Cancel"
                    onClicked: sheet.close()
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: sheet.form ? sheet.form.title : ""
                        font: DesignSystem.fonts.title
                        color: DesignSystem.colors.textPrimary
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Text {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        text: sheet.form ? sheet.form.subtitle : ""
                        font: DesignSystem.fonts.caption
                        color: DesignSystem.colors.textSecondary
                        wrapMode: Text.WordWrap
                    }
                }
                AppButton {
                    objectName: "vaultEditorSave"
                    kind: "primary"
                    text: "Save"
                    enabled: sheet.form ? sheet.form.canSave : false
                    onClicked: sheet.form.save()
                }
            }
            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Made once the sheet has its size, so the form lays out at its real width.
                active: sheet.form !== null && sheet.opened
                sourceComponent: VaultItemFormPage { form: sheet.form }
            }
        }
    }
    // qmllint enable unqualified
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Design
import Kestrow.Vault

// The Add to Vault sheet: one tab per kind, each with its add form. Made when it opens and
// torn down when it closes, so a closed sheet holds nothing typed.
Popup {
    id: sheet

    // An AddToVaultViewModel, or null while closed.
    property var model: null
    property bool locked: false

    signal finished()

    modal: true
    focus: true
    width: 720
    height: 720
    padding: DesignSystem.spacing.xl
    anchors.centerIn: Overlay.overlay
    closePolicy: Popup.CloseOnEscape
    background: GlassSurface { color: DesignSystem.colors.background }
    onClosed: {
        if (model) model.close()
        model = null
        finished()
    }

    Connections {
        target: sheet.model
        function onDismissRequested() { sheet.close() }
    }

    contentItem: ColumnLayout {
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
            Item { implicitWidth: 72 }
        }
        TabBar {
            id: tabs
            objectName: "addToVaultTabs"
            Layout.fillWidth: true
            currentIndex: sheet.model ? sheet.model.selectedKind : 0
            background: GlassControl {}
            Repeater {
                model: sheet.model ? sheet.model.tabs : []
                delegate: TabButton {
                    id: tab
                    required property var modelData
                    readonly property bool current: TabBar.index === tabs.currentIndex
                    objectName: "addToVaultTab-" + modelData.kind
                    text: modelData.title
                    font: DesignSystem.fonts.bodyMedium
                    Accessible.name: modelData.title
                    onClicked: sheet.model.selectedKind = modelData.kind
                    contentItem: Row {
                        spacing: DesignSystem.spacing.xs
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: modelData.symbol
                            size: 13
                            color: tab.current ? DesignSystem.colors.accent : DesignSystem.colors.textSecondary
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.title
                            font: DesignSystem.fonts.bodyMedium
                            color: tab.current ? DesignSystem.colors.accent : DesignSystem.colors.textPrimary
                        }
                    }
                    background: Item {
                        Rectangle {
                            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                            height: 2
                            color: DesignSystem.colors.accent
                            visible: tab.current
                        }
                        FocusRing { target: parent; shown: tab.visualFocus }
                    }
                }
            }
        }
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex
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

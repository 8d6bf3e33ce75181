import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrow.Shell

// The main window: the sidebar picks a section, the detail column shows it. Rules and texts
// live in the view model (`shell`).
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Kestrow"
    width: 1180
    height: 720
    minimumWidth: 1180
    minimumHeight: 620
    color: Theme.background

    required property var shell

    menuBar: MenuBar {
        objectName: "menuBar"
        Menu {
            title: "Kestrow"
            MenuItem {
                objectName: "checkForUpdates"
                text: window.shell.updater ? window.shell.updater.checkForUpdatesTitle : ""
                // Installs and updates come from the package manager, so this stays disabled.
                enabled: window.shell.updater ? window.shell.updater.canCheckForUpdates : false
                onTriggered: window.shell.updater.checkForUpdates()
            }
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "sidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: Theme.sidebarWidth
            color: Theme.sidebar

            ColumnLayout {
                anchors.fill: parent
                anchors.topMargin: 16
                anchors.bottomMargin: 16
                spacing: 4

                Label {
                    objectName: "productName"
                    text: "Kestrow"
                    font.pixelSize: Theme.displaySize
                    font.bold: true
                    color: Theme.textPrimary
                    Layout.leftMargin: 16
                    Layout.bottomMargin: 16
                }

                Repeater {
                    model: window.shell.sections
                    delegate: ColumnLayout {
                        required property var modelData
                        spacing: 4
                        Layout.fillWidth: true

                        ItemDelegate {
                            objectName: "section-" + modelData.key
                            text: modelData.title
                            Layout.fillWidth: true
                            Layout.leftMargin: 8
                            Layout.rightMargin: 8
                            highlighted: window.shell.selectionKey === modelData.key
                            background: Rectangle {
                                radius: Theme.rowRadius
                                color: parent.highlighted ? Theme.selection : "transparent"
                            }
                            onClicked: window.shell.selectedSection = modelData.key
                        }

                        Repeater {
                            model: modelData.key === "vault" && window.shell.showsVaultCategories
                                   ? window.shell.vaultCategories : []
                            delegate: ItemDelegate {
                                required property var modelData
                                objectName: "category-" + modelData.key
                                text: modelData.title
                                Layout.fillWidth: true
                                Layout.leftMargin: 28
                                Layout.rightMargin: 8
                                highlighted: window.shell.selectionKey === modelData.key
                                background: Rectangle {
                                    radius: Theme.rowRadius
                                    color: parent.highlighted ? Theme.selection : "transparent"
                                }
                                onClicked: window.shell.selectedVaultCategory = modelData.kind
                            }
                        }
                    }
                }

                Item { Layout.fillHeight: true }

                Button {
                    objectName: "statusMenuButton"
                    text: window.shell.statusMenuTitle
                    visible: window.shell.showsStatusMenuButton
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    onClicked: window.shell.openStatusMenu()
                }
            }
        }

        ColumnLayout {
            objectName: "detail"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 32
            spacing: 12

            Label {
                objectName: "detailTitle"
                text: window.shell.detailTitle
                font.pixelSize: Theme.displaySize
                font.bold: true
                color: Theme.textPrimary
            }
            Label {
                objectName: "detailPlaceholder"
                text: window.shell.detailPlaceholder
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.bodySize
                color: Theme.textSecondary
                Layout.fillWidth: true
            }
            Item { Layout.fillHeight: true }
        }
    }

    // The first-run guide, while its model says so.
    Loader {
        objectName: "firstRunSetupLoader"
        active: window.shell.firstRunSetup !== null
        // A popup is no item: an empty item holds it.
        sourceComponent: Item {
            FirstRunSetupSheet {
                setup: window.shell.firstRunSetup
            }
        }
    }
}

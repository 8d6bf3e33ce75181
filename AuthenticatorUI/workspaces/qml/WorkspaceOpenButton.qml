import QtQuick
import Kestrow.Design
import Kestrow.Workspaces

// The Open control of a workspace folder: the default terminal and agent tool first, then every
// terminal, every agent tool and their launch commands to copy.
WorkspaceButton {
    id: control

    required property WorkspaceCenterViewModel model
    required property string rootPath

    objectName: "openWorkspace"
    text: "Open"
    symbol: "terminal"
    Accessible.name: "Open workspace"
    Accessible.description: control.model.openMenuAccessibleValue
    onClicked: {
        control.model.presentOpenMenu(control.rootPath)
        launchMenu.popup(control, 0, control.height)
    }

    AppMenu {
        id: launchMenu
        objectName: "workspaceLaunchMenu"
        onClosed: {
            control.model.dismissOpenMenu(control.rootPath)
            // The keyboard goes back to the Open button.
            control.forceActiveFocus()
        }

        AppMenuItem { text: "Default launch"; enabled: false }
        AppMenuItem {
            objectName: "launchDefaultTerminal"
            text: "Open Terminal"
            symbol: "terminal"
            onTriggered: control.model.launchDefaultTerminal(control.rootPath)
        }
        AppMenuItem {
            objectName: "launchDefaultAgentTool"
            text: "Open Agent Tool"
            symbol: "wand.and.stars"
            onTriggered: control.model.launchDefaultAgentTool(control.rootPath)
        }
        AppMenuSeparator {}
        AppMenu {
            id: terminals
            title: "Terminal"
            Instantiator {
                model: control.model.terminalChoices
                delegate: AppMenuItem {
                    required property var modelData
                    objectName: "launchTerminal-" + modelData.raw
                    text: modelData.title
                    symbol: modelData.symbol
                    onTriggered: control.model.launchTerminal(control.rootPath, modelData.raw) // qmllint disable unqualified
                }
                onObjectAdded: (index, object) => terminals.insertItem(index, object)
                onObjectRemoved: (index, object) => terminals.removeItem(object)
            }
        }
        AppMenu {
            id: tools
            title: "Agent tools"
            Instantiator {
                model: control.model.agentToolChoices
                delegate: AppMenuItem {
                    required property var modelData
                    objectName: "launchAgentTool-" + modelData.raw
                    text: modelData.title
                    symbol: modelData.isCurrent ? "wand.and.stars" : modelData.symbol
                    onTriggered: control.model.launchAgentTool(control.rootPath, modelData.raw) // qmllint disable unqualified
                }
                onObjectAdded: (index, object) => tools.insertItem(index, object)
                onObjectRemoved: (index, object) => tools.removeItem(object)
            }
            AppMenu {
                id: copies
                title: "Copy launch command"
                Instantiator {
                    model: control.model.agentToolChoices
                    delegate: AppMenuItem {
                        required property var modelData
                        objectName: "copyLaunchCommand-" + modelData.raw
                        text: "Copy " + modelData.title
                        symbol: "doc.on.doc"
                        onTriggered: control.model.copyLaunchCommand(control.rootPath, modelData.raw) // qmllint disable unqualified
                    }
                    onObjectAdded: (index, object) => copies.insertItem(index, object)
                    onObjectRemoved: (index, object) => copies.removeItem(object)
                }
            }
        }
    }
}

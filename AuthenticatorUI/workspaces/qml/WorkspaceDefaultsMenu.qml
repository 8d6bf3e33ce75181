import QtQuick
import Kestrow.Design
import Kestrow.Workspaces

// The Defaults menu: the terminal and the agent tool every workspace launch uses, the current one
// of each checked.
AppMenu {
    id: menu

    required property WorkspaceCenterViewModel model

    objectName: "workspaceDefaultsMenu"
    onClosed: menu.model.defaultsMenuOpen = false

    AppMenuItem { text: "Set default terminal"; enabled: false }
    Instantiator {
        model: menu.model.defaultTerminalChoices
        delegate: AppMenuItem {
            required property var modelData
            objectName: "defaultTerminal-" + modelData.raw
            text: modelData.title
            symbol: modelData.symbol
            // Chosen after the menu closes: the choice rebuilds these entries.
            onTriggered: {
                Qt.callLater(menu.model.setDefaultTerminal, modelData.raw) // qmllint disable
                menu.close()
            }
        }
        onObjectAdded: (index, object) => menu.insertItem(index + 1, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
    AppMenuSeparator {}
    AppMenuItem { text: "Set default agent tool"; enabled: false }
    Instantiator {
        model: menu.model.agentToolChoices
        delegate: AppMenuItem {
            required property var modelData
            objectName: "defaultAgentTool-" + modelData.raw
            text: modelData.title
            symbol: modelData.symbol
            onTriggered: {
                Qt.callLater(menu.model.setDefaultAgentTool, modelData.raw) // qmllint disable
                menu.close()
            }
        }
        onObjectAdded: (index, object) => menu.addItem(object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }
}

import QtQuick
import QtQuick.Controls
import Kestrow.Design
import Kestrow.Vault

// The vault screen's menus: the header's sort and filter menus and the rows' menus. Read the
// first time one opens, so a screen that never opens a menu reads none of them.
QtObject {
    id: menus

    // The VaultListView that made the menus (not named by its type: it names this one).
    required property Item screen
    required property VaultListRows rows

    // The header's menus: each made when it first opens and kept. A choice toggles its entry, so
    // the entry's mark is bound to the state again.
    // Qt 6.4's linter cannot see this file's ids from inside a delegate or a component.
    // qmllint disable unqualified
    property Component sortMenu: AppMenu {
        objectName: "vaultSortMenu"
        font: DesignSystem.fonts.body
        AppMenuItem {
            objectName: "vaultSortByName"
            text: "Name"
            checkable: true
            checked: menus.rows.sortOrder === 0
            onTriggered: {
                menus.rows.sortOrder = 0
                checked = Qt.binding(() => menus.rows.sortOrder === 0)
            }
        }
        AppMenuItem {
            objectName: "vaultSortByRecent"
            text: "Recent"
            checkable: true
            checked: menus.rows.sortOrder === 1
            onTriggered: {
                menus.rows.sortOrder = 1
                checked = Qt.binding(() => menus.rows.sortOrder === 1)
            }
        }
    }
    // The kind shown is the window's choice, made in its sidebar; this menu holds the rest.
    property Component filterMenu: AppMenu {
        objectName: "vaultFilterMenu"
        font: DesignSystem.fonts.body
        AppMenuItem {
            objectName: "vaultFilterFavorites"
            text: "Favorites"
            checkable: true
            checked: menus.rows.favoritesOnly
            onTriggered: {
                menus.rows.favoritesOnly = !menus.rows.favoritesOnly
                checked = Qt.binding(() => menus.rows.favoritesOnly)
            }
        }
        AppMenuSeparator {}
        AppMenuItem {
            objectName: "vaultExpandAll"
            text: "Expand All"
            enabled: menus.rows.canExpandAll
            onTriggered: menus.rows.expandAll()
        }
        AppMenuItem {
            objectName: "vaultCollapseAll"
            text: "Collapse All"
            enabled: menus.rows.canCollapseAll
            onTriggered: menus.rows.collapseAll()
        }
    }
    // qmllint enable unqualified

    // The rows' menus: one made for the row when it opens, showing the row as it is then, and
    // gone when it closes.
    property Component itemMenu: VaultItemMenu {}
    property Component folderMenu: VaultFolderMenu {}
    property Component addMenu: VaultFolderAddMenu {}
}

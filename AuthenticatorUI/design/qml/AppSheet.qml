import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The one frame of every modal sheet: the window dimmed behind it by the same scrim as a dialog,
// a rounded card lighter than the cards under it, centred in the room below the window's menu
// bar and never over it (a sheet taller than that room is cut to it, so its header buttons stay
// in reach). What the sheet holds is `content`, made the first time the sheet shows; a sheet that
// holds typed secrets sets `keepsContent` off, so its view is made afresh each time it opens.
Popup {
    id: sheet

    property Component content
    property bool keepsContent: true
    readonly property QtObject view: contentLoader.item

    // The menu bar the sheet keeps clear of: the window's own `menuBar` (the main window names
    // the bar its content puts on top).
    readonly property var hostWindow: parent ? parent.Window.window : null
    readonly property real barHeight: hostWindow && hostWindow.menuBar ? hostWindow.menuBar.height : 0
    // The height the window leaves a sheet below its menu bar: a taller sheet takes this and
    // scrolls, so its header (Cancel, Save) stays in view.
    readonly property real roomHeight: parent ? parent.height - topMargin - bottomMargin : 0

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: DesignSystem.spacing.xl
    topMargin: barHeight + DesignSystem.spacing.sm
    bottomMargin: DesignSystem.spacing.sm
    leftMargin: DesignSystem.spacing.sm
    rightMargin: DesignSystem.spacing.sm
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round(barHeight + Math.max(0, (parent.height - barHeight - height) / 2)) : 0

    background: Rectangle {
        objectName: "sheetFrame"
        color: DesignSystem.colors.raisedSurface
        radius: DesignSystem.radius.lg
        border.color: DesignSystem.colors.border
    }
    Overlay.modal: Rectangle { objectName: "sheetScrim"; color: DesignSystem.alpha("black", 0.3) }

    contentItem: Loader {
        id: contentLoader
        active: sheet.content !== null && (sheet.visible || (sheet.keepsContent && item !== null))
        sourceComponent: sheet.content
        focus: true
    }
}

import QtQuick
import QtQuick.Controls
import Kestrow.Design

// The menus of every screen, drawn with the design's tokens whatever window opens them, so a
// menu is never a light box in a dark window. Its entries are AppMenuItems and AppMenuSeparators;
// a submenu added to it gets an AppMenuItem too. The arrow keys walk the enabled entries (Right
// opens a submenu, Left closes it), Return or Space chooses, Escape closes.
Menu {
    id: control

    // As wide as its widest entry, so no entry's text is cut short.
    readonly property real widestEntry: {
        let widest = 0
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth)
        }
        return widest
    }

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, widestEntry + leftPadding + rightPadding)
    font: DesignSystem.fonts.body
    padding: DesignSystem.spacing.xs
    margins: 0
    overlap: DesignSystem.spacing.xs

    delegate: AppMenuItem {}

    // The entries, scrolling when the window is shorter than they are. The menu walks them itself
    // (skipping separators and disabled entries), so the list leaves the arrow keys alone, even
    // while it scrolls.
    contentItem: ListView {
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: Window.window ? contentHeight + control.topPadding + control.bottomPadding > Window.window.height : false
        keyNavigationEnabled: false
        clip: true
        currentIndex: control.currentIndex
        ScrollIndicator.vertical: ScrollIndicator {}
    }

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 28
        radius: DesignSystem.radius.sm
        color: DesignSystem.colors.surface
        border.color: DesignSystem.colors.borderStrong
    }
}
